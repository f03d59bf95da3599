// The operating-system seam of the library: one table of functions is the whole contract with the host.
// The library never calls the operating system directly; it calls through the table in force, which is
// the host backend (posix or win32) unless a test, the simulator or a tool installs another one.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xqraidapi.h>

// The platform's handle of an open drive (a file descriptor, a Windows HANDLE, a simulator drive id).
typedef intptr_t XQDriveHandle;

// What identifies the device or file behind an open handle: equal identities reach the same data,
// whatever names the handles were opened by.
inline constexpr uint32_t kDriveIdentityDevice = 1;  // a device node: Volume is its device number
inline constexpr uint32_t kDriveIdentityFile = 2;    // a file: Volume is its file system, Object its file
struct XQ_DRIVE_IDENTITY {
    uint32_t Kind;
    uint64_t Volume;
    uint64_t Object;
    // Nonzero when the handle reaches a partition of a drive rather than a whole drive; Kind, Volume
    // and Object are then those of the drive the partition belongs to.
    uint32_t Partition;
};

// A lock on a drive as a backend took it (a lock file's descriptor, a mutex handle, a simulator token).
typedef intptr_t XQDriveLock;

// What an attempt to lock a drive found.
inline constexpr int kDriveLockTaken = 0;   // the lock is ours until it is released
inline constexpr int kDriveLockBusy = 1;    // another user of the library holds it
inline constexpr int kDriveLockFailed = 2;  // it cannot be taken at all (reason given)

// What reading a journal entry found.
inline constexpr int kJournalEntryRead = 0;       // the entry's bytes were read
inline constexpr int kJournalEntryUntrusted = 1;  // the name is no entry to believe (reason says why)
inline constexpr int kJournalEntryFailed = 2;     // it cannot be read (reason given)

// A thread's signal mask as a backend saved it; its content is the backend's own.
struct XQ_SIGNAL_MASK {
    uint64_t Storage[16];
    bool Held;  // set by HoldTerminationSignals below: whether a mask was saved at all
};

// One transfer of a set that the host makes at once (Transfers below).
struct XQ_TRANSFER {
    XQDriveHandle Handle;
    uint64_t Offset;
    void *Buffer;  // aligned to the page size
    uint32_t Size;
    bool Write;
    // Set when the set has ended: whether the host took the transfer (false: it failed, with the
    // system's error in Error as Read or Write would leave it), and how many bytes it moved, which may
    // be fewer than asked.
    bool Answered;
    uint32_t Moved;
    int32_t Error;
};

struct XQ_PLATFORM {
    // Handed back to every function of the table.
    void *Context;

    // Opens a whole drive (or a regular file standing for one) by name for reading and writing, shared
    // with other openers and bypassing the host's cache. Must fail for a name that does not exist.
    // On success stores the handle and returns true; on failure leaves *handle unchanged.
    bool (*Open)(void *context, const char *name, XQDriveHandle *handle);

    // Closes a handle returned by Open.
    void (*Close)(void *context, XQDriveHandle handle);

    // Moves size bytes between buffer and the drive at byte offset. *moved receives the bytes
    // transferred, which may be fewer than asked; the result is false when the transfer failed. A
    // buffer aligned to the page size (as the library's sector buffers are) may be handed to the host
    // as it is; a backend whose drives need aligned transfers moves any other through a buffer of its own.
    bool (*Read)(void *context, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved);
    bool (*Write)(void *context, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                  uint32_t *moved);

    // The memory page size as the host reports it.
    uint32_t (*PageSize)(void *context);

    // Suspends the caller for the whole interval, also when a signal interrupts the host's sleep.
    void (*Sleep)(void *context, uint64_t seconds, uint32_t nanoseconds);

    // A clock that never goes back, in whole seconds.
    uint64_t (*MonotonicSeconds)(void *context);

