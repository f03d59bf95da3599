// How fast `xqraid serve` answers on kept-alive connections, the way Prometheus scrapes it and the page
// reads it, and whether slow clients can keep others waiting. The service runs as a child on the
// simulator's built-in machine (`xqraid --simulate serve --listen 127.0.0.1:0`), so it reaches no drive.
//
// For 1, 8 and 64 kept-alive connections at once, each sending its next request as soon as the last
// answer is in, the program reports the median (p50) and the 99th percentile (p99) of the answers'
// latencies for /metrics and for /api/v1/controllers, against the targets p50 < 1 ms and p99 < 10 ms.
// Then 128 connections each send one header byte every half second while a normal client asks for
// /metrics on a fresh connection: the time it waits for its answer, against 1 s.
//
// Reproduce with: build/bin/serve_bench [--runs 5] [--xqraid build/bin/xqraid] [--requests 4000]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char **environ;

namespace {

constexpr double kTargetP50 = 0.001, kTargetP99 = 0.010, kTargetSlow = 1.0;

struct Child {
    pid_t pid = -1;
    int port = 0;
};

// Starts the service and reads the port it chose from its first line on standard error.
bool StartService(const std::string &xqraid, Child *child) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    std::vector<std::string> words = {xqraid, "--simulate", "serve", "--listen", "127.0.0.1:0", "--interval", "3600"};
    std::vector<char *> args;
    for (std::string &word : words) args.push_back(word.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const int spawned = posix_spawn(&child->pid, xqraid.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && ::read(pipeFds[0], &c, 1) == 1) line += c;
    ::close(pipeFds[0]);
    const size_t at = line.find("127.0.0.1:");
    if (at == std::string::npos) return false;
    child->port = std::atoi(line.c_str() + at + 10);
    return child->port > 0;
}

void StopService(Child &child) {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGTERM);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
}

// The CPU time the service has used so far, user and system, in seconds (from /proc/PID/stat).
double ServiceCPUSeconds(pid_t pid) {
    FILE *stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (stat == nullptr) return 0;
    char line[4096] = "";
    const bool got = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char *after = got ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0, system = 0;
    if (after == nullptr ||
        std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The client's side never waits to fill a segment either, so that only the service is measured.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a kept-alive connection and its whole answer (headers and Content-Length bytes). A
// connection the service closes after its answer (Connection: close) is made anew for the next one,
// within that one's time, as a scraper would.
bool Exchange(int &fd, int port, const std::string &request, std::string &buffer) {
    if (fd < 0) fd = Connect(port);
    if (fd < 0) return false;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    buffer.clear();
    size_t headerEnd = std::string::npos, total = 0;
    char chunk[65536];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            headerEnd = buffer.find("\r\n\r\n");
            if (headerEnd == std::string::npos) continue;
            const size_t length = buffer.find("Content-Length: ");
            if (length == std::string::npos || length > headerEnd) return false;
            total = headerEnd + 4 + std::strtoull(buffer.c_str() + length + 16, nullptr, 10);
        }
        if (buffer.size() < total) continue;
        const std::string header = buffer.substr(0, headerEnd);
        if (header.find("\r\nConnection: close") != std::string::npos) {
            ::close(fd);
            fd = -1;
        }
        return header.compare(0, 12, "HTTP/1.1 200") == 0;
    }
}

struct Latencies {
    double p50 = 0, p99 = 0;
    bool ok = true;
};

// `requests` answers in all over `connections` kept-alive connections at once.
Latencies Measure(int port, const std::string &path, int connections, int requests) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::vector<std::vector<double>> each(static_cast<size_t>(connections));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const int perConnection = std::max(1, requests / connections);
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            int fd = -1;
            std::string buffer;
            // The first answer opens the connection's way; it is not counted.
            if (!Exchange(fd, port, request, buffer)) failed = true;
            for (int i = 0; i < perConnection && !failed; ++i) {
                const double start = bench::Now();
                if (!Exchange(fd, port, request, buffer)) failed = true;
                each[static_cast<size_t>(c)].push_back(bench::Now() - start);
            }
            if (fd >= 0) ::close(fd);
        });
    for (std::thread &thread : threads) thread.join();
    std::vector<double> all;
    for (const auto &list : each) all.insert(all.end(), list.begin(), list.end());
    Latencies result;
    result.ok = !failed && !all.empty();
    if (!result.ok) return result;
    std::sort(all.begin(), all.end());
    result.p50 = all[all.size() / 2];
    result.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return result;
}

