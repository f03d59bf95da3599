// The seconds check of the options that CLI11 reads, and the confirmation of destructive commands.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "commands.h"
#include "host.h"
#include "views.h"

namespace xqraid {

CLI::Validator SecondsCheck(double least, double most) {
    return CLI::Validator([least, most](std::string &text) { return SecondsProblem(text, least, most); }, "SECONDS");
}

void Confirm(const GlobalOptions &options, const std::string &action) {
    Confirm(options, action, [] { return false; });
}

bool Confirm(const GlobalOptions &options, const std::string &action, const std::function<bool()> &stopped) {
    if (options.yes) return true;
    if (!host::InputIsTerminal())
        Fail(kExitDeclined, fmt::format("{}: not confirmed: standard input is not a terminal (give --yes)", action));
    std::fprintf(stderr, "%s? Type 'yes' to go on: ", action.c_str());
    std::fflush(stderr);
    // A terminal hands over a whole line at once: the answer is read once one is there, and until then
    // the wait looks a few times a second whether the caller was stopped (a held Ctrl-C).
    for (;;) {
        if (host::InputReady(100)) break;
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
