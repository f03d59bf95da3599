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
    Check();
    const int arrived = m_Arrived.load();
    // Sent again to this thread while still blocked, so that it is pending when the mask is put back
    // and takes effect at once, as if it had arrived now.
    if (arrived != 0) pthread_kill(pthread_self(), arrived);
    pthread_sigmask(SIG_SETMASK, &m_Before, nullptr);
}

int SignalHold::Check() {
    const timespec now = {0, 0};
    Take(now);
    return m_Arrived.load();
}

void SignalHold::Take(const timespec &wait) {
    const int signal = sigtimedwait(&m_Held, nullptr, &wait);
    if (signal <= 0) return;
    int none = 0;
    if (m_Arrived.compare_exchange_strong(none, signal)) m_Say(m_Line);
}

void SignalHold::Watch() {
    // The thread takes the held signals for the whole process: every thread blocks them, so they wait
    // here. It looks at m_Done a few times a second, which bounds how long the hold's end waits for it.
    const timespec step = {0, 100 * 1000 * 1000};
    while (!m_Done.load()) Take(step);
}

}  // namespace xqraid
