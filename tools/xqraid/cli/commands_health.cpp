// Disk health, identification and the alarm: smart, identify, alarm mute.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "changes.h"
#include "commands.h"
#include "health.h"
#include "host.h"
#include "meanings.h"
#include "names.h"
#include "print.h"
#include "printer.h"

namespace xqraid {

namespace {

// Reads a disk's health, lights identify LEDs and mutes the alarm. AddHealthCommands declares the
// arguments to CLI11 and pushes a pair of subcommand and handler onto the command list. The
// arguments live in shared objects which the parser fills and the handler reads later, so parsing
// has to come before a handler runs. A handler turns argument text into checked values, works
// through the session, and gives the printer a JSON value together with its text form. It returns
// the exit code, while refusals go through Fail.
struct SmartArgs {
    std::string controller;
    std::string port;
};

struct IdentifyArgs {
    std::string controller;
    std::vector<std::string> ports;
    std::string seconds = "0";  // 0: until interrupted
    bool off = false;
};

// The verdict first, then the attributes or the log; exit 5 when the disk is failing, so that a
// script can check it as it checks smartctl's.
int RunSmart(Session &session, const Printer &printer, const SmartArgs &args) {
    // Converted before the controller is looked up, so the text has been through DiskPortArgument
    // before it serves as an index into DiskPort below.
    const uint8_t port = DiskPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    // The record that came with the controller answers this, so an empty port ends as a usage
    // error without a SMART query.
    if (!DiskPresent(controller.record.DiskPort[port]))
        Fail(kExitUsage, fmt::format("disk port {} of {}: no disk", port, controller.Name()));
    const std::string what = fmt::format("SMART data of disk port {} of {}", port, controller.Name());
    SmartView smart;
    // The interface type picks the library call and its structure: one health log for NVMe, a
    // table of attributes otherwise. Both branches end in a SmartView, so the printing and the
    // verdict below need no distinction.
    if (controller.record.InterfaceType == INTERFACE_NVME) {
        _NVME_SMART_INFO info;
        // Zeroed first, so that a field the library leaves alone reads as 0 and not as what was on
        // the stack.
        std::memset(&info, 0, sizeof(info));
        session.Check(XQGetNVMeSMARTInfo(controller.index, port, &info), what);
        smart = MakeNvmeSmartView(controller.Name(), port, info);
    } else {
        _SATA_SMART_ATTRIBUTE attributes[kSmartAttributeCount];
        std::memset(attributes, 0, sizeof(attributes));
        session.Check(XQGetSataSMARTInfo(controller.index, port, attributes), what);
        smart = MakeSataSmartView(controller.Name(), port, attributes);
    }
    printer.Show({ToJson(smart), [&smart] { PrintSmart(smart); }});
    return smart.verdict == Verdict::Failing ? kExitProblem : kExitOk;
}

int RunIdentify(Session &session, const Printer &printer, const IdentifyArgs &args) {
    if (args.off)
        Fail(kExitUsage,
             "identify --off: only the run that lit the LEDs knows what they showed before; identify "
             "now puts them back itself after --seconds S or when interrupted (Ctrl-C)");
    const double seconds = SecondsArgument(args.seconds, 0, kMostInterval, "--seconds");
    // SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break, the console's close) end an identify,
    // the LEDs put back first.
    host::InterruptCatcher catcher;
    IdentifySteps steps;
    steps.checked = [&] {
        // With 0 seconds only an interrupt ends the run. A value such as 10 passes here whatever
        // standard input is.
        if (seconds == 0 && !host::InputIsTerminal())
            Fail(kExitUsage,
                 "identify: give --seconds S: standard input is not a terminal, and nothing would end "
                 "the identify there but a signal");
    };
    steps.lit = [&](const std::string &what) {
        printer.Note(fmt::format("{}: LEDs lit {}", what,
                                 seconds > 0 ? fmt::format("for {} seconds", seconds) : "until interrupted (Ctrl-C)"));
    };
    steps.stop = [&catcher] { return catcher.Interrupted(); };
    const Json out = IdentifyFor(session, args.controller, args.ports, seconds, steps);
    printer.Show({out, TextLine(out["controller"].get<std::string>() + ": LEDs put back as they were")});
    return kExitOk;
}

int RunAlarmMute(Session &session, const Printer &printer, const std::string &name) {
    const Json out = MuteAlarm(session, name);
    printer.Show({out, TextLine(out["controller"].get<std::string>() + ": alarm muted")});
    return kExitOk;
}

}  // namespace

void AddHealthCommands(CLI::App &app, Commands &commands) {
    // CLI11 keeps references to these fields and fills them after this function has returned; the
    // handler's copy of the shared pointer keeps them alive.
    auto smart = std::make_shared<SmartArgs>();
    CLI::App *smartApp = app.add_subcommand("smart", "Show a disk's SMART attributes or NVMe health log");
    smartApp->add_option("CTRL", smart->controller, "Controller")->required();
    smartApp->add_option("PORT", smart->port, "Disk port, 0 to 4")->required();
    commands.push_back({smartApp, [smart](Session &s, const Printer &p) { return RunSmart(s, p, *smart); }});

    auto identify = std::make_shared<IdentifyArgs>();
    CLI::App *identifyApp = app.add_subcommand(
        "identify", "Light the identify LEDs of disk ports for a while, then put every LED back as it was");
    identifyApp->add_option("CTRL", identify->controller, "Controller")->required();
    // Not required, so the list can reach IdentifyFor empty. The delimiter turns "0,2" into the
    // two ports "0" and "2".
    identifyApp->add_option("PORT", identify->ports, "Disk ports, 0 to 4")->delimiter(',');
    identifyApp->add_option("--seconds", identify->seconds,
                            fmt::format("Light them this long, 0 to {} seconds, then put them back (default 0: until "
                                        "interrupted)",
                                        kMostInterval));
    // The empty group hides the flag from the help, yet it still parses, so RunIdentify can answer
    // with its own explanation instead of the parser's error.
    identifyApp->add_flag("--off", identify->off)->group("");
    commands.push_back(
        {identifyApp, [identify](Session &s, const Printer &p) { return RunIdentify(s, p, *identify); }});

    CLI::App *alarmApp = app.add_subcommand("alarm", "The controller's alarm");
    // No handler is pushed for a bare "alarm", so the parser has to insist on a subcommand.
    alarmApp->require_subcommand(1);
    auto mute = std::make_shared<std::string>();
    CLI::App *muteApp = alarmApp->add_subcommand("mute", "Silence the alarm");
    muteApp->add_option("CTRL", *mute, "Controller")->required();
    commands.push_back({muteApp, [mute](Session &s, const Printer &p) { return RunAlarmMute(s, p, *mute); }});
}

}  // namespace xqraid
