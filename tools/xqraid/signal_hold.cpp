#include "signal_hold.h"

#include <ctime>
#include <pthread.h>

namespace xqraid {

SignalHold::SignalHold(std::string line, std::function<void(const std::string &)> say)
    : m_Line(std::move(line)), m_Say(std::move(say)) {
    sigemptyset(&m_Held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&m_Held, signal);
    pthread_sigmask(SIG_BLOCK, &m_Held, &m_Before);
    m_Thread = std::thread([this] { Watch(); });
}

SignalHold::~SignalHold() {
    m_Done = true;
    m_Thread.join();
    const int arrived = m_Arrived.load();
    // Sent again to this thread while still blocked, so that it is pending when the mask is put back
    // and takes effect at once, as if it had arrived now.
    if (arrived != 0) pthread_kill(pthread_self(), arrived);
    pthread_sigmask(SIG_SETMASK, &m_Before, nullptr);
}

void SignalHold::Watch() {
    // The thread takes the held signals for the whole process: every thread blocks them, so they wait
    // here. It looks at m_Done a few times a second, which bounds how long the hold's end waits for it.
    const timespec step = {0, 100 * 1000 * 1000};
    while (!m_Done.load()) {
        const int signal = sigtimedwait(&m_Held, nullptr, &step);
        if (signal <= 0) continue;
        int none = 0;
        if (m_Arrived.compare_exchange_strong(none, signal)) m_Say(m_Line);
    }
}

}  // namespace xqraid
