// Loading machine descriptions into a simulated platform, and finding the controllers behind its drives.
#include "machine.h"

#include <fstream>
#include <sstream>

#include "machine_fields.h"

namespace xqsim {

Controller &AttachController(Drive &drive, Controller controller) {
    return drive.AttachController(std::move(controller));
}

// The result is null both when no drive has the name and when GetController() gives null, so
// callers can't tell the two cases apart.
Controller *ControllerOf(SimPlatform &platform, const std::string &driveName) {
    Drive *drive = platform.FindDrive(driveName);
    return drive == nullptr ? nullptr : drive->GetController();
}

// Parses the description and checks each drive name before adding the first drive, so a refusal by
// either step leaves the platform without new drives.
bool LoadMachine(const std::string &jsonText, SimPlatform &platform, std::string *error) {
    std::vector<machine::DescribedDrive> drives;
    if (!machine::ReadMachine(jsonText, &drives, error)) {
        return false;
    }
    for (size_t i = 0; i < drives.size(); ++i) {
        if (platform.FindDrive(drives[i].name) != nullptr) {
            if (error != nullptr) {
                *error = machine::Member(machine::Element("$.drives", i), "name") + ": the platform already has a drive \"" +
                         drives[i].name + "\"";
            }
            return false;
        }
    }
    for (machine::DescribedDrive &described : drives) {
        Drive &drive = platform.AddDrive(described.name, described.sectors, described.sectorSize);
        // Any value other than "gpt" or "mbr" writes no partition table here.
        if (described.table == "gpt") {
            WriteProtectiveMBRAndGPT(drive, described.gpt);
        } else if (described.table == "mbr") {
            WriteMBR(drive, described.mbr);
        }
        // The controller is moved out of the description, so described.controller must not be used
        // afterwards. It is attached before GetFirmware() is dereferenced, and knobs are applied
        // only to a drive that has one.
        if (described.controller) {
            drive.AttachController(std::move(*described.controller));
            drive.GetFirmware()->knobs = described.knobs;
        }
    }
    return true;
}

bool LoadMachineFile(const std::string &path, SimPlatform &platform, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error != nullptr) {
            *error = path + ": cannot be read";
        }
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Errors from the description come back without the file's path; only the failure to open
    // names it.
    return LoadMachine(text.str(), platform, error);
}

}  // namespace xqsim
