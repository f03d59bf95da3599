// Set-up and record functions: version text, chip selection, copying and comparing public records.
#include <cstring>

#include "chip_table.h"
#include <xqraidapi.h>

char DbgString[100];

void XQGetSDKVersion(char *version) {
    static const char kVersion[10] = "v0.0.0.32";
    std::memcpy(version, kVersion, sizeof(kVersion));
}

void XQSetChipType(_XQChipType type) { SetChipType(type); }

_CONTROLLER *XQCopyController(_CONTROLLER *destination, const _CONTROLLER *source, uint8_t count) {
    if (count != 0) std::memcpy(destination, source, sizeof(_CONTROLLER) * count);
    return destination;
}

namespace {
int CompareBytes(const void *first, const void *second, size_t length) {
    return length == 0 ? 0 : std::memcmp(first, second, length);
}
}  // namespace

int XQCompareController(const _CONTROLLER *first, const _CONTROLLER *second, uint8_t count) {
    return CompareBytes(first, second, sizeof(_CONTROLLER) * count);
}

int XQCompareDisk(const _DISK_PORT *first, const _DISK_PORT *second, uint8_t count) {
    return CompareBytes(first, second, sizeof(_DISK_PORT) * count);
}

int XQCompareRaid(const _RAID_PORT *first, const _RAID_PORT *second, uint8_t count) {
    return CompareBytes(first, second, sizeof(_RAID_PORT) * count);
}
