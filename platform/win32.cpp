// Host backend for Windows.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>

namespace {

HANDLE AsHandle(XQDriveHandle handle) { return reinterpret_cast<HANDLE>(handle); }

uint32_t win32PageSize(void *) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<uint32_t>(info.dwPageSize);
}

// FILE_FLAG_NO_BUFFERING demands a transfer buffer aligned to the volume's sector size. VirtualAlloc
// hands out whole pages at the allocation granularity, so the bounce buffer is aligned by how it is
// obtained, whatever the caller's buffer looks like. Wine does not enforce the alignment, which is why
// it must not depend on luck here.
void *AllocateBounce(uint32_t size) {
    SIZE_T length = size == 0 ? 1 : static_cast<SIZE_T>(size);
    return VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreeBounce(void *bounce) { VirtualFree(bounce, 0, MEM_RELEASE); }

// Positions the handle at a byte offset from the start; the high half of the offset travels separately.
bool SeekTo(HANDLE handle, uint64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    LONG low = static_cast<LONG>(offset & 0xFFFFFFFFu);
    // A low half of all ones is a valid position and looks like the failure value, so only the
    // error code tells them apart.
    SetLastError(NO_ERROR);
    DWORD result = SetFilePointer(handle, low, &high, FILE_BEGIN);
    return !(result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool win32Open(void *, const char *name, XQDriveHandle *handle) {
    if (name == nullptr || name[0] == '\0' || handle == nullptr) return false;
    HANDLE opened = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    *handle = reinterpret_cast<XQDriveHandle>(opened);
    return true;
}

void win32Close(void *, XQDriveHandle handle) { CloseHandle(AsHandle(handle)); }

bool win32Read(void *, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    *moved = 0;
    void *bounce = AllocateBounce(size);
    if (bounce == nullptr) return false;
    bool ok = SeekTo(AsHandle(handle), offset);
    DWORD got = 0;
    if (ok) ok = ReadFile(AsHandle(handle), bounce, size, &got, nullptr) != FALSE;
    if (ok && got > 0) {
        std::memcpy(buffer, bounce, got);
        *moved = got;
    }
    FreeBounce(bounce);
    return ok;
}

bool win32Write(void *, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                uint32_t *moved) {
    *moved = 0;
    void *bounce = AllocateBounce(size);
    if (bounce == nullptr) return false;
    std::memcpy(bounce, buffer, size);
    bool ok = SeekTo(AsHandle(handle), offset);
    DWORD put = 0;
    if (ok) ok = WriteFile(AsHandle(handle), bounce, size, &put, nullptr) != FALSE;
    if (ok) *moved = put;
    FreeBounce(bounce);
    return ok;
}

// Windows has no timer slack: a wait ends at a tick of the system's timer, which is 15.6 ms apart
// unless a program asked for a finer one, so a plain Sleep of 1 ms may last 16 ms, and the library's
// waits (1 ms before an attempt, 5 ms before a read) would last several times their length. The
// equivalent of a fine slack for the wait's own duration is a high-resolution waitable timer (Windows
// 10 version 1803 and later), which expires on time without changing the timer resolution of the
// process or of the system, as timeBeginPeriod would. Where it cannot be made, the wait is a plain
// Sleep.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

void Nap(uint64_t hundredNanoseconds) {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        LARGE_INTEGER due;
        // Negative: an interval from now rather than a point in time.
        due.QuadPart = -static_cast<LONGLONG>(hundredNanoseconds > 0x7FFFFFFFFFFFull ? 0x7FFFFFFFFFFFull : hundredNanoseconds);
        const bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
        CloseHandle(timer);
        if (waited) return;
    }
    const uint64_t milliseconds = (hundredNanoseconds + 9999u) / 10000u;
    // INFINITE is all ones; a long interval is slept in pieces that stay clear of it.
    Sleep(static_cast<DWORD>(milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFFu : milliseconds));
}

// A wait may end up to a timer tick early when the interval is below the clock's resolution, and the
// controller is owed the whole interval, so the wait is checked against the performance counter and
// resumed until the deadline has passed.
void win32Sleep(void *, uint64_t seconds, uint32_t nanoseconds) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const uint64_t ticksPerSecond = static_cast<uint64_t>(frequency.QuadPart);
    const uint64_t wanted = seconds * ticksPerSecond + (static_cast<uint64_t>(nanoseconds) * ticksPerSecond + 999999999u) / 1000000000u;
    for (;;) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        uint64_t elapsed = static_cast<uint64_t>(now.QuadPart - start.QuadPart);
        if (elapsed >= wanted) return;
        const uint64_t remaining = wanted - elapsed;
        // In units of 100 ns, rounded up; a wait of days is slept in pieces too.
        const uint64_t whole = remaining / ticksPerSecond;
        const uint64_t part = ((remaining % ticksPerSecond) * 10000000u + ticksPerSecond - 1) / ticksPerSecond;
        Nap(whole > 86400u ? 86400u * 10000000ull : whole * 10000000ull + part);
    }
}

