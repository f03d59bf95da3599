// The decoded response of one controller command: bytes 0 to 511 of the response sector, in which the
// multi-byte fields that the command names have been converted from little-endian to host order.
#pragma once

#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct _STATUS_SECTOR {
    uint8_t Bytes[512];
};
#pragma pack(pop)
static_assert(sizeof(_STATUS_SECTOR) == 512, "_STATUS_SECTOR size");

// Reads a field that the command function has already converted to host order.
inline uint16_t StatusHost16(const _STATUS_SECTOR &status, uint32_t offset) {
    uint16_t value;
    std::memcpy(&value, status.Bytes + offset, sizeof(value));
    return value;
}
inline uint32_t StatusHost32(const _STATUS_SECTOR &status, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, status.Bytes + offset, sizeof(value));
    return value;
}
