#include "machine_actions.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "file_names.h"
#include "raid_config.h"

namespace xqsim {

namespace {

using nlohmann::json;

// An unsigned field of the action up to most; false with the reason when it is missing or out of range.
bool Number(const json &action, const char *key, uint64_t most, uint64_t *value, std::string *error) {
    const auto found = action.find(key);
    if (found == action.end()) {
        *error = std::string(key) + ": missing";
        return false;
    }
    if (!found->is_number_unsigned() || found->get<uint64_t>() > most) {
        *error = std::string(key) + ": not a number from 0 to " + std::to_string(most);
        return false;
    }
    *value = found->get<uint64_t>();
    return true;
}

// The disk on the action's port, present; nullptr with the reason otherwise.
Disk *PortDisk(Controller &controller, const json &action, std::string *error) {
    uint64_t port = 0;
    if (!Number(action, "port", kDiskPortCount - 1, &port, error)) return nullptr;
    Disk &disk = controller.disks[port];
    if (disk.kind == DiskKind::None) {
        *error = "port: no disk on port " + std::to_string(port);
        return nullptr;
    }
    return &disk;
}

Volume *RaidPortVolume(Controller &controller, const json &action, std::string *error) {
    uint64_t raidPort = 0;
    if (!Number(action, "raidPort", kRaidPortCount - 1, &raidPort, error)) return nullptr;
    Volume &volume = controller.volumes[raidPort];
    if (!volume.present) {
        *error = "raidPort: no volume on RAID port " + std::to_string(raidPort);
        return nullptr;
    }
    return &volume;
}

bool Apply(Controller &controller, const std::string &kind, const json &action, std::string *error) {
    if (kind == "failMember") {
        uint64_t raidPort = 0, slot = 0;
        if (!RaidPortVolume(controller, action, error) || !Number(action, "slot", kMemberBlockCount - 1, &slot, error))
            return false;
        raidPort = action["raidPort"].get<uint64_t>();
        if (!controller.FailMember(static_cast<uint8_t>(raidPort), static_cast<uint8_t>(slot))) {
            *error = "slot: no online member in slot " + std::to_string(slot);
            return false;
        }
        return true;
    }
    if (kind == "replaceDisk") {
        Disk *old = PortDisk(controller, action, error);
        if (!old) return false;
        const auto serial = action.find("serial");
        if (serial == action.end() || !serial->is_string() || serial->get<std::string>().empty() ||
            serial->get<std::string>().size() > 20) {
            *error = "serial: missing, or not a text of 1 to 20 characters";
            return false;
        }
        // A new disk of the same kind, model and size: fresh health, no page name, the port's bytes kept.
        Disk disk = *old;
        disk.serial = serial->get<std::string>();
        disk.health = DiskHealth();
        if (disk.kind == DiskKind::Sata) disk.health.sata = DefaultSataSmart(old->health.sata.media);
        disk.pageName.clear();
        controller.ReplaceDisk(action["port"].get<uint8_t>(), std::move(disk));
        return true;
    }
    if (kind == "rebuildCount") {
        Volume *volume = RaidPortVolume(controller, action, error);
        uint64_t count = 0;
        const uint64_t most = controller.Interface() == INTERFACE_SATA ? 0xFFFF : 0xFFFFFFFF;
        if (!volume || !Number(action, "count", most, &count, error)) return false;
        volume->rebuildCount = static_cast<uint32_t>(count);
        return true;
    }
    if (kind == "temperature") {
        Disk *disk = PortDisk(controller, action, error);
        uint64_t celsius = 0;
        if (!disk || !Number(action, "celsius", 200, &celsius, error)) return false;
        if (disk->kind == DiskKind::Nvme) {
            disk->health.nvme.compositeTemperature = static_cast<uint16_t>(celsius + 273);
            return true;
        }
        SmartAttribute *attribute = FindAttribute(disk->health.sata, 194);
        if (!attribute) {
            *error = "port: the disk reports no temperature attribute (194)";
            return false;
        }
        // The current degrees in the low byte; the highest seen (byte 4) follows them up.
        uint64_t raw = (attribute->raw & ~uint64_t{0xFF}) | celsius;
        if (((raw >> 32) & 0xFF) < celsius) raw = (raw & ~(uint64_t{0xFF} << 32)) | (celsius << 32);
        attribute->raw = raw;
        attribute->current = static_cast<uint8_t>(celsius);
        if (attribute->worst < celsius) attribute->worst = static_cast<uint8_t>(celsius);
        return true;
    }
    if (kind == "attribute") {
        Disk *disk = PortDisk(controller, action, error);
        uint64_t id = 0, current = 0;
        if (!disk || !Number(action, "id", 255, &id, error) || !Number(action, "current", 255, &current, error))
            return false;
        if (disk->kind != DiskKind::Sata) {
            *error = "port: SMART attributes are a SATA disk's";
            return false;
        }
        SmartAttribute *attribute = FindAttribute(disk->health.sata, static_cast<uint8_t>(id));
        if (!attribute) {
            *error = "id: the disk reports no attribute " + std::to_string(id);
            return false;
        }
        attribute->current = static_cast<uint8_t>(current);
        // The worst value is the lowest the attribute has had.
        if (attribute->worst > current) attribute->worst = static_cast<uint8_t>(current);
        return true;
    }
    if (kind == "nvmeHealth") {
        Disk *disk = PortDisk(controller, action, error);
        if (!disk) return false;
        if (disk->kind != DiskKind::Nvme) {
            *error = "port: the health log is an NVMe disk's";
            return false;
        }
        NvmeSmart changed = disk->health.nvme;
        uint64_t value = 0;
        for (auto [key, field] : {std::pair{"availableSpare", &changed.availableSpare},
                                  std::pair{"percentageUsed", &changed.percentageUsed},
                                  std::pair{"criticalWarning", &changed.criticalWarning}}) {
            if (!action.contains(key)) continue;
            if (!Number(action, key, 255, &value, error)) return false;
            *field = static_cast<uint8_t>(value);
        }
        disk->health.nvme = changed;
        return true;
    }
    *error =
        "action: not one of failMember, replaceDisk, rebuildCount, temperature, attribute, nvmeHealth, "
        "firmware";
    return false;
}

}  // namespace

bool ApplyMachineAction(Machine &machine, const std::string &text, std::string *error) {
    const json action = json::parse(text, nullptr, false);
    if (action.is_discarded() || !action.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    const auto kind = action.find("action");
    const auto name = action.find("drive");
    if (kind == action.end() || !kind->is_string()) {
        *error = "action: missing";
        return false;
    }
    if (name == action.end() || !name->is_string()) {
        *error = "drive: missing";
        return false;
    }
    Drive *drive = machine.FindDrive(name->get<std::string>());
    if (!drive || !drive->GetFirmware()) {
        *error = "drive: " + name->get<std::string>() + " is no drive a controller presents";
        return false;
    }
    if (*kind == "firmware") {
        FirmwareKnobs knobs = drive->GetFirmware()->knobs;
        uint64_t reads = 0;
        if (action.contains("noAnswer")) {
            if (!action["noAnswer"].is_boolean()) {
                *error = "noAnswer: not true or false";
                return false;
            }
            knobs.noAnswer = action["noAnswer"].get<bool>();
        }
        if (action.contains("busyReads")) {
            if (!Number(action, "busyReads", 1000000, &reads, error)) return false;
            knobs.busyReads = static_cast<uint32_t>(reads);
        }
        drive->GetFirmware()->knobs = knobs;
        return true;
    }
    Controller *controller = drive->GetController();
    if (!controller) {
        *error = "drive: " + name->get<std::string>() + " has no controller model";
        return false;
    }
    return Apply(*controller, kind->get<std::string>(), action, error);
}

ActionFile::ActionFile(std::string path) : m_Path(std::move(path)) {
    std::string held;
    if (std::FILE *file = OpenFile(m_Path, "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) held.append(buffer, got);
        std::fclose(file);
    }
    // Up to the last whole line: a line being written as the watch begins is the first one taken.
    const size_t end = held.rfind('\n');
    if (end != std::string::npos) {
        m_Offset = end + 1;
        for (char c : held.substr(0, end + 1)) m_Line += c == '\n';
    }
}

void ActionFile::Poll(Machine &machine, const std::function<void(const std::string &)> &report) {
    std::FILE *file = OpenFile(m_Path, "rb");
    if (!file) return;
    std::string added;
    if (std::fseek(file, static_cast<long>(m_Offset), SEEK_SET) == 0) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) added.append(buffer, got);
    }
    std::fclose(file);
    // Only whole lines: a line still being written is taken at the next look.
    size_t begin = 0, end;
    while ((end = added.find('\n', begin)) != std::string::npos) {
        const std::string line = added.substr(begin, end - begin);
        m_Offset += end + 1 - begin;
        begin = end + 1;
        ++m_Line;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string error;
        if (!ApplyMachineAction(machine, line, &error)) report(m_Path + ":" + std::to_string(m_Line) + ": " + error);
    }
}

}  // namespace xqsim
