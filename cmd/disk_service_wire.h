// The requests and responses of the disk service commands as the controller lays them out. Requests
// are images of the payload from sector byte 12 on; responses are images of the sector from byte 0 on.
// What a disk returns keeps the layout of its own standard: the ATA SMART data and threshold blocks and
// the NVMe SMART / Health Information log page.
#pragma once

#include <cstddef>

#include "command_exchange.h"
#include "wire.h"

inline constexpr size_t kSmartAttributeSlots = 30;

#pragma pack(push, 1)

// The ATA SMART pass-through request (0x02, 0x03): the port, three fixed bytes, then the eight ATA
// command block registers in their standard order, one 16-bit slot each.
struct _ATA_PASS_THROUGH_WIRE {
    uint8_t Port;
    uint8_t Protocol;
    uint8_t Reserved;
    uint8_t Marker;
    _LE16 Data;
    _LE16 Features;
    _LE16 SectorCount;
    _LE16 LBALow;
    _LE16 LBAMid;
    _LE16 LBAHigh;
    _LE16 Device;
    _LE16 Command;
};

struct _ATA_SMART_ATTRIBUTE_WIRE {
    uint8_t AttributeId;
    _LE16 StatusFlags;
    uint8_t Current;
    uint8_t Worst;
    _LE32 RawLow;
    _LE16 RawHigh;
    uint8_t Reserved;
};

struct _ATA_SMART_THRESHOLD_WIRE {
    uint8_t AttributeId;
    uint8_t Threshold;
    uint8_t Reserved[10];
};

// The pass-through response: the disk's data block from sector byte 32 on.
template <typename Slot>
struct _ATA_SMART_RESPONSE_WIRE {
    uint8_t Header[32];
    _LE16 Revision;
    Slot Entry[kSmartAttributeSlots];
};
using _ATA_SMART_DATA_RESPONSE_WIRE = _ATA_SMART_RESPONSE_WIRE<_ATA_SMART_ATTRIBUTE_WIRE>;
using _ATA_SMART_THRESHOLD_RESPONSE_WIRE = _ATA_SMART_RESPONSE_WIRE<_ATA_SMART_THRESHOLD_WIRE>;

// A 128-bit counter of the NVMe log: the lower half first.
struct _NVME_COUNTER_WIRE {
    _LE64 Low;
    _LE64 High;
};

struct _NVME_SMART_LOG_WIRE {
    uint8_t CriticalWarning;
    _LE16 CompositeTemperature;
    uint8_t AvailableSpare;
    uint8_t AvailableSpareThreshold;
    uint8_t PercentageUsed;
    uint8_t Reserved[26];
    _NVME_COUNTER_WIRE DataUnitsRead;
    _NVME_COUNTER_WIRE DataUnitsWritten;
    _NVME_COUNTER_WIRE HostReadCommands;
    _NVME_COUNTER_WIRE HostWriteCommands;
    _NVME_COUNTER_WIRE ControllerBusyTime;
    _NVME_COUNTER_WIRE PowerCycles;
    _NVME_COUNTER_WIRE PowerOnHours;
    _NVME_COUNTER_WIRE UnsafeShutdowns;
    _NVME_COUNTER_WIRE MediaErrors;
    _NVME_COUNTER_WIRE ErrorLogEntries;
};

// The NVMe SMART response (0x06, 0x07): the log page from sector byte 16 on.
struct _NVME_SMART_RESPONSE_WIRE {
    uint8_t Header[16];
    _NVME_SMART_LOG_WIRE Log;
};

// The LED request and its query's answer (0x02, 0x06): an action byte and an LED value per port.
struct _PORT_LIGHT_WIRE {
    uint8_t Reserved1[4];
    uint8_t Action[6];
    uint8_t Reserved2[26];
    uint8_t Value[6];
};

#pragma pack(pop)

static_assert(sizeof(_ATA_PASS_THROUGH_WIRE) == 20, "_ATA_PASS_THROUGH_WIRE size");
static_assert(kCommandPayloadOffset + offsetof(_ATA_PASS_THROUGH_WIRE, Marker) == 15, "_ATA_PASS_THROUGH_WIRE.Marker");
static_assert(kCommandPayloadOffset + offsetof(_ATA_PASS_THROUGH_WIRE, Data) == 16, "_ATA_PASS_THROUGH_WIRE.Data");
static_assert(kCommandPayloadOffset + offsetof(_ATA_PASS_THROUGH_WIRE, Features) == 18,
              "_ATA_PASS_THROUGH_WIRE.Features");
