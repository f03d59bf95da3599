// Commands that serve single disks, their port LEDs and the controller's alarm: the NVMe SMART / Health
// Information log of a disk, the ATA SMART pass-through to a SATA disk, the port LED query and set, and
// the alarm mute.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip_commands.h"
#include "controller_table.h"
#include "disk_service_wire.h"
#include "drive_access.h"
#include "status_sector.h"
#include <xqraidapi.h>

inline constexpr uint8_t kSubAlarmMute = 0x06;
inline constexpr uint8_t kCmdSATADisk = 0x02;
inline constexpr uint8_t kSubPassThrough = 0x03;
inline constexpr uint8_t kSubPortLight = 0x06;
inline constexpr uint8_t kCmdNVMeDisk = 0x06;
inline constexpr uint8_t kSubNVMeSmartLog = 0x07;

// ATA SMART subcommands (features register).
inline constexpr uint16_t kSmartReadData = 0x00D0;
inline constexpr uint16_t kSmartReadThresholds = 0x00D1;

// Where the answers carry what the disk returned: the ATA data block and the NVMe log page.
inline constexpr uint32_t kPassThroughDataOffset = offsetof(_ATA_SMART_DATA_RESPONSE_WIRE, Revision);
inline constexpr uint32_t kNVMeLogOffset = offsetof(_NVME_SMART_RESPONSE_WIRE, Log);

// The LED area of the light command: an action byte and an LED value per port 0 to 5.
inline constexpr uint8_t kLightPortCount = 6;
inline constexpr uint32_t kLightActionOffset = kCommandPayloadOffset + offsetof(_PORT_LIGHT_WIRE, Action);
inline constexpr uint32_t kLightValueOffset = kCommandPayloadOffset + offsetof(_PORT_LIGHT_WIRE, Value);
inline constexpr uint8_t kLightActionSet = 0x04;
inline constexpr uint8_t kLightIdentify = 0x0A;

// The LED values that an identify saved, one row per controller slot and one (the last) for a drive
// probed through the user-defined setting. Zero at load; a restore writes back its own row only, so
// that an identify on another controller never ends up on this controller's LEDs.
XQRAIDAPI extern uint8_t g_SATALightStatus[kControllerSlots + 1][kLightPortCount];
// Forgets the LED values saved for slot (kControllerSlots: the probe row), so that a restore writes
// zeros rather than the values of a controller that held the slot before.
XQRAIDAPI void ForgetSavedLights(uint8_t slot);

// The decoded answers of the disks, in host order.
struct _ATA_SMART_ATTRIBUTE {
    uint8_t AttributeId;
    uint16_t StatusFlags;
    uint8_t Current;
    uint8_t Worst;
    uint32_t RawLow;
    uint16_t RawHigh;
};
struct _ATA_SMART_DATA {
    uint16_t Revision;
    _ATA_SMART_ATTRIBUTE Attribute[kSmartAttributeSlots];
};
struct _ATA_SMART_THRESHOLDS {
    uint16_t Revision;
    uint8_t AttributeId[kSmartAttributeSlots];
    uint8_t Threshold[kSmartAttributeSlots];
};
struct _NVME_SMART_LOG {
    uint8_t CriticalWarning;
    uint16_t CompositeTemperature;
    uint8_t AvailableSpare;
    uint8_t AvailableSpareThreshold;
    uint8_t PercentageUsed;
    _NVME_SMART_COUNTER DataUnitsRead;
    _NVME_SMART_COUNTER DataUnitsWritten;
    _NVME_SMART_COUNTER HostReadCommands;
    _NVME_SMART_COUNTER HostWriteCommands;
    _NVME_SMART_COUNTER ControllerBusyTime;
    _NVME_SMART_COUNTER PowerCycles;
    _NVME_SMART_COUNTER PowerOnHours;
    _NVME_SMART_COUNTER UnsafeShutdowns;
    _NVME_SMART_COUNTER MediaErrors;
    _NVME_SMART_COUNTER ErrorLogEntries;
};

XQRAIDAPI void EncodeATAPassThrough(uint8_t port, uint16_t features, _ATA_PASS_THROUGH_WIRE *wire);
XQRAIDAPI void DecodeATASmartData(const _ATA_SMART_DATA_RESPONSE_WIRE &wire, _ATA_SMART_DATA *data);
XQRAIDAPI void DecodeATASmartThresholds(const _ATA_SMART_THRESHOLD_RESPONSE_WIRE &wire,
                                        _ATA_SMART_THRESHOLDS *thresholds);
XQRAIDAPI void DecodeNVMeSmartLog(const _NVME_SMART_RESPONSE_WIRE &wire, _NVME_SMART_LOG *log);

// Each returns 1 when the exchange succeeded and the host record was written, else 0 with it untouched;
// a null record is refused before any I/O. The ATA functions pass SMART READ DATA and SMART READ
// ATTRIBUTE THRESHOLDS to the SATA disk on port.
XQRAIDAPI uint8_t ReadATASmartData(const char *driveName, uint8_t port, _ATA_SMART_DATA *data, bool probe,
                                   bool handshake);
XQRAIDAPI uint8_t ReadATASmartDataOn(const _CHANNEL *channel, uint8_t port, _ATA_SMART_DATA *data);
XQRAIDAPI uint8_t ReadATASmartThresholds(const char *driveName, uint8_t port, _ATA_SMART_THRESHOLDS *thresholds,
                                         bool probe, bool handshake);
XQRAIDAPI uint8_t ReadATASmartThresholdsOn(const _CHANNEL *channel, uint8_t port, _ATA_SMART_THRESHOLDS *thresholds);
XQRAIDAPI uint8_t ReadNVMeSmartLog(const char *driveName, uint8_t port, _NVME_SMART_LOG *log, bool probe,
                                   bool handshake);
XQRAIDAPI uint8_t ReadNVMeSmartLogOn(const _CHANNEL *channel, uint8_t port, _NVME_SMART_LOG *log);

// Reads the SMART / Health Information log of the NVMe disk on port into status (log byte n at status
// byte 16 + n).
XQRAIDAPI uint8_t GetNVMeSmartInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe,
                                   bool handshake);
XQRAIDAPI uint8_t GetNVMeSmartInfoOn(const _CHANNEL *channel, uint8_t port, _STATUS_SECTOR *status);
// Passes one ATA SMART command with the given features value to the SATA disk on port; the disk's data
// block arrives at status byte 32.
XQRAIDAPI uint8_t SentFISCmd(const char *driveName, _STATUS_SECTOR *status, uint8_t port, uint16_t features, bool probe,
                             bool handshake);
XQRAIDAPI uint8_t SentFISCmdOn(const _CHANNEL *channel, _STATUS_SECTOR *status, uint8_t port, uint16_t features);
// on: saves the current LED values of ports 0 to 5 for this controller and puts the first portCount
// ports of the list into the identify state. Off: waits 3 seconds, then writes the values the last
// identify on this controller saved back to ports 0 to 5 (0 where none was saved); the list is unused.
XQRAIDAPI uint8_t SetSATALight(const char *driveName, const uint8_t *ports, uint8_t portCount, bool on,
                               _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t SetSATALightOn(const _CHANNEL *channel, const uint8_t *ports, uint8_t portCount, bool on,
                                 _STATUS_SECTOR *status);
// Silences the controller's alarm.
XQRAIDAPI uint8_t SetAlarmMute(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t SetAlarmMuteOn(const _CHANNEL *channel, _STATUS_SECTOR *status);
