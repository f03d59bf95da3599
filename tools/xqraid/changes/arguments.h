// Number arguments of the commands, the service's routes and apply: disk and RAID ports, numbers in a
// range, seconds. Each is checked before it reaches the library, with a usage error that says the range.
#pragma once

#include <cstdint>
#include <string>

namespace xqraid {

uint8_t DiskPortArgument(const std::string &text, const std::string &what = "disk port");
uint8_t RaidPortArgument(const std::string &text);
uint64_t NumberArgument(const std::string &text, uint64_t most, const std::string &what);
uint64_t NumberArgument(const std::string &text, uint64_t least, uint64_t most, const std::string &what);
std::string RangeText(uint64_t least, uint64_t most);
// A number of seconds such as 5, 0.5 or 1e2: finite and within least to most, else a usage error.
double SecondsArgument(const std::string &text, double least, double most, const std::string &what);
// What is wrong with text as such a number of seconds, or nothing.
std::string SecondsProblem(const std::string &text, double least, double most);

}  // namespace xqraid
