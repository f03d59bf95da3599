// The subcommands. Each family of commands adds its subcommands to the parser and a runner for each;
// main runs the runner of the subcommand the user chose, inside one Session.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "arguments.h"
#include "printer.h"
#include "session.h"
#include "tool.h"

namespace xqraid {

// A command's run: it does its work in the session and hands what it shows to the printer, which
// main chose once from --json.
using Runner = std::function<int(Session &, const Printer &)>;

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
void AddApplyCommand(CLI::App &app, Commands &commands);

// A number of seconds as an option CLI11 reads into a number itself: SecondsProblem as its check.
CLI::Validator SecondsCheck(double least, double most);

// The seconds between two checks or reads of a watch (monitor, rebuild progress), as --help and the
// manual page give them: often enough for a test, seldom enough for a daily check.
inline constexpr double kLeastInterval = 0.01;
inline constexpr double kMostInterval = 86400;
inline constexpr const char *kIntervalRange = "0.01 to 86400";
// The longest --timeout of a watch: a week.
inline constexpr double kMostTimeout = 604800;

// Asks on the terminal before a destructive action; refuses without a terminal unless --yes.
void Confirm(const GlobalOptions &options, const std::string &action);
// The same, but the wait for the answer ends, returning false, once stopped() says so.
bool Confirm(const GlobalOptions &options, const std::string &action, const std::function<bool()> &stopped);

}  // namespace xqraid
