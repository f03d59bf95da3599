// Discovers the controllers behind the drives named on the command line, one chip family after the
// other, through the library's host backend, and prints what it found as JSON: for each controller its
// family, drive, sector size and every disk port and RAID port read back one by one. The end-to-end
// tests run it on loop devices over the simulator's drive files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xqraidapi.h>

int main(int argc, char **argv) {
    std::vector<const char *> names(argv + 1, argv + argc);
    if (names.empty() || names.size() > 120) {
        std::fprintf(stderr, "usage: discover_drives DRIVE...\n");
        return 2;
    }
    if (XQSetCandidateDriveList(names.data(), static_cast<uint8_t>(names.size())) != 1) {
        std::fprintf(stderr, "discover_drives: the drive list is refused\n");
        return 2;
    }
    const struct {
        _XQChipType chip;
        const char *name;
    } families[] = {{CHIP_SATA_A, "sata-a"}, {CHIP_SATA_B, "sata-b"}, {CHIP_SATA_C, "sata-c"}, {CHIP_NVME_A, "nvme-a"}};
    nlohmann::ordered_json found = nlohmann::ordered_json::array();
    for (const auto &family : families) {
        XQSetChipType(family.chip);
        XQInitAPISettings();
        static _CONTROLLER list[8];
        std::memset(list, 0, sizeof(list));
        const int count = XQGetControllerList(list);
        for (uint8_t i = 0; i < 8 && count > 0; ++i) {
            if (list[i].UsedFlag != 1) continue;
            nlohmann::ordered_json controller;
            controller["family"] = family.name;
            controller["index"] = i;
            controller["drive"] = list[i].DriveName;
            // Packed fields are read by value: they may sit at any address.
            controller["sectorSize"] = uint32_t{list[i].SectorSize};
            nlohmann::ordered_json disks = nlohmann::ordered_json::array();
            for (uint8_t p = 0; p < 5; ++p) {
                _DISK_PORT port{};
                const bool ok = XQGetDiskPortInfo(i, p, &port) == 1;
                disks.push_back({{"read", ok},
                                 {"state", port.PortState},
                                 {"sectors", uint64_t{port.CapacityHigh} * 65536 + uint16_t{port.CapacityLow}},
                                 {"sectorSize", uint32_t{port.SectorSize}}});
            }
            controller["disks"] = disks;
            nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
            for (uint8_t r = 0; r < 5; ++r) {
                _RAID_PORT port{};
                const bool ok = XQGetRAIDPortInfo(i, r, &port) == 1;
                volumes.push_back({{"read", ok}, {"level", port.RAIDLevel}, {"state", uint16_t{port.RAIDPortState}}});
            }
            controller["volumes"] = volumes;
            _FIRMWARE_INFO firmware{};
            controller["firmwareRead"] = XQGetFirmwareInfo(i, &firmware) == 1;
            found.push_back(controller);
        }
    }
    std::printf("%s\n", found.dump().c_str());
    return 0;
}
