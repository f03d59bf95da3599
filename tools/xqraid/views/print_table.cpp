// The views as tables and lines for people. Every cell goes through Table, which escapes it: much of
// what a table shows is text the controller supplied.
#include <cstdio>

#include <fmt/format.h>

#include "meanings.h"
#include "names.h"
#include "print.h"

namespace xqraid {

namespace {

// Degrees Celsius, "-" where the disk's health was not read or gives none.
std::string TemperatureText(const DiskView &disk) {
    return disk.temperatureCelsius ? fmt::format("{} C", *disk.temperatureCelsius) : "-";
}

void PrintSataSmart(const SmartView &smart) {
    // The second list holds one flag per heading in the same order, so a new column needs an entry
    // in both lists and a cell in each row below.
    Table table({"ID", "ATTRIBUTE", "FLAGS", "VALUE", "WORST", "THRESH", "RAW", "FAILING"},
                {true, false, false, true, true, true, true, false});
    // Values are padded with zeros to three digits, so 97 prints as 097, and flags to four hex
    // digits, so 0x33 prints as 0x0033. The raw column takes the prepared rawText, whereas the
    // JSON gives the raw number.
    for (const AttributeView &attribute : smart.attributes)
        table.Add({std::to_string(attribute.id), attribute.name, fmt::format("0x{:04x}", attribute.flags),
                   fmt::format("{:03}", attribute.value), fmt::format("{:03}", attribute.worst),
                   fmt::format("{:03}", attribute.threshold), attribute.rawText,
                   attribute.failing ? "AT THRESHOLD" : "-"});
    table.Print(stdout);
}

void PrintNvmeSmart(const SmartView &smart) {
    // Most rows read the same object that ToJson puts under smart_log, which keeps the table and
    // the JSON on the same figures.
    const Json log = NvmeSmartJson(smart.log);
    // Indexing a const object does not add a missing key and is undefined for one, so every key
    // used below must be one that NvmeSmartJson writes. dump() turns the value into text.
    auto number = [&](const char *key) { return log[key].dump(); };
    Table table({"FIELD", "VALUE"});
    // The warning is taken from the log as an integer, because both the hex text and the lookup of
    // its warning names need a number.
    const uint64_t warning = CounterLow(smart.log.CriticalWarning);
    const std::vector<std::string> warnings = CriticalWarnings(warning);
    table.Add({"critical_warning",
               warnings.empty() ? "0x0 (none)" : fmt::format("0x{:x} ({})", warning, fmt::join(warnings, ", "))});
    // Celsius is read as signed because it can fall below zero, while kelvin cannot.
    table.Add({"temperature", fmt::format("{} Celsius ({} K)", log["temperature_celsius"].get<int64_t>(),
                                          log["temperature_kelvin"].get<uint64_t>())});
    table.Add({"available_spare", number("available_spare") + "%"});
    table.Add({"available_spare_threshold", number("available_spare_threshold") + "%"});
    table.Add({"percentage_used", number("percentage_used") + "%"});
    // Each counter is shown with its size in brackets, found under the same key with _bytes added:
    // data_units_read is paired with data_units_read_bytes.
    for (const char *key : {"data_units_read", "data_units_written"}) {
        const Json &bytes = log[std::string(key) + "_bytes"];
        // Only an unsigned JSON number can go through HumanBytes as uint64_t; a byte count held in
        // another JSON type is printed as it stands, followed by B.
        table.Add(
            {key, fmt::format("{} ({})", number(key),
                              bytes.is_number_unsigned() ? HumanBytes(bytes.get<uint64_t>()) : bytes.dump() + " B")});
    }
    for (const char *key : {"host_read_commands", "host_write_commands", "controller_busy_time", "power_cycles",
                            "power_on_hours", "unsafe_shutdowns", "media_errors", "num_err_log_entries"})
        table.Add({key, number(key)});
    table.Print(stdout);
}

}  // namespace

void PrintControllerList(const std::vector<ControllerView> &controllers) {
    Table table({"CONTROLLER", "CHIP", "INTERFACE", "DRIVE", "DISKS", "VOLUMES", "SECTOR", "PASSWORD"},
                {false, false, false, false, true, true, true, false});
    // DISKS counts the occupied ports only, while VOLUMES counts every entry of the controller's
    // volume list.
    for (const ControllerView &controller : controllers)
        table.Add({controller.name, controller.chip, controller.interface, controller.drive,
                   std::to_string(controller.DisksPresent()), std::to_string(controller.volumes.size()),
                   std::to_string(controller.sectorSize), controller.passwordSet ? "set" : "not set"});
    table.Print(stdout);
}

void PrintControllerHeader(const ControllerView &controller) {
    std::printf("%s  %s  drive %s  chip ID %u  controller number %u  %u-byte sectors  password %s\n",
                controller.name.c_str(), controller.chip.c_str(), controller.drive.c_str(), controller.chipId,
                controller.controllerNumber, controller.sectorSize, controller.passwordSet ? "set" : "not set");
}

void PrintDisks(const ControllerView &controller, const std::string &indent) {
    // SATA controllers get nine columns and others eight, without FIRMWARE. This one flag governs
    // the headings, the column flags and the row cells, which must agree.
    const bool sata = controller.sata;
    // Both branches spell out the vector type because a bare braced list cannot be an operand of
    // the conditional operator.
    Table table(sata
                    ? std::vector<std::string>{"PORT", "STATE", "MODEL", "SERIAL", "FIRMWARE", "SIZE", "SECTORS",
                                               "SECTOR", "TEMP"}
                    : std::vector<std::string>{"PORT", "STATE", "MODEL", "SERIAL", "SIZE", "SECTORS", "SECTOR", "TEMP"},
                sata ? std::vector<bool>{true, false, false, false, false, true, true, true, true}
                     : std::vector<bool>{true, false, false, false, true, true, true, true});
    for (const DiskView &disk : controller.disks) {
        // An empty port keeps its row, so the port numbering stays visible, but the row ends after
        // two cells and relies on Table taking rows shorter than the headings.
        if (!disk.present) {
            table.Add({std::to_string(disk.port), "empty"});
            continue;
        }
        // For a spare, the RAID port it serves takes the place of the state: spareFor 1 gives
        // "spare of RPORT 1".
        std::vector<std::string> row = {std::to_string(disk.port),
                                        disk.spareFor ? fmt::format("spare of RPORT {}", *disk.spareFor) : disk.state,
                                        disk.model, disk.serial};
        // This cell must be pushed under the same condition as its heading, or the size and all
        // later cells would sit one column off.
        if (sata) row.push_back(disk.firmwareRevision);
        row.push_back(HumanBytes(disk.bytes));
        row.push_back(std::to_string(disk.sectors));
        row.push_back(std::to_string(disk.sectorSize));
        row.push_back(TemperatureText(disk));
        table.Add(row);
    }
    table.Print(stdout, indent);
}

void PrintVolumes(const std::vector<VolumeView> &volumes, const std::string &indent) {
    // Without volumes a plain line replaces the table, so no bare headings are printed.
    if (volumes.empty()) {
        std::printf("%sno volumes\n", indent.c_str());
        return;
    }
    Table table(
        {"RPORT", "STATE", "LEVEL", "NAME", "SERIAL", "SIZE", "SECTORS", "MEMBERS", "REBUILT", "PRIORITY", "STANDBY"},
        {true, false, false, false, false, true, true, false, true, true, true});
    // REBUILT shows a percentage only during a rebuild and "-" otherwise, even if rebuildPercent
    // is set. StandbyText is asked for its other form here than in PrintVolumeFields, which passes
    // false.
    for (const VolumeView &volume : volumes)
        table.Add({std::to_string(volume.raidPort), volume.state, volume.level, volume.model, volume.serial,
                   HumanBytes(volume.bytes), std::to_string(volume.sectors), volume.membersText,
                   volume.rebuilding ? fmt::format("{}%", volume.rebuildPercent) : "-",
                   std::to_string(volume.rebuildPriority), StandbyText(volume.standbyTimer, true)});
    table.Print(stdout, indent);
}

void PrintFirmware(const FirmwareView &firmware, const std::string &indent) {
    Table table({"FIELD", "VALUE"});
    // The 32-bit style fields are padded to eight hex digits: 0x1A2B prints as 0x00001A2B.
    table.Add({"chip info", fmt::format("0x{:08X}", firmware.chipInfo)});
    table.Add({"chip mode", std::to_string(firmware.chipMode)});
    table.Add({"feature flags", fmt::format("0x{:04X}", firmware.featureFlags)});
    table.Add({"easy mode", firmware.easyMode ? "on" : "off"});
    table.Add({"chip header", fmt::format("0x{:08X}", firmware.chipHeader)});
    // The same chipValue goes out as chip_value in the JSON, so the two names mean one field.
    table.Add({"firmware version", fmt::format("0x{:08X}", firmware.chipValue)});
    table.Add({"chip data", firmware.chipDataText});
    table.Print(stdout, indent);
}

void PrintDiskFields(const std::string &controller, const DiskView &disk) {
    Table table({"FIELD", "VALUE"});
    table.Add({"controller", controller});
    table.Add({"port", std::to_string(disk.port)});
    // The code follows in decimal here, while PrintVolumeFields gives a volume's state code in
    // hex.
    table.Add({"state", fmt::format("{} ({})", disk.state, disk.stateCode)});
    // An empty port ends after controller, port and state, since the remaining fields describe a
    // disk.
    if (disk.present) {
        table.Add({"model", disk.model});
        table.Add({"serial", disk.serial});
        // Here the disk's own sata flag decides, because this function is given only the
        // controller's name and not its view.
        if (disk.sata) table.Add({"firmware revision", disk.firmwareRevision});
        table.Add({"size", SizeText(disk.sectors, disk.sectorSize)});
        table.Add({"sector size", std::to_string(disk.sectorSize)});
        table.Add({"temperature", TemperatureText(disk)});
    }
    table.Print(stdout);
}

void PrintVolumeFields(const std::string &controller, const VolumeView &volume) {
    Table table({"FIELD", "VALUE"});
    table.Add({"controller", controller});
    table.Add({"RAID port", std::to_string(volume.raidPort)});
    // Padded to four hex digits, so code 1 prints as 0x0001; the level code below is decimal.
    table.Add({"state", fmt::format("{} (0x{:04x})", volume.state, volume.stateCode)});
    if (volume.present) {
        table.Add({"level", fmt::format("{} ({})", volume.level, volume.levelCode)});
        table.Add({"mode", std::to_string(volume.mode)});
        table.Add({"name", volume.model});
        table.Add({"serial", volume.serial});
        table.Add({"size", SizeText(volume.sectors, volume.sectorSize)});
        // Shown for every present volume, rebuilding or not, unlike the REBUILT column of
        // PrintVolumes.
        table.Add({"rebuilt", fmt::format("{}% ({} sectors)", volume.rebuildPercent, volume.rebuiltSectors)});
        table.Add({"rebuild priority", std::to_string(volume.rebuildPriority)});
        table.Add({"standby timer", StandbyText(volume.standbyTimer, false)});
    }
    table.Print(stdout);
    // The state rows are already printed at this point, so an absent volume still gets its answer
    // but no members heading.
    if (!volume.present) return;
    std::printf("\nmembers:\n");
    Table members({"SLOT", "PORT", "STATE", "SIZE", "SECTORS"}, {true, true, false, true, true});
    for (const MemberView &member : volume.members)
        members.Add({std::to_string(member.slot), std::to_string(member.port), member.state, HumanBytes(member.bytes),
                     std::to_string(member.sectors)});
    members.Print(stdout, "  ");
}

void PrintSmart(const SmartView &smart) {
    // The blank line after the verdict separates it from the table, whose layout depends on the
    // interface.
    std::printf("%s disk port %u: SMART overall: %s\n\n", smart.controller.c_str(), smart.port,
                VerdictName(smart.verdict));
    if (smart.nvme)
        PrintNvmeSmart(smart);
    else
        PrintSataSmart(smart);
}

std::string RebuildText(const RebuildView &rebuild) {
    // The estimate is appended only when there is one; without it the text stops after the
    // percentage. A volume that is not rebuilding gives its state instead.
    if (rebuild.rebuilding)
        return fmt::format("{} RAID port {}: rebuilding, {}%{}", rebuild.controller, rebuild.raidPort, rebuild.percent,
                           rebuild.left ? fmt::format(", about {} left", Duration(*rebuild.left)) : "");
    return fmt::format("{} RAID port {}: {}, no rebuild under way", rebuild.controller, rebuild.raidPort,
                       rebuild.state);
}

}  // namespace xqraid
