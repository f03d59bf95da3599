/*
 * Renders controller records as aligned text tables for people or as JSON for programs. On the
 * text side, the Print functions fill a Table, which escapes each cell as it is added and works
 * out column widths when printed. On the JSON side, the Json functions build nested values, and
 * PrintJson or PrintJsonLine writes them out. Both sides share the same helpers for capacities,
 * state names, rebuild progress and spare assignment, so a change to one of those shows in both
 * outputs. Nothing is kept between calls; everything comes from the record passed in.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "names.h"

namespace xqraid {

// A numeric list shorter than the headers is filled with false, so the remaining columns are
// left-aligned; PrintFirmware passes none at all. Print reads one flag per column and relies on
// the lengths being equal.
Table::Table(std::vector<std::string> headers, std::vector<bool> numeric)
    : m_Headers(std::move(headers)), m_Numeric(std::move(numeric)) {
    m_Numeric.resize(m_Headers.size(), false);
}

// Every cell is escaped: much of a table is text the controller supplied.
void Table::Add(std::vector<std::string> row) {
    // Missing cells become empty and extra ones are dropped. Print indexes every row by header
    // position, so each stored row must have exactly that length.
    row.resize(m_Headers.size());
    for (std::string &cell : row) cell = Escaped(cell);
    m_Rows.push_back(std::move(row));
}

void Table::Print(std::FILE *out, const std::string &indent) const {
    std::vector<size_t> widths(m_Headers.size());
    for (size_t c = 0; c < m_Headers.size(); ++c) {
        // Widths are counted in bytes. That matches screen columns for the cells because Escaped
        // leaves only printable ASCII; headers are not escaped and so should be ASCII themselves.
        widths[c] = m_Headers[c].size();
        for (const auto &row : m_Rows) widths[c] = std::max(widths[c], row[c].size());
    }
    auto printRow = [&](const std::vector<std::string> &row) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            // Text in the last column is not padded. Trailing spaces can still arise, as in the
            // row of an empty port whose later cells are all blank, so the finished line is
            // trimmed as well.
            const bool last = c + 1 == row.size();
            if (m_Numeric[c])
                line += fmt::format("{:>{}}", row[c], widths[c]);
            else
                line += last ? row[c] : fmt::format("{:<{}}", row[c], widths[c]);
            if (!last) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    };
    printRow(m_Headers);
    for (const auto &row : m_Rows) printRow(row);
}

// Control bytes could move the cursor or change the terminal, so they are written as hex: an
// escape byte becomes \x1b. The backslash is itself escaped, to \x5c, so that a literal "\x1b" in
// the input stays distinguishable. Bytes from 0x7F up are escaped one by one, so a UTF-8 character
// of two bytes becomes two escapes.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, byte 0xC3 would be negative and would not format as c3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\\')
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    return out;
}

// A field may fill its whole length with no terminating zero, so strnlen bounds the read. Padding
// spaces at the end are removed, while leading ones stay; a field of spaces alone gives an empty
// string.
std::string FieldText(const char *field, size_t length) {
    std::string text(field, strnlen(field, length));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// For example, 1953525168 sectors of 512 bytes read "931.5 GiB (1953525168 sectors)".
std::string SizeText(uint64_t sectors, uint32_t sectorSize) {
    return fmt::format("{} ({} sectors)", HumanBytes(sectors * sectorSize), sectors);
}

// The percentage is rounded down, so 999 of 1000 sectors gives 99, and 100 appears only once the
// rebuilt count reaches the capacity. A count beyond the capacity is held at 100, and a capacity
// of 0 gives 0 instead of a division by zero.
unsigned RebuildShare(const _RAID_PORT &volume) {
    const uint64_t capacity = Sectors(volume.CapacityHigh, volume.CapacityLow);
    const uint64_t rebuilt = Sectors(volume.RebuildProgressHigh, volume.RebuildProgressLow);
    if (capacity == 0) return 0;
    // Multiplying first keeps the fraction that integer division would lose. Sectors stays near
    // 2^48 at most, so the factor of 100 fits in 64 bits.
    return static_cast<unsigned>(std::min<uint64_t>(100, rebuilt * 100 / capacity));
}

// A port without a disk shows none of what its entry may still carry from a disk it had.
Json DiskJson(const _DISK_PORT &disk, uint8_t port, _XQInterfaceType interface) {
    const bool present = DiskPresent(disk);
    const uint64_t sectors = present ? Sectors(disk.CapacityHigh, disk.CapacityLow) : 0;
    Json out;
    out["port"] = port;
    out["present"] = present;
    out["state"] = DiskStateName(disk.PortState);
    out["state_code"] = disk.PortState;
    out["model"] = present ? FieldText(disk.ModelNumber) : std::string();
    out["serial"] = present ? FieldText(disk.SerialNumber) : std::string();
    // The key is written for NVMe disks too, with an empty string, so the shape of a disk object
    // does not depend on the interface.
    out["firmware_revision"] = present && interface == INTERFACE_SATA ? FieldText(disk.FirmwareRevision) : std::string();
    out["sector_size"] = present ? Copy(disk.SectorSize) : 0;
    out["sectors"] = sectors;
    // For an absent disk sectors is already 0, so a sector size left in the entry does not matter.
    out["bytes"] = sectors * disk.SectorSize;
    return out;
}

Json VolumeJson(const _RAID_PORT &volume, uint8_t raidPort, _XQInterfaceType interface, uint32_t sectorSize) {
    const uint64_t sectors = Sectors(volume.CapacityHigh, volume.CapacityLow);
    Json out;
    out["raid_port"] = raidPort;
    out["present"] = VolumePresent(volume);
    out["state"] = VolumeStateName(volume.RAIDPortState);
    out["state_code"] = Copy(volume.RAIDPortState);
    out["level"] = LevelName(volume.RAIDLevel);
    out["level_code"] = volume.RAIDLevel;
    out["mode"] = volume.RAIDMode;
    out["model"] = FieldText(volume.ModelNumber);
    out["serial"] = FieldText(volume.SerialNumber);
    out["sectors"] = sectors;
    out["bytes"] = sectors * sectorSize;
    out["rebuilt_sectors"] = Sectors(volume.RebuildProgressHigh, volume.RebuildProgressLow);
    out["rebuild_percent"] = RebuildShare(volume);
    out["rebuild_priority"] = volume.RebuildPriority;
    out["standby_timer"] = Copy(volume.StandbyTimer);
    // Made an array explicitly: a default Json is null, and a volume without used members should
    // print [].
    Json members = Json::array();
    for (uint8_t m = 0; m < 5; ++m) {
        const _RAID_PORT_MEMBER &member = volume.Member[m];
        // Unused entries are skipped, so the position in the output may differ from the entry's
        // index. With entries 0 and 2 in use, the second object carries slot 2.
        if (!MemberUsed(member)) continue;
        const uint64_t memberSectors = MemberSectors(member, interface, sectorSize);
        members.push_back(Json{{"slot", m},
                                {"port", MemberPort(member)},
                                {"state", MemberStateName(MemberState(member))},
                                {"sectors", memberSectors},
                                {"bytes", memberSectors * sectorSize}});
    }
    out["members"] = members;
    return out;
}

// Lists present volumes only, so readers must take the RAID port from raid_port and not from the
// array position.
Json VolumesJson(const Found &controller) {
    const _CONTROLLER &record = controller.record;
    Json volumes = Json::array();
    for (uint8_t r = 0; r < 5; ++r)
        if (VolumePresent(record.RAIDPort[r]))
            volumes.push_back(VolumeJson(record.RAIDPort[r], r, record.InterfaceType, record.SectorSize));
    return volumes;
}

// Failed and rebuilding ports are named in the full list and again in brackets: ports 0, 1 and 2
// with port 1 failed give "0,1,2 (failed: 1)".
std::string MembersText(const _RAID_PORT &volume) {
    std::vector<uint8_t> ports, failed, rebuilding;
    for (const _RAID_PORT_MEMBER &member : volume.Member) {
        if (!MemberUsed(member)) continue;
        ports.push_back(MemberPort(member));
        if (MemberState(member) == kMemberFailed) failed.push_back(MemberPort(member));
        if (MemberState(member) == kMemberRebuilding) rebuilding.push_back(MemberPort(member));
    }
    if (ports.empty()) return "-";
    std::string text = fmt::format("{}", fmt::join(ports, ","));
    if (!failed.empty()) text += fmt::format(" (failed: {})", fmt::join(failed, ","));
    if (!rebuilding.empty()) text += fmt::format(" (rebuilding: {})", fmt::join(rebuilding, ","));
    return text;
}

// The controller keeps its spares per volume but does not report which volume a spare belongs to; with
// a single volume there is only one it can serve.
int SpareServes(const _CONTROLLER &record, uint8_t port) {
    // State 3 is the one DiskStateName calls "spare"; a port in another state serves no volume.
    if (record.DiskPort[port].PortState != 3) return -1;
    int only = -1;
    for (uint8_t r = 0; r < 5; ++r) {
        if (!VolumePresent(record.RAIDPort[r])) continue;
        // A second volume makes the answer ambiguous. With a volume on RAID port 1 alone the
        // result is 1; with volumes on 1 and 3, or with none, it is -1.
        if (only >= 0) return -1;
        only = r;
    }
    return only;
}

Json FirmwareJson(const _FIRMWARE_INFO &info) {
    Json out;
    out["chip_info"] = Copy(info.ChipInfo);
    out["chip_mode"] = info.ChipMode;
    out["feature_flags"] = Copy(info.FeatureFlags);
    out["easy_mode"] = (info.FeatureFlags & 0x1000) != 0;
    out["chip_header"] = Copy(info.ChipHeader);
    out["chip_value"] = Copy(info.ChipValue);
    std::string data;
    // Two hex digits for every byte, zeros included, so the string has a fixed length.
    // PrintFirmware shows the same bytes as text and stops at the first zero.
    for (uint8_t byte : info.ChipData) data += fmt::format("{:02x}", byte);
    out["chip_data"] = data;
    return out;
}

// Tells only whether some byte is not zero. Callers print this answer, so the password itself
// reaches neither the JSON nor the header line.
static bool PasswordSet(const _CONTROLLER &record) {
    for (uint8_t byte : record.SuperUserPassword)
        if (byte != 0) return true;
    return false;
}

Json ControllerJson(const Found &controller) {
    const _CONTROLLER &record = controller.record;
    Json out;
    out["name"] = controller.Name();
    out["family"] = FamilyName(controller.family);
    out["chip"] = ChipEnumName(controller.family);
    out["index"] = controller.index;
    out["interface"] = InterfaceName(record.InterfaceType);
    out["drive"] = FieldText(record.DriveName);
    out["chip_id"] = Copy(record.ChipID);
    out["controller_number"] = Copy(record.ControllerNumber);
    out["sector_size"] = Copy(record.SectorSize);
    out["password_set"] = PasswordSet(record);
    out["aes_power_on"] = record.AESPowerOnState != 0;
    Json disks = Json::array();
    // Empty ports are included, unlike in the volume list, so the position in disks equals the
    // port number.
    for (uint8_t p = 0; p < 5; ++p) {
        Json disk = DiskJson(record.DiskPort[p], p, record.InterfaceType);
        const int serves = SpareServes(record, p);
        // Null covers both a disk that is not a spare and a spare whose volume cannot be told; the
        // disk's state tells the two apart.
        disk["spare_for"] = serves < 0 ? Json() : Json(serves);
        disks.push_back(disk);
    }
    out["disks"] = disks;
    out["volumes"] = VolumesJson(controller);
    return out;
}

// Strings taken from the controller may not be valid UTF-8. The default handler would throw on
// them; this one puts the replacement character in their place.
void PrintJson(const Json &value) {
    std::printf("%s\n", value.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// Indent -1 puts the whole value on one line. The flush hands each line to a reader at once, since
// stdout into a pipe is normally buffered in blocks.
void PrintJsonLine(const Json &value) {
    std::printf("%s\n", value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

void PrintControllerHeader(const Found &controller) {
    const _CONTROLLER &record = controller.record;
    std::printf("%s  %s  drive %s  chip ID %u  controller number %u  %u-byte sectors  password %s\n",
                controller.Name().c_str(), ChipEnumName(controller.family), FieldText(record.DriveName).c_str(),
                record.ChipID, record.ControllerNumber, record.SectorSize, PasswordSet(record) ? "set" : "not set");
}

void PrintDisks(const Found &controller, const std::string &indent) {
    const _CONTROLLER &record = controller.record;
    const bool sata = record.InterfaceType == INTERFACE_SATA;
    // The headers, the numeric flags and the cells pushed below must agree in number and order.
    // The SATA form has one more column, FIRMWARE, between SERIAL and SIZE.
    Table table(sata ? std::vector<std::string>{"PORT", "STATE", "MODEL", "SERIAL", "FIRMWARE", "SIZE", "SECTORS", "SECTOR"}
                     : std::vector<std::string>{"PORT", "STATE", "MODEL", "SERIAL", "SIZE", "SECTORS", "SECTOR"},
                sata ? std::vector<bool>{true, false, false, false, false, true, true, true}
                     : std::vector<bool>{true, false, false, false, true, true, true});
    for (uint8_t p = 0; p < 5; ++p) {
        const _DISK_PORT &disk = record.DiskPort[p];
        if (!DiskPresent(disk)) {
            // Two cells are enough here, as Table::Add fills in the rest.
            table.Add({std::to_string(p), "empty"});
            continue;
        }
        const uint64_t sectors = Sectors(disk.CapacityHigh, disk.CapacityLow);
        const int serves = SpareServes(record, p);
        // The volume is named when SpareServes can tell it; otherwise the cell falls back to the
        // plain state, which for such a disk is "spare".
        std::vector<std::string> row = {std::to_string(p),
                                        serves < 0 ? DiskStateName(disk.PortState)
                                                   : fmt::format("spare of RPORT {}", serves),
                                        FieldText(disk.ModelNumber),
                                        FieldText(disk.SerialNumber)};
        if (sata) row.push_back(FieldText(disk.FirmwareRevision));
        row.push_back(HumanBytes(sectors * disk.SectorSize));
        row.push_back(std::to_string(sectors));
        row.push_back(std::to_string(disk.SectorSize));
        table.Add(row);
    }
    table.Print(stdout, indent);
}

void PrintVolumes(const Found &controller, const std::string &indent) {
    const _CONTROLLER &record = controller.record;
    Table table({"RPORT", "STATE", "LEVEL", "NAME", "SERIAL", "SIZE", "SECTORS", "MEMBERS", "REBUILT", "PRIORITY",
                 "STANDBY"},
                {true, false, false, false, false, true, true, false, true, true, true});
    for (uint8_t r = 0; r < 5; ++r) {
        const _RAID_PORT &volume = record.RAIDPort[r];
        if (!VolumePresent(volume)) continue;
        const uint64_t sectors = Sectors(volume.CapacityHigh, volume.CapacityLow);
        // Progress is shown only while the volume is rebuilding and is "-" otherwise, whereas
        // VolumeJson gives the percentage in every state. The size uses the controller's sector
        // size; PrintDisks uses each disk's own.
        table.Add({std::to_string(r), VolumeStateName(volume.RAIDPortState), LevelName(volume.RAIDLevel),
                   FieldText(volume.ModelNumber), FieldText(volume.SerialNumber),
                   HumanBytes(sectors * record.SectorSize), std::to_string(sectors),
                   MembersText(volume),
                   VolumeRebuilding(volume.RAIDPortState) ? fmt::format("{}%", RebuildShare(volume)) : "-",
                   std::to_string(volume.RebuildPriority),
                   std::to_string(volume.StandbyTimer)});
    }
    // With no volume found, a short message replaces a table that would be headers alone.
    if (table.Empty()) {
        std::printf("%sno volumes\n", indent.c_str());
        return;
    }
    table.Print(stdout, indent);
}

void PrintFirmware(const _FIRMWARE_INFO &info, const std::string &indent) {
    Table table({"FIELD", "VALUE"});
    table.Add({"chip info", fmt::format("0x{:08X}", Copy(info.ChipInfo))});
    table.Add({"chip mode", std::to_string(info.ChipMode)});
    table.Add({"feature flags", fmt::format("0x{:04X}", Copy(info.FeatureFlags))});
    table.Add({"easy mode", (info.FeatureFlags & 0x1000) != 0 ? "on" : "off"});
    table.Add({"chip header", fmt::format("0x{:08X}", Copy(info.ChipHeader))});
    table.Add({"chip value", fmt::format("0x{:08X}", Copy(info.ChipValue))});
    std::string text;
    // Reads up to the first zero byte and puts a dot for each unprintable one, so 41 01 42 00
    // gives "A.B". A backslash passes here and is escaped by Table::Add.
    for (uint8_t byte : info.ChipData) {
        if (byte == 0) break;
        text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    }
    table.Add({"chip data", text.empty() ? "-" : text});
    table.Print(stdout, indent);
}

}  // namespace xqraid
