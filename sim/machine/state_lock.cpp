/*
 * Takes an exclusive flock on a ".lock" file beside the given path by polling. Take opens the file
 * and tries the lock without blocking, sleeping 10 ms between tries, until it gets it, meets an
 * error or runs out of time. On success the descriptor stays in m_Fd and the destructor closes it,
 * which releases the lock; a failed Take leaves m_Fd as it was.
 */
#include "state_lock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace xqsim {

StateLock::~StateLock() {
    if (m_Fd >= 0) close(m_Fd);
}

bool StateLock::Take(const std::string &path, double waitSeconds, const std::function<void()> &onWaiting,
                     std::string *error) {
    const std::string lockPath = path + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = lockPath + ": " + std::strerror(errno);
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    bool reported = false;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_Fd = fd;
            return true;
        }
        // EINTR means a signal cut the call short, so it is retried like a held lock.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = lockPath + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Checked after a try, so a wait of 0 still makes one attempt.
        if (waited >= waitSeconds) {
            *error = "in use by another process" +
                     (waitSeconds > 0 ? " (waited " + std::to_string(static_cast<int>(waitSeconds)) + " s)"
                                      : std::string());
            close(fd);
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
