// Commands that serve single disks, their port LEDs and the controller's alarm: the NVMe SMART / Health
// Information log of a disk, the ATA SMART pass-through to a SATA disk, the port LED query and set, and
// the alarm mute.
#pragma once

#include <cstdint>

#include "chip_commands.h"
#include "controller_table.h"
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
inline constexpr uint32_t kPassThroughDataOffset = 32;
inline constexpr uint32_t kNVMeLogOffset = 16;

// The LED area of the light command: an action byte and an LED value per port 0 to 5.
inline constexpr uint8_t kLightPortCount = 6;
inline constexpr uint32_t kLightActionOffset = 16;
inline constexpr uint32_t kLightValueOffset = 48;
inline constexpr uint8_t kLightActionSet = 0x04;
inline constexpr uint8_t kLightIdentify = 0x0A;

// The LED values that an identify saved, one row per controller slot and one (the last) for a drive
// probed through the user-defined setting. Zero at load; a restore writes back its own row only, so
// that an identify on another controller never ends up on this controller's LEDs.
XQRAIDAPI extern uint8_t g_SATALightStatus[kControllerSlots + 1][kLightPortCount];
// Forgets the LED values saved for slot (kControllerSlots: the probe row), so that a restore writes
// zeros rather than the values of a controller that held the slot before.
XQRAIDAPI void ForgetSavedLights(uint8_t slot);

// Reads the SMART / Health Information log of the NVMe disk on port into status (log byte n at status
// byte 16 + n).
XQRAIDAPI uint8_t GetNVMeSmartInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe,
                                   bool handshake);
// Passes one ATA SMART command with the given features value to the SATA disk on port; the disk's data
// block arrives at status byte 32.
XQRAIDAPI uint8_t SentFISCmd(const char *driveName, _STATUS_SECTOR *status, uint8_t port, uint16_t features,
                             bool probe, bool handshake);
// on: saves the current LED values of ports 0 to 5 for this controller and puts the first portCount
// ports of the list into the identify state. Off: waits 3 seconds, then writes the values the last
// identify on this controller saved back to ports 0 to 5 (0 where none was saved); the list is unused.
XQRAIDAPI uint8_t SetSATALight(const char *driveName, const uint8_t *ports, uint8_t portCount, bool on,
                               _STATUS_SECTOR *status, bool probe, bool handshake);
// Silences the controller's alarm.
XQRAIDAPI uint8_t SetAlarmMute(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
