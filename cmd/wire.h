// The little-endian field types of the command sector records. A wire record is a packed image of
// sector bytes made of bytes only, so it has no alignment and the same layout on every host; a value is
// in host order only once it has been read through HostOf, and goes out only through ToLE16/32/64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "codehelp.h"

#pragma pack(push, 1)
struct _LE16 {
    uint8_t Bytes[2];
};
struct _LE32 {
    uint8_t Bytes[4];
};
struct _LE64 {
    uint8_t Bytes[8];
};
#pragma pack(pop)
static_assert(sizeof(_LE16) == 2 && sizeof(_LE32) == 4 && sizeof(_LE64) == 8, "little-endian field sizes");
static_assert(alignof(_LE16) == 1 && alignof(_LE32) == 1 && alignof(_LE64) == 1, "little-endian field alignment");

inline uint16_t HostOf(const _LE16 &field) { return LEDataToWORD(field.Bytes); }
inline uint32_t HostOf(const _LE32 &field) { return LEDataToDWORD(field.Bytes); }
inline uint64_t HostOf(const _LE64 &field) { return LEDataToDWORD64(field.Bytes); }

inline _LE16 ToLE16(uint16_t value) {
    _LE16 field;
    WORDToLEData(value, field.Bytes);
    return field;
}
inline _LE32 ToLE32(uint32_t value) {
    _LE32 field;
    DWORDToLEData(value, field.Bytes);
    return field;
}
inline _LE64 ToLE64(uint64_t value) {
    _LE64 field;
    DWORD64ToLEData(value, field.Bytes);
    return field;
}

// A wire record read from, or written to, sector bytes from offset on.
template <typename Wire>
Wire WireAt(const uint8_t *sector, size_t offset = 0) {
    static_assert(std::is_trivially_copyable_v<Wire> && alignof(Wire) == 1, "a wire record is packed bytes");
    Wire wire;
    std::memcpy(&wire, sector + offset, sizeof(wire));
    return wire;
}
template <typename Wire>
void PutWire(const Wire &wire, uint8_t *sector, size_t offset = 0) {
    static_assert(std::is_trivially_copyable_v<Wire> && alignof(Wire) == 1, "a wire record is packed bytes");
    std::memcpy(sector + offset, &wire, sizeof(wire));
}