    // The host's candidate drives, all at once, so that one discovery works on one list even while
    // disks come and go: writes up to capacity names, name i at names + i * nameSize, each
    // NUL-terminated, and returns how many it wrote. A name that does not fit in nameSize bytes is
    // left out rather than cut, since a cut name would address another drive.
    uint32_t (*CandidateDriveNames)(void *context, char *names, size_t nameSize, uint32_t capacity);

    // Optional (null when the host cannot tell). Fills identity with what identifies the device or file
    // behind an open handle, so that two names reaching the same drive (a link, a second device node,
    // a loop device and the file attached to it) are recognised as one, and says whether the handle
    // reaches a partition. False when the host cannot tell.
    bool (*DriveIdentity)(void *context, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity);

    // Optional (null on hosts without such signals). Holds back, on the calling thread, the signals
    // whose default action ends the process, saving the thread's previous mask in *saved; and puts a
    // saved mask back, so that a signal that arrived meanwhile is delivered at once. Neither installs
    // a handler or discards a signal.
    void (*HoldTerminationSignals)(void *context, XQ_SIGNAL_MASK *saved);
    void (*RestoreSignalMask)(void *context, const XQ_SIGNAL_MASK *saved);

    // Optional (null where no other user can reach the drives, as with in-memory drives that only this
    // process has). Tries once, without waiting, to take the lock that keeps every other user of this
    // library, in this process or in another, off the drive behind an open handle. The lock is keyed by
    // what the drive is, not by the name it was opened under, so that every name of one drive shares it;
    // the system drops it when the process ends, so a crash leaves nothing to clean up. Returns
    // kDriveLockTaken with *lock set, kDriveLockBusy, or kDriveLockFailed with the reason in reason
    // (NUL-terminated, cut to reasonSize bytes).
    int (*TryLockDrive)(void *context, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize);
    // Releases a lock that TryLockDrive took.
    void (*UnlockDrive)(void *context, XQDriveLock lock);

    // Optional, all four or none (null where the drives end with the process, so that a crash leaves no
    // protocol bytes behind on them). The recovery journal: a folder of small entries that outlives the
    // process, in which the library keeps what a drive's free sector held before its first protocol
    // write, so that a later run can put it back after a crash. Entry names are the library's own
    // (letters, digits, '-' and '.', at most 95 bytes); the backend refuses any other name. Each
    // function that can fail says why in reason (NUL-terminated, cut to reasonSize bytes).
    //
    // Creates the entry name, which must not exist yet (an existing name, a link among them, is
    // refused, never written through), with size bytes of data, readable by this user only, and makes
    // both the entry and its place in the folder durable before it returns true.
    bool (*JournalCreate)(void *context, const char *name, const void *data, uint32_t size, char *reason,
                          size_t reasonSize);
    // Reads up to capacity bytes of the entry into data, *size receiving how many the entry holds (more
    // than capacity: the entry is larger than asked for, and only capacity bytes were read). Returns
    // kJournalEntryRead, or kJournalEntryUntrusted for a name that is no entry this process may believe
    // (a link, a pipe or anything but a plain file, a file of another user than the administrator and
    // this one, or one that others may write), which is opened without following a link and without
    // waiting, and left as it is; or kJournalEntryFailed when it cannot be read.
    int (*JournalRead)(void *context, const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                       size_t reasonSize);
    // Removes the entry and makes its removal durable.
    bool (*JournalRemove)(void *context, const char *name, char *reason, size_t reasonSize);
    // Writes up to capacity entry names, name i at names + i * nameSize, and their number to *count
    // (which may exceed capacity: the names past it are left out). A journal that has never been
    // written to has no entries; false means the journal cannot be read, so nobody can tell what it holds.
    bool (*JournalList)(void *context, char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                        size_t reasonSize);

    // Optional. The process that holds the lock of the drive behind an open handle, after TryLockDrive
    // said kDriveLockBusy, so that a reason can name it; 0 when the system cannot tell.
    uint32_t (*DriveLockHolder)(void *context, XQDriveHandle handle);

