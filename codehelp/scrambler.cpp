#include "codehelp.h"
#include "firmware_constants.h"

#include <bit>

namespace {

// Keystream bit j is seed bit kScramblerPermutation[j].
constexpr uint32_t Keystream(uint32_t seed) {
    uint32_t key = 0;
    for (int j = 0; j < 32; ++j) key |= ((seed >> XQProtocol::kScramblerPermutation[j]) & 1u) << j;
    return key;
}

// Bit i of the next seed is the parity of the seed bits that mask i selects.
constexpr uint32_t Advance(uint32_t seed) {
    uint32_t next = 0;
    for (int i = 0; i < 32; ++i)
        next |= static_cast<uint32_t>(std::popcount(seed & XQProtocol::kScramblerAdvanceMask[i]) & 1) << i;
    return next;
}

// Both the keystream and the advance step are linear over GF(2): each is the exclusive-or of its
// values for the four bytes of the seed taken alone. Tables of those values, built at compile time
// from the shared constants, turn 64 bit operations per word into eight lookups.
struct ByteTables {
    uint32_t key[4][256];
    uint32_t next[4][256];
};

constexpr ByteTables BuildByteTables() {
    ByteTables tables{};
    for (int lane = 0; lane < 4; ++lane) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const uint32_t seed = byte << (8 * lane);
            tables.key[lane][byte] = Keystream(seed);
            tables.next[lane][byte] = Advance(seed);
        }
    }
    return tables;
}

constexpr ByteTables kByteTables = BuildByteTables();

constexpr uint32_t ByLanes(const uint32_t (&table)[4][256], uint32_t seed) {
    return table[0][seed & 0xFFu] ^ table[1][(seed >> 8) & 0xFFu] ^ table[2][(seed >> 16) & 0xFFu] ^
           table[3][seed >> 24];
}

static_assert(ByLanes(kByteTables.key, XQProtocol::kScramblerSeed) == Keystream(XQProtocol::kScramblerSeed) &&
                  ByLanes(kByteTables.next, XQProtocol::kScramblerSeed) == Advance(XQProtocol::kScramblerSeed),
              "the byte tables give the keystream and the advance step of the seed");

// Local forms of the little-endian helpers, so that the word loop needs no calls.
inline uint32_t ReadWord(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteWord(uint32_t value, uint8_t *p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Works word by word in place, so it needs no scratch memory and cannot fail. Each word is read
// before it is written, so source and destination may be the same buffer.
void ScrambleData(const uint8_t *source, uint8_t *destination, uint32_t length) {
    uint32_t seed = XQProtocol::kScramblerSeed;
    uint32_t offset = 0;
    for (; length - offset >= 4; offset += 4) {
        WriteWord(ReadWord(source + offset) ^ ByLanes(kByteTables.key, seed), destination + offset);
        seed = ByLanes(kByteTables.next, seed);
    }
    if (offset < length) {
        // The missing bytes of a final partial word count as zero and are not written.
        const uint32_t take = length - offset;
        uint8_t word[4] = {0, 0, 0, 0};
        for (uint32_t b = 0; b < take; ++b) word[b] = source[offset + b];
        const uint32_t out = ReadWord(word) ^ ByLanes(kByteTables.key, seed);
        for (uint32_t b = 0; b < take; ++b) destination[offset + b] = static_cast<uint8_t>(out >> (8 * b));
    }
}
