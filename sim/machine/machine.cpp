// Loading machine descriptions into a simulated platform, and finding the controllers behind its drives.
#include "machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "drive_content.h"
#include "file_names.h"
#include "machine_fields.h"

namespace xqsim {

Controller &AttachController(Drive &drive, Controller controller) {
    return drive.AttachController(std::move(controller));
}

Controller *ControllerOf(Machine &platform, const std::string &driveName) {
    Drive *drive = platform.FindDrive(driveName);
    return drive == nullptr ? nullptr : drive->GetController();
}

namespace {

// A path of the description, taken from the description's own folder when it is relative.
std::string Resolve(const std::string &folder, const std::string &path) {
    if (path.empty() || folder.empty() || path[0] == '/' || (path.size() > 1 && path[1] == ':')) return path;
    return folder + "/" + path;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

bool LoadMachineIn(const std::string &jsonText, const std::string &folder, Machine &platform, std::string *error) {
    std::vector<machine::DescribedDrive> drives;
    if (!machine::ReadMachine(jsonText, &drives, error)) {
        return false;
    }
    for (size_t i = 0; i < drives.size(); ++i) {
        machine::DescribedDrive &described = drives[i];
        const std::string where = machine::Element("$.drives", i);
        if (platform.FindDrive(described.name) != nullptr) {
            if (error != nullptr) {
                *error =
                    machine::Member(where, "name") + ": the platform already has a drive \"" + described.name + "\"";
            }
            return false;
        }
        // Content files are checked before the first drive is added, like the rest of the description.
        described.image = Resolve(folder, described.image);
        described.content = Resolve(folder, described.content);
        std::string why;
        if (described.controller) {
            FlashModel &flash = described.controller->flash;
            for (uint32_t bank = 0; bank < kFlashBanks; ++bank) {
                std::string &file = flash.contentFiles[bank];
                if (file.empty()) continue;
                file = Resolve(folder, file);
                std::vector<uint8_t> bytes;
                if (!ReadExactFile(file, flash.bankSize, &bytes, &why) || !flash.LoadContent(bank, bytes)) {
                    if (error != nullptr)
                        *error =
                            machine::Element(
                                machine::Member(machine::Member(where, "controller"), "flash") + ".content", bank) +
                            ": " + why;
                    return false;
                }
            }
        }
        if ((!described.image.empty() &&
             !CheckDriveImage(described.image, described.sectors, described.sectorSize, &why)) ||
            (!described.content.empty() &&
             !CheckDriveSectors(described.content, described.sectors, described.sectorSize, &why))) {
            if (error != nullptr)
                *error = machine::Member(where, described.image.empty() ? "content" : "image") + ": " + why;
            return false;
        }
    }
    for (machine::DescribedDrive &described : drives) {
        Drive &drive = platform.AddDrive(described.name, described.sectors, described.sectorSize);
        if (described.table == "gpt") {
            WriteProtectiveMBRAndGPT(drive, described.gpt);
        } else if (described.table == "mbr") {
            WriteMBR(drive, described.mbr);
        }
        // Checked above; a file that changed since is reported, with the drives added so far kept.
        if (!described.image.empty() && !LoadDriveImage(drive, described.image, error)) return false;
        if (!described.content.empty() && !LoadDriveSectors(drive, described.content, error)) return false;
        if (described.controller) {
            drive.AttachController(std::move(*described.controller));
            drive.GetFirmware()->knobs = described.knobs;
        }
    }
    return true;
}

}  // namespace

bool LoadMachine(const std::string &jsonText, Machine &platform, std::string *error) {
    return LoadMachineIn(jsonText, std::string(), platform, error);
}

bool LoadMachineFile(const std::string &path, Machine &platform, std::string *error) {
    // The C library's own file functions, because they say why a file cannot be read (errno).
    auto fail = [&](int reason) {
        if (error != nullptr) *error = path + ": " + std::strerror(reason);
        return false;
    };
    errno = 0;
    std::FILE *file = OpenFile(path, "rb");
    if (file == nullptr) return fail(errno != 0 ? errno : ENOENT);
    std::string text;
    char chunk[4096];
    size_t got = 0;
    // A description is text of a few kilobytes; a device that never ends (/dev/zero) is not read for ever.
    constexpr size_t kMostDescription = 64u << 20;
    while (text.size() <= kMostDescription && (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        text.append(chunk, got);
    if (text.size() > kMostDescription) {
        std::fclose(file);
        if (error != nullptr) *error = path + ": more than 64 MiB, not a machine description";
        return false;
    }
    // A folder opens on some systems and fails only at the first read.
    const int reason = !std::ferror(file) ? 0 : errno != 0 ? errno : EIO;
    std::fclose(file);
    if (reason != 0) return fail(reason);
    return LoadMachineIn(text, FolderOf(path), platform, error);
}

bool TakePasswordsFrom(const std::string &machinePath, Machine &platform, std::string *error) {
    Machine described;
    if (!LoadMachineFile(machinePath, described, error)) return false;
    for (const std::string &drive : described.DriveNames()) {
        const Controller *from = ControllerOf(described, drive);
        Controller *to = ControllerOf(platform, drive);
        if (from != nullptr && to != nullptr) to->superUserPassword = from->superUserPassword;
    }
    return true;
}

bool SaveMachineState(Machine &platform, const std::string &path, std::string *error) {
    machine::ordered_json state = machine::ordered_json::parse(DescribeMachine(platform));
    const std::string folder = FolderOf(path);
    const std::string base = path.substr(folder.size() + (folder.empty() ? 0 : 1));
    // Each content file is named after the state file, the drive's position (drive names may hold
    // characters a file name cannot) and the fingerprint of what it holds. The state refers to its
    // own content files, which no later save replaces: a crash before the state's rename leaves the
    // old state with its old contents, one after it the new state with the new ones.
    std::set<std::string> kept;
    auto save = [&](const std::string &stem, const std::function<void(std::ostream &)> &write, std::string *name) {
        *name = stem + "-" + ContentFingerprint(write);
        kept.insert(*name);
        std::error_code failed;
        // Already there from an earlier save: the same name is the same content.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(Resolve(folder, *name), failed)))
            return true;
        return WriteReplacing(Resolve(folder, *name), write, error);
    };
    size_t position = 0;
    for (auto &entry : state["drives"]) {
        Drive *drive = platform.FindDrive(entry["name"].get<std::string>());
        if (drive == nullptr) continue;
        const std::string stem = base + ".drive" + std::to_string(position++);
        std::string name;
        if (!save(
                stem, [&](std::ostream &out) { WriteDriveSectors(*drive, out); }, &name))
            return false;
        entry["content"] = name;
        // The flash keeps the controller's firmware: its banks go to raw files of their own.
        if (const Controller *controller = drive->GetController()) {
            machine::ordered_json banks = machine::ordered_json::array();
            for (uint8_t bank = 0; bank < kFlashBanks; ++bank) {
                const std::vector<uint8_t> content = controller->flash.Content(bank);
                if (std::all_of(content.begin(), content.end(), [](uint8_t byte) { return byte == 0xFF; })) {
                    banks.push_back("");
                    continue;
                }
                std::string file;
                auto bytes = [&](std::ostream &out) {
                    out.write(reinterpret_cast<const char *>(content.data()),
                              static_cast<std::streamsize>(content.size()));
                };
                if (!save(stem + ".flash" + std::to_string(bank), bytes, &file)) return false;
                banks.push_back(file);
            }
            entry["controller"]["flash"]["content"] = banks;
        }
    }
    if (!WriteReplacing(
            path, [&](std::ostream &file) { file << state.dump(2) << "\n"; }, error))
        return false;
    // Content files the state no longer refers to, and what a save cut short left beside the state.
    std::error_code failed;
    for (const auto &entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, failed)) {
        const std::string name = entry.path().filename().string();
        const bool ours = name.rfind(base + ".drive", 0) == 0 || name.rfind(base + ".new-", 0) == 0;
        if (ours && kept.count(name) == 0) std::filesystem::remove(entry.path(), failed);
    }
    return true;
}

}  // namespace xqsim
