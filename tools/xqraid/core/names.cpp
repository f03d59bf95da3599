/*
 * Turns the codes that controllers report into the words the tool prints, and turns some words
 * typed by users back into codes. Chip families, RAID levels, refusal statuses and SMART
 * identifiers are looked up by linear search in constant tables, while disk, volume and member
 * states go through switches. A code without an entry still gives usable text, mostly a fixed word
 * or the number itself, so output never fails on an unfamiliar value. Nothing here keeps changing
 * state, so the functions can be called in any order.
 */
#include "names.h"

#include <cstdlib>

#include <fmt/format.h>

namespace xqraid {

namespace {

struct FamilyRow {
    _XQChipType family;
    const char *name;
    const char *enumName;
};

// Both directions of the family lookup read this table, so a name printed by FamilyName is one
// FamilyByName accepts. A family added to kFamilies needs a row here too, or it is printed as
// "unset".
constexpr FamilyRow kFamilyRows[] = {
    {CHIP_SATA_A, "sata-a", "CHIP_SATA_A"},
    {CHIP_SATA_B, "sata-b", "CHIP_SATA_B"},
    {CHIP_SATA_C, "sata-c", "CHIP_SATA_C"},
    {CHIP_NVME_A, "nvme-a", "CHIP_NVME_A"},
};

struct SmartName {
    uint8_t id;
    const char *name;
};

// The names administrators know these identifiers by.
constexpr SmartName kSmartNames[] = {
    {1, "Raw_Read_Error_Rate"},
    {2, "Throughput_Performance"},
    {3, "Spin_Up_Time"},
    {4, "Start_Stop_Count"},
    {5, "Reallocated_Sector_Ct"},
    {7, "Seek_Error_Rate"},
    {8, "Seek_Time_Performance"},
    {9, "Power_On_Hours"},
    {10, "Spin_Retry_Count"},
    {11, "Calibration_Retry_Count"},
    {12, "Power_Cycle_Count"},
    {170, "Available_Reservd_Space"},
    {171, "Program_Fail_Count"},
    {172, "Erase_Fail_Count"},
    {173, "Wear_Leveling_Count"},
    {174, "Unexpect_Power_Loss_Ct"},
    {177, "Wear_Leveling_Count"},
    {179, "Used_Rsvd_Blk_Cnt_Tot"},
    {181, "Program_Fail_Cnt_Total"},
    {182, "Erase_Fail_Count_Total"},
    {183, "Runtime_Bad_Block"},
    {184, "End-to-End_Error"},
    {187, "Reported_Uncorrect"},
    {188, "Command_Timeout"},
    {189, "High_Fly_Writes"},
    {190, "Airflow_Temperature_Cel"},
    {191, "G-Sense_Error_Rate"},
    {192, "Power-Off_Retract_Count"},
    {193, "Load_Cycle_Count"},
    {194, "Temperature_Celsius"},
    {195, "Hardware_ECC_Recovered"},
    {196, "Reallocated_Event_Count"},
    {197, "Current_Pending_Sector"},
    {198, "Offline_Uncorrectable"},
    {199, "UDMA_CRC_Error_Count"},
    {200, "Multi_Zone_Error_Rate"},
    {230, "Head_Amplitude"},
    {231, "SSD_Life_Left"},
    {232, "Available_Reservd_Space"},
    {233, "Media_Wearout_Indicator"},
    {240, "Head_Flying_Hours"},
    {241, "Total_LBAs_Written"},
    {242, "Total_LBAs_Read"},
};

}  // namespace

const char *FamilyName(_XQChipType family) {
    for (const FamilyRow &row : kFamilyRows)
        if (row.family == family) return row.name;
    // The fallback is in no row, so FamilyByName does not accept "unset" as input.
    return "unset";
}

const char *ChipEnumName(_XQChipType family) {
    for (const FamilyRow &row : kFamilyRows)
        if (row.family == family) return row.enumName;
    return "CHIP_UNSET";
}

// The match is exact and case-sensitive: "sata-a" is found, "SATA-A" is not. On false, *family
// keeps its earlier value, so callers must test the result before using it; on a match the pointer
// is written without a null check.
bool FamilyByName(const std::string &name, _XQChipType *family) {
    for (const FamilyRow &row : kFamilyRows) {
        if (name == row.name) {
            *family = row.family;
            return true;
        }
    }
    return false;
}

std::string ControllerName(_XQChipType family, uint8_t index) {
    // fmt writes a uint8_t as a number, not as a character, so slot 0 gives "sata-a:0".
    return fmt::format("{}:{}", FamilyName(family), index);
}

std::string ControllerIdentity(const std::string &family, uint32_t controllerNumber) {
    return fmt::format("{}/{}", family, controllerNumber);
}

const char *InterfaceName(_XQInterfaceType type) {
    switch (type) {
    case INTERFACE_SATA: return "sata";
    case INTERFACE_NVME: return "nvme";
    default: return "none";
    }
}

std::string DiskStateName(uint8_t portState) {
    switch (portState) {
    case XQ_DISK_EMPTY: return "empty";
    case XQ_DISK_FREE: return "free";
    case XQ_DISK_MEMBER: return "member";
    case XQ_DISK_SPARE: return "spare";
    case XQ_DISK_FAILED: return "failed";
    // Keeps the unlisted code visible: a code N comes out as "state-N".
    default: return fmt::format("state-{}", portState);
    }
}

// The volume's state is the XQ_VOLUME_STATE_MASK bits of its state word; bit 7 and the high byte are
// the controller's own.
static uint16_t VolumeState(uint16_t raidPortState) { return raidPortState & XQ_VOLUME_STATE_MASK; }

std::string VolumeStateName(uint16_t raidPortState) {
    switch (VolumeState(raidPortState)) {
    case XQ_VOLUME_NONE: return "none";
    case XQ_VOLUME_NORMAL: return "normal";
    case XQ_VOLUME_DEGRADED: return "degraded";
    case XQ_VOLUME_REBUILDING: return "rebuilding";
    case XQ_VOLUME_FAILED: return "failed";
    // Prints the masked state, not the whole word, so the controller's own bits do not alter the
    // number shown.
    default: return fmt::format("state-{}", VolumeState(raidPortState));
    }
}

// A failed volume counts as degraded too, but a rebuilding one does not; callers who care about
// both must also ask VolumeRebuilding.
bool VolumeDegraded(uint16_t raidPortState) {
    return VolumeState(raidPortState) == XQ_VOLUME_DEGRADED || VolumeState(raidPortState) == XQ_VOLUME_FAILED;
}

bool VolumeRebuilding(uint16_t raidPortState) { return VolumeState(raidPortState) == XQ_VOLUME_REBUILDING; }

std::string MemberStateName(uint8_t memberState) {
    switch (memberState) {
    case XQ_MEMBER_ONLINE: return "online";
    case XQ_MEMBER_FAILED: return "failed";
    case XQ_MEMBER_REBUILDING: return "rebuilding";
    default: return fmt::format("state-{}", memberState);
    }
}

std::string LevelName(uint8_t levelCode) {
    switch (levelCode) {
    case 0: return "raid0";
    case 1: return "raid1";
    case 4: return "span";
    case 5: return "raid5";
    default: return fmt::format("level-{}", levelCode);
    }
}

namespace {

// The level codes are repeated in LevelName, in LevelInfo::Takes and, as names, in
// BuildableLevelNames; a new level has to be added to each of them as well.
constexpr LevelInfo kLevels[] = {
    {0, "raid0", "stripes over the disks, no redundancy (n x the smallest)", "at least 2 disks"},
    {1, "raid1", "a mirror of 2 disks, or mirrored stripes of an even number from 4 (n/2 x the smallest)",
     "2 disks, or an even number from 4"},
    {4, "span", "the disks one after the other, no redundancy (their sum); the controller's level 4", "1 disk or more"},
    {5, "raid5", "stripes with parity, survives one failed disk ((n-1) x the smallest)", "at least 3 disks"},
};

// The refusals of this controller family, by status byte.
struct StatusMeaning {
    unsigned status;
    const char *meaning;
};

constexpr StatusMeaning kStatusMeanings[] = {
    {0x01, "the controller does not know the command"},
    {0x02, "a command of the other interface (SATA or NVMe)"},
    {0x03, "a port or RAID port number out of range"},
    {0x04, "the controller refused the command"},
    {0x05, "the request holds values the command does not take"},
    {0x06, "no disk on the port"},
    {0x08, "a disk port without a disk, or whose disk cannot serve so (not free, not a spare of that volume)"},
    {0x09, "a level the controller lacks, or one the member disks cannot carry"},
    {0x0A, "no such volume"},
    {0x0B, "no free RAID port, or more capacity than the members hold"},
};

}  // namespace

// For raid1, 2, 4 and 6 disks pass while 0, 1, 3 and 5 do not. The default case serves span, and
// would also let a single disk through for any level added without its own case.
bool LevelInfo::Takes(size_t count) const {
    switch (code) {
    case 0: return count >= 2;
    case 1: return count == 2 || (count >= 4 && count % 2 == 0);
    case 5: return count >= 3;
    default: return count >= 1;
    }
}

// Returns a pointer into the constant table, so the caller must not free it. "raid5" and "5" find
// the same entry, but "4" finds none: span is reachable only by its name.
const LevelInfo *LevelByName(const std::string &name) {
    for (const LevelInfo &level : kLevels)
        if (name == level.name || (level.code != 4 && name == std::to_string(level.code))) return &level;
    return nullptr;
}

std::string BuildableLevelNames() { return "raid0, raid1, span or raid5"; }

std::string LevelHelp() {
    std::string text = "RAID level, by name (or number):";
    // The number is shown only where LevelByName accepts it, so a line starts "raid1 (1):" but
    // "span:".
    for (const LevelInfo &level : kLevels)
        text += fmt::format("\n  {}{}: {}; {}", level.name, level.code == 4 ? "" : fmt::format(" ({})", level.code),
                            level.builds, level.members);
    return text;
}

std::string ReasonInWords(const std::string &reason, int firmwareStatus) {
    // Negative means no status byte is known. Returning first also keeps the cast below from
    // turning -1 into a huge unsigned value.
    if (firmwareStatus < 0) return reason;
    for (const StatusMeaning &entry : kStatusMeanings)
        if (entry.status == static_cast<unsigned>(firmwareStatus)) return fmt::format("{} ({})", reason, entry.meaning);
    // A status without an entry, such as 0x07, leaves the library's line as it was.
    return reason;
}

// Names are not unique: 173 and 177 share one, as do 170 and 232, so output that must tell
// attributes apart needs the identifier as well.
const char *SmartAttributeName(uint8_t id) {
    for (const SmartName &entry : kSmartNames)
        if (entry.id == id) return entry.name;
    return "Unknown_Attribute";
}

std::string HumanBytes(uint64_t bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // The second condition keeps the index inside kUnits. 1536 bytes divide once to 1.5 and give
    // "1.5 KiB"; the largest uint64_t stops at EiB with about 16.
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    // Below 1024 the original integer is printed, so 512 gives "512 B" without a decimal.
    return unit == 0 ? fmt::format("{} B", bytes) : fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace xqraid
