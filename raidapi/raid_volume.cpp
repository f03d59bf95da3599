// RAID volume creation and deletion. A worker turns the caller's volumes into one configuration
// request; the library keeps no record of volumes, what exists afterwards is read back from the
// controller.
#include "raid_volume.h"

#include <cstring>
#include <type_traits>

#include "api_frame.h"
#include "controller_table.h"
#include "library_lock.h"
#include "log.h"

namespace {

// The RAID port states the workers look for, in the low byte of the state word: a normal volume, and
// the mark (bit 7 on a normal first RAID port) of a controller that lists every port in a request.
constexpr uint8_t kRAIDPortStateNormal = XQ_VOLUME_NORMAL;
constexpr uint8_t kRAIDPortStateListAllPorts = 0x80 | XQ_VOLUME_NORMAL;
// Level codes the workers treat specially.
constexpr uint8_t kLevelMirror = 1;
constexpr uint8_t kLevelSingle = 4;
// A creation request never carries this level: the builder sends level 1 in its place and passes
// other levels through unchanged.
constexpr uint8_t kLevelSix = 6;

// Chooses the request form at compile time. The branches on it must be "if constexpr", because
// each form is filled through fields that the other branch does not use, such as one wide Capacity
// against separate high and low parts.
template <typename Config>
constexpr bool kNVMeForm = std::is_same_v<Config, _CSP_RAID_CONFIG_INFO_NVME>;

// Whether a member entry at this position reaches the controller: the NVMe form carries its first two
// entries only. Port entries are not judged by this, since the form cuts those beyond the second
// itself and the controller needs none of them to build the volume.
template <typename Config>
bool MemberEntryReaches(size_t position) {
    // The position counts from 0 over the whole request, not within a volume: in the NVMe form 0
    // and 1 pass and 2 fails, in the SATA form 15 is the last that passes.
    return position < (kNVMeForm<Config> ? kConfigNVMeMemberActions : kConfigMemberActions);
}

// Writes one port entry at the running index and advances it. Only the action and the port are
// set; the other fields keep the zeros of the builder's memset. On false neither the request nor
// the index has changed.
template <typename Config>
bool AppendPortEntry(Config *config, size_t *n, uint8_t port) {
    // The limit is the SATA one of 16 entries for both forms, so an NVMe request may collect port
    // entries past its second position without being refused.
    if (*n >= kConfigMemberActions) return false;
    config->MemberAction[*n].Action = kActionOtherPort;
    config->MemberAction[*n].Port = port;
    ++*n;
    return true;
}

template <typename Config>
bool BuildCreateRequest(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller, Config *config) {
    constexpr bool nvme = kNVMeForm<Config>;
    if ((count != 0 && volumes == nullptr) || controller == nullptr || config == nullptr) return false;
    std::memset(config, 0, sizeof(*config));
    if (count > (nvme ? kConfigNVMeVolumes : kConfigVolumes)) return false;
    const bool listAllPorts =
        (controller->RAIDPort[0].RAIDPortState & XQ_VOLUME_PRESENT_MASK) == kRAIDPortStateListAllPorts;
    size_t n = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const _RAID_VOLUME &volume = volumes[i];
        const uint8_t members = volume.MemberCount;
        if (members > kVolumeMembers || (members != 0 && !MemberEntryReaches<Config>(n + members - 1))) return false;
        const bool modeOne = volume.RAIDMode == 1;
        for (uint8_t k = 0; k < members; ++k) {
            auto &entry = config->MemberAction[n + k];
            const bool typeTwo = volume.MemberType[k] == 2;
            if (modeOne) {
                entry.Action = kActionCreateModeOneMember;
                entry.Role = kRoleModeOneMember;
                entry.MemberSlot = typeTwo ? kSpareMemberSlot : k;
            } else if (typeTwo) {
                entry.Action = kActionCreateTypeTwoMember;
                entry.Role = kRoleSpare;
                entry.MemberSlot = kSpareMemberSlot;
            } else {
                entry.Action = kActionCreateMember;
                entry.Role = kRoleMember;
                entry.MemberSlot = k;
            }
            entry.VolumeNumber = i;
            entry.Port = volume.MemberPort[k];
            if constexpr (nvme) {
                entry.Capacity = static_cast<uint64_t>(volume.MemberCapacityHigh[k]) << 16;
            } else {
                entry.PortAux = volume.MemberPortAux[k];
                entry.MemberValue = volume.MemberValue[k];
                entry.CapacityHigh = volume.MemberCapacityHigh[k];
            }
        }
        n += members;
        auto &info = config->VolumeInfo[i];
        info.Valid = 1;
        info.RAIDLevel = volume.RAIDLevel == kLevelSix ? kLevelMirror : volume.RAIDLevel;
        info.MemberCount = members;
        if constexpr (nvme) {
            info.Capacity = (static_cast<uint64_t>(volume.CapacityHigh) << 16) + volume.CapacityLow;
        } else {
            info.FirstPort = volume.MemberPort[0];
            info.FirstPortAux = volume.MemberPortAux[0];
            info.CapacityHigh = volume.CapacityHigh;
        }
        info.Param1 = volume.Param1;
        info.Param2 = volume.Param2;
        if (listAllPorts) {
            // The membership test looks at the request's first entries, counted from its start; the
            // NVMe worker looks at no more than the two entries its controller receives.
            const size_t compared = nvme && members > 2 ? 2 : members;
            for (uint8_t p = 0; p < kDiskPortCount; ++p) {
                const uint8_t state = controller->DiskPort[p].PortState;
                if (state != XQ_DISK_FREE && state != XQ_DISK_MEMBER) continue;
                bool member = false;
                for (size_t e = 0; e < compared; ++e) member |= config->MemberAction[e].Port == p;
                if (!member && !AppendPortEntry(config, &n, p)) return false;
            }
        }
        if (modeOne) {
            info.ModeFlag = 1;
            info.Flags = kVolumeFlagsModeOne;
            if constexpr (!nvme) info.CapacityLow = volume.CapacityLow;
        }
        if (controller->AESPowerOnState != 0) info.Flags |= kVolumeFlagAESPowerOn;
    }
    return true;
}

