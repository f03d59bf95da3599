/*
 * Runs Chromium as a child process and exchanges DevTools messages with it over two pipes. Every
 * command goes through Call, which numbers it, writes it and reads messages until the answer with
 * that number arrives; Read cuts the incoming bytes into messages and keeps the rest for the next
 * call. Open must come before anything meant for a page, since it stores the session id that Call
 * adds to page commands. Failures of the pipes and error answers are thrown as std::runtime_error.
 * The number, the buffer and the session are shared without a lock, so one thread at a time may
 * use a Browser.
 */
#include "browser.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Collects 6 bits per character and puts out a byte whenever 8 are there. For "TWFu", T is 19 and
// W is 22, so value is 1238 with 12 bits; shifted right by 4 that gives 77, "M", and 4 bits wait
// for the next character.
std::string Base64Decode(const std::string &text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const size_t at = kAlphabet.find(c);
        // Padding and line breaks are passed over; the fewer than 8 bits left at the end are
        // dropped.
        if (at == std::string::npos) continue;
        value = value << 6 | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::string FindChromium() {
    // A path set here is taken as it stands, without a look at whether it can be run; an empty
    // value counts as unset.
    if (const char *set = std::getenv("XQ_CHROMIUM"); set && *set) return set;
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // Both names are tried in a folder before the next one, so the order of the PATH outweighs
        // the order of the names.
        for (const char *name : {"chromium", "chromium-browser"}) {
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        // After the last folder end is the length of the string, so start passes it and the loop
        // stops.
        start = end + 1;
    }
    return "";
}

Browser::Browser(const std::string &chromium, const std::string &profileFolder) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profileFolder,
                                     "--remote-debugging-pipe"};
    // The sandbox cannot start for root; anyone else keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    m_Pid = ::fork();
    if (m_Pid == 0) {
        // In the child: its ends of the pipes move to the numbers 3 and 4, where the browser
        // expects them.
        const int in = to[0], out = from[1];
        ::dup2(in, 3);
        ::dup2(out, 4);
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        // This also closes the child's copies of the parent's ends. With its own copy of the
        // command pipe's write end, the browser would never see that pipe close.
        for (int fd = 5; fd < 1024; ++fd) ::close(fd);
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(chromium.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    // The child's ends are closed in the parent by now, so a read returns 0 once the browser has
    // exited, instead of waiting on.
    m_To = to[1];
    m_From = from[0];
}

Browser::~Browser() {
    if (m_To >= 0) ::close(m_To);
    if (m_From >= 0) ::close(m_From);
    if (m_Pid > 0) {
        // Closing the pipe ends the browser; it is made sure of after a moment.
        for (int i = 0; i < 50; ++i) {
            // 50 tries 100 ms apart give the browser about 5 seconds; after that it is killed and
            // waited for, so that no zombie stays.
            if (::waitpid(m_Pid, nullptr, WNOHANG) == m_Pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
    }
}

nlohmann::json Browser::Read(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        // One read may bring part of a message or several. The buffer is searched before the clock
        // is looked at, so a message already here is returned even when the time is up.
        const size_t zero = m_Buffer.find('\0');
        if (zero != std::string::npos) {
            nlohmann::json message = nlohmann::json::parse(m_Buffer.substr(0, zero));
            m_Buffer.erase(0, zero + 1);
            return message;
        }
        // Worked out anew each round, so bytes that trickle in do not extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("the browser did not answer in time");
        pollfd p = {m_From, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t got = ::read(m_From, buffer, sizeof(buffer));
        if (got <= 0) throw std::runtime_error("the browser ended");
        m_Buffer.append(buffer, static_cast<size_t>(got));
    }
}

nlohmann::json Browser::Call(const std::string &method, const nlohmann::json &params, bool inPage) {
    const int id = m_Next++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    // Target commands pass inPage as false because they address the browser itself, not a tab.
    if (inPage && !m_Session.empty()) message["sessionId"] = m_Session;
    // The closing zero byte is made by count, since a "\0" literal would be taken as an empty
    // string.
    const std::string text = message.dump() + std::string(1, '\0');
    if (::write(m_To, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to the browser");
    while (true) {
        // The 20 seconds are for each message, not for the whole call: events that keep coming
        // extend the wait.
        nlohmann::json answer = Read(20);
        if (!answer.contains("id") || answer["id"] != id) continue;  // an event, or another answer
        if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
        return answer["result"];
    }
}

// The tab starts blank so that the size is in force before url is loaded. Navigation is not waited
// for to its end; callers use WaitFor for what the page should show.
void Browser::Open(const std::string &url, int width, int height) {
    const std::string target = Call("Target.createTarget", {{"url", "about:blank"}}, false)["targetId"];
    m_Session = Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false)["sessionId"];
    Resize(width, height);
    Call("Page.navigate", {{"url", url}});
}

nlohmann::json Browser::Evaluate(const std::string &expression) {
    const nlohmann::json result = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    // Call has already removed the outer result; this one is the value's description. Undefined
    // has no value there and comes back as null.
    return result["result"].value("value", nlohmann::json());
}

bool Browser::WaitFor(const std::string &expression, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Boolean() lets any truthy value count, such as an element that was found, which would
        // not itself equal true.
        if (Evaluate("Boolean(" + expression + ")") == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void Browser::Resize(int width, int height) {
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 700}});
}

void Browser::Screenshot(const std::string &path, int width, int height) {
    Resize(width, height);
    const nlohmann::json shot = Call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    // The image comes as base64 inside the JSON. The temporary stream closes at the end of the
    // statement, so the file is written out when the method returns.
    std::ofstream(path, std::ios::binary) << Base64Decode(shot["data"].get<std::string>());
}
