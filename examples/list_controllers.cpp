// Example: discovers the controllers of a simulated machine through the library's C API and prints
// them, one chip family after the other. The library sees only the simulator's in-process drives, and
// discovery is narrowed to exactly those drives. With --verbose the library's reasons (drives skipped,
// controllers left out, commands that failed) go to standard error; given twice, with its details.
//
// usage: xqraid-example [--verbose [--verbose]] [--machine FILE.json]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

// Record texts may fill their whole field without a zero byte, so strnlen bounds the read.
// Trailing spaces are then dropped: "ABC  " gives "ABC", and a field of spaces gives an empty
// string. Leading spaces stay.
std::string Text(const char *field, size_t length) {
    std::string text(field, strnlen(field, length));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

double Gibibytes(uint32_t high, uint32_t low, uint32_t sectorSize) {
    // Converting to double before multiplying avoids 32-bit overflow. A high part of 32768 and a
    // low part of 0 are 2^31 sectors, which at 512 bytes each give 1024.0 GiB.
    const double sectors = static_cast<double>(high) * 65536.0 + low;
    return sectors * sectorSize / (1024.0 * 1024.0 * 1024.0);
}

const char *FamilyName(_XQChipType type) {
    switch (type) {
    case CHIP_SATA_A: return "CHIP_SATA_A";
    case CHIP_SATA_B: return "CHIP_SATA_B";
    case CHIP_SATA_C: return "CHIP_SATA_C";
    case CHIP_NVME_A: return "CHIP_NVME_A";
    default: return "CHIP_UNSET";
    }
}

void PrintController(uint8_t index, const _CONTROLLER &controller) {
    bool passwordSet = false;
    for (uint8_t byte : controller.SuperUserPassword) passwordSet |= byte != 0;
    std::printf("controller %u  drive %s  %s  chip ID %u  %u-byte sectors  password %s\n", index, controller.DriveName,
                controller.InterfaceType == INTERFACE_NVME ? "NVMe" : "SATA", controller.ChipID, controller.SectorSize,
                passwordSet ? "set" : "not set");
    _FIRMWARE_INFO info;
    if (XQGetFirmwareInfo(index, &info) == 1)
        std::printf("  firmware: chip info 0x%08X  mode %u  features 0x%04X\n", info.ChipInfo, info.ChipMode,
                    info.FeatureFlags);
    for (int p = 0; p < XQ_DISK_PORTS; ++p) {
        const _DISK_PORT &disk = controller.DiskPort[p];
        if (disk.PortState == XQ_DISK_EMPTY) {
            std::printf("  disk port %d: empty\n", p);
            continue;
        }
        std::printf("  disk port %d: %-40s  serial %-20s  %8.1f GiB  state %u\n", p,
                    Text(disk.ModelNumber, sizeof(disk.ModelNumber)).c_str(),
                    Text(disk.SerialNumber, sizeof(disk.SerialNumber)).c_str(),
                    Gibibytes(disk.CapacityHigh, disk.CapacityLow, disk.SectorSize), disk.PortState);
    }
    for (int r = 0; r < XQ_RAID_PORTS; ++r) {
        const _RAID_PORT &raid = controller.RAIDPort[r];
        if ((raid.RAIDPortState & XQ_VOLUME_PRESENT_MASK) == 0) continue;
        std::printf("  RAID port %d: %-40s  level %u  %8.1f GiB  rebuild priority %u\n", r,
                    Text(raid.ModelNumber, sizeof(raid.ModelNumber)).c_str(), raid.RAIDLevel,
                    Gibibytes(raid.CapacityHigh, raid.CapacityLow, controller.SectorSize), raid.RebuildPriority);
    }
}

// Runs in the middle of a library call and so must not call the library itself. Standard error
// keeps these lines apart from the controller list.
void PrintReason(uint8_t level, const char *message, void *) {
    static const char *const kLevel[] = {"", "error", "warning", "info", "debug"};
    std::fprintf(stderr, "xqraid-example: %s: %s\n", level < 5 ? kLevel[level] : "log", message);
}

}  // namespace

constexpr const char *kUsage = "usage: xqraid-example [--verbose [--verbose]] [--machine FILE.json]";

// Exits with 0 when at least one controller was found or help was asked for, 1 when none was found
// or the set-up failed, and 2 for a wrong command line.
int main(int argc, char **argv) {
    const char *machine = nullptr;
    int verbose = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-v") == 0) {
            ++verbose;
        } else if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc && machine == nullptr) {
            // Takes the next argument as the file name and steps past it. A missing name or a
            // second --machine fails the condition and ends in the usage message.
            machine = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s\n", kUsage);
            return 0;
        } else {
            std::fprintf(stderr, "%s\n", kUsage);
            return 2;
        }
    }
    // Set before the other library calls so that their reasons are reported too.
    if (verbose > 0) XQSetLogCallback(&PrintReason, nullptr, verbose > 1 ? XQ_LOG_ALL : XQ_LOG_INFORMATION);

    xqsim::SimPlatform platform;
    if (machine != nullptr) {
        std::string error;
        // The error names the file and says why it cannot be used.
        if (!xqsim::LoadMachineFile(machine, platform, &error)) {
            std::fprintf(stderr, "xqraid-example: %s\n", error.c_str());
            return 1;
        }
    } else {
        xqsim::BuildDefaultMachine(platform);
    }
    platform.Install();

    const std::vector<std::string> names = platform.DriveNames();
    std::vector<const char *> pointers;
    // The pointers refer to the strings in names, which must stay unchanged until the library has
    // copied them in the next call.
    for (const std::string &name : names) pointers.push_back(name.c_str());
    // A refused list ends the program, since discovery would otherwise go on with the candidates
    // in force before.
    if (XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())) != 1) {
        std::fprintf(stderr, "xqraid-example: cannot narrow discovery to the simulated drives\n");
        return 1;
    }

    char version[16];
    XQGetSDKVersion(version);
    std::printf("XQ RAID library %s, simulated drives:", version);
    for (const std::string &name : names) std::printf(" %s", name.c_str());
    std::printf("\n");

    int total = 0;
    XQSetChipType(CHIP_SATA_A);
    // Called once, ahead of the loop, because each call empties the controller table.
    XQInitAPISettings();
    for (_XQChipType family : {CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C, CHIP_NVME_A}) {
        // Discovery handles one chip family at a time.
        XQSetChipType(family);
        _CONTROLLER controllers[8];
        // Discovery writes only the elements of the controllers it found, so the others need a
        // zero UsedFlag to be skipped below.
        std::memset(controllers, 0, sizeof(controllers));
        const int found = XQGetControllerList(controllers);
        std::printf("\n%s: %d controller%s\n", FamilyName(family), found, found == 1 ? "" : "s");
        // Elements are placed by controller index, not packed: a single controller with index 3
        // sits in element 3, so all eight are examined rather than the first found.
        for (uint8_t i = 0; i < 8; ++i)
            if (controllers[i].UsedFlag == 1) PrintController(i, controllers[i]);
        total += found;
    }
    return total > 0 ? 0 : 1;
}
