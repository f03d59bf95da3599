// Number arguments and the confirmation of destructive commands.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include "commands.h"
#include "views.h"

namespace xqraid {

// Every range is said the same way: "(1 to 5)", or "(1 or 2)" for two values.
std::string RangeText(uint64_t least, uint64_t most) {
    return most == least + 1 ? fmt::format("{} or {}", least, most) : fmt::format("{} to {}", least, most);
}

// Short form for ranges that start at 0; it hands over to the overload below with least = 0.
uint64_t NumberArgument(const std::string &text, uint64_t most, const std::string &what) {
    return NumberArgument(text, 0, most, what);
}

uint64_t NumberArgument(const std::string &text, uint64_t least, uint64_t most, const std::string &what) {
    uint64_t value = 0;
    // Twenty digits is the length of the largest uint64_t, 18446744073709551615, so longer text is
    // refused even when it is only leading zeros.
    bool digits = !text.empty() && text.size() <= 20;
    for (char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        // Dividing back shows a wrap: for 18446744073709551616 the last step gives next = 0, and 0
        // / 10 is not 1844674407370955161.
        if (next / 10 != value) digits = false;
        value = next;
    }
    if (!digits) Fail(kExitUsage, fmt::format("{} '{}': not a number", what, text));
    if (value < least || value > most)
        Fail(kExitUsage, fmt::format("{} {}: out of range ({})", what, text, RangeText(least, most)));
    return value;
}

std::string SecondsProblem(const std::string &text, double least, double most) {
    // Decimal digits, a point and an exponent only: strtod alone would also take "nan", "inf", hexadecimal
    // and leading blanks.
    bool plain = !text.empty() && text.size() <= 32 && text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    char *end = nullptr;
    const double value = plain ? std::strtod(text.c_str(), &end) : 0;
    if (!plain || end != text.c_str() + text.size() || !std::isfinite(value))
        return fmt::format("'{}': not a number of seconds", text);
    if (!(value >= least && value <= most)) return fmt::format("{}: out of range ({} to {} seconds)", text, least, most);
    return std::string();
}

double SecondsArgument(const std::string &text, double least, double most, const std::string &what) {
    const std::string problem = SecondsProblem(text, least, most);
    if (!problem.empty()) Fail(kExitUsage, fmt::format("{} {}", what, problem));
    return std::strtod(text.c_str(), nullptr);
}

CLI::Validator SecondsCheck(double least, double most) {
    return CLI::Validator([least, most](std::string &text) { return SecondsProblem(text, least, most); }, "SECONDS");
}

uint8_t DiskPortArgument(const std::string &text, const std::string &what) {
    return static_cast<uint8_t>(NumberArgument(text, kDiskPorts - 1, what));
}

uint8_t RaidPortArgument(const std::string &text) { return static_cast<uint8_t>(NumberArgument(text, kRaidPorts - 1, "RAID port")); }

void Confirm(const GlobalOptions &options, const std::string &action) { Confirm(options, action, [] { return false; }); }

bool Confirm(const GlobalOptions &options, const std::string &action, const std::function<bool()> &stopped) {
    if (options.yes) return true;
    if (!::isatty(STDIN_FILENO))
        Fail(kExitDeclined, fmt::format("{}: not confirmed: standard input is not a terminal (give --yes)", action));
    std::fprintf(stderr, "%s? Type 'yes' to go on: ", action.c_str());
    std::fflush(stderr);
    // A terminal hands over a whole line at once: the answer is read once one is there, and until then
    // the wait looks a few times a second whether the caller was stopped (a held Ctrl-C).
    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&input, 1, 100);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        if (stopped()) {
            std::fputc('\n', stderr);
            return false;
        }
    }
    std::string answer;
    if (!std::getline(std::cin, answer) || answer != "yes")
        Fail(kExitDeclined, fmt::format("{}: not confirmed", action));
    return true;
}

}  // namespace xqraid
