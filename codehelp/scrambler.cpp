#include "codehelp.h"
#include "firmware_constants.h"

namespace {

inline uint32_t Keystream(uint32_t seed) {
    uint32_t key = 0;
    for (int j = 0; j < 32; ++j) key |= ((seed >> XQProtocol::kScramblerPermutation[j]) & 1u) << j;
    return key;
}

inline uint32_t Advance(uint32_t seed) {
    uint32_t next = 0;
    for (int i = 0; i < 32; ++i)
        next |= static_cast<uint32_t>(__builtin_parity(seed & XQProtocol::kScramblerAdvanceMask[i])) << i;
    return next;
}

}  // namespace

// Works word by word in place, so it needs no scratch memory and cannot fail.
void ScrambleData(const uint8_t *source, uint8_t *destination, uint32_t length) {
    uint32_t seed = XQProtocol::kScramblerSeed;
    for (uint32_t offset = 0; offset < length; offset += 4) {
        uint32_t take = length - offset < 4 ? length - offset : 4;
        uint8_t word[4] = {0, 0, 0, 0};
        for (uint32_t b = 0; b < take; ++b) word[b] = source[offset + b];
        uint32_t out = LEDataToDWORD(word) ^ Keystream(seed);
        for (uint32_t b = 0; b < take; ++b) destination[offset + b] = static_cast<uint8_t>(out >> (8 * b));
        seed = Advance(seed);
    }
}
