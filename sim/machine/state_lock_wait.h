// The wait of a state lock's Take, the same on every host: tries, until the lock is taken, cannot be,
// or the wait is over (state_lock.cpp and state_lock_win32.cpp say how one try goes).
#pragma once

#include <functional>
#include <string>

namespace xqsim {

enum class LockTry { Taken, Busy, Failed };

// Tries every 10 ms for up to waitSeconds (0: once); onWaiting runs once when the wait has gone on for a
// second. A try that fails sets *error itself; a wait that runs out says so in *error.
bool WaitForLock(double waitSeconds, const std::function<void()> &onWaiting, const std::function<LockTry()> &attempt,
                 std::string *error);

}  // namespace xqsim
