#include "recover.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "chip_table.h"
#include "drive_access.h"
#include "drive_lock.h"
#include "free_sector.h"
#include "library_lock.h"
#include "log.h"

namespace {

// Says that a drive as a whole could not be dealt with, as a reason of the site's kind.
void ReportDriveFailure(const _JOURNAL_SINK *sink, XQReasonSite site, const char *name, const char *reason) {
    char text[1024];
    std::snprintf(text, sizeof(text), "drive \"%s\" not recovered: %s", name, reason);
    site.drive = name;
    XQReport(site, kLogError, "%s", text);
    if (sink == nullptr || sink->Report == nullptr) return;
    const _JOURNAL_OUTCOME outcome{name, "", kEntryFailed, 0, text};
    sink->Report(sink->Context, &outcome);
}

// The free sector and sector size of the drive open as handle, found as discovery's probe finds them;
// false, with the reason, when they cannot be found now (then no entry of the drive can be checked).
bool FindProbePlace(const char *name, XQDriveHandle *handle, uint32_t *sectorSize, uint64_t *freeSector, char *reason,
                    size_t reasonSize) {
    _CHANNEL channel{name, {handle, 0, 0, 0, 0, 0}, GetChipType(), false, kControllerSlots, nullptr};
    const char *why = nullptr;
    if (!ProbeSectorSizeOn(&channel, sectorSize, &why)) {
        std::snprintf(reason, reasonSize,
                      "its sector size cannot be found (%s), so its journal entries cannot be "
                      "checked",
                      why != nullptr ? why : "no answer");
        return false;
    }
    channel.Setting.SectorSize = *sectorSize;
    if (!FindFreeSectorOn(&channel, freeSector, *sectorSize)) {
        std::snprintf(reason, reasonSize,
                      "its free sector cannot be found (its partition table leaves none, or "
                      "cannot be read or trusted), so its journal entries cannot be checked");
        return false;
    }
    return true;
}

// Replays one drive; false when it could not be done. identities holds those of the earlier drives,
// so that two names of one drive replay it once.
bool RecoverDrive(const char *name, XQ_DRIVE_IDENTITY *identities, uint32_t *known, const _JOURNAL_SINK *sink,
                  _JOURNAL_REPLAY *total) {
    XQDriveHandle handle = 0;
    ClearSystemError();
    if (!CreateDeviceHandle(name, &handle)) {
        ReportDriveFailure(sink, {.code = XQ_REASON_CANNOT_OPEN, .systemError = LastSystemError()}, name,
                           "it cannot be opened");
        return false;
    }
    XQ_DRIVE_IDENTITY identity{};
    const bool identityKnown = GetDriveIdentity(handle, &identity);
    bool ok = true;
    bool seen = false;
    for (uint32_t j = 0; identityKnown && j < *known && !seen; ++j)
        seen = identities[j].Kind == identity.Kind && identities[j].Volume == identity.Volume &&
               identities[j].Object == identity.Object;
    // A partition belongs to a drive of its own, whose name replays it.
    if (!seen && !(identityKnown && identity.Partition != 0)) {
        if (identityKnown) identities[(*known)++] = identity;
        char reason[512];
        _DRIVE_LOCK lock;
        const int locked = LockDriveOf(name, handle, &lock, reason, sizeof(reason));
        if (locked != kDriveLockTaken) {
            ReportDriveFailure(sink,
                               {.code = locked == kDriveLockBusy ? XQ_REASON_HELD_BY_PROCESS : XQ_REASON_OTHER,
                                .processId = lock.Holder},
                               name, reason);
            ok = false;
        } else {
            uint32_t sectorSize = 0;
            uint64_t freeSector = 0;
            _JOURNAL_REPLAY replay{};
            // Nothing of a drive without entries is read; a drive whose identity is unknown is refused
            // by the replay.
            bool any = !identityKnown;
            ok = (!identityKnown || JournalHasEntriesOf(&identity, &any, reason, sizeof(reason))) &&
                 (!any || (FindProbePlace(name, &handle, &sectorSize, &freeSector, reason, sizeof(reason)) &&
                           ReplayJournalOf(name, handle, identityKnown, &identity, sectorSize, freeSector, sink,
                                           &replay, reason, sizeof(reason))));
            // An entry of the drive's own that names another sector than the one found now is not
            // dealt with: a failed read may have moved the search, or the drive was repartitioned since.
            if (ok && replay.Unplaced != 0) {
                std::snprintf(reason, sizeof(reason),
                              "%u of its journal entries name%s another sector than its "
                              "free sector now, and %s left as %s",
                              replay.Unplaced, replay.Unplaced == 1 ? "s" : "", replay.Unplaced == 1 ? "is" : "are",
                              replay.Unplaced == 1 ? "it is" : "they are");
                ok = false;
            }
            if (!ok) ReportDriveFailure(sink, {.code = XQ_REASON_JOURNAL}, name, reason);
            total->Repaired += replay.Repaired;
            total->LeftAlone += replay.LeftAlone;
            total->Ignored += replay.Ignored;
            total->Unplaced += replay.Unplaced;
            UnlockDriveOf(&lock);
        }
    }
    CloseDeviceHandle(&handle);
    return ok;
}

// The drives to replay: the caller's candidates, or those the journal names. In memory the caller
// deletes, kMaxDriveNameLength + 1 bytes a name.
bool DrivesToRecover(char **names, uint32_t *count, const _JOURNAL_SINK *sink, char *reason, size_t reasonSize) {
    if (!CandidateDrivesNarrowed()) return JournalledDriveNames(names, count, sink, reason, reasonSize);
    _CANDIDATE_DRIVE_LIST *candidates = new (std::nothrow) _CANDIDATE_DRIVE_LIST();
    *names = candidates == nullptr ? nullptr : new (std::nothrow) char[kTotalDriveNum * (kMaxDriveNameLength + 1)];
    if (*names == nullptr || !GetCandidateDriveList(candidates)) {
        delete candidates;
        delete[] * names;
        *names = nullptr;
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    std::memcpy(*names, candidates->Name, sizeof(candidates->Name));
    *count = candidates->Count;
    delete candidates;
    return true;
}

}  // namespace

bool RecoverFromJournal(const _JOURNAL_SINK *sink, _JOURNAL_REPLAY *total) {
    const LibraryLock libraryLock;
    *total = {};
    if (!HasRecoveryJournal()) {
        XQLog(kLogInformation, "XQRecoverProbedSectors: this platform keeps no recovery journal");
        return true;
    }
    char reason[512];
    char *names = nullptr;
    uint32_t count = 0;
    ForgetJournalFailure();
    if (!DrivesToRecover(&names, &count, sink, reason, sizeof(reason))) {
        XQReport({.code = XQ_REASON_JOURNAL}, kLogError,
                 "XQRecoverProbedSectors: the recovery journal cannot be read: %s", reason);
        return false;
    }
    bool ok = true;
    XQ_DRIVE_IDENTITY *identities = count == 0 ? nullptr : new (std::nothrow) XQ_DRIVE_IDENTITY[count];
    if (count != 0 && identities == nullptr) {
        XQReport({.code = XQ_REASON_OUT_OF_MEMORY}, kLogError, "XQRecoverProbedSectors: out of memory");
        ok = false;
    }
    uint32_t known = 0;
    constexpr size_t kNameBytes = kMaxDriveNameLength + 1;
    for (uint32_t k = 0; k < count && identities != nullptr; ++k) {
        const char *name = names + k * kNameBytes;
        bool named = false;
        for (uint32_t j = 0; j < k && !named; ++j) named = std::strcmp(names + j * kNameBytes, name) == 0;
        if (!named && !RecoverDrive(name, identities, &known, sink, total)) ok = false;
    }
    delete[] identities;
    delete[] names;
    XQLog(kLogInformation, "XQRecoverProbedSectors: %u sector%s put back, %u entr%s kept aside, %u ignored",
          total->Repaired, total->Repaired == 1 ? "" : "s", total->LeftAlone, total->LeftAlone == 1 ? "y" : "ies",
          total->Ignored);
    return ok;
}

uint8_t XQRecoverProbedSectors(uint32_t *repaired, uint32_t *leftAlone) {
    _JOURNAL_REPLAY total{};
    const bool ok = RecoverFromJournal(nullptr, &total);
    if (repaired != nullptr) *repaired = total.Repaired;
    if (leftAlone != nullptr) *leftAlone = total.LeftAlone + total.Ignored;
    return ok ? 1 : 0;
}
