/*
 * Polls the caller's try against the steady clock, which changes to the system time do not
 * disturb, until it reports Taken or Failed or the time is up.
 */
#include "state_lock_wait.h"

#include <chrono>
#include <thread>

namespace xqsim {

bool WaitForLock(double waitSeconds, const std::function<void()> &onWaiting, const std::function<LockTry()> &attempt,
                 std::string *error) {
    const auto start = std::chrono::steady_clock::now();
    bool reported = false;
    for (;;) {
        const LockTry tried = attempt();
        if (tried == LockTry::Taken) return true;
        if (tried == LockTry::Failed) return false;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Checked after the try, so a wait of 0 still makes one attempt. The message drops
        // fractions: 2.5 reads as "waited 2 s".
        if (waited >= waitSeconds) {
            *error =
                "in use by another process" +
                (waitSeconds > 0 ? " (waited " + std::to_string(static_cast<int>(waitSeconds)) + " s)" : std::string());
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
