// The repair of free sectors that a dead process's probe left holding protocol bytes, without a
// discovery: each candidate drive that the recovery journal has entries for is opened, locked and
// replayed as discovery replays it before its probe.
#include <cstring>
#include <new>

#include "drive_access.h"
#include "drive_lock.h"
#include "library_lock.h"
#include "log.h"
#include "recovery_journal.h"
#include <xqraidapi.h>

namespace {

// Whether the journal has any entry at all: with none, no drive needs to be opened.
bool JournalIsEmpty(bool *empty, char *reason, size_t reasonSize) {
    char name[kJournalNameSize];
    uint32_t count = 0;
    if (!JournalList(name, sizeof(name), 1, &count, reason, reasonSize)) return false;
    *empty = count == 0;
    return true;
}

// Replays one candidate; false when it could not be done. identities holds those of the earlier
// candidates, so that two names of one drive replay it once.
bool RecoverDrive(const char *name, XQ_DRIVE_IDENTITY *identities, uint32_t *known, _JOURNAL_REPLAY *total) {
    XQDriveHandle handle = 0;
    if (!CreateDeviceHandle(name, &handle)) {
        XQReport({.code = XQ_REASON_CANNOT_OPEN, .drive = name}, kLogError, "XQRecoverProbedSectors: drive \"%s\" cannot be opened", name);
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
            XQReport({.code = XQ_REASON_OTHER, .drive = name}, kLogError, "XQRecoverProbedSectors: drive \"%s\" not recovered: %s", name, reason);
            ok = false;
        } else {
            _JOURNAL_REPLAY replay;
            ok = ReplayJournalOf(name, handle, identityKnown, &identity, &replay, reason, sizeof(reason));
            if (!ok) XQReport({.code = XQ_REASON_OTHER, .drive = name}, kLogError, "XQRecoverProbedSectors: drive \"%s\" not recovered: %s", name, reason);
            total->Repaired += replay.Repaired;
            total->LeftAlone += replay.LeftAlone;
            UnlockDriveOf(&lock);
        }
    }
    CloseDeviceHandle(&handle);
    return ok;
}

}  // namespace

uint8_t XQRecoverProbedSectors(uint32_t *repaired, uint32_t *leftAlone) {
    const LibraryLock libraryLock;
    _JOURNAL_REPLAY total{};
    uint8_t result = 1;
    char reason[512];
    bool empty = true;
    if (!HasRecoveryJournal()) {
        XQLog(kLogInformation, "XQRecoverProbedSectors: this platform keeps no recovery journal");
    } else if (!JournalIsEmpty(&empty, reason, sizeof(reason))) {
        XQReport({.code = XQ_REASON_JOURNAL}, kLogError, "XQRecoverProbedSectors: the recovery journal cannot be read: %s", reason);
        result = 0;
    } else if (!empty) {
        _CANDIDATE_DRIVE_LIST *candidates = new (std::nothrow) _CANDIDATE_DRIVE_LIST();
        XQ_DRIVE_IDENTITY *identities = new (std::nothrow) XQ_DRIVE_IDENTITY[kTotalDriveNum];
        if (candidates == nullptr || identities == nullptr || !GetCandidateDriveList(candidates)) {
            XQReport({.code = XQ_REASON_OUT_OF_MEMORY}, kLogError, "XQRecoverProbedSectors: out of memory");
            result = 0;
        } else {
            uint32_t known = 0;
            for (uint32_t k = 0; k < candidates->Count; ++k) {
                bool named = false;
                for (uint32_t j = 0; j < k && !named; ++j) named = std::strcmp(candidates->Name[j], candidates->Name[k]) == 0;
                if (!named && !RecoverDrive(candidates->Name[k], identities, &known, &total)) result = 0;
            }
        }
        delete[] identities;
        delete candidates;
    }
    if (repaired != nullptr) *repaired = total.Repaired;
    if (leftAlone != nullptr) *leftAlone = total.LeftAlone;
    XQLog(kLogInformation, "XQRecoverProbedSectors: %u sector%s put back, %u entr%s left alone", total.Repaired,
          total.Repaired == 1 ? "" : "s", total.LeftAlone, total.LeftAlone == 1 ? "y" : "ies");
    return result;
}
