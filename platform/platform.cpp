/*
 * Routes drive identity, termination-signal, drive-lock and recovery-journal calls to a table of
 * function pointers. Each wrapper fetches the current table, checks that the hooks it needs are
 * present, and passes the table's Context as the first argument. A missing hook gives a fixed
 * fallback instead of a call through null. The table is looked up afresh on every call, so paired
 * calls such as lock and unlock reach the same one only if no other is installed in between.
 */
#include "platform.h"

#include <cstdio>

namespace {
const XQ_PLATFORM *g_Platform = nullptr;
}

// Keeps the pointer rather than a copy, so the table must outlive its use here. Passing null
// brings back the HostPlatform() table.
void InstallPlatform(const XQ_PLATFORM *platform) { g_Platform = platform; }

const XQ_PLATFORM *CurrentPlatform() { return g_Platform != nullptr ? g_Platform : HostPlatform(); }

bool GetDriveIdentity(XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
    const XQ_PLATFORM *platform = CurrentPlatform();
    if (identity == nullptr || platform->DriveIdentity == nullptr) return false;
    return platform->DriveIdentity(platform->Context, handle, identity);
}

void HoldTerminationSignals(XQ_SIGNAL_MASK *saved) {
    const XQ_PLATFORM *platform = CurrentPlatform();
    if (saved == nullptr) return;
    // Held is set only when both hooks exist, because signals held without a way to restore them
    // would stay held. It is written in either case, so RestoreSignalMask can read it even when
    // nothing was held.
    saved->Held = platform->HoldTerminationSignals != nullptr && platform->RestoreSignalMask != nullptr;
    if (saved->Held) platform->HoldTerminationSignals(platform->Context, saved);
}

void RestoreSignalMask(const XQ_SIGNAL_MASK *saved) {
    const XQ_PLATFORM *platform = CurrentPlatform();
    if (saved == nullptr || !saved->Held || platform->RestoreSignalMask == nullptr) return;
    platform->RestoreSignalMask(platform->Context, saved);
}

int TryLockDrive(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    const XQ_PLATFORM *platform = CurrentPlatform();
    *lock = 0;
    if (reasonSize > 0) reason[0] = '\0';
    // Without both lock hooks the drive counts as taken, with lock left at 0, so callers carry on
    // unlocked. UnlockDrive tests the same pair and then does nothing.
    if (platform->TryLockDrive == nullptr || platform->UnlockDrive == nullptr) return kDriveLockTaken;
    return platform->TryLockDrive(platform->Context, handle, lock, reason, reasonSize);
}

uint32_t DriveLockHolder(XQDriveHandle handle) {
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->DriveLockHolder != nullptr ? platform->DriveLockHolder(platform->Context, handle) : 0;
}

void UnlockDrive(XQDriveLock lock) {
    const XQ_PLATFORM *platform = CurrentPlatform();
    if (platform->TryLockDrive == nullptr || platform->UnlockDrive == nullptr) return;
    platform->UnlockDrive(platform->Context, lock);
}

// The journal counts as present only with all four basic hooks. The two batch hooks are left out
// because their wrappers can loop over the single calls.
bool HasRecoveryJournal() {
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->JournalCreate != nullptr && platform->JournalRead != nullptr &&
           platform->JournalRemove != nullptr && platform->JournalList != nullptr;
}

namespace {
bool NoJournal(char *reason, size_t reasonSize) {
    if (reasonSize > 0) std::snprintf(reason, reasonSize, "this platform keeps no recovery journal");
    return false;
}
}  // namespace

bool JournalCreate(const char *name, const void *data, uint32_t size, char *reason, size_t reasonSize) {
    if (!HasRecoveryJournal()) return NoJournal(reason, reasonSize);
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->JournalCreate(platform->Context, name, data, size, reason, reasonSize);
}

int JournalRead(const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason, size_t reasonSize) {
    // NoJournal always returns false, so this yields kJournalEntryFailed with the reason filled
    // in.
    if (!HasRecoveryJournal()) return NoJournal(reason, reasonSize) ? kJournalEntryRead : kJournalEntryFailed;
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->JournalRead(platform->Context, name, data, capacity, size, reason, reasonSize);
}

bool JournalRemove(const char *name, char *reason, size_t reasonSize) {
    if (!HasRecoveryJournal()) return NoJournal(reason, reasonSize);
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->JournalRemove(platform->Context, name, reason, reasonSize);
}

void JournalCreateEach(const char *const *names, const void *const *data, const uint32_t *sizes, uint32_t count,
                       bool *made, char *reasons, size_t reasonSize) {
    if (count == 0) return;
    const XQ_PLATFORM *platform = CurrentPlatform();
    if (HasRecoveryJournal() && platform->JournalCreateEach != nullptr) {
        platform->JournalCreateEach(platform->Context, names, data, sizes, count, made, reasons, reasonSize);
        return;
    }
    // One failure doesn't stop the loop: each entry gets its own result and reason. The reasons
    // share one flat buffer of count * reasonSize bytes; with reasonSize 128, entry 2 writes at
    // offset 256.
    for (uint32_t i = 0; i < count; ++i)
        made[i] = JournalCreate(names[i], data[i], sizes[i], reasons + i * reasonSize, reasonSize);
}

void JournalRemoveEach(const char *const *names, uint32_t count, bool *removed, char *reasons, size_t reasonSize) {
    if (count == 0) return;
    const XQ_PLATFORM *platform = CurrentPlatform();
    if (HasRecoveryJournal() && platform->JournalRemoveEach != nullptr) {
        platform->JournalRemoveEach(platform->Context, names, count, removed, reasons, reasonSize);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) removed[i] = JournalRemove(names[i], reasons + i * reasonSize, reasonSize);
}

bool JournalList(char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason, size_t reasonSize) {
    if (!HasRecoveryJournal()) return NoJournal(reason, reasonSize);
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->JournalList(platform->Context, names, nameSize, capacity, count, reason, reasonSize);
}

bool IsJournalName(const char *name, char *reason, size_t reasonSize) {
    size_t length = 0;
    // A leading dot is refused, which rules out "." and ".."; later dots pass, as in "a.b".
    bool plain = name != nullptr && name[0] != '\0' && name[0] != '.';
    for (; plain && name[length] != '\0'; ++length) {
        const char c = name[length];
        // The limit is tested on the index, so 95 characters pass and a 96th, at index 95, fails.
        // Slashes, spaces and underscores fail too, and the first bad character ends the loop.
        plain = length < 95 &&
                ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    }
    if (!plain) std::snprintf(reason, reasonSize, "\"%s\" is no journal entry name", name != nullptr ? name : "");
    return plain;
}
