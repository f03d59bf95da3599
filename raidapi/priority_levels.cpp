#include "priority_levels.h"

#include "xqraidapi.h"

namespace {
template <typename Count, size_t N>
Count LevelToCount(const Count (&table)[N], uint8_t level) {
    uint8_t index = static_cast<uint8_t>(level - 1);
    return index < N ? table[index] : Count{0};
}

template <typename Count, size_t N>
uint8_t CountToLevel(const Count (&table)[N], Count count) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == count) return static_cast<uint8_t>(i + 1);
    return 0;
}
}  // namespace

uint16_t Level2CountSATA(uint8_t level) { return LevelToCount(kRebuildCountSATA, level); }
uint8_t Count2LevelSATA(uint16_t count) { return CountToLevel(kRebuildCountSATA, count); }
uint32_t Level2CountNVMe(uint8_t level) { return LevelToCount(kRebuildCountNVMe, level); }
uint8_t Count2LevelNVMe(uint32_t count) { return CountToLevel(kRebuildCountNVMe, count); }
