// The tool's argument parsing: any words as a command line, parsed as the tool parses it, and each word
// through the checks of number and seconds arguments. A command line ends in a runner, an exit code
// with help, or a usage error's one line; an argument check gives its value or a usage error; nothing
// runs, and nothing crashes or throws anything else.
//
// Input: the words, separated by NUL bytes.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    if (words.size() > 64) return 0;

    using namespace xqraid;
    GlobalOptions options;
    CLI::App app{"xqraid", "xqraid"};
    Commands commands;
    BuildCommandLine(app, options, commands, "xqraid fuzz");
    const Runner *run = nullptr;
    std::ostringstream out, err;
    const int code = ParseCommandLine(app, options, commands, words, &run, out, err);
    FUZZ_CHECK((code == -1) == (run != nullptr));
    FUZZ_CHECK(code == -1 || code == 0 || code == kExitUsage);
    if (code == kExitUsage) {
        // A line that names the tool.
        const std::string line = err.str();
        FUZZ_CHECK(line.rfind("xqraid: ", 0) == 0 && line.back() == '\n');
    }

    for (const std::string &argument : words) {
        try {
            const uint64_t number = NumberArgument(argument, 1, 1000, "number");
            FUZZ_CHECK(number >= 1 && number <= 1000);
        } catch (const ToolError &error) {
            FUZZ_CHECK(error.code == kExitUsage);
        }
        try {
            const double seconds = SecondsArgument(argument, kLeastInterval, kMostInterval, "--interval");
            FUZZ_CHECK(std::isfinite(seconds) && seconds >= kLeastInterval && seconds <= kMostInterval);
        } catch (const ToolError &error) {
            FUZZ_CHECK(error.code == kExitUsage);
        }
    }
    return 0;
}
