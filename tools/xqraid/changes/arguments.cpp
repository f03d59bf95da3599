// Number arguments, checked before anything reaches the library that it would cut or wrap; the
// commands, the service and apply say every range the same way.
#include "arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "tool.h"
#include "views.h"

namespace xqraid {

// Every range is said the same way: "(1 to 5)", or "(1 or 2)" for two values.
std::string RangeText(uint64_t least, uint64_t most) {
    return most == least + 1 ? fmt::format("{} or {}", least, most) : fmt::format("{} to {}", least, most);
}

uint64_t NumberArgument(const std::string &text, uint64_t most, const std::string &what) {
    return NumberArgument(text, 0, most, what);
}

uint64_t NumberArgument(const std::string &text, uint64_t least, uint64_t most, const std::string &what) {
    uint64_t value = 0;
    bool digits = !text.empty() && text.size() <= 20;
    for (char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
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
    if (!(value >= least && value <= most))
        return fmt::format("{}: out of range ({} to {} seconds)", text, least, most);
    return std::string();
}

double SecondsArgument(const std::string &text, double least, double most, const std::string &what) {
    const std::string problem = SecondsProblem(text, least, most);
    if (!problem.empty()) Fail(kExitUsage, fmt::format("{} {}", what, problem));
    return std::strtod(text.c_str(), nullptr);
}

uint8_t DiskPortArgument(const std::string &text, const std::string &what) {
    return static_cast<uint8_t>(NumberArgument(text, kDiskPorts - 1, what));
}

uint8_t RaidPortArgument(const std::string &text) {
    return static_cast<uint8_t>(NumberArgument(text, kRaidPorts - 1, "RAID port"));
}

}  // namespace xqraid
