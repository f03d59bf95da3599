// The standby timer of a volume.
#include "api_frame.h"
#include "library_lock.h"
#include "log.h"
#include "raid_config_commands.h"
#include "volume_modify.h"

namespace {
constexpr uint8_t kHighestRAIDPort = 4;
}  // namespace

// A SATA controller takes the timer in 16 bits, cut without notice; an NVMe controller takes ten
// times the number, in 32 bits, modulo 2^32.
uint8_t XQSetStandbyTimer(uint8_t index, uint8_t raidPort, uint32_t timer) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQSetStandbyTimer")) return 0;
    if (raidPort > kHighestRAIDPort) {
        XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "XQSetStandbyTimer: refused: RAID port %u is above %u",
                 raidPort, kHighestRAIDPort);
        return 0;
    }
    return SendVolumeModify("XQSetStandbyTimer", index, raidPort, kModifyStandbyTimer,
                            static_cast<uint16_t>(timer & 0xFFFFu), timer * 10u);
}
