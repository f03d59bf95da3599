#include "codehelp.h"
#include "firmware_constants.h"

#include <cstring>
#include <memory>
#include <new>

uint32_t g_CRCTable[256];

void InitCRCTable(uint32_t *table) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ XQProtocol::kCRCPolynomial : reg << 1;
        table[i] = reg;
    }
}

void InitCRC32Table() { InitCRCTable(g_CRCTable); }

namespace {
inline uint32_t CRCWord(uint32_t reg, uint32_t word, const uint32_t *table) {
    for (int shift = 24; shift >= 0; shift -= 8) reg = (reg << 8) ^ table[(reg >> 24) ^ ((word >> shift) & 0xFFu)];
    return reg;
}
}  // namespace

uint32_t CRCFast(const uint32_t *words, uint32_t count, const uint32_t *table) {
    uint32_t reg = XQProtocol::kCRCInitialValue;
    for (uint32_t i = 0; i < count; ++i) reg = CRCWord(reg, words[i], table);
    return reg;
}

uint32_t CRCFastBack(const uint32_t *words, int count, const uint32_t *table) {
    uint32_t reg = XQProtocol::kCRCInitialValue;
    for (int i = count - 1; i >= 0; --i) reg = CRCWord(reg, words[i], table);
    return reg;
}

uint32_t CalCheckSum(uint32_t limit, uint32_t length, const uint8_t *data, bool skipFirstWord) {
    if (length == 0) return 0;
    // Bytes past the given length read as zero; the last word read may start up to 4 + 8 bytes past
    // it, which the 22 spare bytes cover. Without memory the sum is 0: no exception may leave the
    // library.
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[static_cast<size_t>(length) + 22]());
    if (!scratch) return 0;
    std::memcpy(scratch.get(), data, length);
    const uint8_t *base = scratch.get() + (skipFirstWord ? 4 : 0);
    // The position counts in 64 bits so that a length close to 2^32 cannot wrap it into an endless loop.
    uint32_t sum = 0, index = 0;
    uint64_t position = 0;
    do {
        position += 8;
        sum += LEDataToDWORD(base + 4 * static_cast<size_t>(index));
        if (position < limit) index += 2;
    } while (position < length);
    return sum;
}

namespace {

// The protocol's table and three more derived from it, so that a word goes through the register in one
// step of four independent lookups rather than four steps that each wait for the one before: the same
// CRC, some four times sooner (a handshake pass over 120 drives frames 120 requests). Built once, on
// first use; a function-local static is made safely when threads race for it.
struct SlicedTables {
    uint32_t entries[4][256];
    SlicedTables() {
        InitCRCTable(entries[0]);
        for (int k = 1; k < 4; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                entries[k][i] = (entries[k - 1][i] << 8) ^ entries[0][entries[k - 1][i] >> 24];
    }
};

const SlicedTables &ProtocolTables() {
    static const SlicedTables tables;
    return tables;
}

uint32_t SlicedSectorCRC(const uint8_t *sector, const SlicedTables &tables) {
    const uint32_t(&t)[4][256] = tables.entries;
    uint32_t reg = XQProtocol::kCRCInitialValue;
    for (int i = 0; i < 127; ++i) {
        const uint32_t x = reg ^ LEDataToDWORD(sector + 4 * i);
        reg = t[3][x >> 24] ^ t[2][(x >> 16) & 0xFFu] ^ t[1][(x >> 8) & 0xFFu] ^ t[0][x & 0xFFu];
    }
    return reg;
}

}  // namespace

uint32_t ComputeSectorCRC(const uint8_t *sector) {
    // The library's table is the protocol's once initialised; before that (all zeros) the CRC is what
    // that table gives, word by word.
    const SlicedTables &tables = ProtocolTables();
    if (std::memcmp(g_CRCTable, tables.entries[0], sizeof(g_CRCTable)) == 0) return SlicedSectorCRC(sector, tables);
    uint32_t words[127];
    for (int i = 0; i < 127; ++i) words[i] = LEDataToDWORD(sector + 4 * i);
    return CRCFast(words, 127, g_CRCTable);
}

uint32_t ProtocolSectorCRC(const uint8_t *sector) { return SlicedSectorCRC(sector, ProtocolTables()); }

void StampSectorCRC(uint8_t *sector) { DWORDToLEData(ComputeSectorCRC(sector), sector + 508); }
