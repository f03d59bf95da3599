#include "raid_config_commands.h"

#include <cstring>
#include <type_traits>

#include "cmd_common.h"
#include "codehelp.h"

namespace {

// Where the parts of a configuration request travel in the sector.
constexpr uint32_t kMemberActionBase = 16;
constexpr uint32_t kMemberActionSize = 16;
constexpr uint32_t kVolumeInfoBase = 336;
constexpr uint32_t kVolumeInfoSize = 32;
constexpr uint32_t kPageNamePort = 12;
constexpr uint32_t kPageNameText = 14;
constexpr uint32_t kPageNameLength = 32;
constexpr uint32_t kModifyRAIDPort = 12;
constexpr uint32_t kModifyItem = 13;
constexpr uint32_t kModifyRebuildCount = 88;
constexpr uint32_t kModifyStandbySATA = 90;
constexpr uint32_t kModifyStandbyNVMe = 92;

// The first six bytes of an entry (the reserved byte goes out as zero) and its role; the form's own
// eight bytes at entry offset 8 are written by the caller.
template <typename Entry>
uint8_t *PutMemberActionHead(const Entry &entry, uint8_t *request, size_t index) {
    uint8_t *p = request + kMemberActionBase + kMemberActionSize * index;
    p[0] = entry.Action;
    p[1] = entry.VolumeNumber;
    p[2] = entry.MemberSlot;
    p[4] = entry.Port;
    p[5] = entry.PortAux;
    WORDToLEData(entry.Role, p + 6);
    return p;
}

// The descriptor without its form's eight bytes at descriptor offset 8; the reserved bytes stay zero.
template <typename Volume>
uint8_t *PutVolumeInfoHead(const Volume &volume, uint8_t *request, size_t index) {
    uint8_t *p = request + kVolumeInfoBase + kVolumeInfoSize * index;
    p[0] = volume.Valid;
    p[1] = volume.RAIDLevel;
    p[2] = volume.MemberCount;
    p[3] = volume.ModeFlag;
    p[4] = volume.FirstPort;
    p[5] = volume.FirstPortAux;
    WORDToLEData(volume.Flags, p + 6);
    DWORDToLEData(volume.Param1, p + 24);
    DWORDToLEData(volume.Param2, p + 28);
    return p;
}

// Both modify forms: the two numeric fields always go out, 16-bit on SATA, 32-bit on NVMe, the NVMe
// standby timer two bytes further on.
template <typename Modify>
uint8_t SendModify(const char *driveName, const Modify *modify, _STATUS_SECTOR *status, bool probe, bool handshake) {
    constexpr bool nvme = std::is_same_v<Modify, _CSP_RAID_MODIFY_NVME>;
    if (modify == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdRAIDConfig, kSubRAIDModify);
    buffers.Request[kModifyRAIDPort] = modify->RAIDPort;
    buffers.Request[kModifyItem] = modify->ModifyItem;
    if constexpr (nvme) {
        DWORDToLEData(modify->RebuildCount, buffers.Request + kModifyRebuildCount);
        DWORDToLEData(modify->StandbyTime, buffers.Request + kModifyStandbyNVMe);
    } else {
        WORDToLEData(modify->RebuildCount, buffers.Request + kModifyRebuildCount);
        WORDToLEData(modify->StandbyTime, buffers.Request + kModifyStandbySATA);
    }
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

}  // namespace

uint8_t SetDiskPageName(const char *driveName, uint8_t port, uint8_t portAux, const uint8_t *pageName,
                        _STATUS_SECTOR *status, bool probe, bool handshake) {
    if (pageName == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdDiskPort, kSubSetDiskPageName);
    buffers.Request[kPageNamePort] = port;
    buffers.Request[kPageNamePort + 1] = portAux;
    std::memcpy(buffers.Request + kPageNameText, pageName, kPageNameLength);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t SetRAIDConfigSATA(const char *driveName, const _CSP_RAID_CONFIG_INFO_SATA *config, _STATUS_SECTOR *status,
                          bool probe, bool handshake) {
    if (config == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdRAIDConfig, kSubSetRAIDConfig);
    for (size_t i = 0; i < kConfigMemberActions; ++i) {
        const _CSP_MEMBER_ACTION_SATA &entry = config->MemberAction[i];
        uint8_t *p = PutMemberActionHead(entry, buffers.Request, i);
        DWORDToLEData(entry.MemberValue, p + 8);
        DWORDToLEData(entry.CapacityHigh, p + 12);
    }
    for (size_t d = 0; d < kConfigVolumes; ++d) {
        const _CSP_VOLUME_INFO_SATA &volume = config->VolumeInfo[d];
        uint8_t *p = PutVolumeInfoHead(volume, buffers.Request, d);
        DWORDToLEData(volume.CapacityLow, p + 8);
        DWORDToLEData(volume.CapacityHigh, p + 12);
    }
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t SetRAIDConfigNVMe(const char *driveName, const _CSP_RAID_CONFIG_INFO_NVME *config, _STATUS_SECTOR *status,
                          bool probe, bool handshake) {
    if (config == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdRAIDConfig, kSubSetRAIDConfig);
    for (size_t i = 0; i < kConfigNVMeMemberActions; ++i) {
        const _CSP_MEMBER_ACTION_NVME &entry = config->MemberAction[i];
        DWORD64ToLEData(entry.Capacity, PutMemberActionHead(entry, buffers.Request, i) + 8);
    }
    for (size_t d = 0; d < kConfigNVMeVolumes; ++d) {
        const _CSP_VOLUME_INFO_NVME &volume = config->VolumeInfo[d];
        DWORD64ToLEData(volume.Capacity, PutVolumeInfoHead(volume, buffers.Request, d) + 8);
    }
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t RAIDModifySATA(const char *driveName, const _CSP_RAID_MODIFY_SATA *modify, _STATUS_SECTOR *status, bool probe,
                       bool handshake) {
    return SendModify(driveName, modify, status, probe, handshake);
}

uint8_t RAIDModifyNVMe(const char *driveName, const _CSP_RAID_MODIFY_NVME *modify, _STATUS_SECTOR *status, bool probe,
                       bool handshake) {
    return SendModify(driveName, modify, status, probe, handshake);
}
