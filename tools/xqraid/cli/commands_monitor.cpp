// monitor: in the manner of mdadm's monitor mode, one line per change on standard output (a volume
// degraded or rebuilt, a rebuild started or finished, a disk gone or new, a SMART attribute at its
// threshold, an NVMe critical warning), optionally running a program per event; --oneshot checks once
// and exits nonzero when something is wrong, for cron.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "commands.h"
#include "events.h"
#include "host.h"

namespace xqraid {

namespace {

struct MonitorArgs {
    std::string interval = "60";
    std::string program;
    bool oneshot = false;
    unsigned count = 0;
};

// Runs the program with the event, controller and port as its arguments, and the same with the detail
// in its environment (XQRAID_EVENT, XQRAID_CONTROLLER, XQRAID_PORT, XQRAID_DETAIL, the detail escaped
// as in the line), and waits for it.
void RunProgram(const std::string &program, const Event &event) {
    const std::string port = event.Port();
    std::string reason;
    const bool ran = host::RunProgram(program, {event.name, event.controller, port},
                                      {"XQRAID_EVENT=" + event.name, "XQRAID_CONTROLLER=" + event.controller,
                                       "XQRAID_PORT=" + port, "XQRAID_DETAIL=" + Escaped(event.detail)},
                                      "monitor", &reason);
    if (!reason.empty()) {
        std::fprintf(stderr, "xqraid: monitor: cannot run %s: %s\n", program.c_str(), reason.c_str());
        return;
    }
    if (!ran)
        std::fprintf(stderr, "xqraid: monitor: %s %s %s %s: the program failed\n", program.c_str(), event.name.c_str(),
                     event.controller.c_str(), port.c_str());
}

void Report(const MonitorArgs &args, const std::vector<Event> &events, const Printer &printer) {
    for (const Event &event : events) {
        printer.Line({ToJson(event), TextLine(EventLine(event))});
        if (!args.program.empty()) RunProgram(args.program, event);
    }
}

int RunMonitor(Session &session, const Printer &printer, const MonitorArgs &args) {
    const double interval = SecondsArgument(args.interval, kLeastInterval, kMostInterval, "--interval");
    if (!args.program.empty()) {
        const std::string problem = host::ProgramProblem(args.program);
        if (!problem.empty()) Fail(kExitUsage, fmt::format("monitor --exec {}: {}", args.program, problem));
    }
    Snapshot now = TakeSnapshot(session);
    std::vector<Event> events = Compare(nullptr, now);
    if (args.oneshot) {
        session.FailOnJournalFailure();
        Report(args, events, printer);
        if (now.controllers.empty()) Fail(kExitNoController, "monitor: no controller found");
        for (const Event &event : events)
            if (event.problem) return kExitProblem;
        return kExitOk;
    }
    Report(args, events, printer);
    for (unsigned checks = 1; args.count == 0 || checks < args.count; ++checks) {
        session.SaveState();
        session.Pause(interval);
        Snapshot next = TakeSnapshot(session);
        Report(args, Compare(&now, next), printer);
        now = std::move(next);
    }
    return kExitOk;
}

}  // namespace

void AddMonitorCommand(CLI::App &app, Commands &commands) {
    auto args = std::make_shared<MonitorArgs>();
    CLI::App *monitorApp = app.add_subcommand("monitor", "Report changes of every controller, one line per event");
    monitorApp->add_option("--interval", args->interval,
                           fmt::format("Seconds between checks, {} (default 60)", kIntervalRange));
    monitorApp->add_option("--exec", args->program, "Run PROGRAM EVENT CTRL PORT for every event")
        ->type_name("PROGRAM");
    monitorApp->add_flag("--oneshot", args->oneshot, "Check once; exit 5 when something is wrong");
    monitorApp->add_option("--count", args->count, "Stop after this many checks (default: run until stopped)")
        ->type_name("N");
    commands.push_back({monitorApp, [args](Session &s, const Printer &p) { return RunMonitor(s, p, *args); }});
}

}  // namespace xqraid
