// Holds the termination signals (SIGINT, SIGTERM, SIGHUP) while something must not be cut short, such
// as a flash bank being written: one that arrives meanwhile is said once on standard error and takes
// effect when the hold ends, with the action the process has for it.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace xqraid {

class SignalHold {
public:
    // Blocks the signals on this thread, and so in every thread it starts from now on, and starts a
    // thread that takes them; say gets the line to print when the first one arrives.
    SignalHold(std::string line, std::function<void(const std::string &)> say);
    // Ends the hold: the thread is joined, the signal mask put back, and a signal that arrived is raised.
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

    // The first signal that arrived during the hold, or 0.
    int Arrived() const { return m_Arrived.load(); }
    // The same, after taking on this thread a signal that is pending but not yet taken by the hold's
    // thread: what the caller decides next rests on every signal sent before the call.
    int Check();

private:
    void Watch();
    // Takes a pending held signal, waiting at most the given time; records and says the first.
    void Take(const timespec &wait);

    std::string m_Line;
    std::function<void(const std::string &)> m_Say;
    sigset_t m_Held;
    sigset_t m_Before;
    std::atomic<bool> m_Done{false};
    std::atomic<int> m_Arrived{0};
    std::thread m_Thread;
};

}  // namespace xqraid
