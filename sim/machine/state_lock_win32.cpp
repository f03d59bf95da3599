// The saved state's lock on Windows: a byte of the lock file locked with LockFileEx, which the system
// drops when the process ends, as flock's lock is elsewhere.
#include "state_lock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <thread>

#include "file_names.h"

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
    const auto start = std::chrono::steady_clock::now();
    bool reported = false;
    for (;;) {
        OVERLAPPED at = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE) {
            m_Fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
            if (m_Fd < 0) CloseHandle(file);
            return m_Fd >= 0 || (*error = lockPath + ": cannot be kept open", false);
        }
        const DWORD failure = GetLastError();
        if (failure != ERROR_LOCK_VIOLATION && failure != ERROR_IO_PENDING) {
            *error = lockPath + ": " + ErrorWords(failure);
            CloseHandle(file);
            return false;
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited >= waitSeconds) {
            *error = "in use by another process" +
                     (waitSeconds > 0 ? " (waited " + std::to_string(static_cast<int>(waitSeconds)) + " s)"
                                      : std::string());
            CloseHandle(file);
            return false;
        }
        if (!reported && waited >= 1.0) {
            reported = true;
            if (onWaiting) onWaiting();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace xqsim
