#include "command_line.h"

#include <cstring>

#include <fmt/format.h>

namespace xqraid {

namespace {

constexpr const char *kFooter =
    R"(Controllers are named as list prints them: family and slot, such as sata-a:0 or nvme-a:0.
Global options may come before or after the subcommand.

Discovery writes to every candidate drive, so xqraid probes only the drives named with --drive, or
every drive with --all-drives; with --simulate it probes the simulated machine's drives.

Exit codes:
  0  success
  1  an operation on a controller failed, or a drive could not be journalled or locked
  2  usage error (bad option or value, or probing refused for safety); for apply,
     a FILE refused before any change: nothing was changed
  3  no controller found, or the named controller is not there
  4  a destructive command was not confirmed
  5  a check found something wrong: monitor --oneshot, smart on a failing disk, or
     rebuild progress --watch --timeout on a rebuild that did not finish; apply --plan
     with changes pending)";

// "--simulate=FILE" names a machine description; a bare "--simulate" takes the built-in machine and
// never swallows the next argument (a controller name, say) as a file.
std::vector<std::string> SplitSimulateOption(const std::vector<std::string> &arguments) {
    std::vector<std::string> args;
    for (const std::string &arg : arguments) {
        if (arg.rfind("--simulate=", 0) == 0) {
            args.push_back("--simulate");
            args.push_back("--simulate-machine=" + arg.substr(std::strlen("--simulate=")));
        } else {
            args.push_back(arg);
        }
    }
    return args;
}

// The word the user gave where a subcommand belongs: the first that is neither an option nor the value
// of an option that takes one.
std::string FirstWord(const std::vector<std::string> &args) {
    static const char *const kTakeValue[] = {"--drive", "--simulate-state", "--simulate-machine"};
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("-", 0) != 0) return args[i];
        for (const char *option : kTakeValue)
            if (args[i] == option) ++i;
    }
    return "";
}

// What --help shows after an option for its value: what the value is (N for a number, SECONDS, a
// family's name), never CLI11's "TEXT", which says only that the tool reads it as text first to check
// it itself. A positional argument's name says what it is already.
void NameValues(CLI::App &app) {
    static const std::pair<const char *, const char *> kValues[] = {
        {"--chip", "FAMILY"}, {"--ports", "N"},          {"--name", "NAME"},       {"--mode", "N"},
        {"--volume", "N"},    {"--interval", "SECONDS"}, {"--timeout", "SECONDS"}, {"--seconds", "SECONDS"},
    };
    for (CLI::Option *option : app.get_options()) {
        if (option->get_type_name() != "TEXT") continue;
        if (option->get_positional() && option->get_lnames().empty()) {
            option->type_name("");
            continue;
        }
        for (const auto &[name, value] : kValues)
            if (option->check_lname(name + 2)) option->type_name(value);
    }
    for (CLI::App *sub : app.get_subcommands({})) NameValues(*sub);
}

int UsageError(std::ostream &err, const std::string &line) {
    err << "xqraid: " << line << "\n";
    return kExitUsage;
}

}  // namespace

void BuildCommandLine(CLI::App &app, GlobalOptions &options, Commands &commands, const std::string &version) {
    app.footer(kFooter);
    // Subcommands hand the options they do not know to the main parser, so global options may follow
    // the subcommand as users type them.
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", version, "Print the version of the tool and the library, and exit");
    app.add_flag("--json", options.json, "Print JSON instead of tables (shape in the README)");
    app.add_option("--drive", options.drives, "Probe only this drive (repeatable)")->type_name("PATH");
    app.add_flag("--all-drives", options.allDrives, "Probe every drive of the host (discovery writes to each)");
    app.add_flag("--simulate", options.simulate,
                 "Run against the in-process simulator; --simulate=MACHINE.json for a machine description");
    app.add_option("--simulate-machine", options.machineFile)->group("");
    app.add_option("--simulate-state", options.stateFile, "Keep the simulated machine's state in FILE between runs")
        ->type_name("FILE");
    app.add_option("--simulate-control", options.controlFile,
                   "Apply the changes appended to FILE (a JSON action per line) to the simulated machine as it runs")
        ->type_name("FILE");
    app.add_flag("--real-time", options.realTime, "Run the simulator on the host's clock (waits take real time)");
    app.add_flag("-v,--verbose", options.verbose, "Print the library's reasons as it runs");
    app.add_flag("-y,--yes", options.yes, "Confirm destructive commands without asking");

    AddInfoCommands(app, commands);
    AddRaidCommands(app, commands);
    AddHealthCommands(app, commands);
    AddFirmwareCommands(app, commands);
    AddMetricsCommand(app, commands);
    AddMonitorCommand(app, commands);
    AddServeCommand(app, commands);
    AddApplyCommand(app, commands);
    NameValues(app);
}

int ParseCommandLine(CLI::App &app, const GlobalOptions &options, const Commands &commands,
                     const std::vector<std::string> &arguments, const Runner **run, std::ostream &out,
                     std::ostream &err) {
    *run = nullptr;
    const std::vector<std::string> given = SplitSimulateOption(arguments);
    std::vector<std::string> args(given.rbegin(), given.rend());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help, out, err);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help, out, err);
    } catch (const CLI::CallForVersion &version) {
        return app.exit(version, out, err);
    } catch (const CLI::RequiredError &error) {
        // CLI11 says only that a subcommand is required, also when the user named one it does not know.
        const std::string word = app.get_subcommands().empty() ? FirstWord(given) : "";
        if (!word.empty()) return UsageError(err, fmt::format("unknown subcommand '{}' (see xqraid --help)", word));
        CLI::App *parent = &app;
        while (!parent->get_subcommands().empty()) parent = parent->get_subcommands().front();
        if (parent != &app && !parent->get_subcommands({}).empty()) {
            std::vector<std::string> names;
            for (const CLI::App *sub : parent->get_subcommands({})) names.push_back(sub->get_name());
            return UsageError(err, fmt::format("{}: name a subcommand: {} (see xqraid {} --help)", parent->get_name(),
                                               fmt::join(names, " or "), parent->get_name()));
        }
        return UsageError(err, fmt::format("{} (see xqraid --help)", error.what()));
    } catch (const CLI::ParseError &error) {
        return UsageError(err, fmt::format("{} (see xqraid --help)", error.what()));
    }
    if (!options.stateFile.empty() && !options.simulate)
        return UsageError(err, "--simulate-state applies to the simulator only (with --simulate)");
    if (!options.controlFile.empty() && !options.simulate)
        return UsageError(err, "--simulate-control applies to the simulator only (with --simulate)");
    for (const Command &command : commands)
        if (command.app->parsed()) *run = &command.run;
    if (*run == nullptr) return UsageError(err, "no subcommand given (see xqraid --help)");
    return -1;
}

}  // namespace xqraid
