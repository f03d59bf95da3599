// What the benchmark programs share: runs repeated and reduced to their median, the clock, CPU time
// and resident memory of the process, and the table rows they print.
//
// Every program prints its figures as rows of one Markdown table (a line that starts with "|"), so that
// bench/run-all.sh can gather the rows of all of them under one header; everything else it prints is
// commentary. A row says what was measured, the median of the runs with their range, the target, and
// the command that reproduces it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

#include <xqraidapi.h>

namespace bench {

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User and system CPU time of the calling thread (RUSAGE_THREAD), in seconds.
inline double ThreadCPUSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The resident memory of this process now, in KiB (from /proc/self/statm).
inline long ResidentKiB() {
    FILE *statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return got == 2 ? resident * 4 : -1;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

// "1.034 (1.031-1.040, 5 runs)" with the given number of decimals.
inline std::string Format(const Spread &spread, int decimals, size_t runs) {
    char text[128];
    if (runs == 1)
        std::snprintf(text, sizeof text, "%.*f (1 run)", decimals, spread.median);
    else
        std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f, %zu runs)", decimals, spread.median, decimals, spread.low,
                      decimals, spread.high, runs);
    return text;
}

inline void Row(const std::string &what, const std::string &figure, const std::string &target,
                const std::string &command) {
    std::printf("| %s | %s | %s | `%s` |\n", what.c_str(), figure.c_str(), target.c_str(), command.c_str());
    std::fflush(stdout);
}

// The target column of a figure with an upper limit, saying whether the median met it:
// "<= 1.2 x one controller's time: met" (bench/run-all.sh counts the rows that say "met" and "not met").
inline std::string Limit(double median, double limit, const std::string &of) {
    char text[160];
    std::snprintf(text, sizeof text, "<= %g%s: %s", limit, of.c_str(), median <= limit ? "met" : "not met");
    return text;
}

// The value of --name=VALUE or "--name VALUE" among the arguments, or fallback.
inline std::string Option(int argc, char **argv, const char *name, const std::string &fallback) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) != 0) continue;
        if (argv[i][length] == '=') return argv[i] + length + 1;
        if (argv[i][length] == '\0' && i + 1 < argc) return argv[i + 1];
    }
    return fallback;
}

inline int Runs(int argc, char **argv) { return std::max(1, std::atoi(Option(argc, argv, "--runs", "5").c_str())); }

// The command line that reproduces a figure: the program as it was called, with its arguments.
inline std::string CommandLine(int argc, char **argv) {
    std::string line = argv[0];
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    return line;
}

// Selects how the library's discovery probes drives for what follows, side by side (the default) or one
// after another, and names the way for a row of the table ("" for the default).
inline std::string UseDiscoveryWay(bool oneByOne) {
    if (oneByOne)
        setenv("XQRAIDAPI_SEQUENTIAL_DISCOVERY", "1", 1);
    else
        unsetenv("XQRAIDAPI_SEQUENTIAL_DISCOVERY");
    return oneByOne ? " (one by one: XQRAIDAPI_SEQUENTIAL_DISCOVERY=1)" : "";
}

// Selects chip type CHIP_SATA_A, initialises the library and narrows discovery to the named drives.
inline void DiscoverOnly(const std::vector<std::string> &names) {
    std::vector<const char *> list;
    for (const std::string &name : names) list.push_back(name.c_str());
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();
    XQSetCandidateDriveList(list.data(), static_cast<uint8_t>(list.size()));
}

// Runs the program words[0] with its words, its standard output thrown away, and waits for it; true when it
// ended with status 0. wall is set to its time from start to end and maxResidentKiB, where given, to its
// peak resident memory.
inline bool RunQuietly(std::vector<std::string> words, double *wall, long *maxResidentKiB = nullptr) {
    std::vector<char *> args;
    for (std::string &word : words) args.push_back(word.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double start = Now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return false;
    *wall = Now() - start;
    if (maxResidentKiB) *maxResidentKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