uint64_t win32MonotonicSeconds(void *) { return GetTickCount64() / 1000u; }

// The physical drives are named by number; which numbers exist is learnt by opening them, as
// discovery does.
constexpr uint32_t kPhysicalDriveNumbers = 120;

uint32_t win32CandidateDriveNames(void *, char *names, size_t nameSize, uint32_t capacity) {
    if (names == nullptr || nameSize == 0) return 0;
    uint32_t count = 0;
    for (uint32_t number = 0; number < kPhysicalDriveNumbers && count < capacity; ++number) {
        char *name = names + count * nameSize;
        int written = std::snprintf(name, nameSize, "\\\\.\\PhysicalDrive%u", static_cast<unsigned>(number));
        if (written < 0 || static_cast<size_t>(written) >= nameSize) return count;
        ++count;
    }
    return count;
}

// A file is its index on its volume, whatever link reaches it. Physical drives do not answer this
// query; their names are unique by construction.
bool win32DriveIdentity(void *, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(AsHandle(handle), &info)) return false;
    *identity = {kDriveIdentityFile, info.dwVolumeSerialNumber,
                 (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
    return true;
}

// A drive's lock is a named mutex, named after what the drive is: a physical drive by its device
// number, a file (a disk image) by its volume and index. A mutex whose owner ended without releasing
// it comes back abandoned, and is taken over as free: the owner's process is gone. Global names reach
// every session; a process without the right to make one falls back to its session's names.
bool DriveLockName(HANDLE handle, const char *scope, char *name, size_t size) {
    STORAGE_DEVICE_NUMBER number;
    DWORD returned = 0;
    if (DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &returned,
                        nullptr)) {
        std::snprintf(name, size, "%s\\xqraidapi-disk-%lu-%lu", scope, static_cast<unsigned long>(number.DeviceType),
                      static_cast<unsigned long>(number.DeviceNumber));
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    std::snprintf(name, size, "%s\\xqraidapi-file-%08lx-%08lx%08lx", scope,
                  static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    return true;
}

int win32TryLockDrive(void *, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    char name[128];
    if (!DriveLockName(AsHandle(handle), "Global", name, sizeof(name))) {
        std::snprintf(reason, reasonSize, "the drive's identity cannot be read (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        return kDriveLockFailed;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED &&
        DriveLockName(AsHandle(handle), "Local", name, sizeof(name)))
        mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
        std::snprintf(reason, reasonSize, "the lock %s cannot be made (error %lu)", name,
                      static_cast<unsigned long>(GetLastError()));
        return kDriveLockFailed;
    }
    switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        *lock = reinterpret_cast<XQDriveLock>(mutex);
        return kDriveLockTaken;
    case WAIT_TIMEOUT:
        CloseHandle(mutex);
        return kDriveLockBusy;
    default:
        std::snprintf(reason, reasonSize, "the lock %s cannot be taken (error %lu)", name,
                      static_cast<unsigned long>(GetLastError()));
        CloseHandle(mutex);
        return kDriveLockFailed;
    }
}

void win32UnlockDrive(void *, XQDriveLock lock) {
    HANDLE mutex = reinterpret_cast<HANDLE>(lock);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

const XQ_PLATFORM g_Win32Platform = {
    nullptr, win32Open, win32Close, win32Read, win32Write, win32PageSize, win32Sleep, win32MonotonicSeconds,
    win32CandidateDriveNames, win32DriveIdentity,
    // A console Ctrl-C runs its handler on a thread of its own, so there is no mask of the calling
    // thread to hold it back with; the public header says what an application does instead.
    nullptr, nullptr,
    win32TryLockDrive, win32UnlockDrive,
};

// The library's lock within the process: a critical section (recursive for its owning thread), made
// once before its first use.
INIT_ONCE g_LibraryLockOnce = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION g_LibraryLock;

BOOL CALLBACK InitializeLibraryLock(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&g_LibraryLock);
    return TRUE;
}

}  // namespace

const XQ_PLATFORM *HostPlatform() { return &g_Win32Platform; }

void EnterLibrary() {
    InitOnceExecuteOnce(&g_LibraryLockOnce, InitializeLibraryLock, nullptr, nullptr);
    EnterCriticalSection(&g_LibraryLock);
}

void LeaveLibrary() { LeaveCriticalSection(&g_LibraryLock); }
