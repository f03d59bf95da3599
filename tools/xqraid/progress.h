// A progress bar drawn by a second thread while the main thread runs a long library call (a firmware
// upgrade) or polls (a rebuild). The thread only reads a percentage through the sampler and draws; it
// never calls a library operation other than the progress read, and it holds back the termination
// signals so that they reach the main thread, where the library guards its writes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace xqraid {

class ProgressBar {
public:
    // draw false: no thread, nothing drawn (output not a terminal, or --json).
    ProgressBar(bool draw, std::string label, std::function<int()> sample);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Draws the last value and ends the line; the thread is joined.
    void Stop();

private:
    void Run();
    void Draw(int percent) const;

    std::string m_Label;
    std::function<int()> m_Sample;
    std::chrono::steady_clock::time_point m_Start;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Whether standard output is a terminal a bar may be drawn on.
bool OutputIsTerminal();

}  // namespace xqraid
