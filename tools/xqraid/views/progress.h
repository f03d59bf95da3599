// Progress of a long library call (a firmware upgrade) or of a poll (a rebuild), shown by a second
// thread while the main thread works. On a terminal it is a bar with the time elapsed and, once the
// pace is measured, the time left; without one a line on standard error at every tenth of the way, so
// that a log shows the call is alive. The thread only reads a percentage through the sampler; it never
// calls a library operation other than the progress read, and it holds back the termination signals so
// that they reach the main thread, where the library guards its writes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace xqraid {

// The seconds left at the pace measured so far: none before the first percent or after the last.
std::optional<double> SecondsLeft(int percent, double elapsed);

// The lines without a terminal: one each time the percentage reaches another tenth (the last reading
// included, so that a call that ran faster than the readings still ends with its line).
class ProgressLines {
public:
    explicit ProgressLines(std::string label) : m_Label(std::move(label)) {}
    // The line to print for this reading, or nothing.
    std::optional<std::string> Reading(int percent, double elapsed);

private:
    std::string Line(int percent, double elapsed) const;
    std::string m_Label;
    int m_Said = -1;
};

class ProgressBar {
public:
    enum class Form {
        None,   // nothing (--json with a terminal, or a caller that reports by itself)
        Bar,    // a bar on standard output, a terminal
        Lines,  // lines on standard error
    };
    ProgressBar(Form form, std::string label, std::function<int()> sample);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Shows the last value (the bar ends its line); the thread is joined.
    void Stop();

private:
    void Run();
    void Show(int percent);
    double Elapsed() const;

    Form m_Form;
    std::string m_Label;
    std::function<int()> m_Sample;
    std::chrono::steady_clock::time_point m_Start;
    ProgressLines m_Lines;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Whether standard output is a terminal a bar may be drawn on.
bool OutputIsTerminal();

}  // namespace xqraid
