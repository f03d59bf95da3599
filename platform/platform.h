// The operating-system seam of the library: one table of functions is the whole contract with the host.
// The library never calls the operating system directly; it calls through the table in force, which is
// the host backend (posix or win32) unless a test, the simulator or a tool installs another one.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xqraidapi.h>

// The platform's handle of an open drive (a file descriptor, a Windows HANDLE, a simulator drive id).
typedef intptr_t XQDriveHandle;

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
    // transferred, which may be fewer than asked; the result is false when the transfer failed.
    bool (*Read)(void *context, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size,
                 uint32_t *moved);
    bool (*Write)(void *context, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                  uint32_t *moved);

    // The memory page size as the host reports it.
    uint32_t (*PageSize)(void *context);

    // Suspends the caller for the whole interval, also when a signal interrupts the host's sleep.
    void (*Sleep)(void *context, uint64_t seconds, uint32_t nanoseconds);

    // A clock that never goes back, in whole seconds.
    uint64_t (*MonotonicSeconds)(void *context);

    // Writes the name of candidate drive number (from 0) into name. Returns false, with name empty,
    // when the host has no such candidate.
    bool (*CandidateDriveName)(void *context, uint32_t number, char *name, size_t size);
};

// Installs another table (the table itself must outlive its use); null restores the host backend.
XQRAIDAPI void InstallPlatform(const XQ_PLATFORM *platform);

// The table in force, and the host backend's own.
XQRAIDAPI const XQ_PLATFORM *CurrentPlatform();
XQRAIDAPI const XQ_PLATFORM *HostPlatform();