template <typename Config>
bool BuildDeleteRequest(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller, Config *config) {
    constexpr bool nvme = kNVMeForm<Config>;
    if ((count != 0 && volumes == nullptr) || controller == nullptr || config == nullptr) return false;
    std::memset(config, 0, sizeof(*config));
    if (count > kConfigVolumes) return false;
    size_t n = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const _RAID_VOLUME &volume = volumes[i];
        const uint8_t members = volume.MemberCount;
        if (members > kVolumeMembers || (members != 0 && !MemberEntryReaches<Config>(n + members - 1))) return false;
        uint8_t action = kActionDeleteMember;
        if (volume.RAIDMode == 1)
            action = kActionDeleteModeOneMember;
        else if (volume.RAIDLevel == kLevelSingle || (volume.RAIDLevel == kLevelMirror && members == 2))
            action = kActionDeleteMirrorMember;
        for (uint8_t k = 0; k < members; ++k) {
            auto &entry = config->MemberAction[n + k];
            entry.Action = action;
            entry.VolumeNumber = i;
            entry.MemberSlot = k;
            entry.Port = volume.MemberPort[k];
            entry.Role = kRoleMember;
            if constexpr (!nvme) {
                entry.PortAux = volume.MemberPortAux[k];
                entry.MemberValue = volume.MemberValue[k];
                entry.CapacityHigh = volume.MemberCapacityHigh[k];
            }
        }
        n += members;
    }
    if constexpr (!nvme) {
        uint8_t normal = 0;
        for (uint8_t r = 0; r < kRAIDPortCount; ++r)
            if ((controller->RAIDPort[r].RAIDPortState & XQ_VOLUME_PRESENT_MASK) == kRAIDPortStateNormal) ++normal;
        config->VolumesRemain = normal > count ? 1 : 0;
        if (normal <= count) {
            for (uint8_t p = 0; p < kDiskPortCount; ++p)
                if (controller->DiskPort[p].PortState == XQ_DISK_FREE && !AppendPortEntry(config, &n, p)) return false;
        }
    }
    return true;
}

// Common start of every worker: the slot must have a drive name and the request must fit. The
// config-RAID flag is set once a request is certain to go out, and stays set whatever the controller
// answers: the controller forgets its chip ID after a configuration change, and the flag lets the
// next discovery give it its slot back.
bool StartWorker(const _CHANNEL *channel, uint8_t index, bool built) {
    if (channel == nullptr || !built) return false;
    SetConfigRAIDFlagToControllerInfoTable(index, true);
    return true;
}

using Worker = uint8_t (*)(const _CHANNEL *, uint8_t, uint8_t, const _RAID_VOLUME *, const _CONTROLLER *);
using Fits = bool (*)(uint8_t, const _RAID_VOLUME *, const _CONTROLLER *);

// A trial build whose result is thrown away, leaving only the verdict. It has the same signature
// for both forms, which lets the frame choose between them by pointer.
template <typename Config, bool (*Build)(uint8_t, const _RAID_VOLUME *, const _CONTROLLER *, Config *)>
bool RequestFits(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller) {
    Config config;
    return Build(count, volumes, controller, &config);
}

// A worker whose whole work is one configuration request.
template <typename Config, bool (*Build)(uint8_t, const _RAID_VOLUME *, const _CONTROLLER *, Config *),
          uint8_t (*Send)(const _CHANNEL *, const Config *, _STATUS_SECTOR *)>
uint8_t SendBuiltRequest(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                         const _CONTROLLER *controller) {
    Config config;
    if (!StartWorker(channel, index, Build(count, volumes, controller, &config))) return 0;
    _STATUS_SECTOR status;
    return Send(channel, &config, &status);
}

