// monitor: in the manner of mdadm's monitor mode, one line per change on standard output (a volume
// degraded or rebuilt, a rebuild started or finished, a disk gone or new, a SMART attribute at its
// threshold, an NVMe critical warning), optionally running a program per event; --oneshot checks once
// and exits nonzero when something is wrong, for cron.
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "names.h"
#include "output.h"
#include "snapshot.h"

namespace xqraid {

namespace {

// The PortState value that Compare takes as failed, provided a disk is present on the port.
constexpr uint8_t kDiskFailedState = 4;

// The interval is kept as text until RunMonitor converts it and checks its range. An empty program
// means none is run, and a count of 0 means no limit.
struct MonitorArgs {
    std::string interval = "60";
    std::string program;
    bool oneshot = false;
    unsigned count = 0;
};

// One reported change or wrong state. Compare builds these by position, so the order of the fields
// matters to every push_back there.
struct Event {
    std::string name;
    std::string controller;
    int port;            // disk port or RAID port, -1 for the controller itself
    std::string detail;  // may hold text the controller supplied, escaped where it is shown
    bool problem;        // a state that is wrong while it lasts (what --oneshot reports)
    std::string Port() const { return port < 0 ? "-" : std::to_string(port); }
};

// Matches by name, since a controller's place in the list may differ between two snapshots. The
// pointer leads into the snapshot and is good only while that snapshot's list stays unchanged.
const Found *FindController(const Snapshot &snapshot, const std::string &name) {
    for (const Found &controller : snapshot.controllers)
        if (controller.Name() == name) return &controller;
    return nullptr;
}

// Serves both as the text shown and as the disk's identity: Compare takes a different label on the
// same port as a different disk.
std::string DiskLabel(const _DISK_PORT &disk) {
    return fmt::format("{} {}", FieldText(disk.ModelNumber), FieldText(disk.SerialNumber));
}

// The attribute identifiers at or below their thresholds, and the NVMe critical warning bits.
std::vector<const _SATA_SMART_ATTRIBUTE *> FailingAttributes(const DiskHealth *health) {
    std::vector<const _SATA_SMART_ATTRIBUTE *> failing;
    // A missing or failed reading and an NVMe disk give an empty list, the same as a healthy SATA
    // disk. The pointers returned lead into health, which has to outlive them.
    if (!health || !health->read || health->nvme) return failing;
    for (const _SATA_SMART_ATTRIBUTE &attribute : health->attributes)
        if (AttributeFailing(attribute)) failing.push_back(&attribute);
    return failing;
}

// Zero stands for no warning as well as for no reading or a SATA disk, so callers need no null
// check of their own.
uint64_t CriticalWarning(const DiskHealth *health) {
    return health && health->read && health->nvme ? CounterLow(health->log.CriticalWarning) : 0;
}

// Null when there is no snapshot or it holds no health entry for that controller and port.
const DiskHealth *HealthOf(const Snapshot *snapshot, const std::string &controller, uint8_t port) {
    if (!snapshot) return nullptr;
    auto it = snapshot->health.find({controller, port});
    return it == snapshot->health.end() ? nullptr : &it->second;
}

// What changed from before to now. Without a before, the states that are wrong now.
std::vector<Event> Compare(const Snapshot *before, const Snapshot &now) {
    // Events come out in a fixed order: controllers that vanished, then for each present
    // controller its own arrival, its disk ports and its RAID ports. States are compared with the
    // previous snapshot, so a lasting fault is reported when it appears and not again at each
    // check.
    std::vector<Event> events;
    if (before) {
        for (const Found &old : before->controllers)
            if (!FindController(now, old.Name()))
                events.push_back({"ControllerGone", old.Name(), -1, FieldText(old.record.DriveName), true});
    }
    for (const Found &controller : now.controllers) {
        const std::string name = controller.Name();
        // Null both on the first check and for a controller that has just appeared; the code below
        // then reports wrong states outright instead of looking for a change.
        const Found *old = before ? FindController(*before, name) : nullptr;
        if (before && !old) events.push_back({"ControllerNew", name, -1, FieldText(controller.record.DriveName), false});
        for (uint8_t p = 0; p < 5; ++p) {
            const _DISK_PORT &disk = controller.record.DiskPort[p];
            const int port = p;
            const bool failed = DiskPresent(disk) && disk.PortState == kDiskFailedState;
            if (old) {
                const _DISK_PORT &was = old->record.DiskPort[p];
                // A disk swapped between two checks leaves the port occupied both times, so the
                // label gives it away. It yields DiskGone, not marked as a problem, followed by
                // DiskNew; a port left empty yields DiskGone as a problem.
                const bool replaced = DiskPresent(was) && DiskPresent(disk) && DiskLabel(was) != DiskLabel(disk);
                if (DiskPresent(was) && (!DiskPresent(disk) || replaced))
                    events.push_back({"DiskGone", name, port, DiskLabel(was), !replaced});
                if (DiskPresent(disk) && (!DiskPresent(was) || replaced))
                    events.push_back({"DiskNew", name, port, DiskLabel(disk), false});
                // A replacement that is itself failed is reported even if the disk before it had
                // failed too, since it is another disk.
                if (failed && (replaced || was.PortState != kDiskFailedState))
                    events.push_back({"DiskFailed", name, port, DiskLabel(disk), true});
            } else if (failed) {
                events.push_back({"DiskFailed", name, port, DiskLabel(disk), true});
            }
            const DiskHealth *health = HealthOf(&now, name, p);
            const DiskHealth *wasHealth = old ? HealthOf(before, name, p) : nullptr;
            const auto failingBefore = FailingAttributes(wasHealth);
            // Attributes are matched by identifier, not by value: one at value 10 with threshold
            // 10 is reported once, and a drop to 9 at the next check stays quiet. A previous
            // snapshot without a reading counts as having had none failing.
            for (const _SATA_SMART_ATTRIBUTE *attribute : FailingAttributes(health)) {
                bool known = false;
                for (const _SATA_SMART_ATTRIBUTE *was : failingBefore) known |= was->AttributeId == attribute->AttributeId;
                if (!known)
                    events.push_back({"SmartThreshold", name, port,
                                      fmt::format("attribute {} {} value {} threshold {}", attribute->AttributeId,
                                                  SmartAttributeName(attribute->AttributeId), attribute->Current,
                                                  attribute->Threshold),
                                      true});
            }
            const uint64_t warning = CriticalWarning(health);
            // Any change to another nonzero value is reported, even when a bit was cleared: 0x1 to
            // 0x3 and 0x3 to 0x1 both give an event, while 0x1 to 0 gives none.
            if (warning != 0 && warning != CriticalWarning(wasHealth))
                events.push_back({"NvmeCriticalWarning", name, port, fmt::format("critical_warning 0x{:x}", warning), true});
        }
        for (uint8_t r = 0; r < 5; ++r) {
            const _RAID_PORT &volume = controller.record.RAIDPort[r];
            const int port = r;
            const bool present = VolumePresent(volume);
            const bool degraded = present && VolumeDegraded(volume.RAIDPortState);
            const bool rebuilding = present && VolumeRebuilding(volume.RAIDPortState);
            const std::string label = fmt::format("{} {}", LevelName(volume.RAIDLevel), FieldText(volume.ModelNumber));
            if (!old) {
                if (before) events.push_back({"VolumeNew", name, port, label, false});
                if (degraded) events.push_back({"VolumeDegraded", name, port, label, true});
                // The rebuild was already running when first seen, so the detail adds how far it
                // has come; a start seen as a change, further down, carries the label alone.
                if (rebuilding)
                    events.push_back({"RebuildStarted", name, port, fmt::format("{} rebuilt {}%", label, RebuildShare(volume)), true});
                continue;
            }
            const _RAID_PORT &was = old->record.RAIDPort[r];
            // The state is consulted only for a volume that was present, so whatever an empty port
            // holds there cannot pass for a degraded or rebuilding volume.
            const bool wasPresent = VolumePresent(was);
            const bool wasDegraded = wasPresent && VolumeDegraded(was.RAIDPortState);
            const bool wasRebuilding = wasPresent && VolumeRebuilding(was.RAIDPortState);
            if (wasPresent && !present) events.push_back({"VolumeGone", name, port, fmt::format("{} {}", LevelName(was.RAIDLevel), FieldText(was.ModelNumber)), false});
            if (!wasPresent && present) events.push_back({"VolumeNew", name, port, label, false});
            if (degraded && !wasDegraded) events.push_back({"VolumeDegraded", name, port, label, true});
            if (rebuilding && !wasRebuilding) events.push_back({"RebuildStarted", name, port, label, true});
            // Present is required so that a volume that vanishes in the middle of a rebuild gives
            // VolumeGone and no claim that the rebuild finished.
            if (!rebuilding && wasRebuilding && present) events.push_back({"RebuildFinished", name, port, label, false});
            // Needs a volume that is now neither degraded nor rebuilding. Going from rebuilding to
            // that state gives both RebuildFinished and VolumeRebuilt; a rebuild that ends with
            // the volume still degraded gives RebuildFinished alone.
            if (present && !degraded && !rebuilding && (wasDegraded || wasRebuilding))
                events.push_back({"VolumeRebuilt", name, port, label, false});
        }
    }
    return events;
}

// Runs the program with the event, controller and port as its arguments, and the same with the detail
// in its environment (XQRAID_EVENT, XQRAID_CONTROLLER, XQRAID_PORT, XQRAID_DETAIL, the detail escaped
// as in the line), and waits for it.
void RunProgram(const std::string &program, const Event &event) {
    const std::string port = event.Port();
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "xqraid: monitor: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        return;
    }
    // The child sets the variables in its own copy of the environment, so nothing carries over to
    // the monitor or to the next event.
    if (child == 0) {
        ::setenv("XQRAID_EVENT", event.name.c_str(), 1);
        ::setenv("XQRAID_CONTROLLER", event.controller.c_str(), 1);
        ::setenv("XQRAID_PORT", port.c_str(), 1);
        ::setenv("XQRAID_DETAIL", Escaped(event.detail).c_str(), 1);
        // The program is started directly, without a shell, so the arguments are passed as they
        // are and program is a name or path, not a command line. The closing nullptr ends the list
        // for execvp.
        const char *argv[] = {program.c_str(), event.name.c_str(), event.controller.c_str(), port.c_str(), nullptr};
        ::execvp(program.c_str(), const_cast<char *const *>(argv));
        // Reached only when execvp fails. _exit ends the child without running the exit handlers
        // or flushing the stream buffers it copied from the monitor; the parent then sees status
        // 127 and prints its own message as well.
        std::fprintf(stderr, "xqraid: monitor: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait; trying again keeps the child from being left unreaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure too. The failure is only reported, and monitoring goes
    // on.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "xqraid: monitor: %s %s %s %s: the program failed\n", program.c_str(), event.name.c_str(),
                     event.controller.c_str(), port.c_str());
}

// Handles events strictly one after another: each program has ended before the next line is
// printed, so a slow program delays the following events and the next check.
void Report(const MonitorArgs &args, const std::vector<Event> &events, bool json) {
    for (const Event &event : events) {
        // JSON carries the detail unescaped by this code and a null port for the controller
        // itself, where the text line has an escaped detail and a dash.
        if (json)
            PrintJsonLine(Json{{"event", event.name},
                               {"controller", event.controller},
                               {"port", event.port < 0 ? Json() : Json(event.port)},
                               {"detail", event.detail},
                               {"problem", event.problem}});
        else
            std::printf("%s %s %s %s\n", event.name.c_str(), event.controller.c_str(), event.Port().c_str(),
                        Escaped(event.detail).c_str());
        // Sends the line to a pipe or file at once, and leaves the buffer empty before RunProgram
        // forks.
        std::fflush(stdout);
        if (!args.program.empty()) RunProgram(args.program, event);
    }
}

int RunMonitor(Session &session, const MonitorArgs &args) {
    // Converted before the first snapshot, so a bad interval is refused even with --oneshot, which
    // does not wait.
    const double interval = SecondsArgument(args.interval, kLeastInterval, kMostInterval, "--interval");
    const bool json = session.Options().json;
    Snapshot now = TakeSnapshot(session);
    std::vector<Event> events = Compare(nullptr, now);
    if (args.oneshot) {
        Report(args, events, json);
        // Finding no controller is an error for --oneshot alone; the continuous mode goes on
        // checking and reports one when it appears.
        if (now.controllers.empty()) Fail(kExitNoController, "monitor: no controller found");
        for (const Event &event : events)
            if (event.problem) return kExitProblem;
        return kExitOk;
    }
    Report(args, events, json);
    // The snapshot above counts as the first check, so a count of 1 returns without pausing and a
    // count of 3 pauses twice.
    for (unsigned checks = 1; args.count == 0 || checks < args.count; ++checks) {
        // Saved ahead of the pause, so a monitor stopped while waiting has already done it.
        session.SaveState();
        session.Pause(interval);
        Snapshot next = TakeSnapshot(session);
        Report(args, Compare(&now, next), json);
        // Moved only after Compare and Report are done with the old snapshot, because Compare
        // follows pointers into both.
        now = std::move(next);
    }
    return kExitOk;
}

}  // namespace

// The options are filled in during parsing, after this function returns, so the handler shares
// ownership of args.
void AddMonitorCommand(CLI::App &app, Commands &commands) {
    auto args = std::make_shared<MonitorArgs>();
    CLI::App *monitorApp = app.add_subcommand("monitor", "Report changes of every controller, one line per event");
    monitorApp->add_option("--interval", args->interval,
                           fmt::format("Seconds between checks, {} (default 60)", kIntervalRange));
    monitorApp->add_option("--exec", args->program, "Run PROGRAM EVENT CTRL PORT for every event")->type_name("PROGRAM");
    monitorApp->add_flag("--oneshot", args->oneshot, "Check once; exit 5 when something is wrong");
    monitorApp->add_option("--count", args->count, "Stop after this many checks (default: run until stopped)");
    commands.push_back({monitorApp, [args](Session &s) { return RunMonitor(s, *args); }});
}

}  // namespace xqraid
