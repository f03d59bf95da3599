// What the reader and the writer of machine descriptions share: chip names, the parsed form of a
// described drive, and the one table of plain fields per record that serves reading, checking and
// writing alike. Private to the simulator's machine description.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller.h"
#include "firmware.h"
#include "partition_table.h"

namespace xqsim::machine {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Names -----------------------------------------------------------------------------------------
struct ChipName {
    _XQChipType type;
    const char *name;
};
inline constexpr ChipName kChipNames[] = {
    {CHIP_SATA_A, "CHIP_SATA_A"},
    {CHIP_SATA_B, "CHIP_SATA_B"},
    {CHIP_SATA_C, "CHIP_SATA_C"},
    {CHIP_NVME_A, "CHIP_NVME_A"},
};

inline const char *NameOfChip(_XQChipType type) {
    for (const ChipName &chip : kChipNames) {
        if (chip.type == type) {
            return chip.name;
        }
    }
    return "CHIP_UNSET";
}

inline std::string Hex(const uint8_t *bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// A parsed drive, complete and checked before anything is added to the platform.
struct DescribedDrive {
    std::string name;
    uint64_t sectors = 0;
    uint32_t sectorSize = 512;
    std::optional<Controller> controller;
    FirmwareKnobs knobs;
    std::string table = "none";
    std::vector<GptPartition> gpt;
    std::vector<MbrPartition> mbr;
    // Initial content: a raw image of the whole drive, or the stored sectors of a saved state. Paths
    // as written in the description; relative ones are taken from the description's folder.
    std::string image;
    std::string content;
};

// Capacities are reported split at 65536 with a 32-bit upper part, and a drive's byte offsets must fit
// 64 bits: 2^48 sectors is far beyond any disk and keeps both.
inline constexpr uint64_t kMostSectors = (1ull << 48) - 1;

// ---- Fields ------------------------------------------------------------------------------------------
// The plain fields of a record in the description: one table per record serves reading, checking and
// writing, so the three never disagree about a key.
inline constexpr uint64_t kAbsent = 0;                                   // not a field on this interface
inline constexpr uint64_t kFull = std::numeric_limits<uint64_t>::max();  // the whole range of the field's type

template <class Record>
using FieldMember = std::variant<bool Record::*, uint8_t Record::*, uint16_t Record::*, uint32_t Record::*,
                                 uint64_t Record::*, std::string Record::*>;

template <class Record>
struct Field {
    const char *key;
    FieldMember<Record> member;
    uint64_t sataMost;  // largest value, or for a text the most characters, on a SATA controller
    uint64_t nvmeMost;  // the same on an NVMe controller
    bool required = false;

    uint64_t Most(bool sata) const { return sata ? sataMost : nvmeMost; }
};

inline const Field<Controller> kControllerFields[] = {
    {"chipId", &Controller::chipId, kFull, kFull},
    {"controllerNumber", &Controller::controllerNumber, kFull, kFull},
    {"easyMode", &Controller::easyMode, kFull, kFull},
    {"aes", &Controller::aesPowerOn, kFull, kFull},
    {"chipInfo", &Controller::chipInfoWord, kFull, kFull},
    {"chipFlags", &Controller::chipFlagWord, kFull, kFull},
    {"chipValue", &Controller::chipValue, kFull, kFull},
    {"keepChipId", &Controller::keepChipId, kFull, kFull},
};

inline const Field<Disk> kDiskFields[] = {
    {"model", &Disk::model, 40, 20},
    {"serial", &Disk::serial, 20, 20},
    {"firmwareRevision", &Disk::firmwareRevision, 8, kAbsent},
    {"sectors", &Disk::capacitySectors, kMostSectors, kMostSectors, true},
    {"sectorSize", &Disk::sectorSize, kFull, kFull},
    {"portState", &Disk::portState, kFull, kFull},
    {"stateIndex", &Disk::stateIndex, kFull, kFull},
    {"flagsLow", &Disk::flagsLow, kFull, kFull},
    {"flagsHigh", &Disk::flagsHigh, kFull, kFull},
    {"sataPortByte", &Disk::sataPortByte, kFull, kAbsent},
    {"sataPortBit", &Disk::sataPortBit, 1, kAbsent},
    {"nvmePortByte", &Disk::nvmePortByte, kAbsent, kFull},
    {"pageName", &Disk::pageName, 32, kAbsent},
};

// Identity blocks exist on SATA disks only.
inline const Field<IdentityBlock> kIdentityFields[] = {
    {"model", &IdentityBlock::model, 40, kAbsent},       {"serial", &IdentityBlock::serial, 20, kAbsent},
    {"flags", &IdentityBlock::flagWord, kFull, kAbsent}, {"valueA", &IdentityBlock::valueA, kFull, kAbsent},
    {"valueB", &IdentityBlock::valueB, kFull, kAbsent},
};

inline const Field<Volume> kVolumeFields[] = {
    {"model", &Volume::model, 40, 16},
    {"serial", &Volume::serial, 20, 20},
    {"sectors", &Volume::capacitySectors, kMostSectors, kMostSectors, true},
    {"state", &Volume::stateWord, kFull, kFull},
    {"level", &Volume::levelCode, kFull, kFull},
    {"flags", &Volume::flagWord, kFull, kFull},
    {"attributeA", &Volume::attributeA, kFull, kFull},
    {"attributeB", &Volume::attributeB, kFull, kFull},
    {"attributeC", &Volume::attributeC, kFull, kAbsent},
    {"attributeD", &Volume::attributeD, kFull, kFull},
    {"valueA", &Volume::valueA, kFull, kFull},
    {"valueB", &Volume::valueB, kFull, kFull},
    {"rebuilt", &Volume::rebuiltSectors, kMostSectors, kMostSectors},
    {"rebuildCount", &Volume::rebuildCount, 0xFFFF, kFull},
    // As the controller received it: 16 bits on SATA, 32 bits (ten times the library's unit) on NVMe.
    {"standbyTimer", &Volume::standbyTimer, 0xFFFF, kFull},
};

inline const Field<VolumeMember> kMemberFields[] = {
    {"byte0", &VolumeMember::byte0, kFull, kFull},
    {"byte4", &VolumeMember::byte4, kFull, kAbsent},
    {"byte6", &VolumeMember::byte6, kFull, kAbsent},
    {"byte7", &VolumeMember::byte7, kFull, kFull},
    {"value", &VolumeMember::value, kFull, kAbsent},
    {"sectors", &VolumeMember::capacitySectors, kMostSectors, kMostSectors},
};

inline const Field<FirmwareKnobs> kKnobFields[] = {
    {"busyReads", &FirmwareKnobs::busyReads, kFull, kFull},
    {"wrongEchoWrites", &FirmwareKnobs::wrongEchoWrites, kFull, kFull},
    {"noAnswer", &FirmwareKnobs::noAnswer, kFull, kFull},
    {"neverOpens", &FirmwareKnobs::neverOpens, kFull, kFull},
    {"neverCloses", &FirmwareKnobs::neverCloses, kFull, kFull},
};

// Disk health. SMART attributes and thresholds are SATA records, the health log is NVMe's; the alarm
// is the controller's on either interface.
inline const Field<SataSmart> kSataSmartFields[] = {
    {"revision", &SataSmart::revision, kFull, kAbsent},
    {"thresholdRevision", &SataSmart::thresholdRevision, kFull, kAbsent},
};

inline const Field<SmartAttribute> kSmartAttributeFields[] = {
    {"id", &SmartAttribute::id, kFull, kAbsent},           {"flags", &SmartAttribute::flags, kFull, kAbsent},
    {"current", &SmartAttribute::current, kFull, kAbsent}, {"worst", &SmartAttribute::worst, kFull, kAbsent},
    {"raw", &SmartAttribute::raw, kMostRaw, kAbsent},      {"reserved", &SmartAttribute::reserved, kFull, kAbsent},
};

inline const Field<SmartThreshold> kSmartThresholdFields[] = {
    {"id", &SmartThreshold::id, kFull, kAbsent},
    {"value", &SmartThreshold::value, kFull, kAbsent},
};

inline const Field<NvmeSmart> kNvmeSmartFields[] = {
    {"criticalWarning", &NvmeSmart::criticalWarning, kAbsent, kFull},
    {"compositeTemperature", &NvmeSmart::compositeTemperature, kAbsent, kFull},
    {"availableSpare", &NvmeSmart::availableSpare, kAbsent, kFull},
    {"availableSpareThreshold", &NvmeSmart::availableSpareThreshold, kAbsent, kFull},
    {"percentageUsed", &NvmeSmart::percentageUsed, kAbsent, kFull},
    {"enduranceGroupWarning", &NvmeSmart::enduranceGroupWarning, kAbsent, kFull},
    {"warningTemperatureMinutes", &NvmeSmart::warningTemperatureMinutes, kAbsent, kFull},
    {"criticalTemperatureMinutes", &NvmeSmart::criticalTemperatureMinutes, kAbsent, kFull},
};

// The 128-bit counters of the health log: a number, or a text of up to 32 hexadecimal digits after 0x.
struct CounterField {
    const char *key;
    Counter128 NvmeSmart::*member;
};
inline constexpr CounterField kNvmeCounterFields[] = {
    {"dataUnitsRead", &NvmeSmart::dataUnitsRead},
    {"dataUnitsWritten", &NvmeSmart::dataUnitsWritten},
    {"hostReadCommands", &NvmeSmart::hostReadCommands},
    {"hostWriteCommands", &NvmeSmart::hostWriteCommands},
    {"controllerBusyTime", &NvmeSmart::controllerBusyTime},
    {"powerCycles", &NvmeSmart::powerCycles},
    {"powerOnHours", &NvmeSmart::powerOnHours},
    {"unsafeShutdowns", &NvmeSmart::unsafeShutdowns},
    {"mediaErrors", &NvmeSmart::mediaErrors},
    {"errorLogEntries", &NvmeSmart::errorLogEntries},
};

inline const Field<Alarm> kAlarmFields[] = {
    {"sounding", &Alarm::sounding, kFull, kFull},
    {"muted", &Alarm::muted, kFull, kFull},
};

inline const char *NameOfMedia(Media media) { return media == Media::Hdd ? "hdd" : "ssd"; }
inline const Field<FlashModel> kFlashFields[] = {
    {"bankSize", &FlashModel::bankSize, kFull, kFull},         {"erasePolls", &FlashModel::erasePolls, kFull, kFull},
    {"programPolls", &FlashModel::programPolls, kFull, kFull}, {"loadIndex", &FlashModel::loadIndex, kFull, kFull},
    {"stuckBusy", &FlashModel::stuckBusy, kFull, kFull},
};
// A flash bank holds at least a header and a few pages, and stays small enough to keep in memory.
inline constexpr uint32_t kLeastFlashBank = 4096;
inline constexpr uint32_t kMostFlashBank = 64u << 20;

// Whether a text goes into a description as it is: printable ASCII. Any other text a controller keeps
// (a page name is 32 bytes of whatever the host sent) goes in as hexadecimal, under the key with "Hex"
// appended, so that what the model holds is always what its reader takes back.
inline bool PrintableText(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}
inline std::string HexKey(const char *key) { return std::string(key) + "Hex"; }

template <class Record>
void PutFields(ordered_json &out, bool sata, std::span<const Field<Record>> fields, const Record &record) {
    for (const Field<Record> &field : fields) {
        if (field.Most(sata) != kAbsent) {
            std::visit(
                [&](auto member) {
                    const auto &value = record.*member;
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
                        if (!PrintableText(value)) {
                            out[HexKey(field.key)] = Hex(reinterpret_cast<const uint8_t *>(value.data()), value.size());
                            return;
                        }
                    }
                    out[field.key] = value;
                },
                field.member);
        }
    }
}

inline std::string Member(const std::string &path, const char *key) { return path + "." + key; }
inline std::string Element(const std::string &path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Reads a whole description into drives; on an error keeps the first one (with its path) in *error.
bool ReadMachine(const std::string &jsonText, std::vector<DescribedDrive> *drives, std::string *error);

// The controller's state in the description format, without the password.
ordered_json ControllerJson(const Controller &controller);
// The firmware knobs in the description format.
ordered_json KnobsJson(const FirmwareKnobs &knobs);

}  // namespace xqsim::machine
