// A headless Chromium driven over its DevTools pipe (--remote-debugging-pipe: commands on its fd 3,
// answers and events on its fd 4, each a JSON text ending in a zero byte), for tests that open a page
// as a person would: wait for what it shows, read it, take a screenshot.
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <sys/types.h>

// The browser to use: $XQ_CHROMIUM, else chromium on the PATH; empty when there is none.
std::string FindChromium();

class Browser {
public:
    // Starts the browser with a new empty profile in profileFolder.
    Browser(const std::string &chromium, const std::string &profileFolder);
    ~Browser();
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    // Opens url in a new tab of the given size and attaches to it.
    void Open(const std::string &url, int width, int height);
    // The value of a JavaScript expression in the page.
    nlohmann::json Evaluate(const std::string &expression);
    // Waits until the expression is true in the page, for at most seconds; false when it never was.
    bool WaitFor(const std::string &expression, double seconds);
    // Lays the page out anew for a screen of the given size (below 700 pixels wide, a phone's).
    void Resize(int width, int height);
    // A PNG of the whole page as shown, at the given viewport size.
    void Screenshot(const std::string &path, int width, int height);

private:
    nlohmann::json Call(const std::string &method, const nlohmann::json &params, bool inPage = true);
    nlohmann::json Read(double seconds);

    pid_t m_Pid = -1;
    int m_To = -1, m_From = -1;
    int m_Next = 1;
    std::string m_Session;
    std::string m_Buffer;
};
