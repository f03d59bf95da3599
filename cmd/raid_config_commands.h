// Commands that change a controller's RAID set-up: a disk page name, one configuration request (member
// action entries and volume descriptors, which create and delete volumes and add and remove spares),
// and the modify request that changes one setting of an existing volume.
//
// The payload records are images of the command sector from byte 12 on: a field at record offset n
// travels at sector byte 12 + n. They hold host-order values; one encoder per record turns it into its
// wire record (raid_config_wire.h), which the command sends, every other payload byte zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raid_config_wire.h"
#include "drive_access.h"
#include "status_sector.h"
#include <xqraidapi.h>

inline constexpr uint8_t kCmdDiskPort = 0x02;
inline constexpr uint8_t kCmdRAIDConfig = 0x03;
inline constexpr uint8_t kSubSetDiskPageName = 0x04;
inline constexpr uint8_t kSubSetRAIDConfig = 0x04;
inline constexpr uint8_t kSubRAIDModify = 0x06;

// Action codes of a member action entry.
inline constexpr uint8_t kActionCreateMember = 0xF4;
inline constexpr uint8_t kActionCreateModeOneMember = 0xB5;
inline constexpr uint8_t kActionCreateTypeTwoMember = 0x04;
inline constexpr uint8_t kActionOtherPort = 0x90;
inline constexpr uint8_t kActionDeleteMirrorMember = 0x98;
inline constexpr uint8_t kActionDeleteMember = 0xD8;
inline constexpr uint8_t kActionDeleteModeOneMember = 0x99;
inline constexpr uint8_t kActionAddSpare = 0x92;
inline constexpr uint8_t kActionAddSpareTypeOne = 0x93;
inline constexpr uint8_t kActionRemoveSpare = 0xC8;
inline constexpr uint8_t kActionRemoveSpareTypeOne = 0xC9;

// Roles of a member action entry.
inline constexpr uint16_t kRoleMember = 0;
inline constexpr uint16_t kRoleModeOneMember = 1;
inline constexpr uint16_t kRoleSpare = 2;
inline constexpr uint16_t kRoleSpareTypeOne = 3;

// The member slot of a spare-type entry.
inline constexpr uint8_t kSpareMemberSlot = 15;

// Settings the modify request changes.
inline constexpr uint8_t kModifyRebuildPriority = 4;
inline constexpr uint8_t kModifyStandbyTimer = 8;

// Flags of a volume descriptor.
inline constexpr uint16_t kVolumeFlagsModeOne = 0xA1;
inline constexpr uint16_t kVolumeFlagAESPowerOn = 0x04;

// What one configuration request can carry.
inline constexpr size_t kConfigMemberActions = 16;
inline constexpr size_t kConfigVolumes = 5;
inline constexpr size_t kVolumeMembers = 5;
// The NVMe form carries only the first two member action entries and volume descriptors.
inline constexpr size_t kConfigNVMeMemberActions = 2;
inline constexpr size_t kConfigNVMeVolumes = 2;

#pragma pack(push, 1)

struct _CSP_MEMBER_ACTION_SATA {
    uint8_t Action;
    uint8_t VolumeNumber;
    uint8_t MemberSlot;
    uint8_t Reserved;
    uint8_t Port;
    uint8_t PortAux;
    uint16_t Role;
    uint32_t MemberValue;
    uint32_t CapacityHigh;
};

struct _CSP_MEMBER_ACTION_NVME {
    uint8_t Action;
    uint8_t VolumeNumber;
    uint8_t MemberSlot;
    uint8_t Reserved;
    uint8_t Port;
    uint8_t PortAux;
    uint16_t Role;
    uint64_t Capacity;
};

struct _CSP_VOLUME_INFO_SATA {
    uint8_t Valid;
    uint8_t RAIDLevel;
    uint8_t MemberCount;
    uint8_t ModeFlag;
    uint8_t FirstPort;
    uint8_t FirstPortAux;
    uint16_t Flags;
    uint32_t CapacityLow;
    uint32_t CapacityHigh;
    uint8_t Reserved[8];
    uint32_t Param1;
    uint32_t Param2;
};

struct _CSP_VOLUME_INFO_NVME {
    uint8_t Valid;
    uint8_t RAIDLevel;
    uint8_t MemberCount;
    uint8_t ModeFlag;
    uint8_t FirstPort;
    uint8_t FirstPortAux;
    uint16_t Flags;
    uint64_t Capacity;
    uint8_t Reserved[8];
    uint32_t Param1;
    uint32_t Param2;
};

struct _CSP_RAID_CONFIG_INFO_SATA {
    uint8_t VolumesRemain;  // never reaches the controller: the request is taken from record offset 4
    uint8_t Reserved1[3];
    _CSP_MEMBER_ACTION_SATA MemberAction[kConfigMemberActions];
    uint8_t Reserved2[64];
    _CSP_VOLUME_INFO_SATA VolumeInfo[kConfigVolumes];
};