// 128 connections dribble a request's header a byte every half second while one normal client asks
// for /metrics on a connection of its own: the seconds until its answer is in (-1 when none came).
double SlowClients(int port) {
    constexpr int kSlow = 128;
    std::vector<int> slow;
    for (int i = 0; i < kSlow; ++i) {
        const int fd = Connect(port);
        if (fd >= 0) slow.push_back(fd);
    }
    const std::string dribble = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::atomic<bool> stop{false};
    std::thread dribbler([&] {
        for (size_t at = 0; !stop && at < dribble.size(); ++at) {
            for (int fd : slow) (void)::send(fd, &dribble[at], 1, MSG_NOSIGNAL);
            for (int i = 0; i < 50 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The slow ones have begun (two bytes each) before the normal client comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const double start = bench::Now();
    double waited = -1;
    int fd = -1;
    std::string buffer;
    if (Exchange(fd, port, request, buffer)) waited = bench::Now() - start;
    if (fd >= 0) ::close(fd);
    stop = true;
    dribbler.join();
    for (int each : slow) ::close(each);
    return waited;
}

std::string Met(bool met) { return met ? "met" : "missed"; }

}  // namespace

int main(int argc, char **argv) {
    const int runs = bench::Runs(argc, argv);
    const std::string xqraid = bench::Option(argc, argv, "--xqraid", "build/bin/xqraid");
    const int requests = std::max(64, std::atoi(bench::Option(argc, argv, "--requests", "4000").c_str()));
    const std::string command = bench::CommandLine(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> paths = {"/metrics", "/api/v1/controllers"};
    const std::vector<int> counts = {1, 8, 64};
    // [path][count] -> the p50 and p99 of each run.
    std::vector<std::vector<std::vector<double>>> p50(paths.size(), std::vector<std::vector<double>>(counts.size()));
    auto p99 = p50;
    std::vector<std::vector<bool>> unanswered(paths.size(), std::vector<bool>(counts.size()));
    std::vector<double> slow, cpu;
    bool failed = false;
    for (int run = 0; run < runs; ++run) {
        Child child;
        if (!StartService(xqraid, &child)) {
            std::fprintf(stderr, "serve_bench: %s did not start a service\n", xqraid.c_str());
            StopService(child);
            return 1;
        }
        const double cpuBefore = ServiceCPUSeconds(child.pid);
        for (size_t p = 0; p < paths.size(); ++p)
            for (size_t c = 0; c < counts.size(); ++c) {
                const Latencies latencies = Measure(child.port, paths[p], counts[c], requests);
                if (!latencies.ok) failed = true, unanswered[p][c] = true;
                p50[p][c].push_back(latencies.p50);
                p99[p][c].push_back(latencies.p99);
            }
        // Each scenario asks `requests` answers and one more per connection, which opens it.
        const double answers = static_cast<double>(paths.size()) * (3.0 * requests + 1 + 8 + 64);
        cpu.push_back((ServiceCPUSeconds(child.pid) - cpuBefore) / answers);
        slow.push_back(SlowClients(child.port));
        StopService(child);
    }
    const size_t n = static_cast<size_t>(runs);
    for (size_t p = 0; p < paths.size(); ++p)
        for (size_t c = 0; c < counts.size(); ++c) {
            const bench::Spread median = bench::SpreadOf(p50[p][c]), tail = bench::SpreadOf(p99[p][c]);
            auto ms = [](bench::Spread s) {
                s.median *= 1000;
                s.low *= 1000;
                s.high *= 1000;
                return s;
            };
            const std::string what = "`serve` " + paths[p] + ", " + std::to_string(counts[c]) +
                                     " kept-alive connection" + (counts[c] == 1 ? "" : "s");
            const bool ok = !unanswered[p][c];
            const std::string none = "some requests were not answered with 200";
            bench::Row(what + ": p50 ms", ok ? bench::Format(ms(median), 3, n) : none,
                       "< 1 ms: " + Met(ok && median.median < kTargetP50), command);
            bench::Row(what + ": p99 ms", ok ? bench::Format(ms(tail), 3, n) : none,
                       "< 10 ms: " + Met(ok && tail.median < kTargetP99), command);
        }
    bench::Spread perAnswer = bench::SpreadOf(cpu);
    perAnswer.median *= 1e6, perAnswer.low *= 1e6, perAnswer.high *= 1e6;
    bench::Row("`serve`: CPU of the service per answer, us (both paths, all connection counts)",
               bench::Format(perAnswer, 1, n), "", command);
    const bench::Spread waited = bench::SpreadOf(slow);
    const bool answered = waited.low >= 0;
    bench::Row("`serve`, 128 slow clients: seconds a normal client waits for /metrics",
               answered ? bench::Format(waited, 3, n) : std::string("no answer in some run"),
               "< 1 s: " + Met(answered && waited.high < kTargetSlow), command);
    if (failed) std::fprintf(stderr, "serve_bench: some requests were not answered with 200\n");
    return failed ? 1 : 0;
}
