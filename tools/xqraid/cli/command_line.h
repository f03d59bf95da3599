// The tool's command line: the global options, every subcommand, and the one line said for a usage
// error. Apart from main so that it can be parsed, checked and fuzzed without running anything.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace xqraid {

// The parser of the tool, its options stored in options and a runner per subcommand in commands.
void BuildCommandLine(CLI::App &app, GlobalOptions &options, Commands &commands, const std::string &version);

// Parses the arguments after the program's name. Returns -1 with *run set to the chosen subcommand's
// runner when there is one to run; otherwise the exit code, with help or the version written to out and
// a usage error's one line to err.
int ParseCommandLine(CLI::App &app, const GlobalOptions &options, const Commands &commands,
                     const std::vector<std::string> &arguments, const Runner **run, std::ostream &out,
                     std::ostream &err);

}  // namespace xqraid
