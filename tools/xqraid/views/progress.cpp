/*
 * Samples a percentage about ten times a second on a second thread and shows it as a bar or as
 * sparse lines. The constructor starts the thread unless the form is None. Stop sets the atomic
 * flag, joins, and only then samples and shows once more itself, so the line state needs no lock.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "host.h"
#include "output.h"

namespace xqraid {

bool OutputIsTerminal() { return host::OutputIsTerminal(); }

std::optional<double> SecondsLeft(int percent, double elapsed) {
    // Zero percent would divide by zero. Otherwise 25% after 30 seconds gives 30 * 75 / 25 = 90
    // seconds left.
    if (percent <= 0 || percent >= 100 || elapsed <= 0) return std::nullopt;
    return elapsed * (100 - percent) / percent;
}

std::string ProgressLines::Line(int percent, double elapsed) const {
    const std::optional<double> left = SecondsLeft(percent, elapsed);
    return fmt::format("{}: {}%, {} elapsed{}", m_Label, percent, Duration(elapsed),
                       left ? fmt::format(", about {} left", Duration(*left)) : "");
}

std::optional<std::string> ProgressLines::Reading(int percent, double elapsed) {
    percent = std::clamp(percent, 0, 100);
    // Rounds down, so 47 counts as 40. A jump from 18 to 47 says one line, and a reading that
    // falls back says none.
    const int tenth = percent / 10 * 10;
    if (tenth == 0 || tenth <= m_Said) return std::nullopt;
    m_Said = tenth;
    return Line(percent, elapsed);
}

ProgressBar::ProgressBar(Form form, std::string label, std::function<int()> sample)
    : m_Form(form),
      m_Label(label),
      m_Sample(std::move(sample)),
      m_Start(std::chrono::steady_clock::now()),
      m_Lines(std::move(label)) {
    if (m_Form == Form::None) return;
    // Started last, once every member that Run uses is initialised.
    m_Thread = host::QuietThread([this] { Run(); });
}

ProgressBar::~ProgressBar() { Stop(); }

double ProgressBar::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
}

void ProgressBar::Stop() {
    // True for form None and after an earlier Stop, so the destructor can call this again.
    if (!m_Thread.joinable()) return;
    m_Stop = true;
    m_Thread.join();
    const int percent = m_Sample();
    if (m_Form == Form::Bar) {
        Show(percent);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } else {
        Show(percent);
    }
}

void ProgressBar::Run() {
    while (!m_Stop) {
        Show(m_Sample());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void ProgressBar::Show(int percent) {
    const double elapsed = Elapsed();
    if (m_Form == Form::Lines) {
        if (const std::optional<std::string> line = m_Lines.Reading(percent, elapsed)) {
            std::fprintf(stderr, "%s\n", line->c_str());
            std::fflush(stderr);
        }
        return;
    }
    constexpr int kWidth = 40;
    // Keeps filled within 0 to 40 (42% gives 16); a negative count would become a huge string
    // length.
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * kWidth / 100;
    const std::optional<double> left = SecondsLeft(percent, elapsed);
    // The line is redrawn in place: the time left is padded so that a shorter one leaves nothing behind.
    const std::string line =
        fmt::format("\r{} [{}{}] {:3}%  {}{:<18}", m_Label, std::string(filled, '#'), std::string(kWidth - filled, ' '),
                    percent, Duration(elapsed), left ? fmt::format("  about {} left", Duration(*left)) : "");
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace xqraid
