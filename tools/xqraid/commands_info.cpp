// What a controller has: list, show, disk, volume, firmware.
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "names.h"
#include "print.h"
#include "snapshot.h"

namespace xqraid {

namespace {

// The chip text stays as typed until RunList looks it up; empty means every family.
struct ListArgs {
    std::string chip;
};

// Shared by disk and volume. Both strings stay text until the command runs, where DiskPortArgument
// or RaidPortArgument turns the port into a number.
struct PortArgs {
    std::string controller;
    std::string port;
};

// Checks the family name before any discovery, gathers the controllers of the wanted families into
// one list, prints it, and fails with kExitNoController when the list is empty.
int RunList(Session &session, const ListArgs &args) {
    std::optional<_XQChipType> only;
    if (!args.chip.empty()) {
        _XQChipType family;
        // The assignment to only below relies on Fail not returning, because family has no value
        // when the lookup fails.
        if (!FamilyByName(args.chip, &family))
            Fail(kExitUsage, fmt::format("--chip {}: not a chip family (sata-a, sata-b, sata-c or nvme-a)", args.chip));
        only = family;
    }
    // Each family's disks are read right after its discovery, while the library's table holds it.
    std::vector<ControllerView> found;
    for (_XQChipType family : kFamilies)
        if (!only || *only == family)
            for (const Found &controller : session.Discover(family)) found.push_back(ViewWithTemperatures(controller));
    // JSON is printed even with nothing found, as an empty controllers array, so a reader has a
    // document to parse beside the exit code; the text form prints no list then.
    if (session.Options().json) {
        Json controllers = Json::array();
        for (const ControllerView &controller : found) controllers.push_back(ToJson(controller));
        PrintJson(Json{{"controllers", controllers}});
    } else if (!found.empty()) {
        PrintControllerList(found);
    }
    if (found.empty()) {
        // Why, drive by drive, without -v: a drive that fails is not just "no controller".
        if (!session.Options().verbose)
            for (const std::string &line : session.WhyNothingFound()) std::fprintf(stderr, "xqraid: %s\n", line.c_str());
        Fail(kExitNoController, only ? fmt::format("no {} controller found", FamilyName(*only)) : "no controller found");
    }
    return kExitOk;
}

_FIRMWARE_INFO ReadFirmware(Session &session, const Found &controller) {
    _FIRMWARE_INFO info;
    // Fields the library leaves untouched then read as zero rather than as stack contents.
    std::memset(&info, 0, sizeof(info));
    session.Check(XQGetFirmwareInfo(controller.index, &info), fmt::format("firmware information of {}", controller.Name()));
    return info;
}

// Resolves the name once and uses that one Found for both the controller view and the firmware
// read. Everything is gathered before the first print, so the output starts with all its parts in
// hand.
int RunShow(Session &session, const std::string &name) {
    const Found found = session.Resolve(name);
    const ControllerView controller = ViewWithTemperatures(found);
    const FirmwareView firmware = MakeFirmwareView(ReadFirmware(session, found));
    if (session.Options().json) {
        Json out = ToJson(controller);
        out["firmware"] = ToJson(firmware);
        // The single controller is wrapped in an array under the same key that list uses, so one
        // reader can take both outputs; the firmware member is what show adds.
        PrintJson(Json{{"controllers", Json::array({out})}});
        return kExitOk;
    }
    PrintControllerHeader(controller);
    std::printf("\ndisk ports:\n");
    PrintDisks(controller);
    std::printf("\nvolumes:\n");
    PrintVolumes(controller.volumes);
    std::printf("\nfirmware:\n");
    PrintFirmware(firmware);
    return kExitOk;
}

// The port text is parsed first, so a bad port is met before the controller is looked up. A port
// without a disk is not turned into an error here, whereas RunVolume fails on an empty one.
int RunDisk(Session &session, const PortArgs &args) {
    const uint8_t port = DiskPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    _DISK_PORT record;
    std::memset(&record, 0, sizeof(record));
    session.Check(XQGetDiskPortInfo(controller.index, port, &record),
                  fmt::format("disk port {} of {}", port, controller.Name()));
    DiskView disk = MakeDiskView(record, port, controller.record.InterfaceType);
    // Health is asked for where a disk is present. Without a reading the temperature stays as
    // MakeDiskView left it and the command still succeeds.
    if (disk.present)
        if (const std::optional<SmartView> health = ReadHealth(controller, port))
            disk.temperatureCelsius = TemperatureCelsius(*health);
    if (session.Options().json)
        PrintJson(Json{{"controller", controller.Name()}, {"disk", ToJson(disk)}});
    else
        PrintDiskFields(controller.Name(), disk);
    return kExitOk;
}

int RunVolume(Session &session, const PortArgs &args) {
    const uint8_t raidPort = RaidPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    _RAID_PORT record;
    std::memset(&record, 0, sizeof(record));
    session.Check(XQGetRAIDPortInfo(controller.index, raidPort, &record),
                  fmt::format("RAID port {} of {}", raidPort, controller.Name()));
    const VolumeView volume =
        MakeVolumeView(record, raidPort, controller.record.InterfaceType, controller.record.SectorSize);
    // An empty RAID port ends the command with the exit code also used when no controller is
    // found. The state is padded to four hex digits, so 1 shows as 0x0001.
    if (!volume.present)
        Fail(kExitNoController, fmt::format("{} RAID port {}: no volume there (state 0x{:04x})", controller.Name(),
                                            raidPort, volume.stateCode));
    if (session.Options().json)
        PrintJson(Json{{"controller", controller.Name()}, {"volume", ToJson(volume)}});
    else
        PrintVolumeFields(controller.Name(), volume);
    return kExitOk;
}

// Reads the same firmware data as RunShow but skips the disk and volume view.
int RunFirmware(Session &session, const std::string &name) {
    const Found controller = session.Resolve(name);
    const FirmwareView firmware = MakeFirmwareView(ReadFirmware(session, controller));
    if (session.Options().json) {
        PrintJson(Json{{"controller", controller.Name()}, {"firmware", ToJson(firmware)}});
        return kExitOk;
    }
    std::printf("%s firmware:\n", controller.Name().c_str());
    PrintFirmware(firmware);
    return kExitOk;
}

// Puts back what killed discoveries left in the named drives' free sectors, from the recovery journal,
// saying what each entry of those drives came to.
int RunRecover(Session &session) {
    uint32_t repaired = 0, leftAlone = 0;
    // The session may already hold reasons from earlier calls; with 3 there before, the loop below
    // starts at index 3 and sees just what this call added.
    const size_t before = session.Reasons().size();
    const uint8_t result = XQRecoverProbedSectors(&repaired, &leftAlone);
    std::vector<std::string> entries;
    for (size_t i = before; i < session.Reasons().size(); ++i) {
        const LibraryReason &reason = session.Reasons()[i];
        // Other reasons the call may add are left out of the printed entries.
        if (reason.code == XQ_REASON_SECTOR_PUT_BACK || reason.code == XQ_REASON_JOURNAL_ENTRY_KEPT ||
            reason.code == XQ_REASON_JOURNAL)
            entries.push_back(reason.text);
    }
    if (session.Options().json) {
        PrintJson(Json{{"repaired", repaired}, {"left_alone", leftAlone}, {"entries", entries}});
    } else {
        for (const std::string &line : entries) std::printf("%s\n", line.c_str());
        std::printf("%u sector%s put back, %u journal entr%s left alone\n", repaired, repaired == 1 ? "" : "s",
                    leftAlone, leftAlone == 1 ? "y" : "ies");
    }
    // Checked after printing, so a recovery that reports failure still has its counts and entries
    // shown.
    session.Check(result, "recovery from the journal");
    return kExitOk;
}

}  // namespace

// Registers each subcommand with a handler to run later. CLI11 writes the parsed values into the
// bound strings after this function has returned, so the strings live behind shared pointers that
// the handlers capture by value; a plain local bound here would dangle.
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
    // Bound as text, so the conversion to a number is left to DiskPortArgument when the command
    // runs.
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
    // Takes no arguments, so the handler has nothing to capture.
    commands.push_back({recoverApp, [](Session &s) { return RunRecover(s); }});
}

}  // namespace xqraid
