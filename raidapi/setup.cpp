// Set-up and record functions: version text, chip selection, copying and comparing public records.
#include <atomic>
#include <cstring>

#include "chip_table.h"
#include "codehelp.h"
#include "controller_table.h"
#include "command_exchange.h"
#include "disk_service_commands.h"
#include "drive_lock.h"
#include "library_state.h"
#include "library_lock.h"
#include "log.h"
#include "recovery_journal.h"
#include <xqraidapi.h>

char DbgString[100];

void XQGetSDKVersion(char *version) {
    static const char kVersion[10] = "v0.0.0.32";
    if (RefuseNullArgument(version, "XQGetSDKVersion", "version")) return;
    std::memcpy(version, kVersion, sizeof(kVersion));
}

void XQSetChipType(_XQChipType type) {
    const LibraryLock libraryLock;
    SetChipType(type);
}

void XQInitAPISettings() {
    const LibraryLock libraryLock;
    InitSystemPageSize();
    InitCRC32Table();
    InitChipGeneralInfoTable();
    InitControllerInfoTable();
    // The slots start empty, so no LED values saved for a controller of the old table may remain.
    for (uint8_t slot = 0; slot <= kControllerSlots; ++slot) ForgetSavedLights(slot);
}

_CONTROLLER *XQCopyController(_CONTROLLER *destination, const _CONTROLLER *source, uint8_t count) {
    if (count == 0) return destination;
    if (RefuseNullArgument(destination, "XQCopyController", "destination") ||
        RefuseNullArgument(source, "XQCopyController", "source"))
        return destination;
    std::memcpy(destination, source, sizeof(_CONTROLLER) * count);
    return destination;
}

namespace {

// Compares like memcmp. A null pointer stands for no records at all, which sorts before any records
// and equals only another null, so that the order stays consistent for a caller that sorts with it.
int CompareBytes(const void *first, const void *second, size_t length, const char *function) {
    if (length == 0) return 0;
    if (first == nullptr || second == nullptr) {
        RefuseNullArgument(first, function, "first");
        RefuseNullArgument(second, function, "second");
        if (first == second) return 0;
        return first == nullptr ? -1 : 1;
    }
    return std::memcmp(first, second, length);
}

}  // namespace

int XQCompareController(const _CONTROLLER *first, const _CONTROLLER *second, uint8_t count) {
    return CompareBytes(first, second, sizeof(_CONTROLLER) * count, "XQCompareController");
}

int XQCompareDisk(const _DISK_PORT *first, const _DISK_PORT *second, uint8_t count) {
    return CompareBytes(first, second, sizeof(_DISK_PORT) * count, "XQCompareDisk");
}

int XQCompareRaid(const _RAID_PORT *first, const _RAID_PORT *second, uint8_t count) {
    return CompareBytes(first, second, sizeof(_RAID_PORT) * count, "XQCompareRaid");
}

void ResetLibraryState() {
    const LibraryLock libraryLock;
    XQSetLogCallback(nullptr, nullptr, 0);
    XQSetReasonCallback(nullptr, nullptr);
    XQSetCandidateDriveList(nullptr, 0);
    XQSetDriveWaitTime(kDefaultDriveWaitMilliseconds);
    g_SystemPageSize = kLoadedSystemPageSize;
    std::memset(g_CRCTable, 0, sizeof(g_CRCTable));
    g_ChipType = CHIP_UNSET;
    std::memset(&g_ChipGeneralInfoTable, 0, sizeof(g_ChipGeneralInfoTable));
    std::memset(g_ControllerInfo, 0, sizeof(g_ControllerInfo));
    std::memset(&g_UserDefineSetting, 0, sizeof(g_UserDefineSetting));
    g_FirstInit = 1;
    g_SeqID = 1;
    std::memset(g_SATALightStatus, 0, sizeof(g_SATALightStatus));
    std::atomic_ref<uint8_t>(g_UpgradePercentage).store(0, std::memory_order_relaxed);
    ForgetJournalFailure();
}
