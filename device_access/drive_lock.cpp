/*
 * Takes a drive's lock by polling and gives it back. LockDriveOf tries, sleeps and tries again
 * until the lock is taken, fails outright or the wait time is used up. The token it leaves in the
 * _DRIVE_LOCK is what UnlockDriveOf releases.
 */
#include "drive_lock.h"

#include <cstdio>

#include "codehelp.h"
#include "library_lock.h"
#include "log.h"

namespace {

uint32_t g_DriveWaitMilliseconds = kDefaultDriveWaitMilliseconds;

}  // namespace

uint32_t GetDriveWaitTime() { return g_DriveWaitMilliseconds; }

uint8_t XQSetDriveWaitTime(uint32_t milliseconds) {
    const LibraryLock lock;
    g_DriveWaitMilliseconds = milliseconds;
    return 1;
}

int LockDriveOf(const char *name, XQDriveHandle handle, _DRIVE_LOCK *lock, char *reason, size_t reasonSize) {
    lock->Held = false;
    lock->Token = 0;
    lock->Holder = 0;
    // Read once, so a later XQSetDriveWaitTime leaves a wait already under way unchanged.
    const uint32_t limit = g_DriveWaitMilliseconds;
    // The wait is counted in the polls' own sleeps, which the host makes at least as long as asked: the
    // wait is never shorter than the time set, and a virtual clock measures it exactly.
    uint64_t waited = 0;
    bool reported = false;
    for (;;) {
        const int result = TryLockDrive(handle, &lock->Token, reason, reasonSize);
        if (result == kDriveLockTaken) {
            lock->Held = true;
            return result;
        }
        if (result != kDriveLockBusy) return kDriveLockFailed;
        // Tested only after a failed try, so a wait time of 0 still gets one attempt.
        if (limit != XQ_WAIT_FOREVER && waited >= limit) {
            lock->Holder = DriveLockHolder(handle);
            if (lock->Holder != 0)
                std::snprintf(reason, reasonSize, "in use by process %u (waited %" PRIu64 " ms)", lock->Holder, waited);
            else
                std::snprintf(reason, reasonSize, "in use by another process (waited %" PRIu64 " ms)", waited);
            return kDriveLockBusy;
        }
        // Reported once per call; a limit of 1000 ms or less returns above before getting here.
        if (!reported && waited >= kDriveWaitReportMilliseconds) {
            const uint32_t holder = DriveLockHolder(handle);
            XQReport({.code = XQ_REASON_WAITING_FOR_DRIVE, .drive = name, .processId = holder}, kLogWarning,
                     "waiting for drive \"%s\" (in use by another process)", name);
            reported = true;
        }
        uint32_t pause = kDriveLockPollMilliseconds;
        // Ends the last sleep on the limit: 12 ms is slept as 5, 5 and 2. The subtraction cannot
        // wrap, because waited is below limit here.
        if (limit != XQ_WAIT_FOREVER && limit - waited < pause) pause = static_cast<uint32_t>(limit - waited);
        SleepInMilliSecond(pause);
        waited += pause;
    }
}

void UnlockDriveOf(_DRIVE_LOCK *lock) {
    // Held is cleared below, so a second call does nothing.
    if (lock == nullptr || !lock->Held) return;
    UnlockDrive(lock->Token);
    lock->Held = false;
    lock->Token = 0;
    lock->Holder = 0;
}
