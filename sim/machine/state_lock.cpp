/*
 * Holds an exclusive flock on a file named after the state file plus ".lock": WaitForLock repeats
 * the non-blocking try, and the descriptor kept in m_Fd carries the lock until the destructor
 * closes it.
 */
#include "state_lock.h"
#include "state_lock_wait.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    const bool taken = WaitForLock(
        waitSeconds, onWaiting,
        [&] {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::Taken;
            // EINTR counts as busy too, so a try cut short by a signal is repeated while time
            // remains.
            if (errno == EWOULDBLOCK || errno == EINTR) return LockTry::Busy;
            *error = lockPath + ": " + std::strerror(errno);
            return LockTry::Failed;
        },
        error);
    if (taken)
        m_Fd = fd;
    else
        close(fd);
    return taken;
}

}  // namespace xqsim
