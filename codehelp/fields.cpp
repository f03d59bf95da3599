/*
 * Converts integers to and from little-endian bytes by shifting values, never by casting pointers,
 * so host byte order and alignment play no part; the text and capacity helpers work on their own.
 */
#include "codehelp.h"

#include <cstring>

uint16_t LEDataToWORD(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t LEDataToDWORD(const uint8_t *p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t LEDataToDWORD64(const uint8_t *p) {
    return static_cast<uint64_t>(LEDataToDWORD(p)) | (static_cast<uint64_t>(LEDataToDWORD(p + 4)) << 32);
}

void WORDToLEData(uint16_t value, uint8_t *p) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void DWORDToLEData(uint32_t value, uint8_t *p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void DWORD64ToLEData(uint64_t value, uint8_t *p) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void ReverseWORDDataInArray(const uint8_t *source, char *destination, uint32_t length) {
    if (length > 64) return;
    // Assembled aside first, so that a text can be put into reading order in place.
    uint8_t scratch[64];
    for (uint32_t j = 0; j < length / 2; ++j) {
        scratch[2 * j] = source[2 * j + 1];
        scratch[2 * j + 1] = source[2 * j];
    }
    // The unpaired last source byte is dropped: "ABCDE" with length 5 gives "BADC" and a zero. An
    // even length gets no terminator.
    if (length % 2 != 0) scratch[length - 1] = 0;
    std::memcpy(destination, scratch, length);
}

void ParseCapacityFrom32MiBUnitCapacity(uint32_t units, uint32_t sectorSize, uint32_t *high, uint16_t *low) {
    // Widening first keeps the shift by 25 (32 MiB is 2^25 bytes) from overflowing. sectorSize
    // must not be zero. 3 units of 4096-byte sectors give 24576: high 0, low 24576; with 512-byte
    // sectors, 196608: high 3, low 0.
    uint64_t sectors = (static_cast<uint64_t>(units) << 25) / sectorSize;
    *high = static_cast<uint32_t>(sectors >> 16);
    *low = static_cast<uint16_t>(sectors & 0xFFFFu);
}

void DebugPrint(const char *, ...) {}
void TimeStampPrint() {}
void DumpHexData(const uint8_t *, uint32_t) {}
