// Host backend for Windows.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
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

// A buffer aligned to the page (the library's own sector buffers are) is aligned to every sector size
// and goes to the drive as it is; only another one goes through a bounce buffer.
bool PageAligned(const void *buffer) { return reinterpret_cast<uintptr_t>(buffer) % win32PageSize(nullptr) == 0; }

bool win32Read(void *, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    *moved = 0;
    const bool direct = PageAligned(buffer);
    void *bounce = direct ? buffer : AllocateBounce(size);
    if (bounce == nullptr) return false;
    bool ok = SeekTo(AsHandle(handle), offset);
    DWORD got = 0;
    if (ok) ok = ReadFile(AsHandle(handle), bounce, size, &got, nullptr) != FALSE;
    if (ok && got > 0) {
        if (!direct) std::memcpy(buffer, bounce, got);
        *moved = got;
    }
    if (!direct) FreeBounce(bounce);
    return ok;
}

bool win32Write(void *, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
    *moved = 0;
    const bool direct = PageAligned(buffer);
    void *bounce = direct ? const_cast<void *>(buffer) : AllocateBounce(size);
    if (bounce == nullptr) return false;
    if (!direct) std::memcpy(bounce, buffer, size);
    bool ok = SeekTo(AsHandle(handle), offset);
    DWORD put = 0;
    if (ok) ok = WriteFile(AsHandle(handle), bounce, size, &put, nullptr) != FALSE;
    if (ok) *moved = put;
    if (!direct) FreeBounce(bounce);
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
        due.QuadPart =
            -static_cast<LONGLONG>(hundredNanoseconds > 0x7FFFFFFFFFFFull ? 0x7FFFFFFFFFFFull : hundredNanoseconds);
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
    const uint64_t wanted =
        seconds * ticksPerSecond + (static_cast<uint64_t>(nanoseconds) * ticksPerSecond + 999999999u) / 1000000000u;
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
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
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
    case WAIT_ABANDONED: *lock = reinterpret_cast<XQDriveLock>(mutex); return kDriveLockTaken;
    case WAIT_TIMEOUT: CloseHandle(mutex); return kDriveLockBusy;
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

// The recovery journal is a folder of entry files: the folder that XQRAIDAPI_JOURNAL_DIR names (which
// must exist), else XQRAIDAPI\Journal under %ProgramData%, made on first use. Entries are made with
// CREATE_NEW, so an existing name (a link among them) is never written through, written through to the
// disk, and readable by their owner, the administrators and the system only, since they hold a sector
// of a drive.
constexpr const char *kJournalFolderVariable = "XQRAIDAPI_JOURNAL_DIR";

bool JournalFolder(bool create, bool *missing, char *folder, size_t size, char *reason, size_t reasonSize) {
    *missing = false;
    const char *named = std::getenv(kJournalFolderVariable);
    if (named != nullptr && named[0] != '\0') {
        std::snprintf(folder, size, "%s", named);
    } else {
        char data[MAX_PATH];
        const DWORD length = GetEnvironmentVariableA("ProgramData", data, sizeof(data));
        if (length == 0 || length >= sizeof(data)) {
            std::snprintf(reason, reasonSize, "%%ProgramData%% is not set");
            return false;
        }
        char parent[MAX_PATH + 16];
        std::snprintf(parent, sizeof(parent), "%s\\XQRAIDAPI", data);
        std::snprintf(folder, size, "%s\\Journal", parent);
        if (create) {
            if (!CreateDirectoryA(parent, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                std::snprintf(reason, reasonSize, "the journal folder %s cannot be made (error %lu)", parent,
                              static_cast<unsigned long>(GetLastError()));
                return false;
            }
            if (!CreateDirectoryA(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                std::snprintf(reason, reasonSize, "the journal folder %s cannot be made (error %lu)", folder,
                              static_cast<unsigned long>(GetLastError()));
                return false;
            }
        }
    }
    const DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const DWORD error = GetLastError();
        *missing = attributes == INVALID_FILE_ATTRIBUTES && (named == nullptr || named[0] == '\0') &&
                   (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
        std::snprintf(reason, reasonSize, "the journal folder %s is not a folder of its own", folder);
        return false;
    }
    return true;
}

// The path of an entry; false (reason set) for a name that is not the library's or no journal folder.
bool EntryPath(const char *name, bool create, bool *missing, char *path, size_t size, char *reason, size_t reasonSize) {
    *missing = false;
    if (!IsJournalName(name, reason, reasonSize)) return false;
    char folder[MAX_PATH + 32];
    if (!JournalFolder(create, missing, folder, sizeof(folder), reason, reasonSize)) return false;
    std::snprintf(path, size, "%s\\%s", folder, name);
    return true;
}

bool win32JournalCreate(void *, const char *name, const void *data, uint32_t size, char *reason, size_t reasonSize) {
    char path[MAX_PATH + 160];
    bool missing = false;
    if (!EntryPath(name, true, &missing, path, sizeof(path), reason, reasonSize)) return false;
    // Owner, administrators and the system only, not inherited from the folder.
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, FALSE};
    ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;OW)(A;;FA;;;BA)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                         &security.lpSecurityDescriptor, nullptr);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, security.lpSecurityDescriptor != nullptr ? &security : nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (security.lpSecurityDescriptor != nullptr) LocalFree(security.lpSecurityDescriptor);
    if (file == INVALID_HANDLE_VALUE) {
        std::snprintf(reason, reasonSize, "the journal entry %s cannot be made (error %lu)", path,
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, data, size, &written, nullptr) != FALSE && written == size;
    ok = ok && FlushFileBuffers(file) != FALSE;
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        std::snprintf(reason, reasonSize, "the journal entry %s cannot be written (error %lu)", path,
                      static_cast<unsigned long>(error));
        DeleteFileA(path);
    }
    return ok;
}

