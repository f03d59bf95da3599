// What a controller has: list, show, disk, volume, firmware.
#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "names.h"
#include "print.h"
#include "printer.h"
#include "recover.h"
#include "snapshot.h"

namespace xqraid {

namespace {

// Shows controllers, disks, volumes and firmware, and puts sectors back from the recovery journal.
// list runs a discovery over the families; show, disk, volume and firmware resolve one name to a
// Found, whose index goes into the library calls and whose record helps to interpret the answers.
// What the library fills in is checked through the session and made into a view, and both the JSON
// and the text come from that view. recover instead collects outcomes through a callback and
// groups them by drive. AddInfoCommands ties the handlers to their subcommands.
struct ListArgs {
    std::string chip;
};

// Shared by disk and volume: port is a disk port in the one and a RAID port in the other, so each
// handler does its own conversion.
struct PortArgs {
    std::string controller;
    std::string port;
};

int RunList(Session &session, const Printer &printer, const ListArgs &args) {
    // Left empty it means every family. An unknown name is refused before any discovery starts.
    std::optional<_XQChipType> only;
    if (!args.chip.empty()) {
        _XQChipType family;
        if (!FamilyByName(args.chip, &family))
            Fail(kExitUsage, fmt::format("--chip {}: not a chip family (sata-a, sata-b, sata-c or nvme-a)", args.chip));
        only = family;
    }
    // Each family's disks are read right after its discovery, while the library's table holds it.
    std::vector<ControllerView> found;
    // Finished views are stored, not the Found objects, so the output below needs nothing more
    // from the library.
    session.DiscoverAll(only, [&](const Found &controller) { found.push_back(ViewWithTemperatures(controller)); });
    Json controllers = Json::array();
    for (const ControllerView &controller : found) controllers.push_back(ToJson(controller));
    // Shown even when nothing was found: JSON output then still holds an empty "controllers"
    // array, while the text form prints no table. The failure with its exit code follows
    // afterwards.
    printer.Show({Json{{"controllers", controllers}}, [&found] {
                      if (!found.empty()) PrintControllerList(found);
                  }});
    if (found.empty()) {
        // Why, drive by drive, without -v: a drive that fails is not just "no controller".
        if (!session.Options().verbose)
            for (const std::string &line : session.WhyNothingFound())
                std::fprintf(stderr, "xqraid: %s\n", line.c_str());
        Fail(kExitNoController,
             only ? fmt::format("no {} controller found", FamilyName(*only)) : "no controller found");
    }
    return kExitOk;
}

// Used by show and firmware on a controller that is already resolved. A failed call is handed to
// session.Check with a text naming the controller, so the callers do no checking of their own.
_FIRMWARE_INFO ReadFirmware(Session &session, const Found &controller) {
    _FIRMWARE_INFO info;
    std::memset(&info, 0, sizeof(info));
    session.Check(XQGetFirmwareInfo(controller.index, &info),
                  fmt::format("firmware information of {}", controller.Name()));
    return info;
}

// Gives its one controller inside a "controllers" array, the same outer form as list, with the
// firmware added to the entry. All reading is done before the printing starts, so a failed
// firmware read does not leave half a listing behind.
int RunShow(Session &session, const Printer &printer, const std::string &name) {
    const Found found = session.Resolve(name);
    const ControllerView controller = ViewWithTemperatures(found);
    const FirmwareView firmware = MakeFirmwareView(ReadFirmware(session, found));
    Json out = ToJson(controller);
    out["firmware"] = ToJson(firmware);
    printer.Show({Json{{"controllers", Json::array({out})}}, [&] {
                      PrintControllerHeader(controller);
                      std::printf("\ndisk ports:\n");
                      PrintDisks(controller);
                      std::printf("\nvolumes:\n");
                      PrintVolumes(controller.volumes);
                      std::printf("\nfirmware:\n");
                      PrintFirmware(firmware);
                  }});
    return kExitOk;
}

// Asks the library for the port's record again instead of taking the one in controller.record,
// which supplies only the interface type here. An empty port is no error: it is shown as such,
// whereas RunVolume fails on a missing volume.
int RunDisk(Session &session, const Printer &printer, const PortArgs &args) {
    const uint8_t port = DiskPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    _DISK_PORT record;
    std::memset(&record, 0, sizeof(record));
    session.Check(XQGetDiskPortInfo(controller.index, port, &record),
                  fmt::format("disk port {} of {}", port, controller.Name()));
    DiskView disk = MakeDiskView(record, port, controller.record.InterfaceType);
    // The temperature needs a separate health read, made only when a disk is there. If that read
    // yields nothing, the temperature stays as MakeDiskView left it and the disk is shown all the
    // same.
    if (disk.present)
        if (const std::optional<SmartView> health = ReadHealth(controller, port))
            disk.temperatureCelsius = TemperatureCelsius(*health);
    printer.Show({Json{{"controller", controller.Name()}, {"disk", ToJson(disk)}},
                  [&] { PrintDiskFields(controller.Name(), disk); }});
    return kExitOk;
}

int RunVolume(Session &session, const Printer &printer, const PortArgs &args) {
    const uint8_t raidPort = RaidPortArgument(args.port);
    const Found controller = session.Resolve(args.controller);
    _RAID_PORT record;
    std::memset(&record, 0, sizeof(record));
    session.Check(XQGetRAIDPortInfo(controller.index, raidPort, &record),
                  fmt::format("RAID port {} of {}", raidPort, controller.Name()));
    // The port record is interpreted with the interface type and sector size of the controller
    // that it belongs to.
    const VolumeView volume =
        MakeVolumeView(record, raidPort, controller.record.InterfaceType, controller.record.SectorSize);
    // A missing volume ends with kExitNoController even though the controller itself was found.
    // The state code is padded to four hex digits, so 1 reads 0x0001.
    if (!volume.present)
        Fail(kExitNoController, fmt::format("{} RAID port {}: no volume there (state 0x{:04x})", controller.Name(),
                                            raidPort, volume.stateCode));
    printer.Show({Json{{"controller", controller.Name()}, {"volume", ToJson(volume)}},
                  [&] { PrintVolumeFields(controller.Name(), volume); }});
    return kExitOk;
}

// Reads the same data as show but skips the view with temperatures, so only the firmware query
// follows the lookup.
int RunFirmware(Session &session, const Printer &printer, const std::string &name) {
    const Found controller = session.Resolve(name);
    const FirmwareView firmware = MakeFirmwareView(ReadFirmware(session, controller));
    printer.Show({Json{{"controller", controller.Name()}, {"firmware", ToJson(firmware)}}, [&] {
                      std::printf("%s firmware:\n", controller.Name().c_str());
                      PrintFirmware(firmware);
                  }});
    return kExitOk;
}

// One entry's outcome as the library reported it to the recovery.
struct RecoveredEntry {
    // May be empty. Such an outcome still gets its own line and JSON entry, but belongs to no
    // drive's summary.
    std::string drive;
    std::string entry;
    // One of the kEntry codes; OutcomeName reports a code it does not list as "failed".
    uint32_t kind;
    // Counts as a sector put back only when kind is kEntryPutBack.
    uint64_t lba;
    // The library's own wording, printed unchanged in the text output.
    std::string line;
};

// These words are the "outcome" values of the JSON output, so a change here changes what scripts
// read. The default also catches codes added later without a case.
const char *OutcomeName(uint32_t kind) {
    switch (kind) {
    case kEntryPutBack: return "put back";
    case kEntryFoundBack: return "found back";
    case kEntryKept: return "kept aside";
    case kEntryIgnored: return "ignored";
    case kEntryIncomplete: return "incomplete, removed";
    default: return "failed";
    }
}

// Only 1 takes the singular: 1 gives "1 entry", while 0 gives "0 entries".
std::string Plural(uint32_t count, const char *one, const char *many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

// Puts back what killed discoveries left in the drives' free sectors, from the recovery journal: on the
// drives named with --drive, else on those the journal's believed entries name. Says what became of
// each entry and, per drive, what was put back.
int RunRecover(Session &session, const Printer &printer) {
    // The sink holds a pointer to this vector, so it has to stay in place until RecoverFromJournal
    // returns.
    std::vector<RecoveredEntry> outcomes;
    const _JOURNAL_SINK sink{
        [](void *context, const _JOURNAL_OUTCOME *outcome) {
            // A lambda without captures converts to a plain function pointer, so the vector
            // arrives through context. The texts are copied into strings, and nothing later
            // depends on how long the outcome stays valid.
            static_cast<std::vector<RecoveredEntry> *>(context)->push_back(
                {outcome->DriveName, outcome->EntryName, outcome->Kind, outcome->LBA, outcome->Text});
        },
        &outcomes};
    // Zeroed, so that the totals read 0 if the recovery ends before it fills them.
    _JOURNAL_REPLAY total{};
    // The result is kept and not checked yet, so that a recovery which fails part of the way still
    // reports the entries it dealt with.
    const bool ok = RecoverFromJournal(&sink, &total);
    // Per drive, in the order the drives were first reported.
    std::vector<std::string> drives;
    // Outcomes for drives b, a, b give the list b, a. Those without a drive name are passed over.
    for (const RecoveredEntry &outcome : outcomes)
        if (!outcome.drive.empty() && std::find(drives.begin(), drives.end(), outcome.drive) == drives.end())
            drives.push_back(outcome.drive);
    // Collects the sectors in the order they were reported, neither sorted nor freed of
    // duplicates.
    auto sectorsPutBack = [&](const std::string &drive) {
        std::vector<uint64_t> sectors;
        for (const RecoveredEntry &outcome : outcomes)
            if (outcome.drive == drive && outcome.kind == kEntryPutBack) sectors.push_back(outcome.lba);
        return sectors;
    };
    // Goes through all outcomes on every call, so the counts need no bookkeeping while the
    // recovery runs.
    auto countOf = [&](const std::string &drive, uint32_t kind) {
        return static_cast<uint32_t>(std::count_if(outcomes.begin(), outcomes.end(), [&](const RecoveredEntry &o) {
            return o.drive == drive && o.kind == kind;
        }));
    };
    Json entries = Json::array();
    for (const RecoveredEntry &outcome : outcomes)
        entries.push_back({{"drive", outcome.drive},
                           {"entry", outcome.entry},
                           {"outcome", OutcomeName(outcome.kind)},
                           {"sector", outcome.lba},
                           {"line", outcome.line}});
    Json perDrive = Json::array();
    for (const std::string &drive : drives)
        perDrive.push_back({{"drive", drive},
                            {"put_back", sectorsPutBack(drive)},
                            {"kept_aside", countOf(drive, kEntryKept)},
                            {"ignored", countOf(drive, kEntryIgnored)}});
    // The totals are the library's own and not sums over the drives. An outcome without a drive
    // name is in "entries" but not in "drives", so the two need not add up.
    const Json json{{"repaired", total.Repaired},
                    {"left_alone", total.LeftAlone},
                    {"ignored", total.Ignored},
                    {"drives", perDrive},
                    {"entries", entries}};
    printer.Show({json, [&] {
                      for (const RecoveredEntry &outcome : outcomes) std::printf("%s\n", outcome.line.c_str());
                      for (const std::string &drive : drives) {
                          const std::vector<uint64_t> sectors = sectorsPutBack(drive);
                          // Two sectors put back and one entry kept aside give "NAME: 2 sectors
                          // put back (2048, 2056), 1 entry kept aside". The sector count is
                          // printed even when it is 0; the other two counts are left out then.
                          std::string line = fmt::format(
                              "{}: {}", drive,
                              Plural(static_cast<uint32_t>(sectors.size()), "sector put back", "sectors put back"));
                          if (!sectors.empty()) line += fmt::format(" ({})", fmt::join(sectors, ", "));
                          if (const uint32_t kept = countOf(drive, kEntryKept); kept != 0)
                              line += fmt::format(", {} kept aside", Plural(kept, "entry", "entries"));
                          if (const uint32_t ignored = countOf(drive, kEntryIgnored); ignored != 0)
                              line += fmt::format(", {} ignored", Plural(ignored, "entry", "entries"));
                          std::printf("%s\n", line.c_str());
                      }
                      std::printf("%s, %s kept aside, %s\n",
                                  Plural(total.Repaired, "sector put back", "sectors put back").c_str(),
                                  Plural(total.LeftAlone, "journal entry", "journal entries").c_str(),
                                  Plural(total.Ignored, "entry ignored", "entries ignored").c_str());
                  }});
    // Check is given a status number, so success goes in as 1 and failure as 0. It comes after the
    // output because a failure here ends the command.
    session.Check(ok ? 1 : 0, "recovery from the journal");
    return kExitOk;
}

}  // namespace

void AddInfoCommands(CLI::App &app, Commands &commands) {
    auto list = std::make_shared<ListArgs>();
    CLI::App *listApp = app.add_subcommand("list", "List the controllers of every chip family (or of one)");
    listApp->add_option("--chip", list->chip, "Only this family: sata-a, sata-b, sata-c or nvme-a");
    // The handler dereferences the arguments when it runs, not when the lambda is made, so it sees
    // the values from the command line.
    commands.push_back({listApp, [list](Session &s, const Printer &p) { return RunList(s, p, *list); }});

    auto show = std::make_shared<std::string>();
    CLI::App *showApp = app.add_subcommand("show", "Show a controller: disk ports, volumes, firmware");
    showApp->add_option("CTRL", *show, "Controller, as list names it (sata-a:0)")->required();
    commands.push_back({showApp, [show](Session &s, const Printer &p) { return RunShow(s, p, *show); }});

    auto disk = std::make_shared<PortArgs>();
    CLI::App *diskApp = app.add_subcommand("disk", "Show one disk port");
    diskApp->add_option("CTRL", disk->controller, "Controller")->required();
    diskApp->add_option("PORT", disk->port, "Disk port, 0 to 4")->required();
    commands.push_back({diskApp, [disk](Session &s, const Printer &p) { return RunDisk(s, p, *disk); }});

    auto volume = std::make_shared<PortArgs>();
    CLI::App *volumeApp = app.add_subcommand("volume", "Show one RAID port (volume)");
    volumeApp->add_option("CTRL", volume->controller, "Controller")->required();
    volumeApp->add_option("RPORT", volume->port, "RAID port, 0 to 4")->required();
    commands.push_back({volumeApp, [volume](Session &s, const Printer &p) { return RunVolume(s, p, *volume); }});

    auto firmware = std::make_shared<std::string>();
    CLI::App *firmwareApp = app.add_subcommand("firmware", "Show a controller's firmware information");
    firmwareApp->add_option("CTRL", *firmware, "Controller")->required();
    commands.push_back(
        {firmwareApp, [firmware](Session &s, const Printer &p) { return RunFirmware(s, p, *firmware); }});

    CLI::App *recoverApp =
        app.add_subcommand("recover",
                           "Put back free sectors that a killed discovery left holding protocol bytes (no discovery; "
                           "without --drive, on the drives the recovery journal names)");
    // No option is declared on this subcommand here, so the handler has nothing to capture.
    commands.push_back({recoverApp, [](Session &s, const Printer &p) { return RunRecover(s, p); }});
}

}  // namespace xqraid
