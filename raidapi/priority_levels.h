// Rebuild priority tables: callers speak of levels 1 to 5, controllers keep a rebuild count.
#pragma once

#include <cstdint>

inline constexpr uint16_t kRebuildCountSATA[5] = {0x4000, 0x2000, 0x1000, 0x0800, 0x0400};
inline constexpr uint32_t kRebuildCountNVMe[5] = {0x1000, 0x4000, 0x8000, 0xC000, 0x10000};
