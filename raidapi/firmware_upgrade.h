// Pieces of the firmware upgrade that are worth checking on their own.
#pragma once

#include <cstdint>

#include <xqraidapi.h>

// Length of the image header that is checked against the controller before any flash command.
inline constexpr uint32_t kImageHeaderSize = 96;

// Progress in percent of done bytes out of total, rounded down, never above 100; 0 for a total of 0.
// The count is 64-bit so that no image the flash can hold overflows it.
XQRAIDAPI uint8_t UpgradeProgressPercentage(uint64_t done, uint64_t total);