    // Optional (null: the library makes such transfers one after another through Read and Write).
    // Makes count transfers, each on a drive of its own, at once on the calling thread, and returns
    // when every one of them has ended, each with its outcome as Read or Write would give it. Only
    // the waiting overlaps: each transfer moves what it would move alone. A table made from another
    // with its own Read or Write replaces or clears this one too.
    void (*Transfers)(void *context, XQ_TRANSFER *transfers, uint32_t count);

    // Optional (null: the library makes and removes entries one at a time through JournalCreate and
    // JournalRemove). Makes count entries of distinct names at once, as JournalCreate makes each, the
    // folder made durable once for all of them: made[i] says whether entry i is durable when the call
    // returns, and reasons + i * reasonSize (reasonSize bytes) why not. An entry that is not made leaves
    // nothing behind. A table made from another with its own JournalCreate or JournalRemove replaces or
    // clears these two as well, or the entries made several at once would bypass its own.
    void (*JournalCreateEach)(void *context, const char *const *names, const void *const *data, const uint32_t *sizes,
                              uint32_t count, bool *made, char *reasons, size_t reasonSize);
    // Removes count entries at once, as JournalRemove removes each, their removal made durable once for
    // all of them; removed[i] and reasons + i * reasonSize as above.
    void (*JournalRemoveEach)(void *context, const char *const *names, uint32_t count, bool *removed, char *reasons,
                              size_t reasonSize);
};

// Installs another table (the table itself must outlive its use); null restores the host backend.
XQRAIDAPI void InstallPlatform(const XQ_PLATFORM *platform);

// The table in force, and the host backend's own.
XQRAIDAPI const XQ_PLATFORM *CurrentPlatform();
XQRAIDAPI const XQ_PLATFORM *HostPlatform();

// The optional operations through the table in force: false, or nothing done, when it has none.
XQRAIDAPI bool GetDriveIdentity(XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity);
XQRAIDAPI void HoldTerminationSignals(XQ_SIGNAL_MASK *saved);
XQRAIDAPI void RestoreSignalMask(const XQ_SIGNAL_MASK *saved);
// kDriveLockTaken without a lock (*lock 0) when the table in force has no drive locks.
XQRAIDAPI int TryLockDrive(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize);
XQRAIDAPI void UnlockDrive(XQDriveLock lock);
// The process holding a busy drive's lock, 0 when the table in force cannot tell.
XQRAIDAPI uint32_t DriveLockHolder(XQDriveHandle handle);
// Whether the table in force keeps a recovery journal, and its four operations through it: each fails,
// saying so in reason, when it keeps none.
XQRAIDAPI bool HasRecoveryJournal();
XQRAIDAPI bool JournalCreate(const char *name, const void *data, uint32_t size, char *reason, size_t reasonSize);
XQRAIDAPI int JournalRead(const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                          size_t reasonSize);
XQRAIDAPI bool JournalRemove(const char *name, char *reason, size_t reasonSize);
// Several entries made (removed) at once through the table's JournalCreateEach (JournalRemoveEach), or
// one after another through JournalCreate (JournalRemove) where it has none; made[i] (removed[i]) and
// reasons + i * reasonSize as those operations give them.
XQRAIDAPI void JournalCreateEach(const char *const *names, const void *const *data, const uint32_t *sizes,
                                 uint32_t count, bool *made, char *reasons, size_t reasonSize);
XQRAIDAPI void JournalRemoveEach(const char *const *names, uint32_t count, bool *removed, char *reasons,
                                 size_t reasonSize);
XQRAIDAPI bool JournalList(char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                           size_t reasonSize);
// Whether name is one of the library's journal entry names (letters, digits, '-' and '.', at most 95
// bytes, not starting with '.'), the rule every backend holds its entries to; says why not in reason.
XQRAIDAPI bool IsJournalName(const char *name, char *reason, size_t reasonSize);

// The lock that serialises the library's calls within the process, whatever platform table is in
// force: each exported call that touches the library's state holds it for its whole run. It is
// recursive, so that a call may run the worker of another. The host backend provides it.
XQRAIDAPI void EnterLibrary();
XQRAIDAPI void LeaveLibrary();
