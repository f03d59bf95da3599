#include "progress.h"

#include <csignal>
#include <cstdio>

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace xqraid {

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

ProgressBar::ProgressBar(bool draw, std::string label, std::function<int()> sample)
    : m_Label(std::move(label)), m_Sample(std::move(sample)), m_Start(std::chrono::steady_clock::now()) {
    if (!draw) return;
    // The new thread inherits the mask in force when it is created: block first, so that no signal can
    // reach it in the moment before it would block them itself, then give the main thread its own back.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    m_Thread = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ProgressBar::~ProgressBar() { Stop(); }

void ProgressBar::Stop() {
    if (!m_Thread.joinable()) return;
    m_Stop = true;
    m_Thread.join();
    Draw(m_Sample());
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ProgressBar::Run() {
    while (!m_Stop) {
        Draw(m_Sample());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void ProgressBar::Draw(int percent) const {
    constexpr int kWidth = 40;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const int filled = percent * kWidth / 100;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_Start);
    const std::string line = fmt::format("\r{} [{}{}] {:3}%  {:02}:{:02}", m_Label, std::string(filled, '#'),
                                         std::string(kWidth - filled, ' '), percent, elapsed.count() / 60,
                                         elapsed.count() % 60);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace xqraid
