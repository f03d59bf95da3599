// Disk health, identification and the alarm: smart, identify, alarm mute. Built when the library has
// its disk service operations.
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "health.h"
#include "names.h"

namespace xqraid {

namespace {

struct SmartArgs {
    std::string controller;
    std::string port;
};

struct IdentifyArgs {
    std::string controller;
    std::vector<std::string> ports;
    bool off = false;
};

void PrintSataSmart(const _SATA_SMART_ATTRIBUTE (&attributes)[kSmartAttributeCount]) {
    Table table({"ID", "ATTRIBUTE", "FLAGS", "VALUE", "WORST", "THRESH", "RAW", "FAILING"},
                {true, false, false, true, true, true, true, false});
    for (const _SATA_SMART_ATTRIBUTE &attribute : attributes) {
        if (attribute.AttributeId == 0) continue;
        table.Add({std::to_string(attribute.AttributeId), SmartAttributeName(attribute.AttributeId),
                   fmt::format("0x{:04x}", Copy(attribute.StatusFlags)), fmt::format("{:03}", attribute.Current),
                   fmt::format("{:03}", attribute.Worst), fmt::format("{:03}", attribute.Threshold),
                   AttributeRawText(attribute), AttributeFailing(attribute) ? "AT THRESHOLD" : "-"});
    }
    table.Print(stdout);
}

void PrintNvmeSmart(const _NVME_SMART_INFO &info) {
    const Json log = NvmeSmartJson(info);
    auto number = [&](const char *key) { return log[key].dump(); };
    Table table({"FIELD", "VALUE"});
    table.Add({"critical_warning", fmt::format("0x{:x}", CounterLow(info.CriticalWarning))});
    table.Add({"temperature", fmt::format("{} °C ({} K)", log["temperature_celsius"].get<int64_t>(),
                                          log["temperature_kelvin"].get<uint64_t>())});
    table.Add({"available_spare", number("available_spare") + "%"});
    table.Add({"available_spare_threshold", number("available_spare_threshold") + "%"});
    table.Add({"percentage_used", number("percentage_used") + "%"});
    for (const char *key : {"data_units_read", "data_units_written"}) {
        const Json &bytes = log[std::string(key) + "_bytes"];
        table.Add({key, fmt::format("{} ({})", number(key),
                                    bytes.is_number_unsigned() ? HumanBytes(bytes.get<uint64_t>()) : bytes.dump() + " B")});
    }
    for (const char *key : {"host_read_commands", "host_write_commands", "controller_busy_time", "power_cycles",
                            "power_on_hours", "unsafe_shutdowns", "media_errors", "num_err_log_entries"})
        table.Add({key, number(key)});
    table.Print(stdout);
}

int RunSmart(Session &session, const SmartArgs &args) {
    const uint8_t port = DiskPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    if (!DiskPresent(controller.record.DiskPort[port]))
        Fail(kExitUsage, fmt::format("disk port {} of {}: no disk", port, controller.Name()));
    const std::string what = fmt::format("SMART data of disk port {} of {}", port, controller.Name());
    Json out{{"controller", controller.Name()}, {"port", port}};
    if (controller.record.InterfaceType == INTERFACE_NVME) {
        _NVME_SMART_INFO info;
        std::memset(&info, 0, sizeof(info));
        session.Check(XQGetNVMeSMARTInfo(controller.index, port, &info), what);
        if (!session.Options().json) {
            PrintNvmeSmart(info);
            return kExitOk;
        }
        out["interface"] = "nvme";
        out["smart_log"] = NvmeSmartJson(info);
    } else {
        _SATA_SMART_ATTRIBUTE attributes[kSmartAttributeCount];
        std::memset(attributes, 0, sizeof(attributes));
        session.Check(XQGetSataSMARTInfo(controller.index, port, attributes), what);
        if (!session.Options().json) {
            PrintSataSmart(attributes);
            return kExitOk;
        }
        out["interface"] = "sata";
        out["attributes"] = SataSmartJson(attributes);
    }
    PrintJson(out);
    return kExitOk;
}

int RunIdentify(Session &session, const IdentifyArgs &args) {
    std::vector<uint8_t> ports;
    for (const std::string &text : args.ports) ports.push_back(DiskPortArgument(text));
    if (!args.off && ports.empty()) Fail(kExitUsage, "identify: name the disk ports to light (or give --off)");
    const Found controller = session.Resolve(args.controller);
    const std::string what = args.off ? fmt::format("identify LEDs of {} off", controller.Name())
                                      : fmt::format("identify disk port {} of {}", fmt::join(ports, ","), controller.Name());
    session.Check(XQIdentifyDisk(controller.index, ports.data(), static_cast<uint8_t>(ports.size()), !args.off), what);
    if (session.Options().json) {
        PrintJson(Json{{"controller", controller.Name()}, {"ports", ports}, {"identify", !args.off}});
        return kExitOk;
    }
    std::printf("%s: done%s\n", what.c_str(),
                args.off ? "" : fmt::format(" (the LEDs stay on until: xqraid identify {} --off)", controller.Name()).c_str());
    return kExitOk;
}

int RunAlarmMute(Session &session, const std::string &name) {
    const Found controller = session.Resolve(name);
    session.Check(XQSetAlarmMute(controller.index), fmt::format("mute the alarm of {}", controller.Name()));
    if (session.Options().json) {
        PrintJson(Json{{"controller", controller.Name()}, {"alarm", "muted"}});
        return kExitOk;
    }
    std::printf("%s: alarm muted\n", controller.Name().c_str());
    return kExitOk;
}

}  // namespace

void AddHealthCommands(CLI::App &app, Commands &commands) {
    auto smart = std::make_shared<SmartArgs>();
    CLI::App *smartApp = app.add_subcommand("smart", "Show a disk's SMART attributes or NVMe health log");
    smartApp->add_option("CTRL", smart->controller, "Controller")->required();
    smartApp->add_option("PORT", smart->port, "Disk port, 0 to 4")->required();
    commands.push_back({smartApp, [smart](Session &s) { return RunSmart(s, *smart); }});

    auto identify = std::make_shared<IdentifyArgs>();
    CLI::App *identifyApp = app.add_subcommand("identify", "Light the LEDs of disk ports, or restore them");
    identifyApp->add_option("CTRL", identify->controller, "Controller")->required();
    identifyApp->add_option("PORT", identify->ports, "Disk ports");
    identifyApp->add_flag("--off", identify->off, "Bring the LEDs back to what they showed before");
    commands.push_back({identifyApp, [identify](Session &s) { return RunIdentify(s, *identify); }});

    CLI::App *alarmApp = app.add_subcommand("alarm", "The controller's alarm");
    alarmApp->require_subcommand(1);
    auto mute = std::make_shared<std::string>();
    CLI::App *muteApp = alarmApp->add_subcommand("mute", "Silence the alarm");
    muteApp->add_option("CTRL", *mute, "Controller")->required();
    commands.push_back({muteApp, [mute](Session &s) { return RunAlarmMute(s, *mute); }});
}

}  // namespace xqraid
