// What a controller has: list, show, disk, volume, firmware.
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "names.h"
#include "output.h"

namespace xqraid {

namespace {

struct ListArgs {
    std::string chip;
};

struct PortArgs {
    std::string controller;
    std::string port;
};

int RunList(Session &session, const ListArgs &args) {
    std::optional<_XQChipType> only;
    if (!args.chip.empty()) {
        _XQChipType family;
        if (!FamilyByName(args.chip, &family))
            Fail(kExitUsage, fmt::format("--chip {}: not a chip family (sata-a, sata-b, sata-c or nvme-a)", args.chip));
        only = family;
    }
    const std::vector<Found> found = session.DiscoverAll(only);
    if (session.Options().json) {
        Json controllers = Json::array();
        for (const Found &controller : found) controllers.push_back(ControllerJson(controller));
        PrintJson(Json{{"controllers", controllers}});
    } else if (!found.empty()) {
        Table table({"CONTROLLER", "CHIP", "INTERFACE", "DRIVE", "DISKS", "VOLUMES", "SECTOR", "PASSWORD"},
                    {false, false, false, false, true, true, true, false});
        for (const Found &controller : found) {
            const _CONTROLLER &record = controller.record;
            int disks = 0, volumes = 0;
            for (const _DISK_PORT &disk : record.DiskPort) disks += DiskPresent(disk);
            for (const _RAID_PORT &volume : record.RAIDPort) volumes += VolumePresent(volume);
            bool password = false;
            for (uint8_t byte : record.SuperUserPassword) password |= byte != 0;
            table.Add({controller.Name(), ChipEnumName(controller.family), InterfaceName(record.InterfaceType),
                       FieldText(record.DriveName), std::to_string(disks), std::to_string(volumes),
                       std::to_string(record.SectorSize), password ? "set" : "not set"});
        }
        table.Print(stdout);
    }
    if (found.empty())
        Fail(kExitNoController, only ? fmt::format("no {} controller found", FamilyName(*only)) : "no controller found");
    return kExitOk;
}

_FIRMWARE_INFO ReadFirmware(Session &session, const Found &controller) {
    _FIRMWARE_INFO info;
    std::memset(&info, 0, sizeof(info));
    session.Check(XQGetFirmwareInfo(controller.index, &info), fmt::format("firmware information of {}", controller.Name()));
    return info;
}

int RunShow(Session &session, const std::string &name) {
    const Found controller = session.Resolve(name);
    const _FIRMWARE_INFO info = ReadFirmware(session, controller);
    if (session.Options().json) {
        Json out = ControllerJson(controller);
        out["firmware"] = FirmwareJson(info);
        PrintJson(Json{{"controllers", Json::array({out})}});
        return kExitOk;
    }
    PrintControllerHeader(controller);
    std::printf("\ndisk ports:\n");
    PrintDisks(controller);
    std::printf("\nvolumes:\n");
    PrintVolumes(controller);
    std::printf("\nfirmware:\n");
    PrintFirmware(info);
    return kExitOk;
}

int RunDisk(Session &session, const PortArgs &args) {
    const uint8_t port = DiskPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    _DISK_PORT disk;
    std::memset(&disk, 0, sizeof(disk));
    session.Check(XQGetDiskPortInfo(controller.index, port, &disk),
                  fmt::format("disk port {} of {}", port, controller.Name()));
    const _XQInterfaceType interface = controller.record.InterfaceType;
    if (session.Options().json) {
        PrintJson(Json{{"controller", controller.Name()}, {"disk", DiskJson(disk, port, interface)}});
        return kExitOk;
    }
    const uint64_t sectors = Sectors(disk.CapacityHigh, disk.CapacityLow);
    Table table({"FIELD", "VALUE"});
    table.Add({"controller", controller.Name()});
    table.Add({"port", std::to_string(port)});
    table.Add({"state", fmt::format("{} ({})", DiskStateName(disk.PortState), disk.PortState)});
    if (DiskPresent(disk)) {
        table.Add({"model", FieldText(disk.ModelNumber)});
        table.Add({"serial", FieldText(disk.SerialNumber)});
        if (interface == INTERFACE_SATA) table.Add({"firmware revision", FieldText(disk.FirmwareRevision)});
        table.Add({"size", SizeText(sectors, disk.SectorSize)});
        table.Add({"sector size", std::to_string(disk.SectorSize)});
    }
    table.Print(stdout);
    return kExitOk;
}

int RunVolume(Session &session, const PortArgs &args) {
    const uint8_t raidPort = RaidPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    _RAID_PORT volume;
    std::memset(&volume, 0, sizeof(volume));
    session.Check(XQGetRAIDPortInfo(controller.index, raidPort, &volume),
                  fmt::format("RAID port {} of {}", raidPort, controller.Name()));
    const uint32_t sectorSize = controller.record.SectorSize;
    const _XQInterfaceType interface = controller.record.InterfaceType;
    if (session.Options().json) {
        PrintJson(Json{{"controller", controller.Name()},
                       {"volume", VolumeJson(volume, raidPort, interface, sectorSize)}});
        return kExitOk;
    }
    Table table({"FIELD", "VALUE"});
    table.Add({"controller", controller.Name()});
    table.Add({"RAID port", std::to_string(raidPort)});
    table.Add({"state", fmt::format("{} (0x{:04x})", VolumeStateName(volume.RAIDPortState), Copy(volume.RAIDPortState))});
    if (VolumePresent(volume)) {
        table.Add({"level", fmt::format("{} ({})", LevelName(volume.RAIDLevel), volume.RAIDLevel)});
        table.Add({"mode", std::to_string(volume.RAIDMode)});
        table.Add({"name", FieldText(volume.ModelNumber)});
        table.Add({"serial", FieldText(volume.SerialNumber)});
        table.Add({"size", SizeText(Sectors(volume.CapacityHigh, volume.CapacityLow), sectorSize)});
        table.Add({"rebuilt", fmt::format("{}% ({} sectors)", RebuildShare(volume),
                                          Sectors(volume.RebuildProgressHigh, volume.RebuildProgressLow))});
        table.Add({"rebuild priority", std::to_string(volume.RebuildPriority)});
        table.Add({"standby timer", std::to_string(volume.StandbyTimer)});
    }
    table.Print(stdout);
    if (!VolumePresent(volume)) return kExitOk;
    std::printf("\nmembers:\n");
    Table members({"SLOT", "PORT", "STATE", "SIZE", "SECTORS"}, {true, true, false, true, true});
    for (uint8_t m = 0; m < 5; ++m) {
        const _RAID_PORT_MEMBER &member = volume.Member[m];
        if (!MemberUsed(member)) continue;
        const uint64_t sectors = MemberSectors(member, interface, sectorSize);
        members.Add({std::to_string(m), std::to_string(MemberPort(member)), MemberStateName(MemberState(member)),
                     HumanBytes(sectors * sectorSize), std::to_string(sectors)});
    }
    members.Print(stdout, "  ");
    return kExitOk;
}

int RunFirmware(Session &session, const std::string &name) {
    const Found controller = session.Resolve(name);
    const _FIRMWARE_INFO info = ReadFirmware(session, controller);
    if (session.Options().json) {
        PrintJson(Json{{"controller", controller.Name()}, {"firmware", FirmwareJson(info)}});
        return kExitOk;
    }
    std::printf("%s firmware:\n", controller.Name().c_str());
    PrintFirmware(info);
    return kExitOk;
}

// Puts back what killed discoveries left in the named drives' free sectors, from the recovery journal,
// saying what each entry of those drives came to.
int RunRecover(Session &session) {
    uint32_t repaired = 0, leftAlone = 0;
    const size_t before = session.Messages().size();
    const uint8_t result = XQRecoverProbedSectors(&repaired, &leftAlone);
    std::vector<std::string> entries;
    for (size_t i = before; i < session.Messages().size(); ++i)
        if (session.Messages()[i].find("journal entry") != std::string::npos) entries.push_back(session.Messages()[i]);
    if (session.Options().json) {
        PrintJson(Json{{"repaired", repaired}, {"left_alone", leftAlone}, {"entries", entries}});
    } else {
        for (const std::string &line : entries) std::printf("%s\n", line.c_str());
        std::printf("%u sector%s put back, %u journal entr%s left alone\n", repaired, repaired == 1 ? "" : "s",
                    leftAlone, leftAlone == 1 ? "y" : "ies");
    }
    session.Check(result, "recovery from the journal");
    return kExitOk;
}

}  // namespace

void AddInfoCommands(CLI::App &app, Commands &commands) {
    auto list = std::make_shared<ListArgs>();
    CLI::App *listApp = app.add_subcommand("list", "List the controllers of every chip family (or of one)");
    listApp->add_option("--chip", list->chip, "Only this family: sata-a, sata-b, sata-c or nvme-a");
    commands.push_back({listApp, [list](Session &s) { return RunList(s, *list); }});

    auto show = std::make_shared<std::string>();
    CLI::App *showApp = app.add_subcommand("show", "Show a controller: disk ports, volumes, firmware");
    showApp->add_option("CTRL", *show, "Controller, as list names it (sata-a:0)")->required();
    commands.push_back({showApp, [show](Session &s) { return RunShow(s, *show); }});

    auto disk = std::make_shared<PortArgs>();
    CLI::App *diskApp = app.add_subcommand("disk", "Show one disk port");
    diskApp->add_option("CTRL", disk->controller, "Controller")->required();
    diskApp->add_option("PORT", disk->port, "Disk port, 0 to 4")->required();
    commands.push_back({diskApp, [disk](Session &s) { return RunDisk(s, *disk); }});

    auto volume = std::make_shared<PortArgs>();
    CLI::App *volumeApp = app.add_subcommand("volume", "Show one RAID port (volume)");
    volumeApp->add_option("CTRL", volume->controller, "Controller")->required();
    volumeApp->add_option("RPORT", volume->port, "RAID port, 0 to 4")->required();
    commands.push_back({volumeApp, [volume](Session &s) { return RunVolume(s, *volume); }});

    auto firmware = std::make_shared<std::string>();
    CLI::App *firmwareApp = app.add_subcommand("firmware", "Show a controller's firmware information");
    firmwareApp->add_option("CTRL", *firmware, "Controller")->required();
    commands.push_back({firmwareApp, [firmware](Session &s) { return RunFirmware(s, *firmware); }});

    CLI::App *recoverApp = app.add_subcommand(
        "recover", "Put back free sectors that a killed discovery left holding protocol bytes (no discovery)");
    commands.push_back({recoverApp, [](Session &s) { return RunRecover(s); }});
}

}  // namespace xqraid
