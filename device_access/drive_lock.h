// One drive, one user at a time. From the first protocol write to a drive until its sector is restored
// or its channel closed, the library holds the drive's lock, which every process using the library
// honours: without it, a second process would back up a sector while the first one's probe bytes are
// in it and "restore" them afterwards, or take the answer to another process's command as its own.
// A drive that another user holds is waited for, up to the wait time that XQSetDriveWaitTime sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include <xqraidapi.h>

// The wait time when the caller set none: long enough for another process's discovery or operation,
// far shorter than a firmware upgrade, which holds its drive for minutes.
inline constexpr uint32_t kDefaultDriveWaitMilliseconds = 30000;
// How often a held drive is tried again while waiting for it.
inline constexpr uint32_t kDriveLockPollMilliseconds = 5;
// A wait longer than this is reported while it goes on, so that a tool can say what it waits for.
inline constexpr uint32_t kDriveWaitReportMilliseconds = 1000;

struct _DRIVE_LOCK {
    bool Held;
    XQDriveLock Token;
    // After kDriveLockBusy: the process that held the drive, 0 when the system cannot tell.
    uint32_t Holder;
};

// The wait time in force, in milliseconds (XQ_WAIT_FOREVER: no bound).
XQRAIDAPI uint32_t GetDriveWaitTime();

// Takes the lock of the drive open as handle (named name, for the log), waiting while another user
// holds it. kDriveLockTaken: the lock is held and must be released with UnlockDriveOf. Otherwise
// nothing is held and reason says why, for the caller's one line: kDriveLockBusy, the drive was still
// in use when the wait time ran out; kDriveLockFailed, its lock cannot be taken at all.
XQRAIDAPI int LockDriveOf(const char *name, XQDriveHandle handle, _DRIVE_LOCK *lock, char *reason, size_t reasonSize);
// Releases a held lock; a lock not held is left alone.
XQRAIDAPI void UnlockDriveOf(_DRIVE_LOCK *lock);
