// Firmware information of a discovered controller.
#include <cstring>

#include "api_frame.h"
#include "chip_commands.h"
#include "library_lock.h"
#include "log.h"
#include <xqraidapi.h>

namespace {

// Bit 1 is tested first and wins over bit 0, so 0x03 gives 2. The other bits are ignored: 0xFC
// gives 0.
uint8_t ChipModeOf(uint8_t modeByte) {
    if (modeByte & 0x02u) return 2;
    if (modeByte & 0x01u) return 1;
    return 0;
}

// Bit 0 of the result is always set. Flag 0x2 is inverted: it is set unless bits 0 and 4 of w are
// both set, so w = 0x0011 gives 0x1 and w = 0x0020 gives 0x7.
uint32_t FeatureFlagsOf(uint16_t w, bool easyMode) {
    auto bit = [w](int n) { return ((w >> n) & 1u) != 0; };
    uint32_t flags = 0x1u;
    if (!(bit(0) && bit(4))) flags |= 0x2u;
    if (bit(5)) flags |= 0x4u;
    if (bit(6)) flags |= 0x8u;
    if (bit(7)) flags |= 0x20u;
    if (bit(8)) flags |= 0x40u;
    if (bit(11)) flags |= 0x80u;
    if (bit(12)) flags |= 0x100u;
    if (easyMode) flags |= 0x1000u;
    return flags;
}

}  // namespace

uint8_t XQGetFirmwareInfo(uint8_t index, _FIRMWARE_INFO *info) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetFirmwareInfo") || RefuseNullArgument(info, "XQGetFirmwareInfo", "info"))
        return 0;
    ApiFrame frame(index, FrameInterface::NotRequired, "XQGetFirmwareInfo");
    if (!frame.Locked()) return 0;
    _CHIP_INFO chip;
    uint8_t easyMode = 0;
    if (ReadChipInfoOn(frame.Channel(), &chip) == 0) return 0;
    if (ReadEasyModeOn(frame.Channel(), &easyMode) == 0) return 0;
    info->ChipInfo = chip.ChipInfoWord;
    info->ChipMode = ChipModeOf(static_cast<uint8_t>(chip.ChipInfoWord >> 8));
    info->FeatureFlags = FeatureFlagsOf(chip.ChipFlagWord, easyMode == 1);
    info->ChipHeader = chip.Header;
    std::memcpy(info->ChipData, chip.ChipData, sizeof(info->ChipData));
    info->ChipValue = chip.ChipValue;
    return 1;
}
