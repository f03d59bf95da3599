/*
 * Each call looks up the table in force anew and falls back to a fixed outcome when an optional
 * entry is null, so paired calls (hold and restore, lock and unlock) need the same table
 * throughout.
 */
#include "platform.h"

namespace {
const XQ_PLATFORM *g_Platform = nullptr;
}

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
    // Needs both entries: signals held with no way to restore the mask would stay blocked on this
    // thread.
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
    // A backend may leave reason untouched, as posix does for kDriveLockBusy, so it starts out
    // empty.
    if (reasonSize > 0) reason[0] = '\0';
    if (platform->TryLockDrive == nullptr || platform->UnlockDrive == nullptr) return kDriveLockTaken;
    return platform->TryLockDrive(platform->Context, handle, lock, reason, reasonSize);
}

void UnlockDrive(XQDriveLock lock) {
    const XQ_PLATFORM *platform = CurrentPlatform();
    // Same test as in TryLockDrive, so the 0 stored there without a lock is not released as a real
    // one.
    if (platform->TryLockDrive == nullptr || platform->UnlockDrive == nullptr) return;
    platform->UnlockDrive(platform->Context, lock);
}
