// The subcommands. Each family of commands adds its subcommands to the parser and a runner for each;
// main runs the runner of the subcommand the user chose, inside one Session.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "session.h"
#include "tool.h"

namespace xqraid {

using Runner = std::function<int(Session &)>;

struct Command {
    CLI::App *app;
    Runner run;
};

using Commands = std::vector<Command>;

void AddInfoCommands(CLI::App &app, Commands &commands);
void AddRaidCommands(CLI::App &app, Commands &commands);
void AddHealthCommands(CLI::App &app, Commands &commands);
void AddFirmwareCommands(CLI::App &app, Commands &commands);
void AddMetricsCommand(CLI::App &app, Commands &commands);
void AddMonitorCommand(CLI::App &app, Commands &commands);
void AddServeCommand(CLI::App &app, Commands &commands);

// Number arguments, checked by the tool so that nothing reaches the library that it would cut or wrap.
uint8_t DiskPortArgument(const std::string &text, const std::string &what = "disk port");
uint8_t RaidPortArgument(const std::string &text);
uint64_t NumberArgument(const std::string &text, uint64_t most, const std::string &what);
uint64_t NumberArgument(const std::string &text, uint64_t least, uint64_t most, const std::string &what);
std::string RangeText(uint64_t least, uint64_t most);

// Asks on the terminal before a destructive action; refuses without a terminal unless --yes.
void Confirm(const GlobalOptions &options, const std::string &action);

}  // namespace xqraid
