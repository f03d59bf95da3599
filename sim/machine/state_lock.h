// The lock on a simulated machine's saved state: one invocation at a time runs on a state file, from
// loading it to saving it, so that two runs cannot both start from the same state and lose one's
// change when the other saves. The lock is a file beside the state (the state itself is replaced on
// every save, so a lock on it would go with the old file); the system drops it when the process ends.
#pragma once

#include <functional>
#include <string>

namespace xqsim {

class StateLock {
public:
    StateLock() = default;
    ~StateLock();
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;

    // Takes the lock of the state file at path, waiting up to waitSeconds while another process holds
    // it (0: not at all). onWaiting runs once when the wait has gone on for a second. False with the
    // reason in *error when the lock is held past the wait or cannot be taken.
    bool Take(const std::string &path, double waitSeconds, const std::function<void()> &onWaiting, std::string *error);

private:
    int m_Fd = -1;
};

}  // namespace xqsim
