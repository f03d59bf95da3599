// Writing a running machine back out in the description format: what the controllers hold now, so that
// a machine's state can be looked at or saved. Passwords are never written.
#include <cstdio>

#include "machine.h"
#include "machine_fields.h"

namespace xqsim {
namespace machine {

namespace {

// Attributes and thresholds up to the last slot in use, so that list positions stay slot numbers.
template <class Entry>
ordered_json SlotsJson(const std::array<Entry, kSmartAttributeSlots> &slots, std::span<const Field<Entry>> fields) {
    size_t used = slots.size();
    // Id 0 marks an unused slot, and only the trailing run of them is cut. Ids 5, 0, 9, 0, 0 give
    // used = 3, so the unused slot 1 is still listed and 9 keeps position 2. All slots unused
    // gives an empty list.
    while (used > 0 && slots[used - 1].id == 0) {
        --used;
    }
    ordered_json list = ordered_json::array();
    for (size_t i = 0; i < used; ++i) {
        ordered_json entry;
        // The SATA column is fixed because both slot tables are absent on NVMe; with false no
        // field would be put and each entry would stay null.
        PutFields<Entry>(entry, true, fields, slots[i]);
        list.push_back(entry);
    }
    return list;
}

ordered_json CounterJson(const Counter128 &counter) {
    // A counter that fits 64 bits goes out as a plain number, which the reader's Counter takes
    // back through Number.
    if (counter.high == 0) {
        return counter.low;
    }
    // 0x, 32 digits and the terminator take 35 of the 40 bytes. The low half must be padded to 16
    // digits, because the reader splits the text 16 digits from its end: high 1 and low 2 become
    // 16 digits ending in 1, then 16 ending in 2.
    char text[40];
    std::snprintf(text, sizeof(text), "0x%016llx%016llx", static_cast<unsigned long long>(counter.high),
                  static_cast<unsigned long long>(counter.low));
    return text;
}

// Writes the health record of the given interface only; the two forms share no keys, so the result
// is readable only with the same interface in mind.
ordered_json SmartJson(const DiskHealth &health, bool sata) {
    ordered_json out;
    if (sata) {
        // The media is an enumeration, which no FieldMember alternative can hold, so it is put by
        // name beside the table.
        out["media"] = NameOfMedia(health.sata.media);
        PutFields<SataSmart>(out, true, kSataSmartFields, health.sata);
        out["attributes"] = SlotsJson<SmartAttribute>(health.sata.attributes, kSmartAttributeFields);
        out["thresholds"] = SlotsJson<SmartThreshold>(health.sata.thresholds, kSmartThresholdFields);
        return out;
    }
    const NvmeSmart &log = health.nvme;
    PutFields<NvmeSmart>(out, false, kNvmeSmartFields, log);
    // Counter128 is not a FieldMember alternative either, hence the separate table and CounterJson
    // for each entry.
    for (const CounterField &counter : kNvmeCounterFields) {
        out[counter.key] = CounterJson(log.*counter.member);
    }
    out["temperatureSensors"] = log.temperatureSensors;
    out["thermalTransitions"] = log.thermalTransitions;
    out["thermalSeconds"] = log.thermalSeconds;
    return out;
}

ordered_json DiskJson(const Disk &disk, bool sata) {
    ordered_json out;
    PutFields<Disk>(out, sata, kDiskFields, disk);
    ordered_json attributes = ordered_json::array();
    for (const auto &pair : disk.attributes) {
        // The braces build a two-element array, the parentheses a bare value: a pair of 3 and 7 is
        // written as [3, 7] on SATA and as 3 on NVMe.
        attributes.push_back(sata ? ordered_json{pair[0], pair[1]} : ordered_json(pair[0]));
    }
    out["attributes"] = attributes;
    if (sata) {
        ordered_json identity = ordered_json::array();
        // Blocks are written without skipping any, so a block's list position is its index.
        for (const IdentityBlock &block : disk.identity) {
            ordered_json entry;
            PutFields<IdentityBlock>(entry, true, kIdentityFields, block);
            identity.push_back(entry);
        }
        out["identity"] = identity;
    }
    out["smart"] = SmartJson(disk.health, sata);
    return out;
}

ordered_json VolumeJson(const Volume &volume, bool sata) {
    ordered_json out;
    PutFields<Volume>(out, sata, kVolumeFields, volume);
    ordered_json members = ordered_json::array();
    for (size_t m = 0; m < volume.members.size(); ++m) {
        const VolumeMember &member = volume.members[m];
        // A member not marked used is still written if anything in it is nonzero, so leftover
        // values show up in the description.
        const bool empty = member.byte0 == 0 && member.byte4 == 0 && member.byte6 == 0 && member.byte7 == 0 &&
                           member.value == 0 && member.capacitySectors == 0;
        if (member.used || !empty) {
            ordered_json entry;
            // Skipped members leave gaps, so the slot is stated: with only slots 0 and 2 filled,
            // the second entry says slot 2 although its position is 1.
            entry["slot"] = m;
            PutFields<VolumeMember>(entry, sata, kMemberFields, member);
            members.push_back(entry);
        }
    }
    out["members"] = members;
    ordered_json spares = ordered_json::array();
    for (const VolumeSpare &spare : volume.spares) {
        spares.push_back(ordered_json{{"port", spare.port}, {"type", spare.type}});
    }
    out["spares"] = spares;
    return out;
}

// The request bytes a fault or a busy answer must match, as [[offset, value], ...]; nothing when it
// matches every request.
void PutMatch(ordered_json &entry, const std::vector<RequestByte> &match) {
    // The reader's Match takes a missing key as an empty list, so leaving it out reads back the
    // same.
    if (match.empty()) {
        return;
    }
    ordered_json pairs = ordered_json::array();
    for (const RequestByte &byte : match) {
        pairs.push_back(ordered_json{byte.offset, byte.value});
    }
    entry["match"] = pairs;
}

}  // namespace

// The controller's state in the description format. The password is left out on purpose: a
// description is something that gets printed, logged and attached to reports.
ordered_json ControllerJson(const Controller &controller) {
    // The interface picks the column of every field table below, and so which keys appear at all.
    const bool sata = controller.Interface() == INTERFACE_SATA;
    ordered_json out;
    // A type outside kChipNames is written as CHIP_UNSET.
    out["chip"] = NameOfChip(controller.chipType);
    PutFields<Controller>(out, sata, kControllerFields, controller);
    out["chipData"] = Hex(controller.chipData.data(), controller.chipData.size());
    ordered_json disks = ordered_json::array();
    for (size_t p = 0; p < controller.disks.size(); ++p) {
        if (controller.disks[p].kind != DiskKind::None) {
            // Empty ports are skipped, so the port number is stored with the disk. It is put in
            // first and then merged with the disk's keys; ordered_json keeps insertion order, so
            // it leads the entry, and no disk key has the same name to overwrite it.
            ordered_json disk{{"port", p}};
            disk.update(DiskJson(controller.disks[p], sata));
            disks.push_back(disk);
        }
    }
    out["disks"] = disks;
    if (sata && controller.extraSataBlock.kind != DiskKind::None) {
        out["sixthSataBlock"] = DiskJson(controller.extraSataBlock, true);
    }
    ordered_json volumes = ordered_json::array();
    for (size_t r = 0; r < controller.volumes.size(); ++r) {
        if (controller.volumes[r].present) {
            // Built like the disks: absent volumes are skipped and the port keeps the index.
            ordered_json volume{{"port", r}};
            volume.update(VolumeJson(controller.volumes[r], sata));
            volumes.push_back(volume);
        }
    }
    out["volumes"] = volumes;
    out["leds"] = controller.leds.values;
    ordered_json alarm;
    PutFields<Alarm>(alarm, sata, kAlarmFields, controller.alarm);
    out["alarm"] = alarm;
    ordered_json faults = ordered_json::array();
    for (const auto &[command, fault] : controller.faults) {
        ordered_json entry;
        entry["command"] = Controller::CommandName(command);
        entry["passes"] = fault.passes;
        // A fault without an end is marked by a special value, which is expressed by leaving the
        // key out.
        if (fault.times != CommandFault::kForever) {
            entry["times"] = fault.times;
        }
        entry["status"] = fault.status;
        PutMatch(entry, fault.match);
        faults.push_back(entry);
    }
    out["faults"] = faults;
    ordered_json flash;
    // Both columns of the flash table are the same, so the interface passed here makes no
    // difference.
    PutFields<FlashModel>(flash, true, kFlashFields, controller.flash);
    const BadFlashPage &bad = controller.flash.badPage;
    // The key appears only while the bad page is armed, and its reads only when they are limited.
    if (bad.armed) {
        flash["badPage"] = {{"bank", bad.bank}, {"address", bad.address}};
        if (bad.reads != BadFlashPage::kAlways) {
            flash["badPage"]["reads"] = bad.reads;
        }
    }
    out["flash"] = flash;
    return out;
}

ordered_json KnobsJson(const FirmwareKnobs &knobs) {
    ordered_json firmware;
    PutFields<FirmwareKnobs>(firmware, true, kKnobFields, knobs);
    // Negative means that no status is set; 0 is a real value and is written.
    if (knobs.refuseStatus >= 0) {
        firmware["refuseStatus"] = knobs.refuseStatus;
    }
    // Without busy answers the key is left out, but if every one of them lacks a command name it
    // is an empty list.
    if (!knobs.busyCommands.empty()) {
        ordered_json busyCommands = ordered_json::array();
        for (const CommandBusy &busy : knobs.busyCommands) {
            // The description names commands; busy answers of a command without a name stay unwritten.
            if (Controller::CommandName(busy.command) == nullptr) {
                continue;
            }
            ordered_json entry;
            entry["command"] = Controller::CommandName(busy.command);
            entry["reads"] = busy.reads;
            entry["passes"] = busy.passes;
            if (busy.times != CommandBusy::kForever) {
                entry["times"] = busy.times;
            }
            PutMatch(entry, busy.match);
            busyCommands.push_back(entry);
        }
        firmware["busy"] = busyCommands;
    }
    return firmware;
}

}  // namespace machine

using machine::ControllerJson;
using machine::KnobsJson;
using machine::ordered_json;

// Firmware knobs are not part of this text, since they belong to the drive's firmware and not to
// the controller. PutFields turns unprintable text into hexadecimal, which matters here because
// dump throws on strings that are not valid UTF-8.
std::string DescribeController(const Controller &controller) { return ControllerJson(controller).dump(2); }

// Describes each drive by name, size and controller state. Partition tables and initial content
// are not written, so reading the result back does not restore them.
std::string DescribeMachine(Machine &platform) {
    ordered_json drives = ordered_json::array();
    for (const std::string &name : platform.DriveNames()) {
        Drive *drive = platform.FindDrive(name);
        ordered_json entry;
        entry["name"] = name;
        entry["sectors"] = drive->SectorCount();
        entry["sectorSize"] = drive->SectorSize();
        // A drive without a controller gets no controller key, and its firmware is not touched.
        if (const Controller *controller = drive->GetController()) {
            ordered_json described = ControllerJson(*controller);
            const FirmwareKnobs &knobs = drive->GetFirmware()->knobs;
            // ControllerJson cannot reach the knobs, so they are added to its result here.
            described["firmware"] = KnobsJson(knobs);
            entry["controller"] = described;
        }
        drives.push_back(entry);
    }
    ordered_json out;
    out["drives"] = drives;
    return out.dump(2);
}

}  // namespace xqsim
