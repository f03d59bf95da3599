// Upgrades the firmware of the first controller of a chip family found behind the drives named on the
// command line, through the library's host backend, and prints as JSON the upgrade's result, the
// progress it reached, and the firmware information's chip value before and after.
//
//   upgrade_drive sata-a|nvme-a IMAGE BANKS DRIVE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <xqraidapi.h>

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: upgrade_drive sata-a|nvme-a IMAGE BANKS DRIVE...\n");
        return 2;
    }
    const std::string family = argv[1];
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int banks = std::atoi(argv[3]);
    std::vector<const char *> names(argv + 4, argv + argc);
    if (!file || names.size() > 120 || XQSetCandidateDriveList(names.data(), static_cast<uint8_t>(names.size())) != 1) {
        std::fprintf(stderr, "upgrade_drive: the image or the drive list is refused\n");
        return 2;
    }
    XQSetChipType(family == "nvme-a" ? CHIP_NVME_A : CHIP_SATA_A);
    XQInitAPISettings();
    static _CONTROLLER list[8];
    if (XQGetControllerList(list) < 1) {
        std::fprintf(stderr, "upgrade_drive: no %s controller found\n", family.c_str());
        return 1;
    }
    uint8_t index = 0;
    while (index < 8 && list[index].UsedFlag != 1) ++index;
    _FIRMWARE_INFO before{}, after{};
    const int readBefore = XQGetFirmwareInfo(index, &before);
    const int result =
        XQUpgradeFirmware(index, static_cast<uint8_t>(banks), static_cast<uint32_t>(image.size()), image.data());
    uint8_t progress = 0;
    XQGetUpgradeFirmwarePercentage(&progress);
    const int readAfter = XQGetFirmwareInfo(index, &after);
    std::printf("{\"result\": %d, \"progress\": %u, \"before\": %lu, \"after\": %lu, \"read\": %d}\n", result, progress,
                static_cast<unsigned long>(before.ChipValue), static_cast<unsigned long>(after.ChipValue),
                readBefore && readAfter);
    return 0;
}
