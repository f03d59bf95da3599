// Disk health, identification and the alarm: smart, identify, alarm mute.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "commands.h"
#include "health.h"
#include "names.h"

namespace xqraid {

namespace {

// Carries out smart, identify and alarm mute: AddHealthCommands binds the parser's options to
// shared argument structs, and each runner checks its arguments, resolves the controller, calls
// the library through Session::Check and prints a table, a line or JSON. smart only reads, and
// turns its verdict into the exit code. identify changes the LEDs and stays until its time is up
// or a signal sets g_IdentifyInterrupted, then puts them back. Its InterruptCatcher must be in
// place before the LEDs are lit and outlast their restoring.
struct SmartArgs {
    std::string controller;
    std::string port;
};

// The ports and seconds stay text as typed, so that RunIdentify checks them itself and refuses bad
// ones with the tool's own messages.
struct IdentifyArgs {
    std::string controller;
    std::vector<std::string> ports;
    std::string seconds = "0";  // 0: until interrupted
    bool off = false;
};

// Set by SIGINT, SIGTERM or SIGHUP while an identify lasts, so that the LEDs are put back first.
volatile std::sig_atomic_t g_IdentifyInterrupted = 0;

// Only sets the flag, since little else is allowed inside a signal handler; the wait loop in
// RunIdentify reads it and does the real work of ending.
void OnIdentifyInterrupt(int) { g_IdentifyInterrupted = 1; }

// Catches the signals an administrator ends an identify with while it lasts, and gives the old handlers
// back when it ends.
class InterruptCatcher {
public:
    InterruptCatcher() {
        // Zeroed, so sa_flags is 0 and the handler stays installed after the first signal: a
        // second Ctrl-C sets the flag again instead of ending the process while the LEDs are being
        // put back.
        struct sigaction action = {};
        action.sa_handler = OnIdentifyInterrupt;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &m_Previous[i]);
    }
    ~InterruptCatcher() {
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &m_Previous[i], nullptr);
    }
    // Not copyable: a copy's destructor would put the old handlers back a second time, perhaps
    // while another catcher is in force.
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    // Entry i holds the former action of kSignals[i]; the constructor and destructor walk both
    // arrays by the same index.
    struct sigaction m_Previous[std::size(kSignals)];
};

// Takes the array by reference, so that its length stays part of the type and the loop below
// covers exactly kSmartAttributeCount entries.
void PrintSataSmart(const _SATA_SMART_ATTRIBUTE (&attributes)[kSmartAttributeCount]) {
    Table table({"ID", "ATTRIBUTE", "FLAGS", "VALUE", "WORST", "THRESH", "RAW", "FAILING"},
                {true, false, false, true, true, true, true, false});
    for (const _SATA_SMART_ATTRIBUTE &attribute : attributes) {
        // An ID of 0 marks an empty slot. RunSmart zeroes the array first, so slots the library
        // leaves alone are skipped here too.
        if (attribute.AttributeId == 0) continue;
        // Fixed widths keep the columns even: flags of 51 print as 0x0033, and a value of 36 as
        // 036.
        table.Add({std::to_string(attribute.AttributeId), SmartAttributeName(attribute.AttributeId),
                   fmt::format("0x{:04x}", Copy(attribute.StatusFlags)), fmt::format("{:03}", attribute.Current),
                   fmt::format("{:03}", attribute.Worst), fmt::format("{:03}", attribute.Threshold),
                   AttributeRawText(attribute), AttributeFailing(attribute) ? "AT THRESHOLD" : "-"});
    }
    table.Print(stdout);
}

void PrintNvmeSmart(const _NVME_SMART_INFO &info) {
    // The table is built from the same JSON that --json prints, so the two forms can't disagree on
    // a number. The log is const, so a lookup adds no key: each name used below must be one that
    // NvmeSmartJson writes.
    const Json log = NvmeSmartJson(info);
    auto number = [&](const char *key) { return log[key].dump(); };
    Table table({"FIELD", "VALUE"});
    const uint64_t warning = CounterLow(info.CriticalWarning);
    const std::vector<std::string> warnings = CriticalWarnings(warning);
    table.Add({"critical_warning", warnings.empty() ? "0x0 (none)"
                                                    : fmt::format("0x{:x} ({})", warning, fmt::join(warnings, ", "))});
    // Celsius is read as signed, since it can be below zero; kelvin can't.
    table.Add({"temperature", fmt::format("{} Celsius ({} K)", log["temperature_celsius"].get<int64_t>(),
                                          log["temperature_kelvin"].get<uint64_t>())});
    table.Add({"available_spare", number("available_spare") + "%"});
    table.Add({"available_spare_threshold", number("available_spare_threshold") + "%"});
    table.Add({"percentage_used", number("percentage_used") + "%"});
    for (const char *key : {"data_units_read", "data_units_written"}) {
        // The byte count sits beside the unit count under a longer name, such as
        // data_units_read_bytes. One that is not held as an unsigned number can't go through
        // HumanBytes, so its JSON text is shown with a plain B.
        const Json &bytes = log[std::string(key) + "_bytes"];
        table.Add({key, fmt::format("{} ({})", number(key),
                                    bytes.is_number_unsigned() ? HumanBytes(bytes.get<uint64_t>()) : bytes.dump() + " B")});
    }
    for (const char *key : {"host_read_commands", "host_write_commands", "controller_busy_time", "power_cycles",
                            "power_on_hours", "unsafe_shutdowns", "media_errors", "num_err_log_entries"})
        table.Add({key, number(key)});
    table.Print(stdout);
}