struct _CSP_RAID_CONFIG_INFO_NVME {
    uint8_t VolumesRemain;
    uint8_t Reserved1[3];
    _CSP_MEMBER_ACTION_NVME MemberAction[kConfigMemberActions];
    uint8_t Reserved2[64];
    _CSP_VOLUME_INFO_NVME VolumeInfo[kConfigVolumes];
};

struct _CSP_RAID_MODIFY_SATA {
    uint8_t RAIDPort;
    uint8_t ModifyItem;
    uint8_t Reserved[74];
    uint16_t RebuildCount;
    uint16_t StandbyTime;
};

struct _CSP_RAID_MODIFY_NVME {
    uint8_t RAIDPort;
    uint8_t ModifyItem;
    uint8_t Reserved[74];
    uint32_t RebuildCount;
    uint32_t StandbyTime;
};

#pragma pack(pop)

static_assert(sizeof(_CSP_MEMBER_ACTION_SATA) == 16, "_CSP_MEMBER_ACTION_SATA size");
static_assert(offsetof(_CSP_MEMBER_ACTION_SATA, VolumeNumber) == 1, "_CSP_MEMBER_ACTION_SATA.VolumeNumber");
static_assert(offsetof(_CSP_MEMBER_ACTION_SATA, MemberSlot) == 2, "_CSP_MEMBER_ACTION_SATA.MemberSlot");
static_assert(offsetof(_CSP_MEMBER_ACTION_SATA, Port) == 4, "_CSP_MEMBER_ACTION_SATA.Port");
static_assert(offsetof(_CSP_MEMBER_ACTION_SATA, PortAux) == 5, "_CSP_MEMBER_ACTION_SATA.PortAux");
static_assert(offsetof(_CSP_MEMBER_ACTION_SATA, Role) == 6, "_CSP_MEMBER_ACTION_SATA.Role");
static_assert(offsetof(_CSP_MEMBER_ACTION_SATA, MemberValue) == 8, "_CSP_MEMBER_ACTION_SATA.MemberValue");
static_assert(offsetof(_CSP_MEMBER_ACTION_SATA, CapacityHigh) == 12, "_CSP_MEMBER_ACTION_SATA.CapacityHigh");

static_assert(sizeof(_CSP_MEMBER_ACTION_NVME) == 16, "_CSP_MEMBER_ACTION_NVME size");
static_assert(offsetof(_CSP_MEMBER_ACTION_NVME, Port) == 4, "_CSP_MEMBER_ACTION_NVME.Port");
static_assert(offsetof(_CSP_MEMBER_ACTION_NVME, Role) == 6, "_CSP_MEMBER_ACTION_NVME.Role");
static_assert(offsetof(_CSP_MEMBER_ACTION_NVME, Capacity) == 8, "_CSP_MEMBER_ACTION_NVME.Capacity");

static_assert(sizeof(_CSP_VOLUME_INFO_SATA) == 32, "_CSP_VOLUME_INFO_SATA size");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, RAIDLevel) == 1, "_CSP_VOLUME_INFO_SATA.RAIDLevel");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, MemberCount) == 2, "_CSP_VOLUME_INFO_SATA.MemberCount");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, ModeFlag) == 3, "_CSP_VOLUME_INFO_SATA.ModeFlag");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, FirstPort) == 4, "_CSP_VOLUME_INFO_SATA.FirstPort");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, FirstPortAux) == 5, "_CSP_VOLUME_INFO_SATA.FirstPortAux");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, Flags) == 6, "_CSP_VOLUME_INFO_SATA.Flags");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, CapacityLow) == 8, "_CSP_VOLUME_INFO_SATA.CapacityLow");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, CapacityHigh) == 12, "_CSP_VOLUME_INFO_SATA.CapacityHigh");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, Reserved) == 16, "_CSP_VOLUME_INFO_SATA.Reserved");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, Param1) == 24, "_CSP_VOLUME_INFO_SATA.Param1");
static_assert(offsetof(_CSP_VOLUME_INFO_SATA, Param2) == 28, "_CSP_VOLUME_INFO_SATA.Param2");

static_assert(sizeof(_CSP_VOLUME_INFO_NVME) == 32, "_CSP_VOLUME_INFO_NVME size");
static_assert(offsetof(_CSP_VOLUME_INFO_NVME, Flags) == 6, "_CSP_VOLUME_INFO_NVME.Flags");
static_assert(offsetof(_CSP_VOLUME_INFO_NVME, Capacity) == 8, "_CSP_VOLUME_INFO_NVME.Capacity");
static_assert(offsetof(_CSP_VOLUME_INFO_NVME, Param1) == 24, "_CSP_VOLUME_INFO_NVME.Param1");
static_assert(offsetof(_CSP_VOLUME_INFO_NVME, Param2) == 28, "_CSP_VOLUME_INFO_NVME.Param2");

