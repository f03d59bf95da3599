// Reading the controller of a machine description: its disks and their health, its volumes, the
// firmware's knobs and the serial flash.
#include "machine_json_reader.h"
#include "raid_config.h"

namespace xqsim::machine {

namespace {

// A described disk without a port state is in the state its place in the described volumes gives it: a
// member of a volume, a volume's spare, or else a free disk. Without this it would stay in state 0, "no
// disk", on a port that reports a disk, and no volume could ever take it.
void GiveDisksWithoutStateTheirState(const std::vector<bool> &withoutState, Controller *controller) {
    // A port the description doesn't list has false here, so its disk keeps the state it was
    // constructed with. The vector's index is the port number, not the position in the JSON list.
    for (size_t port = 0; port < withoutState.size(); ++port) {
        if (!withoutState[port]) continue;
        uint8_t state = kPortFree;
        // All volumes are searched without stopping at the first match, because a port may be a
        // spare of one volume and a member of a later one.
        for (const Volume &volume : controller->volumes) {
            if (!volume.present) continue;
            for (const VolumeMember &member : volume.members)
                if (member.used && member.byte0 == port) state = kPortMember;
            // Membership wins over being a spare, whichever volume comes first: a spare only
            // replaces the free state, while a member replaces either. With port 3 a spare in
            // volume 0 and a member in volume 1, the result is kPortMember.
            for (const VolumeSpare &spare : volume.spares)
                if (spare.port == port && state == kPortFree) state = kPortSpare;
        }
        controller->disks[port].portState = state;
    }
}

}  // namespace

// Fills the disk in place: the plain fields through Fields, then the attribute bytes, the identity
// blocks and SMART, stopping at the first failure. After false the disk may be partly filled and
// must not be used. With onPort the key "port" is allowed too; ReadController has then already
// read it to choose the disk.
bool Reader::ReadDisk(const json &value, const std::string &path, bool sata, bool onPort, Disk *disk) {
    disk->kind = sata ? DiskKind::Sata : DiskKind::Nvme;
    std::vector<std::string> otherKeys = {"attributes", "smart"};
    if (sata) {
        otherKeys.push_back("identity");
    }
    if (onPort) {
        otherKeys.push_back("port");
    }
    if (!Fields<Disk>(value, path, sata, kDiskFields, otherKeys, disk)) {
        return false;
    }
    // Tested after Fields, so it covers the value the disk holds whether or not the description
    // gave one.
    if (disk->sectorSize != 512 && disk->sectorSize != 4096) {
        return Fail(Member(path, "sectorSize"), "expected 512 or 4096");
    }
    // SATA: three pairs (byte k + 1 of attribute groups 0 and 1); NVMe: three bytes.
    const bool attributes =
        Each(value, path, "attributes", 3, [&](const json &entry, const std::string &where, size_t k) {
            // An NVMe entry is a bare byte for the first column; the second column of attributes
            // is left as it was.
            if (!sata) {
                return Byte(entry, where, &disk->attributes[k][0]);
            }
            // The size must be checked before entry[0] and entry[1] are read, since indexing a
            // constant JSON array past its end is undefined.
            if (!entry.is_array() || entry.size() != 2) {
                return Fail(where, "expected a pair of bytes [group 0, group 1]");
            }
            // The outer index is the pair and the inner one the group: [[1, 2], [3, 4], [5, 6]]
            // puts 3 in attributes[1][0] and 4 in attributes[1][1].
            return Byte(entry[0], Element(where, 0), &disk->attributes[k][0]) &&
                   Byte(entry[1], Element(where, 1), &disk->attributes[k][1]);
        });
    const bool identity =
        attributes && Each(value, path, "identity", 2, [&](const json &entry, const std::string &where, size_t i) {
            return Fields<IdentityBlock>(entry, where, true, kIdentityFields, {}, &disk->identity[i]);
        });
    // One return serves two cases: a failed step gives false, and a disk without "smart" gives
    // true and keeps the health it already had.
    if (!identity || !value.contains("smart")) {
        return identity;
    }
    const std::string where = Member(path, "smart");
    // Only the half of health that matches the disk's interface is written.
    return sata ? ReadSataSmart(value["smart"], where, &disk->health.sata)
                : ReadNvmeSmart(value["smart"], where, &disk->health.nvme);
}

// SMART of a SATA disk: the default attributes of its media, shaped by power-on hours, power cycles and
// temperature, or attributes and thresholds given entry by entry (list position = slot).
bool Reader::ReadSataSmart(const json &value, const std::string &path, SataSmart *smart) {
    SataSmart read;
    if (!Fields<SataSmart>(value, path, true, kSataSmartFields,
                           {"media", "powerOnHours", "powerCycles", "temperature", "attributes", "thresholds"},
                           &read)) {
        return false;
    }
    std::string media = "ssd";
    uint32_t hours = 0;
    uint32_t cycles = 0;
    uint8_t celsius = 35;
    if (!Text(value, path, "media", 3, &media) || !Unsigned(value, path, "powerOnHours", &hours) ||
        !Unsigned(value, path, "powerCycles", &cycles) || !Unsigned(value, path, "temperature", &celsius, 127)) {
        return false;
    }
    if (media != "ssd" && media != "hdd") {
        return Fail(Member(path, "media"), "expected \"ssd\" or \"hdd\"");
    }
    const bool shaped =
        value.contains("powerOnHours") || value.contains("powerCycles") || value.contains("temperature");
    if (shaped && value.contains("attributes")) {
        return Fail(Member(path, "attributes"),
                    "powerOnHours, powerCycles and temperature shape the default "
                    "attributes; with attributes given, put them there");
    }
    const Media kind = media == "hdd" ? Media::Hdd : Media::Ssd;
    const SataSmart defaults = DefaultSataSmart(kind, hours, cycles, celsius);
    read.media = kind;
    read.attributes = defaults.attributes;
    read.thresholds = defaults.thresholds;
    if (value.contains("attributes")) {
        read.attributes = {};
        read.thresholds = {};
        const bool attributes =
            Each(value, path, "attributes", kSmartAttributeSlots,
                 [&](const json &entry, const std::string &where, size_t i) {
                     return Fields<SmartAttribute>(entry, where, true, kSmartAttributeFields, {}, &read.attributes[i]);
                 });
        if (!attributes) {
            return false;
        }
        // Without thresholds of its own, each slot takes the usual threshold of its attribute.
        for (size_t i = 0; i < kSmartAttributeSlots; ++i) {
            const uint8_t id = read.attributes[i].id;
            read.thresholds[i] = {id, DefaultThresholdOf(id, kind)};
        }
    }
    if (value.contains("thresholds")) {
        read.thresholds = {};
        const bool thresholds =
            Each(value, path, "thresholds", kSmartAttributeSlots,
                 [&](const json &entry, const std::string &where, size_t i) {
                     return Fields<SmartThreshold>(entry, where, true, kSmartThresholdFields, {}, &read.thresholds[i]);
                 });
        if (!thresholds) {
            return false;
        }
    }
    *smart = read;
    return true;
}

bool Reader::ReadNvmeSmart(const json &value, const std::string &path, NvmeSmart *smart) {
    std::vector<std::string> keys = {"temperatureSensors", "thermalTransitions", "thermalSeconds"};
    // The same table supplies the accepted keys here and the reads below, so a counter added to
    // kNvmeCounterFields needs no change in this method.
    for (const CounterField &counter : kNvmeCounterFields) {
        keys.push_back(counter.key);
    }
    NvmeSmart read;
    if (!Fields<NvmeSmart>(value, path, false, kNvmeSmartFields, keys, &read)) {
        return false;
    }
    for (const CounterField &counter : kNvmeCounterFields) {
        // counter.member is a pointer to a member of NvmeSmart, which lets one loop fill
        // differently named counters of the local copy.
        if (!Counter(value, path, counter.key, &(read.*counter.member))) {
            return false;
        }
    }
    if (!Numbers(value, path, "temperatureSensors", &read.temperatureSensors) ||
        !Numbers(value, path, "thermalTransitions", &read.thermalTransitions) ||
        !Numbers(value, path, "thermalSeconds", &read.thermalSeconds)) {
        return false;
    }
    *smart = read;
    return true;
}

bool Reader::ReadVolume(const json &value, const std::string &path, bool sata, Volume *volume) {
    volume->present = true;
    if (!Fields<Volume>(value, path, sata, kVolumeFields, {"port", "members", "spares"}, volume)) {
        return false;
    }
    if (volume->rebuiltSectors > volume->capacitySectors) {
        return Fail(Member(path, "rebuilt"), "more than the volume's sectors");
    }
    std::vector<bool> taken(kMemberBlockCount, false);
    const bool members =
        Each(value, path, "members", kMemberBlockCount, [&](const json &entry, const std::string &where, size_t i) {
            size_t slot = 0;
            if (!Slot(entry, where, "slot", i, kMemberBlockCount, &taken, &slot)) {
                return false;
            }
            // A described member takes its slot; byte0 is its disk port and byte7 its state.
            volume->members[slot].used = true;
            return Fields<VolumeMember>(entry, where, sata, kMemberFields, {"slot"}, &volume->members[slot]);
        });
    // Spares kept for the volume: [{port, type}], type 0 or 1 (spare type 1).
    return members &&
           Each(value, path, "spares", kDiskPortCount, [&](const json &entry, const std::string &where, size_t) {
               VolumeSpare spare;
               if (!Object(entry, where, {"port", "type"}) ||
                   !Unsigned(entry, where, "port", &spare.port, kDiskPortCount - 1, true) ||
                   !Unsigned(entry, where, "type", &spare.type, 1)) {
                   return false;
               }
               volume->spares.push_back(spare);
               return true;
           });
}

bool Reader::ReadController(const json &value, const std::string &path, DescribedDrive *drive) {
    if (!value.is_object()) {
        return Fail(path, "expected an object");
    }
    std::string chipName;
    if (!Text(value, path, "chip", 16, &chipName, true)) {
        return false;
    }
    const ChipName *chip = std::find_if(std::begin(kChipNames), std::end(kChipNames),
                                        [&](const ChipName &c) { return chipName == c.name; });
    if (chip == std::end(kChipNames)) {
        return Fail(Member(path, "chip"), "expected CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C or CHIP_NVME_A");
    }
    Controller &controller = drive->controller.emplace(chip->type);
    const bool sata = controller.Interface() == INTERFACE_SATA;
    controller.sectorSize = drive->sectorSize;
    std::vector<std::string> otherKeys = {"chip",   "password", "passwordHex", "chipData", "disks", "volumes",
                                          "faults", "firmware", "leds",        "alarm",    "flash"};
    if (sata) {
        otherKeys.push_back("sixthSataBlock");
    }
    if (!Fields<Controller>(value, path, sata, kControllerFields, otherKeys, &controller) ||
        !HexBytes(value, path, "chipData", controller.chipData.data(), controller.chipData.size())) {
        return false;
    }
    if (value.contains("password") && value.contains("passwordHex")) {
        return Fail(Member(path, "passwordHex"), "give either password or passwordHex");
    }
    std::string password;
    if (!Text(value, path, "password", controller.superUserPassword.size(), &password) ||
        !HexBytes(value, path, "passwordHex", controller.superUserPassword.data(),
                  controller.superUserPassword.size())) {
        return false;
    }
    std::copy(password.begin(), password.end(), controller.superUserPassword.begin());
    if (!Numbers(value, path, "leds", &controller.leds.values) ||
        (value.contains("alarm") &&
         !Fields<Alarm>(value["alarm"], Member(path, "alarm"), sata, kAlarmFields, {}, &controller.alarm))) {
        return false;
    }

    std::vector<bool> taken(kDiskPortCount, false);
    std::vector<bool> withoutState(kDiskPortCount, false);
    const bool disks =
        Each(value, path, "disks", kDiskPortCount, [&](const json &entry, const std::string &where, size_t i) {
            size_t port = 0;
            if (!Slot(entry, where, "port", i, kDiskPortCount, &taken, &port)) return false;
            withoutState[port] = entry.is_object() && !entry.contains("portState");
            return ReadDisk(entry, where, sata, true, &controller.disks[port]);
        });
    if (!disks) {
        return false;
    }
    if (value.contains("sixthSataBlock") &&
        !ReadDisk(value["sixthSataBlock"], Member(path, "sixthSataBlock"), true, false, &controller.extraSataBlock)) {
        return false;
    }

    taken.assign(kRaidPortCount, false);
    const bool volumes =
        Each(value, path, "volumes", kRaidPortCount, [&](const json &entry, const std::string &where, size_t i) {
            size_t port = 0;
            return Slot(entry, where, "port", i, kRaidPortCount, &taken, &port) &&
                   ReadVolume(entry, where, sata, &controller.volumes[port]);
        });
    const bool faults =
        volumes && Each(value, path, "faults", 64, [&](const json &entry, const std::string &where, size_t) {
            CommandKey command;
            CommandFault fault;
            if (!Object(entry, where, {"command", "passes", "times", "status", "match"}) ||
                !Command(entry, where, &command)) {
                return false;
            }
            if (!Unsigned(entry, where, "passes", &fault.passes) ||
                !Unsigned(entry, where, "times", &fault.times, CommandFault::kForever - 1) ||
                !Unsigned(entry, where, "status", &fault.status)) {
                return false;
            }
            if (fault.status == kStatusDone || fault.status == kStatusBusy) {
                return Fail(Member(where, "status"), "a refusal is neither 0 (done) nor 7 (busy)");
            }
            if (!Match(entry, where, &fault.match)) {
                return false;
            }
            controller.FailCommand(command, fault);
            return true;
        });
    if (!faults) {
        return false;
    }
    GiveDisksWithoutStateTheirState(withoutState, &controller);

    if (value.contains("flash") && !ReadFlash(value["flash"], Member(path, "flash"), &controller.flash)) {
        return false;
    }
    return !value.contains("firmware") ||
           ReadFirmware(value["firmware"], Member(path, "firmware"), sata, &drive->knobs);
}

bool Reader::ReadFirmware(const json &knobs, const std::string &where, bool sata, FirmwareKnobs *out) {
    if (!Fields<FirmwareKnobs>(knobs, where, sata, kKnobFields, {"refuseStatus", "busy"}, out)) {
        return false;
    }
    if (knobs.contains("refuseStatus")) {
        uint8_t status = 0;
        if (!Unsigned(knobs, where, "refuseStatus", &status)) {
            return false;
        }
        if (status == kStatusDone) {
            return Fail(Member(where, "refuseStatus"), "a refusal is not 0 (done)");
        }
        out->refuseStatus = status;
    }
    return Each(knobs, where, "busy", 64, [&](const json &entry, const std::string &at, size_t) {
        CommandBusy busy;
        if (!Object(entry, at, {"command", "reads", "passes", "times", "match"}) ||
            !Command(entry, at, &busy.command) || !Unsigned(entry, at, "reads", &busy.reads) ||
            !Unsigned(entry, at, "passes", &busy.passes) ||
            !Unsigned(entry, at, "times", &busy.times, CommandBusy::kForever - 1) || !Match(entry, at, &busy.match)) {
            return false;
        }
        out->busyCommands.push_back(std::move(busy));
        return true;
    });
}

bool Reader::ReadFlash(const json &value, const std::string &path, FlashModel *flash) {
    if (!Fields<FlashModel>(value, path, true, kFlashFields, {"badPage", "content"}, flash)) {
        return false;
    }
    // Raw files of the banks' contents, as a saved state writes them: [bank 0, bank 1], "" for erased.
    const bool contents =
        Each(value, path, "content", kFlashBanks, [&](const json &file, const std::string &at, size_t i) {
            if (!file.is_string()) return Fail(at, "expected a file name");
            flash->contentFiles[i] = file.get<std::string>();
            return true;
        });
    if (!contents) {
        return false;
    }
    const uint32_t size = flash->bankSize;
    if (size < kLeastFlashBank || size > kMostFlashBank || (size & (size - 1)) != 0) {
        return Fail(Member(path, "bankSize"), "expected a power of two from " + std::to_string(kLeastFlashBank) +
                                                  " to " + std::to_string(kMostFlashBank));
    }
    if (!value.contains("badPage")) {
        return true;
    }
    const json &page = value["badPage"];
    const std::string where = Member(path, "badPage");
    BadFlashPage &bad = flash->badPage;
    bad.armed = true;
    return Object(page, where, {"bank", "address", "reads"}) &&
           Unsigned(page, where, "bank", &bad.bank, kFlashBanks - 1) &&
           Unsigned(page, where, "address", &bad.address, size - 1, true) &&
           Unsigned(page, where, "reads", &bad.reads, BadFlashPage::kAlways - 1);
}

}  // namespace xqsim::machine