// The verdict first, then the attributes or the log; exit 5 when the disk is failing, so that a
// script can check it as it checks smartctl's.
int RunSmart(Session &session, const SmartArgs &args) {
    // Parsed before the controller is looked up, so a bad port is refused early and the number has
    // been checked before it indexes DiskPort below.
    const uint8_t port = DiskPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    if (!DiskPresent(controller.record.DiskPort[port]))
        Fail(kExitUsage, fmt::format("disk port {} of {}: no disk", port, controller.Name()));
    const std::string what = fmt::format("SMART data of disk port {} of {}", port, controller.Name());
    const bool json = session.Options().json;
    // Filled in whichever branch runs and printed once at the end, so that with --json nothing but
    // the one object reaches the output.
    Json out{{"controller", controller.Name()}, {"port", port}};
    Verdict verdict;
    // The interface type decides which library call and which layout apply; both branches must set
    // the verdict, as the exit code depends on it.
    if (controller.record.InterfaceType == INTERFACE_NVME) {
        _NVME_SMART_INFO info;
        std::memset(&info, 0, sizeof(info));
        session.Check(XQGetNVMeSMARTInfo(controller.index, port, &info), what);
        verdict = NvmeVerdict(info);
        out["interface"] = "nvme";
        out["verdict"] = VerdictName(verdict);
        out["smart_log"] = NvmeSmartJson(info);
        if (!json) {
            std::printf("%s disk port %u: SMART overall: %s\n\n", controller.Name().c_str(), port, VerdictName(verdict));
            PrintNvmeSmart(info);
        }
    } else {
        _SATA_SMART_ATTRIBUTE attributes[kSmartAttributeCount];
        std::memset(attributes, 0, sizeof(attributes));
        session.Check(XQGetSataSMARTInfo(controller.index, port, attributes), what);
        verdict = SataVerdict(attributes);
        out["interface"] = "sata";
        out["verdict"] = VerdictName(verdict);
        out["attributes"] = SataSmartJson(attributes);
        if (!json) {
            std::printf("%s disk port %u: SMART overall: %s\n\n", controller.Name().c_str(), port, VerdictName(verdict));
            PrintSataSmart(attributes);
        }
    }
    if (json) PrintJson(out);
    // The exit code follows the verdict with --json as well as without it.
    return verdict == Verdict::Failing ? kExitProblem : kExitOk;
}