static_assert(sizeof(_CSP_RAID_CONFIG_INFO_SATA) == 484, "_CSP_RAID_CONFIG_INFO_SATA size");
static_assert(offsetof(_CSP_RAID_CONFIG_INFO_SATA, MemberAction) == 4, "_CSP_RAID_CONFIG_INFO_SATA.MemberAction");
static_assert(offsetof(_CSP_RAID_CONFIG_INFO_SATA, Reserved2) == 260, "_CSP_RAID_CONFIG_INFO_SATA.Reserved2");
static_assert(offsetof(_CSP_RAID_CONFIG_INFO_SATA, VolumeInfo) == 324, "_CSP_RAID_CONFIG_INFO_SATA.VolumeInfo");
static_assert(sizeof(_CSP_RAID_CONFIG_INFO_NVME) == 484, "_CSP_RAID_CONFIG_INFO_NVME size");
static_assert(offsetof(_CSP_RAID_CONFIG_INFO_NVME, MemberAction) == 4, "_CSP_RAID_CONFIG_INFO_NVME.MemberAction");
static_assert(offsetof(_CSP_RAID_CONFIG_INFO_NVME, VolumeInfo) == 324, "_CSP_RAID_CONFIG_INFO_NVME.VolumeInfo");

static_assert(sizeof(_CSP_RAID_MODIFY_SATA) == 80, "_CSP_RAID_MODIFY_SATA size");
static_assert(offsetof(_CSP_RAID_MODIFY_SATA, ModifyItem) == 1, "_CSP_RAID_MODIFY_SATA.ModifyItem");
static_assert(offsetof(_CSP_RAID_MODIFY_SATA, RebuildCount) == 76, "_CSP_RAID_MODIFY_SATA.RebuildCount");
static_assert(offsetof(_CSP_RAID_MODIFY_SATA, StandbyTime) == 78, "_CSP_RAID_MODIFY_SATA.StandbyTime");
static_assert(sizeof(_CSP_RAID_MODIFY_NVME) == 84, "_CSP_RAID_MODIFY_NVME size");
static_assert(offsetof(_CSP_RAID_MODIFY_NVME, RebuildCount) == 76, "_CSP_RAID_MODIFY_NVME.RebuildCount");
static_assert(offsetof(_CSP_RAID_MODIFY_NVME, StandbyTime) == 80, "_CSP_RAID_MODIFY_NVME.StandbyTime");

// The encoders: the whole wire record from the host record. The NVMe configuration form takes the first
// two member action entries and volume descriptors only; record bytes that no field of the wire record
// carries (VolumesRemain, the reserved bytes) never reach it.
XQRAIDAPI void EncodeRAIDConfigSATA(const _CSP_RAID_CONFIG_INFO_SATA &config, _RAID_CONFIG_SATA_WIRE *wire);
XQRAIDAPI void EncodeRAIDConfigNVMe(const _CSP_RAID_CONFIG_INFO_NVME &config, _RAID_CONFIG_NVME_WIRE *wire);
XQRAIDAPI void EncodeRAIDModifySATA(const _CSP_RAID_MODIFY_SATA &modify, _RAID_MODIFY_SATA_WIRE *wire);
XQRAIDAPI void EncodeRAIDModifyNVMe(const _CSP_RAID_MODIFY_NVME &modify, _RAID_MODIFY_NVME_WIRE *wire);
XQRAIDAPI void EncodeDiskPageName(uint8_t port, uint8_t portAux, const uint8_t *pageName, _DISK_PAGE_NAME_WIRE *wire);

// Each returns 1 when the exchange succeeded and status was written, else 0 with status untouched. A
// null record, page name or status is refused before any I/O.
XQRAIDAPI uint8_t SetDiskPageName(const char *driveName, uint8_t port, uint8_t portAux, const uint8_t *pageName,
                                  _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t SetDiskPageNameOn(const _CHANNEL *channel, uint8_t port, uint8_t portAux, const uint8_t *pageName,
                                    _STATUS_SECTOR *status);
XQRAIDAPI uint8_t SetRAIDConfigSATA(const char *driveName, const _CSP_RAID_CONFIG_INFO_SATA *config,
                                    _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t SetRAIDConfigSATAOn(const _CHANNEL *channel, const _CSP_RAID_CONFIG_INFO_SATA *config,
                                      _STATUS_SECTOR *status);
XQRAIDAPI uint8_t SetRAIDConfigNVMe(const char *driveName, const _CSP_RAID_CONFIG_INFO_NVME *config,
                                    _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t SetRAIDConfigNVMeOn(const _CHANNEL *channel, const _CSP_RAID_CONFIG_INFO_NVME *config,
                                      _STATUS_SECTOR *status);
XQRAIDAPI uint8_t RAIDModifySATA(const char *driveName, const _CSP_RAID_MODIFY_SATA *modify, _STATUS_SECTOR *status,
                                 bool probe, bool handshake);
XQRAIDAPI uint8_t RAIDModifySATAOn(const _CHANNEL *channel, const _CSP_RAID_MODIFY_SATA *modify,
                                   _STATUS_SECTOR *status);
XQRAIDAPI uint8_t RAIDModifyNVMe(const char *driveName, const _CSP_RAID_MODIFY_NVME *modify, _STATUS_SECTOR *status,
                                 bool probe, bool handshake);
XQRAIDAPI uint8_t RAIDModifyNVMeOn(const _CHANNEL *channel, const _CSP_RAID_MODIFY_NVME *modify,
                                   _STATUS_SECTOR *status);