// The frame of both exported functions. A request that cannot be built is refused before the drive is
// opened, so that nothing at all reaches the controller.
uint8_t RunVolumeRequest(const char *operation, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                         const _CONTROLLER *controller, Fits fitsSATA, Fits fitsNVMe, Worker workerSATA,
                         Worker workerNVMe) {
    if (RefuseControllerIndex(index, operation) || (count != 0 && RefuseNullArgument(volumes, operation, "volumes")) ||
        RefuseNullArgument(controller, operation, "controller"))
        return 0;
    if (!GetUsedFlagFromControllerInfoTable(index)) {
        XQReport({.code = XQ_REASON_NOT_DISCOVERED, .slot = index}, kLogError,
                 "%s: refused: controller index %u names no discovered controller", operation, index);
        return 0;
    }
    const bool nvme = GetInterfaceTypeFromControllerInfoTable(index) == INTERFACE_NVME;
    if (!(nvme ? fitsNVMe : fitsSATA)(count, volumes, controller)) {
        XQReport({.code = XQ_REASON_BAD_ARGUMENT, .slot = index}, kLogError,
                 "%s: refused: %u volumes do not fit into one configuration request (at most %s)", operation, count,
                 nvme ? "2 volumes whose members are the first 2 entries on NVMe"
                      : "5 volumes of 5 members, 16 entries in all");
        return 0;
    }
    ApiFrame frame(index, FrameInterface::Required, operation);
    if (!frame.Locked()) return 0;
    return (nvme ? workerNVMe : workerSATA)(frame.Channel(), index, count, volumes, controller);
}

}  // namespace

// The template takes its form from the type of config; these named wrappers give each form a plain
// function that can be passed as a template argument.
bool BuildCreateRequestSATA(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                            _CSP_RAID_CONFIG_INFO_SATA *config) {
    return BuildCreateRequest(count, volumes, controller, config);
}
bool BuildCreateRequestNVMe(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                            _CSP_RAID_CONFIG_INFO_NVME *config) {
    return BuildCreateRequest(count, volumes, controller, config);
}
bool BuildDeleteRequestSATA(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                            _CSP_RAID_CONFIG_INFO_SATA *config) {
    return BuildDeleteRequest(count, volumes, controller, config);
}
bool BuildDeleteRequestNVMe(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                            _CSP_RAID_CONFIG_INFO_NVME *config) {
    return BuildDeleteRequest(count, volumes, controller, config);
}

uint8_t CreateRAIDSATA(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                       const _CONTROLLER *controller) {
    _CSP_RAID_CONFIG_INFO_SATA config;
    if (!StartWorker(channel, index, BuildCreateRequestSATA(count, volumes, controller, &config))) return 0;
    // Each volume with a page name is named through its first member, in volume order; one failure
    // keeps the configuration request back, but the other names are still sent.
    bool named = true;
    _STATUS_SECTOR status;
    for (uint8_t i = 0; i < count; ++i) {
        const _RAID_VOLUME &volume = volumes[i];
        if (volume.PageName[0] == 0) continue;
        if (SetDiskPageNameOn(channel, volume.MemberPort[0], volume.MemberPortAux[0], volume.PageName, &status) == 0)
            named = false;
    }
    if (!named) return 0;
    return SetRAIDConfigSATAOn(channel, &config, &status);
}

uint8_t CreateRAIDNVMe(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                       const _CONTROLLER *controller) {
    return SendBuiltRequest<_CSP_RAID_CONFIG_INFO_NVME, BuildCreateRequestNVMe, SetRAIDConfigNVMeOn>(
        channel, index, count, volumes, controller);
}

uint8_t DeleteRAIDSATA(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                       const _CONTROLLER *controller) {
    return SendBuiltRequest<_CSP_RAID_CONFIG_INFO_SATA, BuildDeleteRequestSATA, SetRAIDConfigSATAOn>(
        channel, index, count, volumes, controller);
}

uint8_t DeleteRAIDNVMe(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                       const _CONTROLLER *controller) {
    return SendBuiltRequest<_CSP_RAID_CONFIG_INFO_NVME, BuildDeleteRequestNVMe, SetRAIDConfigNVMeOn>(
        channel, index, count, volumes, controller);
}

// The lock is a named object so that it is held until the function returns, across the table
// lookups, the trial build and the worker.
uint8_t XQCreateRAID(uint8_t index, uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller) {
    const LibraryLock libraryLock;
    return RunVolumeRequest("XQCreateRAID", index, count, volumes, controller,
                            RequestFits<_CSP_RAID_CONFIG_INFO_SATA, BuildCreateRequestSATA>,
                            RequestFits<_CSP_RAID_CONFIG_INFO_NVME, BuildCreateRequestNVMe>, CreateRAIDSATA,
                            CreateRAIDNVMe);
}

uint8_t XQDeleteRAID(uint8_t index, uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller) {
    const LibraryLock libraryLock;
    return RunVolumeRequest("XQDeleteRAID", index, count, volumes, controller,
                            RequestFits<_CSP_RAID_CONFIG_INFO_SATA, BuildDeleteRequestSATA>,
                            RequestFits<_CSP_RAID_CONFIG_INFO_NVME, BuildDeleteRequestNVMe>, DeleteRAIDSATA,
                            DeleteRAIDNVMe);
}