// The library saves the LED values when an identify begins and writes them back when it ends, but it
// keeps them in the memory of the process; another process that ended the identify would write values
// it never saved (0 on every port, a failed disk's fault LED among them). So the identify lasts in this
// process, for --seconds or until it is interrupted, and this process puts back what it saved.
int RunIdentify(Session &session, const IdentifyArgs &args) {
    if (args.off)
        Fail(kExitUsage, "identify --off: only the run that lit the LEDs knows what they showed before; identify "
                         "now puts them back itself after --seconds S or when interrupted (Ctrl-C)");
    std::vector<uint8_t> ports;
    for (const std::string &text : args.ports) {
        const uint8_t port = DiskPortArgument(text);
        // Compares the parsed numbers, so "1,2,1" is refused at its third port. With no repeats,
        // ports 0 to 4 make a list of five at most, which fits the uint8_t count given to the
        // library.
        if (std::find(ports.begin(), ports.end(), port) != ports.end())
            Fail(kExitUsage, fmt::format("disk port {}: named twice", port));
        ports.push_back(port);
    }
    // The parser does not require PORT, so an empty list gets this far. The check comes after the
    // one for --off, which is thus answered even when no port is named.
    if (ports.empty()) Fail(kExitUsage, "identify: name the disk ports to light");
    const double seconds = SecondsArgument(args.seconds, 0, kMostInterval, "--seconds");
    if (seconds == 0 && !::isatty(STDIN_FILENO))
        Fail(kExitUsage, "identify: give --seconds S: standard input is not a terminal, and nothing would end the "
                         "identify there but a signal");
    const Found controller = session.Resolve(args.controller);
    const std::string what = fmt::format("identify disk port{} {} of {}", ports.size() == 1 ? "" : "s",
                                         fmt::join(ports, ","), controller.Name());
    // Installed before the LEDs are lit: a signal that came in between would otherwise end the
    // process with the LEDs lit and the saved values lost.
    InterruptCatcher catcher;
    g_IdentifyInterrupted = 0;
    session.Check(XQIdentifyDisk(controller.index, ports.data(), static_cast<uint8_t>(ports.size()), true), what);
    const bool json = session.Options().json;
    if (!json) {
        std::printf("%s: LEDs lit %s\n", what.c_str(),
                    seconds > 0 ? fmt::format("for {} seconds", seconds).c_str() : "until interrupted (Ctrl-C)");
        // Output to a pipe or file is buffered, so without the flush this line would not be seen
        // until the identify was over.
        std::fflush(stdout);
    }
    // A duration is waited on the simulator's clock where there is one; an identify until interrupted
    // waits for a person, on the host's clock.
    double waited = 0;
    // Waits in short steps, so that a signal is noticed within about one step. The last step is
    // cut to what remains: 0.5 seconds go as 0.2, 0.2 and 0.1. With 0 seconds only the flag ends
    // the loop.
    while (!g_IdentifyInterrupted && (seconds == 0 || waited < seconds)) {
        const double step = seconds == 0 ? 0.2 : std::min(0.2, seconds - waited);
        if (seconds == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        else
            session.Pause(step);
        // Adds up the steps asked for, not time measured: five turns of an open-ended identify
        // count as 1 second. This sum is what the JSON gives as seconds.
        waited += step;
    }
    // Reached both when the time is up and after a signal, with the same ports as the call that
    // lit them. The catcher is still in force, so a late signal can't end the process before the
    // values are written back.
    session.Check(XQIdentifyDisk(controller.index, ports.data(), static_cast<uint8_t>(ports.size()), false),
                  fmt::format("put back the LEDs of {}", controller.Name()));
    session.SaveState();
    if (json) {
        PrintJson(Json{{"controller", controller.Name()},
                       {"ports", ports},
                       {"seconds", waited},
                       {"interrupted", g_IdentifyInterrupted != 0},
                       {"restored", true}});
        return kExitOk;
    }
    std::printf("%s: LEDs put back as they were\n", controller.Name().c_str());
    // An interrupted identify is a normal end, so it exits with kExitOk too; only the JSON tells
    // the two apart.
    return kExitOk;
}

// Saves the session's state right after the mute and before printing, so the change is kept even
// if the output fails.
int RunAlarmMute(Session &session, const std::string &name) {
    const Found controller = session.Resolve(name);
    session.Check(XQSetAlarmMute(controller.index), fmt::format("mute the alarm of {}", controller.Name()));
    session.SaveState();
    if (session.Options().json) {
        PrintJson(Json{{"controller", controller.Name()}, {"alarm", "muted"}});
        return kExitOk;
    }
    std::printf("%s: alarm muted\n", controller.Name().c_str());
    return kExitOk;
}

}  // namespace

void AddHealthCommands(CLI::App &app, Commands &commands) {
    // Each argument struct is shared with its runner, because the parser fills it in only after
    // this function has returned.
    auto smart = std::make_shared<SmartArgs>();
    CLI::App *smartApp = app.add_subcommand("smart", "Show a disk's SMART attributes or NVMe health log");
    smartApp->add_option("CTRL", smart->controller, "Controller")->required();
    smartApp->add_option("PORT", smart->port, "Disk port, 0 to 4")->required();
    commands.push_back({smartApp, [smart](Session &s) { return RunSmart(s, *smart); }});

    auto identify = std::make_shared<IdentifyArgs>();
    CLI::App *identifyApp = app.add_subcommand(
        "identify", "Light the identify LEDs of disk ports for a while, then put every LED back as it was");
    identifyApp->add_option("CTRL", identify->controller, "Controller")->required();
    // The comma delimiter lets "0,2" name two ports, just as "0 2" does.
    identifyApp->add_option("PORT", identify->ports, "Disk ports, 0 to 4")->delimiter(',');
    identifyApp->add_option("--seconds", identify->seconds,
                            fmt::format("Light them this long, 0 to {} seconds, then put them back (default 0: until "
                                        "interrupted)", kMostInterval));
    // The empty group hides --off from the help, but it still parses, so RunIdentify can explain
    // why it is refused.
    identifyApp->add_flag("--off", identify->off)->group("");
    commands.push_back({identifyApp, [identify](Session &s) { return RunIdentify(s, *identify); }});

    CLI::App *alarmApp = app.add_subcommand("alarm", "The controller's alarm");
    // "alarm" alone is refused by the parser: it has no runner of its own, and the one pushed
    // below belongs to mute.
    alarmApp->require_subcommand(1);
    auto mute = std::make_shared<std::string>();
    CLI::App *muteApp = alarmApp->add_subcommand("mute", "Silence the alarm");
    muteApp->add_option("CTRL", *mute, "Controller")->required();
    commands.push_back({muteApp, [mute](Session &s) { return RunAlarmMute(s, *mute); }});
}

}  // namespace xqraid
