// Rebuild priority and progress of a volume, and its spare disks.
#include <cstring>

#include "api_frame.h"
#include "controller_table.h"
#include "library_lock.h"
#include "log.h"
#include "port_info.h"
#include "priority_levels.h"
#include "raid_config_commands.h"
#include "volume_modify.h"

namespace {

// Fills one configuration request with the spare entries, in the SATA form whatever the controller's
// interface. false when the spares do not fit into one request.
bool BuildSpareRequest(uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares, bool addition,
                       _CSP_RAID_CONFIG_INFO_SATA *config) {
    std::memset(config, 0, sizeof(*config));
    if (count > kConfigMemberActions) {
        XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError,
                 "%s: refused: %u spares do not fit into one request (at most %u)",
                 addition ? "XQAddSpareDisk" : "XQDeleteSpareDisk", count, static_cast<unsigned>(kConfigMemberActions));
        return false;
    }
    if (count != 0 && RefuseNullArgument(spares, addition ? "XQAddSpareDisk" : "XQDeleteSpareDisk", "spares"))
        return false;
    for (uint8_t j = 0; j < count; ++j) {
        const _SPARE_DISK &spare = spares[j];
        _CSP_MEMBER_ACTION_SATA &entry = config->MemberAction[j];
        const bool typeOne = spare.SpareType == 1;
        if (addition)
            entry.Action = typeOne ? kActionAddSpareTypeOne : kActionAddSpare;
        else
            entry.Action = typeOne ? kActionRemoveSpareTypeOne : kActionRemoveSpare;
        entry.Role = typeOne ? kRoleSpareTypeOne : kRoleSpare;
        entry.VolumeNumber = volumeNumber;
        entry.MemberSlot = kSpareMemberSlot;
        entry.Port = spare.Port;
        entry.PortAux = spare.PortAux;
        entry.MemberValue = spare.MemberValue;
        entry.CapacityHigh = spare.CapacityHigh;
    }
    return true;
}

// The spare functions leave the config-RAID flag alone: a spare change does not make the controller
// forget its chip ID.
uint8_t SendSpareRequest(uint8_t index, uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares, bool addition) {
    const char *operation = addition ? "XQAddSpareDisk" : "XQDeleteSpareDisk";
    if (RefuseControllerIndex(index, operation)) return 0;
    _CSP_RAID_CONFIG_INFO_SATA config;
    if (!BuildSpareRequest(count, volumeNumber, spares, addition, &config)) return 0;
    ApiFrame frame(index, FrameInterface::NotRequired, operation);
    if (!frame.Locked()) return 0;
    _STATUS_SECTOR status;
    return SetRAIDConfigSATAOn(frame.Channel(), &config, &status);
}

}  // namespace

uint8_t XQSetRebuildPriority(uint8_t index, uint8_t raidPort, uint8_t level) {
    const LibraryLock libraryLock;
    return SendVolumeModify("XQSetRebuildPriority", index, raidPort, kModifyRebuildPriority,
                            RebuildCountOfLevel(kRebuildCountSATA, level),
                            RebuildCountOfLevel(kRebuildCountNVMe, level));
}

uint8_t XQGetRebuildPercentage(uint8_t index, uint8_t raidPort, uint8_t *percentage) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetRebuildPercentage") ||
        RefuseNullArgument(percentage, "XQGetRebuildPercentage", "percentage"))
        return 0;
    _RAID_PORT port;
    if (GetRAIDPortInfoWorker(index, raidPort, &port, "XQGetRebuildPercentage") == 0) return 0;
    uint64_t divisor = port.CapacityHigh;
    if (port.VolumeAttributeA == 1 && port.VolumeAttributeB == 4) divisor >>= 1;
    // No size to measure the progress against: no percentage rather than a division by zero.
    if (divisor == 0) {
        XQReport({.code = XQ_REASON_OTHER}, kLogWarning,
                 "XQGetRebuildPercentage: RAID port %u reports no capacity to measure its rebuild against", raidPort);
        return 0;
    }
    // In 64 bits, so that no progress overflows the product; never above 100, which a halved divisor
    // would otherwise allow.
    const uint64_t percent = static_cast<uint64_t>(port.RebuildProgressHigh) * 100u / divisor;
    *percentage = static_cast<uint8_t>(percent > 100 ? 100 : percent);
    return 1;
}

uint8_t XQAddSpareDisk(uint8_t index, uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares) {
    const LibraryLock libraryLock;
    return SendSpareRequest(index, count, volumeNumber, spares, true);
}

uint8_t XQDeleteSpareDisk(uint8_t index, uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares) {
    const LibraryLock libraryLock;
    return SendSpareRequest(index, count, volumeNumber, spares, false);
}
