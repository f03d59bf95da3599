// Rebuild priority tables: callers speak of levels 1 to 5, controllers keep a rebuild count whose range
// differs between SATA and NVMe chips.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kRebuildCountSATA[5] = {0x4000, 0x2000, 0x1000, 0x0800, 0x0400};
inline constexpr uint32_t kRebuildCountNVMe[5] = {0x1000, 0x4000, 0x8000, 0xC000, 0x10000};

template <typename Count, size_t N>
constexpr Count RebuildCountOfLevel(const Count (&table)[N], uint8_t level) {
    const uint8_t index = static_cast<uint8_t>(level - 1);
    return index < N ? table[index] : Count{0};
}

template <typename Count, size_t N>
constexpr uint8_t RebuildLevelOfCount(const Count (&table)[N], Count count) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == count) return static_cast<uint8_t>(i + 1);
    return 0;
}
