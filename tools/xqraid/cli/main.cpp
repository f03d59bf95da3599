// xqraid: the command-line tool over the XQ RAID management library. Output for people by default and
// JSON with --json; the simulator stands in for hardware with --simulate.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <xqraidapi.h>

#include "command_line.h"
#include "apply_file.h"
#include "commands.h"
#include "host.h"
#include "printer.h"
#ifndef _WIN32
#include "redfish.h"
#endif
#include "session.h"
#include "tool.h"

namespace {

std::string VersionText() {
    char library[16] = {};
    XQGetSDKVersion(library);
    return fmt::format("xqraid {} (XQ RAID management library {})", XQRAID_VERSION, library);
}

}  // namespace

int main(int argc, char **argv) {
    using namespace xqraid;
#ifndef _WIN32
    // xqraid serve serves the Redfish tree when asked to.
    redfish::Install();
#endif
    const std::vector<std::string> arguments = host::Arguments(argc, argv);
    host::StartOutput();
#ifdef _WIN32
    // This program started again to read a YAML file within limits (apply).
    if (arguments.size() == 2 && arguments[0] == kReadYamlArgument) {
        host::BinaryStandardStreams();
        return ReadYamlForParent(arguments[1]);
    }
#endif
    GlobalOptions options;
    CLI::App app{"xqraid: manage XQ SATA and NVMe RAID controllers", "xqraid"};
    Commands commands;
    BuildCommandLine(app, options, commands, VersionText());
    const Runner *run = nullptr;
    const int parsed = ParseCommandLine(app, options, commands, arguments, &run, std::cout, std::cerr);
    if (parsed >= 0) return parsed;
    options.drivesFromJournal = app.got_subcommand("recover");
    try {
        Session session(options);
        // The one place the output's form is chosen.
        const Printer printer(options.json ? Printer::Form::Programs : Printer::Form::People);
        int code;
        try {
            code = (*run)(session, printer);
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
