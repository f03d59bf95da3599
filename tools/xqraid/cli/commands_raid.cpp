// Volumes, spares, rebuild and standby: create, delete, spare add|delete, rebuild priority|progress,
// standby.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "changes.h"
#include "commands.h"
#include "meanings.h"
#include "names.h"
#include "print.h"
#include "progress.h"

namespace xqraid {

namespace {

// Changes volumes, spares, rebuild priority and standby timers, and follows a running rebuild. The
// handlers that change something are thin: they pass the parsed arguments to a function that does
// the work, with a way to ask for confirmation where volumes or spares are concerned, and turn
// what it returns into output. Progress does its own work: ReadRebuild takes one reading,
// EstimateLeft sets it against the first, and RunProgress repeats this until the rebuild ends or
// the time is up. AddRaidCommands connects the parser's arguments to the handlers.
struct ProgressArgs {
    std::string controller;
    std::string raidPort;
    bool watch = false;
    // Converted and checked by RunProgress even without --watch, so a bad value is refused
    // although it would not be used.
    std::string interval = "5";
    std::string timeout = "0";  // 0: none
};

int RunCreate(Session &session, const Printer &printer, const CreateArgs &args) {
    const Changed changed = CreateVolume(session, args);
    printer.Show({changed.json, [&changed] {
                      const Found &after = changed.after;
                      // Negative when there is no port number to name, and the sentence then
                      // leaves that part out: 1 gives "volume at RAID port 1 on", -1 gives "volume
                      // on".
                      const int made = changed.number;
                      std::printf("created %s volume%s on %s from disk ports %s\n\n", LevelName(changed.level).c_str(),
                                  made < 0 ? "" : fmt::format(" at RAID port {}", made).c_str(), after.Name().c_str(),
                                  fmt::format("{}", fmt::join(changed.ports, ",")).c_str());
                      // The listing is made from the controller that CreateVolume returned, with
                      // no further query here.
                      PrintVolumes(MakeVolumeViews(after), "");
                  }});
    return kExitOk;
}

int RunDelete(Session &session, const Printer &printer, const DeleteArgs &args) {
    // DeleteVolumes decides when to ask and words the action; the callback only supplies the
    // asking, according to the session's options.
    const Changed changed =
        DeleteVolumes(session, args, [&](const std::string &action) { Confirm(session.Options(), action); });
    printer.Show({changed.json, TextLine(fmt::format("deleted RAID port {} of {}", fmt::join(changed.ports, ","),
                                                     changed.after.Name()))});
    return kExitOk;
}

// Serves both spare add and spare delete, told apart by args.add. The confirmation callback is
// passed in both cases, and ChangeSpares decides whether to use it.
int RunSpare(Session &session, const Printer &printer, const SpareArgs &args) {
    const Changed changed =
        ChangeSpares(session, args, [&](const std::string &action) { Confirm(session.Options(), action); });
    printer.Show({changed.json, TextLine(changed.what + ": done")});
    return kExitOk;
}

// The sentence is built from the returned JSON and not from the arguments, so
// ChangeRebuildPriority has to deliver these three keys with matching types.
int RunPriority(Session &session, const Printer &printer, const PriorityArgs &args) {
    const Json changed = ChangeRebuildPriority(session, args);
    printer.Show({changed, TextLine(fmt::format(
                               "{} RAID port {}: rebuild priority {}", changed["controller"].get<std::string>(),
                               changed["raid_port"].get<unsigned>(), changed["rebuild_priority"].get<unsigned>()))});
    return kExitOk;
}

// Makes one reading out of two queries, the port's record for the state and sector counts and then
// the percentage. They are taken one after the other, so during a rebuild the two can differ
// slightly.
RebuildView ReadRebuild(Session &session, const Found &controller, uint8_t raidPort) {
    const std::string what = fmt::format("rebuild progress of RAID port {} of {}", raidPort, controller.Name());
    _RAID_PORT record;
    std::memset(&record, 0, sizeof(record));
    session.Check(XQGetRAIDPortInfo(controller.index, raidPort, &record), what);
    // Checked at each reading, because a volume can be deleted during a watch. Without this, an
    // empty port could pass for a rebuild that has ended.
    if (!VolumePresent(record)) Fail(kExitFailed, fmt::format("{}: the volume is gone", what));
    uint8_t percent = 0;
    session.Check(XQGetRebuildPercentage(controller.index, raidPort, &percent), what);
    // Goes through the same view as the volume command, so both judge state and rebuilt sectors
    // alike.
    const VolumeView volume =
        MakeVolumeView(record, raidPort, controller.record.InterfaceType, controller.record.SectorSize);
    RebuildView reading;
    reading.controller = controller.Name();
    reading.raidPort = raidPort;
    reading.state = volume.state;
    reading.rebuilding = volume.rebuilding;
    reading.percent = percent;
    reading.sectors = volume.sectors;
    reading.rebuilt = volume.rebuiltSectors;
    // Taken after the queries. Only differences between two readings are used, for the rate and
    // for the timeout.
    reading.at = session.ClockSeconds();
    return reading;
}

// The time left at the rate between the first reading of a watch and this one.
void EstimateLeft(const RebuildView &first, RebuildView *now) {
    const double seconds = now->at - first.at;
    // Without elapsed time or progress there is no rate: this keeps the division below from a zero
    // rate and the subtraction from going below zero. The estimate is then left untouched.
    if (!now->rebuilding || seconds <= 0 || now->rebuilt <= first.rebuilt) return;
    // With 1000 sectors rebuilt at second 10 and 3000 at second 20 the rate is 200 a second; of
    // 9000 sectors 6000 remain, so 30 seconds are left. The average covers the whole watch, which
    // evens out short stalls.
    const double rate = static_cast<double>(now->rebuilt - first.rebuilt) / seconds;
    // A rebuilt count beyond the volume's size gives 0 left instead of a wrapped subtraction.
    now->left = static_cast<double>(now->sectors > now->rebuilt ? now->sectors - now->rebuilt : 0) / rate;
}

// Without --watch one reading. With it, a reading every interval until the rebuild ends: on a terminal
// a bar, otherwise a line (with --json an object on a line) whenever the percentage changes, and the
// last state at the end. --timeout ends a watch whose rebuild does not finish in time.
int RunProgress(Session &session, const Printer &printer, const ProgressArgs &args) {
    // The three arguments are converted before the controller is looked up, so a mistake in them
    // costs no discovery.
    const uint8_t raidPort = RaidPortArgument(args.raidPort);
    const double interval = SecondsArgument(args.interval, kLeastInterval, kMostInterval, "--interval");
    const double timeout = SecondsArgument(args.timeout, 0, kMostTimeout, "--timeout");
    const Found controller = session.Resolve(args.controller);
    // No volume at the start is a usage error; one that disappears later fails in ReadRebuild with
    // kExitFailed instead.
    if (!VolumePresent(controller.record.RAIDPort[raidPort]))
        Fail(kExitUsage, fmt::format("RAID port {} of {}: no volume", raidPort, controller.Name()));
    RebuildView reading = ReadRebuild(session, controller, raidPort);
    auto shownOf = [](const RebuildView &view) { return Shown{ToJson(view), TextLine(RebuildText(view))}; };
    // A watch that finds no rebuild running does not wait for one to start; it reports the state
    // and succeeds.
    if (!args.watch || !reading.rebuilding) {
        // A watch's one reading is a line of its stream still.
        args.watch ? printer.Line(shownOf(reading)) : printer.Show(shownOf(reading));
        return kExitOk;
    }
    // A copy, since reading is overwritten in the loop. The rate and the timeout are both measured
    // from it.
    const RebuildView first = reading;
    // The library is called on this thread only; the bar's thread draws what this loop read.
    std::atomic<int> shown{reading.percent};
    const bool bar = printer.Terminal();
    // Declared after shown, which its callback captures by reference: locals are destroyed in
    // reverse order, so the bar goes before the value it reads.
    ProgressBar progress(bar ? ProgressBar::Form::Bar : ProgressBar::Form::None,
                         fmt::format("{} RAID port {} rebuild", controller.Name(), raidPort),
                         [&shown] { return shown.load(); });
    // Not a possible percentage, so the first reading is printed even at 0.
    int printed = -1;
    while (reading.rebuilding) {
        // Readings of 10, 10 and 11 percent give two lines.
        if (!bar && reading.percent != printed) {
            printer.Line(shownOf(reading));
            printed = reading.percent;
        }
        // Looked at once per reading, so a watch can overrun by about an interval: with a timeout
        // of 12 and an interval of 5 it gives up at the reading near second 15. With 0 the test is
        // skipped.
        if (timeout > 0 && reading.at - first.at >= timeout) {
            // The bar is stopped before the message, so that the two do not mix on the terminal.
            progress.Stop();
            Fail(kExitProblem, fmt::format("rebuild of RAID port {} of {}: not finished after {} seconds ({}%)",
                                           raidPort, controller.Name(), timeout, reading.percent));
        }
        session.Pause(interval);
        reading = ReadRebuild(session, controller, raidPort);
        // Has to follow each new reading, since ReadRebuild starts a fresh one without an
        // estimate.
        EstimateLeft(first, &reading);
        shown = reading.percent;
    }
    progress.Stop();
    // Printed even if the percentage was already shown, because the state has changed since: this
    // reading is the first that is no longer rebuilding.
    printer.Line(shownOf(reading));
    return kExitOk;
}

// The timer shown is the one ChangeStandbyTimer returned, not the text the user typed.
int RunStandby(Session &session, const Printer &printer, const StandbyArgs &args) {
    const Json changed = ChangeStandbyTimer(session, args);
    printer.Show(
        {changed, TextLine(fmt::format("{} RAID port {}: standby timer {}", changed["controller"].get<std::string>(),
                                       changed["raid_port"].get<unsigned>(),
                                       StandbyText(changed["standby_timer"].get<uint64_t>(), false)))});
    return kExitOk;
}

}  // namespace

void AddRaidCommands(CLI::App &app, Commands &commands) {
    auto create = std::make_shared<CreateArgs>();
    CLI::App *createApp = app.add_subcommand("create", "Create a RAID volume");
    createApp->add_option("CTRL", create->controller, "Controller")->required();
    createApp->add_option("--level", create->level, LevelHelp())->required()->type_name("LEVEL");
    // Takes one argument such as "0,1" and splits it into two ports; they stay text until
    // CreateVolume handles them.
    createApp->add_option("--ports", create->ports, "Member disk ports, such as 0,1; each must hold a free disk")
        ->required()
        ->delimiter(',');
    createApp->add_option("--name", create->name, "Volume name (SATA only): up to 32 characters of printable ASCII");
    createApp->add_option("--mode", create->mode,
                          "0 (the default): an ordinary volume; 1: a volume in the controller's mode 1, marked with "
                          "its mode-1 flags and made with its mode-1 member actions (only where the controller's "
                          "documentation asks for it)");
    commands.push_back({createApp, [create](Session &s, const Printer &p) { return RunCreate(s, p, *create); }});

    auto remove = std::make_shared<DeleteArgs>();
    CLI::App *deleteApp = app.add_subcommand("delete", "Delete RAID volumes (asks first)");
    deleteApp->add_option("CTRL", remove->controller, "Controller")->required();
    deleteApp->add_option("RPORT", remove->raidPorts, "RAID ports of the volumes, such as 1 or 1,2")
        ->required()
        ->delimiter(',');
    commands.push_back({deleteApp, [remove](Session &s, const Printer &p) { return RunDelete(s, p, *remove); }});

    CLI::App *spareApp = app.add_subcommand("spare", "Add or delete spare disks");
    // Only add and delete have handlers, so a bare "spare" has to be refused by the parser.
    spareApp->require_subcommand(1);
    // Each pass makes its own SpareArgs, with add fixed before parsing. Sharing one object would
    // let the second pass overwrite the flag, and both subcommands would then delete.
    for (bool add : {true, false}) {
        auto spare = std::make_shared<SpareArgs>();
        spare->add = add;
        CLI::App *sub = spareApp->add_subcommand(add ? "add" : "delete",
                                                 add ? "Add spare disks" : "Delete spare disks (asks first)");
        sub->add_option("CTRL", spare->controller, "Controller")->required();
        sub->add_option("PORT", spare->ports, "Disk ports, such as 2 or 2,3")->required()->delimiter(',');
        // Optional; when it is left out, ChangeSpares gets the default value and has to find the
        // volume itself.
        sub->add_option("--volume", spare->volume,
                        "RAID port of the volume the spares serve (default: the only volume)");
        commands.push_back({sub, [spare](Session &s, const Printer &p) { return RunSpare(s, p, *spare); }});
    }

    CLI::App *rebuildApp = app.add_subcommand("rebuild", "Rebuild priority and progress");
    rebuildApp->require_subcommand(1);
    auto priority = std::make_shared<PriorityArgs>();
    CLI::App *priorityApp = rebuildApp->add_subcommand("priority", "Set a volume's rebuild priority level");
    priorityApp->add_option("CTRL", priority->controller, "Controller")->required();
    priorityApp->add_option("RPORT", priority->raidPort, "RAID port")->required();
    priorityApp->add_option("LEVEL", priority->level, "Level 1 (slowest, least load) to 5 (fastest)")->required();
    commands.push_back(
        {priorityApp, [priority](Session &s, const Printer &p) { return RunPriority(s, p, *priority); }});
    auto progress = std::make_shared<ProgressArgs>();
    CLI::App *progressApp = rebuildApp->add_subcommand("progress", "Show a volume's rebuild progress");
    progressApp->add_option("CTRL", progress->controller, "Controller")->required();
    progressApp->add_option("RPORT", progress->raidPort, "RAID port")->required();
    progressApp->add_flag("--watch", progress->watch, "Follow the rebuild until it ends");
    progressApp->add_option("--interval", progress->interval,
                            fmt::format("Seconds between reads with --watch, {} (default 5)", kIntervalRange));
    // The upper limit in the help is the constant that RunProgress checks against, so the two
    // change together. The parser itself does not enforce it.
    progressApp->add_option(
        "--timeout", progress->timeout,
        fmt::format("With --watch: give up after this many seconds, exit 5; 0 to {} (default 0: wait "
                    "for the end)",
                    kMostTimeout));
    commands.push_back(
        {progressApp, [progress](Session &s, const Printer &p) { return RunProgress(s, p, *progress); }});

    auto standby = std::make_shared<StandbyArgs>();
    CLI::App *standbyApp = app.add_subcommand("standby", "Set a volume's standby timer, in minutes");
    standbyApp->add_option("CTRL", standby->controller, "Controller")->required();
    standbyApp->add_option("RPORT", standby->raidPort, "RAID port")->required();
    standbyApp
        ->add_option("MINUTES", standby->value,
                     "Minutes without a request before the disks stand by, 0 for never (SATA up to 65535)")
        ->required();
    commands.push_back({standbyApp, [standby](Session &s, const Printer &p) { return RunStandby(s, p, *standby); }});
}

}  // namespace xqraid