// Whether the file open as file belongs to this user, the administrators or the system: only such an
// entry is believed, since other users may be able to create files in the journal folder.
bool OwnedByTrustedUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool trusted = owner != nullptr &&
                   (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid));
    HANDLE token = nullptr;
    if (!trusted && owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        alignas(8) char buffer[256];
        DWORD length = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &length))
            trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid) != FALSE;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return trusted;
}

int win32JournalRead(void *, const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                     size_t reasonSize) {
    char path[MAX_PATH + 160];
    bool missing = false;
    if (!IsJournalName(name, reason, reasonSize)) return kJournalEntryUntrusted;
    if (!EntryPath(name, false, &missing, path, sizeof(path), reason, reasonSize)) return kJournalEntryFailed;
    // A link is opened as itself, and then refused.
    HANDLE file = CreateFileA(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::snprintf(reason, reasonSize, "the journal entry %s cannot be opened (error %lu)", path,
                      static_cast<unsigned long>(GetLastError()));
        return kJournalEntryFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != FALSE &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                       info.nFileSizeHigh == 0 && info.nNumberOfLinks == 1;
    if (!plain || !OwnedByTrustedUser(file)) {
        CloseHandle(file);
        std::snprintf(reason, reasonSize, "the journal entry %s is not to be trusted (%s)", path,
                      plain ? "another user's" : "a link, a folder or no plain file of its own");
        return kJournalEntryUntrusted;
    }
    *size = info.nFileSizeLow;
    const DWORD wanted = capacity < *size ? capacity : *size;
    DWORD got = 0;
    const bool ok = ReadFile(file, data, wanted, &got, nullptr) != FALSE && got == wanted;
    CloseHandle(file);
    if (!ok) std::snprintf(reason, reasonSize, "the journal entry %s cannot be read", path);
    return ok ? kJournalEntryRead : kJournalEntryFailed;
}

bool win32JournalRemove(void *, const char *name, char *reason, size_t reasonSize) {
    char path[MAX_PATH + 160];
    bool missing = false;
    if (!EntryPath(name, false, &missing, path, sizeof(path), reason, reasonSize)) return false;
    if (DeleteFileA(path)) return true;
    std::snprintf(reason, reasonSize, "the journal entry %s cannot be removed (error %lu)", path,
                  static_cast<unsigned long>(GetLastError()));
    return false;
}

bool win32JournalList(void *, char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                      size_t reasonSize) {
    *count = 0;
    char folder[MAX_PATH + 32];
    bool missing = false;
    if (!JournalFolder(false, &missing, folder, sizeof(folder), reason, reasonSize)) return missing;
    char pattern[MAX_PATH + 40];
    std::snprintf(pattern, sizeof(pattern), "%s\\*", folder);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        std::snprintf(reason, reasonSize, "the journal folder %s cannot be listed (error %lu)", folder,
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    char ignored[8];
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!IsJournalName(found.cFileName, ignored, sizeof(ignored))) continue;
        const size_t length = std::strlen(found.cFileName);
        if (length >= nameSize) continue;
        if (*count < capacity) std::memcpy(names + *count * nameSize, found.cFileName, length + 1);
        ++*count;
    } while (FindNextFileA(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        std::snprintf(reason, reasonSize, "the journal folder %s cannot be listed (error %lu)", folder,
                      static_cast<unsigned long>(error));
        return false;
    }
    return true;
}

const XQ_PLATFORM g_Win32Platform = {
    nullptr,
    win32Open,
    win32Close,
    win32Read,
    win32Write,
    win32PageSize,
    win32Sleep,
    win32MonotonicSeconds,
    win32CandidateDriveNames,
    win32DriveIdentity,
    // A console Ctrl-C runs its handler on a thread of its own, so there is no mask of the calling
    // thread to hold it back with; the public header says what an application does instead.
    nullptr,
    nullptr,
    win32TryLockDrive,
    win32UnlockDrive,
    win32JournalCreate,
    win32JournalRead,
    win32JournalRemove,
    win32JournalList,
    // Windows does not say which process holds a file's lock.
    nullptr,
    // Transfers of several drives are made one after another, and so are journal entries.
    nullptr,
    nullptr,
    nullptr,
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
