// xqraid: the command-line tool over the XQ RAID management library. Output for people by default and
// JSON with --json; the simulator stands in for hardware with --simulate.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <xqraidapi.h>

#include "commands.h"
#include "session.h"
#include "tool.h"

namespace {

constexpr const char *kFooter = R"(Controllers are named as list prints them: family and slot, such as sata-a:0 or nvme-a:0.
Global options may come before or after the subcommand.

Discovery writes to every candidate drive, so xqraid probes only the drives named with --drive, or
every drive with --all-drives; with --simulate it probes the simulated machine's drives.

Exit codes:
  0  success
  1  an operation on a controller failed
  2  usage error (bad option or value, or probing refused for safety)
  3  no controller found, or the named controller is not there
  4  a destructive command was not confirmed
  5  a check found something wrong: monitor --oneshot, smart on a failing disk, or
     rebuild progress --watch --timeout on a rebuild that did not finish)";

// "--simulate=FILE" names a machine description; a bare "--simulate" takes the built-in machine and
// never swallows the next argument (a controller name, say) as a file.
std::vector<std::string> SplitSimulateOption(int argc, char **argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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

std::string VersionText() {
    char library[16] = {};
    XQGetSDKVersion(library);
    return fmt::format("xqraid {} (XQ RAID management library {})", XQRAID_VERSION, library);
}

}  // namespace

int main(int argc, char **argv) {
    using namespace xqraid;
    GlobalOptions options;
    CLI::App app{"xqraid: manage XQ SATA and NVMe RAID controllers", "xqraid"};
    app.footer(kFooter);
    // Subcommands hand the options they do not know to the main parser, so global options may follow
    // the subcommand as users type them.
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", VersionText(), "Print the version of the tool and the library, and exit");
    app.add_flag("--json", options.json, "Print JSON instead of tables (shape in the README)");
    app.add_option("--drive", options.drives, "Probe only this drive (repeatable)")->type_name("PATH");
    app.add_flag("--all-drives", options.allDrives, "Probe every drive of the host (discovery writes to each)");
    app.add_flag("--simulate", options.simulate, "Run against the in-process simulator; --simulate=MACHINE.json for a machine description");
    app.add_option("--simulate-machine", options.machineFile)->group("");
    app.add_option("--simulate-state", options.stateFile, "Keep the simulated machine's state in FILE between runs")
        ->type_name("FILE");
    app.add_flag("--real-time", options.realTime, "Run the simulator on the host's clock (waits take real time)");
    app.add_flag("-v,--verbose", options.verbose, "Print the library's reasons as it runs");
    app.add_flag("-y,--yes", options.yes, "Confirm destructive commands without asking");

    Commands commands;
    AddInfoCommands(app, commands);
    AddRaidCommands(app, commands);
    AddHealthCommands(app, commands);
    AddFirmwareCommands(app, commands);
    AddMetricsCommand(app, commands);
    AddMonitorCommand(app, commands);
    AddServeCommand(app, commands);

    const std::vector<std::string> given = SplitSimulateOption(argc, argv);
    std::vector<std::string> args(given.rbegin(), given.rend());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion &version) {
        return app.exit(version);
    } catch (const CLI::RequiredError &error) {
        // CLI11 says only that a subcommand is required, also when the user named one it does not know.
        const std::string word = app.get_subcommands().empty() ? FirstWord(given) : "";
        if (!word.empty()) {
            std::fprintf(stderr, "xqraid: unknown subcommand '%s' (see xqraid --help)\n", word.c_str());
            return kExitUsage;
        }
        CLI::App *parent = &app;
        while (!parent->get_subcommands().empty()) parent = parent->get_subcommands().front();
        if (parent != &app && !parent->get_subcommands({}).empty()) {
            std::vector<std::string> names;
            for (const CLI::App *sub : parent->get_subcommands({})) names.push_back(sub->get_name());
            std::fprintf(stderr, "xqraid: %s: name a subcommand: %s (see xqraid %s --help)\n",
                         parent->get_name().c_str(), fmt::format("{}", fmt::join(names, " or ")).c_str(),
                         parent->get_name().c_str());
            return kExitUsage;
        }
        std::fprintf(stderr, "xqraid: %s (see xqraid --help)\n", error.what());
        return kExitUsage;
    } catch (const CLI::ParseError &error) {
        std::fprintf(stderr, "xqraid: %s (see xqraid --help)\n", error.what());
        return kExitUsage;
    }
    if (!options.stateFile.empty() && !options.simulate) {
        std::fprintf(stderr, "xqraid: --simulate-state applies to the simulator only (with --simulate)\n");
        return kExitUsage;
    }

    const Runner *run = nullptr;
    for (const Command &command : commands)
        if (command.app->parsed()) run = &command.run;
    if (!run) {
        std::fprintf(stderr, "xqraid: no subcommand given (see xqraid --help)\n");
        return kExitUsage;
    }
    try {
        Session session(options);
        int code;
        try {
            code = (*run)(session);
        } catch (const ToolError &) {
            // The machine's state after a failed command is still its state.
            session.SaveState();
            throw;
        }
        session.SaveState();
        std::fflush(stdout);
        return code;
    } catch (const ToolError &error) {
        std::fflush(stdout);
        std::fprintf(stderr, "xqraid: %s\n", error.message.c_str());
        return error.code;
    }
}
