// The requests of the RAID configuration commands as the controller reads them: images of the request
// payload, which starts at sector byte 12, so a field at record offset n travels at sector byte 12 + n.
// The assertions state the sector offsets. Reserved bytes go out as zero.
#pragma once

#include <cstddef>

#include "command_exchange.h"
#include "wire.h"

#pragma pack(push, 1)

// The head that both forms of a member action entry share; the form's own eight bytes follow it.
struct _MEMBER_ACTION_HEAD_WIRE {
    uint8_t Action;
    uint8_t VolumeNumber;
    uint8_t MemberSlot;
    uint8_t Reserved;
    uint8_t Port;
    uint8_t PortAux;
    _LE16 Role;
};

struct _MEMBER_ACTION_SATA_WIRE {
    _MEMBER_ACTION_HEAD_WIRE Head;
    _LE32 MemberValue;
    _LE32 CapacityHigh;
};

struct _MEMBER_ACTION_NVME_WIRE {
    _MEMBER_ACTION_HEAD_WIRE Head;
    _LE64 Capacity;
};

// The head of a volume descriptor; the form's own eight bytes follow it, then the tail.
struct _VOLUME_INFO_HEAD_WIRE {
    uint8_t Valid;
    uint8_t RAIDLevel;
    uint8_t MemberCount;
    uint8_t ModeFlag;
    uint8_t FirstPort;
    uint8_t FirstPortAux;
    _LE16 Flags;
};

struct _VOLUME_INFO_TAIL_WIRE {
    uint8_t Reserved[8];
    _LE32 Param1;
    _LE32 Param2;
};

struct _VOLUME_INFO_SATA_WIRE {
    _VOLUME_INFO_HEAD_WIRE Head;
    _LE32 CapacityLow;
    _LE32 CapacityHigh;
    _VOLUME_INFO_TAIL_WIRE Tail;
};

struct _VOLUME_INFO_NVME_WIRE {
    _VOLUME_INFO_HEAD_WIRE Head;
    _LE64 Capacity;
    _VOLUME_INFO_TAIL_WIRE Tail;
};

// The configuration request (0x03, 0x04). Payload bytes 0 to 3 (sector bytes 12 to 15) go out as zero.
template <typename Entry, typename Volume>
struct _RAID_CONFIG_REQUEST_WIRE {
    uint8_t Reserved1[4];
    Entry MemberAction[16];
    uint8_t Reserved2[64];
    Volume VolumeInfo[5];
};
using _RAID_CONFIG_SATA_WIRE = _RAID_CONFIG_REQUEST_WIRE<_MEMBER_ACTION_SATA_WIRE, _VOLUME_INFO_SATA_WIRE>;
using _RAID_CONFIG_NVME_WIRE = _RAID_CONFIG_REQUEST_WIRE<_MEMBER_ACTION_NVME_WIRE, _VOLUME_INFO_NVME_WIRE>;

// The modify request (0x03, 0x06).
template <typename Value>
struct _RAID_MODIFY_REQUEST_WIRE {
    uint8_t RAIDPort;
    uint8_t ModifyItem;
    uint8_t Reserved[74];
    Value RebuildCount;
    Value StandbyTime;
};
using _RAID_MODIFY_SATA_WIRE = _RAID_MODIFY_REQUEST_WIRE<_LE16>;
using _RAID_MODIFY_NVME_WIRE = _RAID_MODIFY_REQUEST_WIRE<_LE32>;

// The disk page name request (0x02, 0x04).
struct _DISK_PAGE_NAME_WIRE {
    uint8_t Port;
    uint8_t PortAux;
    uint8_t PageName[32];
};

#pragma pack(pop)

// Sector offset of a field of a request payload record.
#define XQ_REQUEST_OFFSET(Record, Field) (kCommandPayloadOffset + offsetof(Record, Field))

static_assert(sizeof(_MEMBER_ACTION_HEAD_WIRE) == 8, "_MEMBER_ACTION_HEAD_WIRE size");
static_assert(offsetof(_MEMBER_ACTION_HEAD_WIRE, Port) == 4, "_MEMBER_ACTION_HEAD_WIRE.Port");
static_assert(offsetof(_MEMBER_ACTION_HEAD_WIRE, PortAux) == 5, "_MEMBER_ACTION_HEAD_WIRE.PortAux");
static_assert(offsetof(_MEMBER_ACTION_HEAD_WIRE, Role) == 6, "_MEMBER_ACTION_HEAD_WIRE.Role");
static_assert(sizeof(_MEMBER_ACTION_SATA_WIRE) == 16, "_MEMBER_ACTION_SATA_WIRE size");
static_assert(offsetof(_MEMBER_ACTION_SATA_WIRE, MemberValue) == 8, "_MEMBER_ACTION_SATA_WIRE.MemberValue");
static_assert(offsetof(_MEMBER_ACTION_SATA_WIRE, CapacityHigh) == 12, "_MEMBER_ACTION_SATA_WIRE.CapacityHigh");
static_assert(sizeof(_MEMBER_ACTION_NVME_WIRE) == 16, "_MEMBER_ACTION_NVME_WIRE size");
static_assert(offsetof(_MEMBER_ACTION_NVME_WIRE, Capacity) == 8, "_MEMBER_ACTION_NVME_WIRE.Capacity");

