// The firmware image header check: any bytes handed to the upgrade as an image. The library must read
// nothing past the image, send no flash command for an image whose header the controller's boot loader
// would refuse, and upgrade with every image whose header it takes.
//
// Input: a flags byte (bit 0: the NVMe controller; bit 1: both banks), then the image.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <xqraidapi.h>

#include "firmware_constants.h"
#include "flash.h"
#include "fuzz_check.h"
#include "machine.h"
#include "sim_platform.h"

namespace {

constexpr uint8_t kFlashInstruction = 0x04;

size_t FlashCommands(const xqsim::Controller &controller) {
    return static_cast<size_t>(
        std::count_if(controller.log.begin(), controller.log.end(),
                      [](const xqsim::CommandLogEntry &entry) { return entry.code == kFlashInstruction; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool nvme = data[0] & 1;
    const uint8_t banks = (data[0] & 2) ? 2 : 1;
    // The image in a buffer of exactly its length, so that a read past it is seen.
    const std::vector<uint8_t> image(data + 1, data + size);

    xqsim::SimPlatform platform;
    xqsim::BuildDefaultMachine(platform);
    const char *driveName = nvme ? "sim1" : "sim0";
    platform.Install();
    const char *const candidates[] = {driveName};
    XQSetCandidateDriveList(candidates, 1);
    XQSetChipType(nvme ? CHIP_NVME_A : CHIP_SATA_A);
    XQInitAPISettings();
    _CONTROLLER list[8] = {};
    FUZZ_CHECK(XQGetControllerList(list) == 1);
    uint8_t index = 0;
    for (uint8_t i = 0; i < 8; ++i)
        if (list[i].UsedFlag == 1) index = i;

    const xqsim::Controller &controller = *xqsim::ControllerOf(platform, driveName);
    const size_t flashBefore = FlashCommands(controller);
    const uint8_t result = XQUpgradeFirmware(index, banks, static_cast<uint32_t>(image.size()), image.data());
    const bool fits = image.size() >= xqsim::kImageHeaderBytes &&
                      xqsim::ImageHeaderFits(image.data(), controller.chipInfoWord, controller.chipFlagWord,
                                             XQProtocol::ChipSignatureOf(controller.chipType));
    if (!fits)
        FUZZ_CHECK_MSG(result == 0 && FlashCommands(controller) == flashBefore,
                       "a header the controller refuses was taken");
    else
        FUZZ_CHECK_MSG(result == 1, "a header the controller takes was refused");

    XQSetCandidateDriveList(nullptr, 0);
    platform.Uninstall();
    return 0;
}
