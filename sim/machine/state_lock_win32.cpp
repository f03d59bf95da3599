// The saved state's lock on Windows: a byte of the lock file locked with LockFileEx, which the system
// drops when the process ends, as flock's lock is elsewhere.
#include "state_lock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "file_names.h"
#include "state_lock_wait.h"

namespace xqsim {

namespace {

std::string ErrorWords(DWORD error) {
    if (error == ERROR_ACCESS_DENIED) return "access denied";
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) return "No such file or directory";
    return "system error " + std::to_string(error);
}

}  // namespace

StateLock::~StateLock() {
    // The descriptor owns the handle: closing it closes the handle, which drops the lock.
    if (m_Fd >= 0) _close(m_Fd);
}

bool StateLock::Take(const std::string &path, double waitSeconds, const std::function<void()> &onWaiting,
                     std::string *error) {
    const std::string lockPath = path + ".lock";
    const HANDLE file = CreateFileW(WideFromUtf8(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = lockPath + ": " + ErrorWords(GetLastError());
        return false;
    }
    const bool taken = WaitForLock(
        waitSeconds, onWaiting,
        [&] {
            OVERLAPPED at = {};
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE)
                return LockTry::Taken;
            const DWORD failure = GetLastError();
            if (failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING) return LockTry::Busy;
            *error = lockPath + ": " + ErrorWords(failure);
            return LockTry::Failed;
        },
        error);
    // The descriptor owns the handle from here.
    if (taken) m_Fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
    if (!taken || m_Fd < 0) CloseHandle(file);
    if (taken && m_Fd < 0) *error = lockPath + ": cannot be kept open";
    return taken && m_Fd >= 0;
}

}  // namespace xqsim