static_assert(sizeof(_VOLUME_INFO_HEAD_WIRE) == 8, "_VOLUME_INFO_HEAD_WIRE size");
static_assert(offsetof(_VOLUME_INFO_HEAD_WIRE, FirstPort) == 4, "_VOLUME_INFO_HEAD_WIRE.FirstPort");
static_assert(offsetof(_VOLUME_INFO_HEAD_WIRE, Flags) == 6, "_VOLUME_INFO_HEAD_WIRE.Flags");
static_assert(sizeof(_VOLUME_INFO_TAIL_WIRE) == 16, "_VOLUME_INFO_TAIL_WIRE size");
static_assert(offsetof(_VOLUME_INFO_TAIL_WIRE, Param1) == 8, "_VOLUME_INFO_TAIL_WIRE.Param1");
static_assert(sizeof(_VOLUME_INFO_SATA_WIRE) == 32, "_VOLUME_INFO_SATA_WIRE size");
static_assert(offsetof(_VOLUME_INFO_SATA_WIRE, CapacityLow) == 8, "_VOLUME_INFO_SATA_WIRE.CapacityLow");
static_assert(offsetof(_VOLUME_INFO_SATA_WIRE, CapacityHigh) == 12, "_VOLUME_INFO_SATA_WIRE.CapacityHigh");
static_assert(offsetof(_VOLUME_INFO_SATA_WIRE, Tail) == 16, "_VOLUME_INFO_SATA_WIRE.Tail");
static_assert(sizeof(_VOLUME_INFO_NVME_WIRE) == 32, "_VOLUME_INFO_NVME_WIRE size");
static_assert(offsetof(_VOLUME_INFO_NVME_WIRE, Capacity) == 8, "_VOLUME_INFO_NVME_WIRE.Capacity");
static_assert(offsetof(_VOLUME_INFO_NVME_WIRE, Tail) == 16, "_VOLUME_INFO_NVME_WIRE.Tail");

static_assert(sizeof(_RAID_CONFIG_SATA_WIRE) == 484, "_RAID_CONFIG_SATA_WIRE size");
static_assert(XQ_REQUEST_OFFSET(_RAID_CONFIG_SATA_WIRE, MemberAction) == 16, "_RAID_CONFIG_SATA_WIRE.MemberAction");
static_assert(XQ_REQUEST_OFFSET(_RAID_CONFIG_SATA_WIRE, Reserved2) == 272, "_RAID_CONFIG_SATA_WIRE.Reserved2");
static_assert(XQ_REQUEST_OFFSET(_RAID_CONFIG_SATA_WIRE, VolumeInfo) == 336, "_RAID_CONFIG_SATA_WIRE.VolumeInfo");
static_assert(sizeof(_RAID_CONFIG_NVME_WIRE) == 484, "_RAID_CONFIG_NVME_WIRE size");
static_assert(XQ_REQUEST_OFFSET(_RAID_CONFIG_NVME_WIRE, MemberAction) == 16, "_RAID_CONFIG_NVME_WIRE.MemberAction");
static_assert(XQ_REQUEST_OFFSET(_RAID_CONFIG_NVME_WIRE, VolumeInfo) == 336, "_RAID_CONFIG_NVME_WIRE.VolumeInfo");

static_assert(sizeof(_RAID_MODIFY_SATA_WIRE) == 80, "_RAID_MODIFY_SATA_WIRE size");
static_assert(XQ_REQUEST_OFFSET(_RAID_MODIFY_SATA_WIRE, ModifyItem) == 13, "_RAID_MODIFY_SATA_WIRE.ModifyItem");
static_assert(XQ_REQUEST_OFFSET(_RAID_MODIFY_SATA_WIRE, RebuildCount) == 88, "_RAID_MODIFY_SATA_WIRE.RebuildCount");
static_assert(XQ_REQUEST_OFFSET(_RAID_MODIFY_SATA_WIRE, StandbyTime) == 90, "_RAID_MODIFY_SATA_WIRE.StandbyTime");
static_assert(sizeof(_RAID_MODIFY_NVME_WIRE) == 84, "_RAID_MODIFY_NVME_WIRE size");
static_assert(XQ_REQUEST_OFFSET(_RAID_MODIFY_NVME_WIRE, RebuildCount) == 88, "_RAID_MODIFY_NVME_WIRE.RebuildCount");
static_assert(XQ_REQUEST_OFFSET(_RAID_MODIFY_NVME_WIRE, StandbyTime) == 92, "_RAID_MODIFY_NVME_WIRE.StandbyTime");

static_assert(sizeof(_DISK_PAGE_NAME_WIRE) == 34, "_DISK_PAGE_NAME_WIRE size");
static_assert(XQ_REQUEST_OFFSET(_DISK_PAGE_NAME_WIRE, PortAux) == 13, "_DISK_PAGE_NAME_WIRE.PortAux");
static_assert(XQ_REQUEST_OFFSET(_DISK_PAGE_NAME_WIRE, PageName) == 14, "_DISK_PAGE_NAME_WIRE.PageName");
