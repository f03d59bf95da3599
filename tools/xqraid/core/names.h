// What the tool calls things: chip families as controller names carry them, disk and volume states,
// RAID levels, SMART attributes, and sizes in human units.
#pragma once

#include <cstdint>
#include <string>

#include <xqraidapi.h>

namespace xqraid {

inline constexpr _XQChipType kFamilies[] = {CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C, CHIP_NVME_A};

// "sata-a", "sata-b", "sata-c", "nvme-a"; the chip enumeration's name ("CHIP_SATA_A").
const char *FamilyName(_XQChipType family);
const char *ChipEnumName(_XQChipType family);
// The family of a name as FamilyName gives it; false for anything else.
bool FamilyByName(const std::string &name, _XQChipType *family);

// A controller's name as list prints it: family and slot, "sata-a:0".
std::string ControllerName(_XQChipType family, uint8_t index);

const char *InterfaceName(_XQInterfaceType type);

// Disk port and RAID port states by the codes the controller reports.
std::string DiskStateName(uint8_t portState);
std::string VolumeStateName(uint16_t raidPortState);
// Whether a volume's state says it is degraded or rebuilding (what monitor and metrics watch).
bool VolumeDegraded(uint16_t raidPortState);
bool VolumeRebuilding(uint16_t raidPortState);

// A volume member's state (MemberByte7 of its entry).
std::string MemberStateName(uint8_t memberState);

// "raid0", "raid1" (a mirror; of four or more disks, mirrored stripes), "span", "raid5" for the level
// codes the controller builds; "level-N" for any other.
std::string LevelName(uint8_t levelCode);

// A level this controller family builds, with what it builds and how many member disks it takes.
struct LevelInfo {
    uint8_t code;
    const char *name;     // "raid1"
    const char *builds;   // for the help
    const char *members;  // "at least 2 disks"
    bool Takes(size_t count) const;
};

// The level named "raid0", "raid1", "span", "raid5", or by its number 0, 1 or 5; nullptr for any other.
const LevelInfo *LevelByName(const std::string &name);
// "raid0, raid1, span or raid5"
std::string BuildableLevelNames();
// The --level help: every level the tool builds, with what it builds.
std::string LevelHelp();

// What a refusal by the controller means, where its status byte is known (-1: not known): the
// library's line with the meaning added ("refused with status 0x09 (a level ...)").
std::string ReasonInWords(const std::string &reason, int firmwareStatus);

// The well-known name of a SATA SMART attribute identifier, or "Unknown_Attribute".
const char *SmartAttributeName(uint8_t id);

// Bytes in binary units with one decimal: "931.5 GiB".
std::string HumanBytes(uint64_t bytes);

}  // namespace xqraid
