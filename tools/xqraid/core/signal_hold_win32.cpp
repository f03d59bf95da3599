#include "signal_hold.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace xqraid {

// The console control handler of the hold in force. The system runs it on a thread of its own for
// each event; returning TRUE keeps the event from the handlers below it (the system's ends the
// process).
struct ConsoleHold {
    static std::atomic<SignalHold *> current;

    static BOOL WINAPI Handler(DWORD event) {
        SignalHold *hold = current.load();
        if (hold == nullptr) return FALSE;
        const int signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
        int none = 0;
        if (hold->m_Arrived.compare_exchange_strong(none, signal)) hold->m_Say(hold->m_Line);
        // The console's close, a logoff or a shutdown ends the process as soon as the handler returns:
        // it waits for the hold to end, which ends the process itself.
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            while (!hold->m_Done.load()) Sleep(10);
        return TRUE;
    }
};

std::atomic<SignalHold *> ConsoleHold::current{nullptr};

SignalHold::SignalHold(std::string line, std::function<void(const std::string &)> say)
    : m_Line(std::move(line)), m_Say(std::move(say)) {
    ConsoleHold::current = this;
    SetConsoleCtrlHandler(ConsoleHold::Handler, TRUE);
}

SignalHold::~SignalHold() {
    ConsoleHold::current = nullptr;
    SetConsoleCtrlHandler(ConsoleHold::Handler, FALSE);
    if (m_Arrived.load() != 0) {
        // What the system's handler does with an event that nobody keeps: the process ends as stopped.
        std::fflush(nullptr);
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    m_Done = true;
}

int SignalHold::Check() { return m_Arrived.load(); }

}  // namespace xqraid
