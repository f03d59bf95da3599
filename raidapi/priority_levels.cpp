/*
 * Binds the shared table lookups to the SATA and NVMe counts: level 3 gives 0x1000 or 0x8000, and
 * a miss gives 0.
 */
#include "priority_levels.h"

#include <xqraidapi.h>

uint16_t Level2CountSATA(uint8_t level) { return RebuildCountOfLevel(kRebuildCountSATA, level); }
uint8_t Count2LevelSATA(uint16_t count) { return RebuildLevelOfCount(kRebuildCountSATA, count); }
uint32_t Level2CountNVMe(uint8_t level) { return RebuildCountOfLevel(kRebuildCountNVMe, level); }
uint8_t Count2LevelNVMe(uint32_t count) { return RebuildLevelOfCount(kRebuildCountNVMe, count); }