static_assert(kCommandPayloadOffset + offsetof(_ATA_PASS_THROUGH_WIRE, LBAMid) == 24, "_ATA_PASS_THROUGH_WIRE.LBAMid");
static_assert(kCommandPayloadOffset + offsetof(_ATA_PASS_THROUGH_WIRE, Command) == 30,
              "_ATA_PASS_THROUGH_WIRE.Command");

static_assert(sizeof(_ATA_SMART_ATTRIBUTE_WIRE) == 12, "_ATA_SMART_ATTRIBUTE_WIRE size");
static_assert(offsetof(_ATA_SMART_ATTRIBUTE_WIRE, StatusFlags) == 1, "_ATA_SMART_ATTRIBUTE_WIRE.StatusFlags");
static_assert(offsetof(_ATA_SMART_ATTRIBUTE_WIRE, Current) == 3, "_ATA_SMART_ATTRIBUTE_WIRE.Current");
static_assert(offsetof(_ATA_SMART_ATTRIBUTE_WIRE, RawLow) == 5, "_ATA_SMART_ATTRIBUTE_WIRE.RawLow");
static_assert(offsetof(_ATA_SMART_ATTRIBUTE_WIRE, RawHigh) == 9, "_ATA_SMART_ATTRIBUTE_WIRE.RawHigh");
static_assert(sizeof(_ATA_SMART_THRESHOLD_WIRE) == 12, "_ATA_SMART_THRESHOLD_WIRE size");
static_assert(offsetof(_ATA_SMART_THRESHOLD_WIRE, Threshold) == 1, "_ATA_SMART_THRESHOLD_WIRE.Threshold");
static_assert(offsetof(_ATA_SMART_DATA_RESPONSE_WIRE, Revision) == 32, "_ATA_SMART_DATA_RESPONSE_WIRE.Revision");
static_assert(offsetof(_ATA_SMART_DATA_RESPONSE_WIRE, Entry) == 34, "_ATA_SMART_DATA_RESPONSE_WIRE.Entry");
static_assert(sizeof(_ATA_SMART_DATA_RESPONSE_WIRE) == 394, "_ATA_SMART_DATA_RESPONSE_WIRE size");
static_assert(sizeof(_ATA_SMART_THRESHOLD_RESPONSE_WIRE) == 394, "_ATA_SMART_THRESHOLD_RESPONSE_WIRE size");

static_assert(sizeof(_NVME_COUNTER_WIRE) == 16, "_NVME_COUNTER_WIRE size");
static_assert(sizeof(_NVME_SMART_LOG_WIRE) == 192, "_NVME_SMART_LOG_WIRE size");
static_assert(offsetof(_NVME_SMART_LOG_WIRE, CompositeTemperature) == 1, "_NVME_SMART_LOG_WIRE.CompositeTemperature");
static_assert(offsetof(_NVME_SMART_LOG_WIRE, PercentageUsed) == 5, "_NVME_SMART_LOG_WIRE.PercentageUsed");
static_assert(offsetof(_NVME_SMART_LOG_WIRE, DataUnitsRead) == 32, "_NVME_SMART_LOG_WIRE.DataUnitsRead");
static_assert(offsetof(_NVME_SMART_LOG_WIRE, ControllerBusyTime) == 96, "_NVME_SMART_LOG_WIRE.ControllerBusyTime");
static_assert(offsetof(_NVME_SMART_LOG_WIRE, ErrorLogEntries) == 176, "_NVME_SMART_LOG_WIRE.ErrorLogEntries");
static_assert(offsetof(_NVME_SMART_RESPONSE_WIRE, Log) == 16, "_NVME_SMART_RESPONSE_WIRE.Log");

static_assert(sizeof(_PORT_LIGHT_WIRE) == 42, "_PORT_LIGHT_WIRE size");
static_assert(kCommandPayloadOffset + offsetof(_PORT_LIGHT_WIRE, Action) == 16, "_PORT_LIGHT_WIRE.Action");
static_assert(kCommandPayloadOffset + offsetof(_PORT_LIGHT_WIRE, Value) == 48, "_PORT_LIGHT_WIRE.Value");
