#include "codehelp.h"
#include "firmware_constants.h"

#include <array>
#include <bit>
#include <cstring>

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

// The seed is fixed and the data never enters it, so the keystream of the largest sector is the same
// bytes on every call: built once at compile time (little-endian words, as the sector carries them),
// it makes scrambling a plain exclusive-or.
constexpr uint32_t kKeystreamBytes = 4096;

struct KeystreamTable {
    std::array<uint8_t, kKeystreamBytes> bytes;
    uint32_t nextSeed;  // the seed of the first word past the table
};

constexpr KeystreamTable BuildKeystream() {
    KeystreamTable table{};
    uint32_t seed = XQProtocol::kScramblerSeed;
    for (uint32_t word = 0; word < kKeystreamBytes / 4; ++word, seed = Advance(seed)) {
        const uint32_t key = Keystream(seed);
        for (uint32_t b = 0; b < 4; ++b) table.bytes[4 * word + b] = static_cast<uint8_t>(key >> (8 * b));
    }
    table.nextSeed = seed;
    return table;
}

constexpr KeystreamTable kKeystream = BuildKeystream();

}  // namespace

// Needs no scratch memory and cannot fail; source and destination may be the same buffer. The missing
// bytes of a final partial word count as zero and are not written, which an exclusive-or byte by byte
// gives by itself.
void ScrambleData(const uint8_t *source, uint8_t *destination, uint32_t length) {
    const uint32_t covered = length < kKeystreamBytes ? length : kKeystreamBytes;
    // Eight bytes at a time: each piece is read whole before it is written, so a buffer scrambled in
    // place comes out the same.
    uint32_t i = 0;
    for (; covered - i >= 8; i += 8) {
        uint64_t data, key;
        std::memcpy(&data, source + i, 8);
        std::memcpy(&key, kKeystream.bytes.data() + i, 8);
        data ^= key;
        std::memcpy(destination + i, &data, 8);
    }
    for (; i < covered; ++i) destination[i] = source[i] ^ kKeystream.bytes[i];
    // Longer data than any sector goes on word by word from where the table ends.
    uint32_t seed = kKeystream.nextSeed;
    for (uint32_t offset = covered; offset < length; offset += 4, seed = Advance(seed)) {
        const uint32_t key = Keystream(seed);
        for (uint32_t b = 0; b < 4 && offset + b < length; ++b)
            destination[offset + b] = source[offset + b] ^ static_cast<uint8_t>(key >> (8 * b));
    }
}
