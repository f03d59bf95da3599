// The sector scrambler. The same call scrambles a request and descrambles the response, and the
// firmware runs the same keystream on its side, so the keystream must depend only on a word's position,
// and its advance step must never fall into a short cycle inside one 4096-byte sector.
#include "codehelp.h"
#include "firmware_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 151 + (i >> 7) + 3);
    return bytes;
}

std::vector<uint8_t> Scrambled(const std::vector<uint8_t> &input) {
    std::vector<uint8_t> output(input.size());
    ScrambleData(input.data(), output.data(), static_cast<uint32_t>(input.size()));
    return output;
}

// One advance step: bit i of the next seed is the parity of the seed bits selected by mask i.
uint32_t Advance(uint32_t seed) {
    uint32_t next = 0;
    for (int i = 0; i < 32; ++i) {
        uint32_t selected = seed & XQProtocol::kScramblerAdvanceMask[i];
        uint32_t parity = 0;
        for (; selected != 0; selected &= selected - 1) parity ^= 1u;
        next |= parity << i;
    }
    return next;
}

TEST(ScramblerTest, ScramblingTwiceRestoresTheInput) {
    for (size_t length : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{512}, size_t{4096}, size_t{4099}}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> input = Pattern(length);
        const std::vector<uint8_t> once = Scrambled(input);
        EXPECT_NE(once, input);
        EXPECT_EQ(Scrambled(input), once) << "no state may survive a call";
        EXPECT_EQ(Scrambled(once), input);
    }
}

TEST(ScramblerTest, KeystreamDependsOnlyOnTheWordPosition) {
    const std::vector<uint8_t> input = Pattern(4096);
    const std::vector<uint8_t> whole = Scrambled(input);
    const std::vector<uint8_t> head = Scrambled(std::vector<uint8_t>(input.begin(), input.begin() + 512));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin()));

    // The data never enters the seed: changing word 0 changes only output word 0.
    std::vector<uint8_t> changed = input;
    changed[0] ^= 0x5A;
    const std::vector<uint8_t> other = Scrambled(changed);
    EXPECT_EQ(other[0], whole[0] ^ 0x5A);
    EXPECT_TRUE(std::equal(other.begin() + 1, other.end(), whole.begin() + 1));
}

TEST(ScramblerTest, APartialLastWordIsPaddedWithZerosAndNotWrittenBeyondTheLength) {
    const std::vector<uint8_t> input = Pattern(5);
    std::vector<uint8_t> output(8, 0xEE);
    ScrambleData(input.data(), output.data(), 5);
    for (size_t i = 5; i < output.size(); ++i) EXPECT_EQ(output[i], 0xEE) << "byte " << i;

    std::vector<uint8_t> padded = input;
    padded.resize(8, 0);
    const std::vector<uint8_t> full = Scrambled(padded);
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + 5, full.begin()));

    std::vector<uint8_t> untouched(4, 0xEE);
    ScrambleData(input.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE));
}

TEST(ScramblerTest, WorksInPlace) {
    for (size_t length : {size_t{5}, size_t{4096}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> buffer = Pattern(length);
        const std::vector<uint8_t> expected = Scrambled(buffer);
        ScrambleData(buffer.data(), buffer.data(), static_cast<uint32_t>(length));
        EXPECT_EQ(buffer, expected);
    }
}

TEST(ScramblerTest, AllZeroInputYieldsThePermutedSeedSequence) {
    // Past the largest sector too, where the keystream is no longer a table.
    const std::vector<uint8_t> keystream = Scrambled(std::vector<uint8_t>(8192, 0));
    uint32_t seed = XQProtocol::kScramblerSeed;
    for (uint32_t k = 0; k < 2048; ++k, seed = Advance(seed)) {
        uint32_t expected = 0;
        for (int j = 0; j < 32; ++j) expected |= ((seed >> XQProtocol::kScramblerPermutation[j]) & 1u) << j;
        ASSERT_EQ(LEDataToDWORD(keystream.data() + 4 * k), expected) << "word " << k;
    }
}

// ---- The shared constants ----------------------------------------------------------------------------

TEST(ScramblerConstantsTest, PermutationIsABijectionOfTheBitPositions) {
    std::vector<int> positions(std::begin(XQProtocol::kScramblerPermutation),
                               std::end(XQProtocol::kScramblerPermutation));
    std::sort(positions.begin(), positions.end());
    for (int j = 0; j < 32; ++j) EXPECT_EQ(positions[j], j);
}

TEST(ScramblerConstantsTest, AdvanceStepIsInvertible) {
    // Gaussian elimination over GF(2) on the 32 masks, each a row of the step matrix: full rank means
    // that distinct seeds always advance to distinct seeds.
    std::vector<uint32_t> rows(std::begin(XQProtocol::kScramblerAdvanceMask),
                               std::end(XQProtocol::kScramblerAdvanceMask));
    int rank = 0;
    for (int bit = 31; bit >= 0; --bit) {
        auto pivot = std::find_if(rows.begin() + rank, rows.end(), [bit](uint32_t r) { return (r >> bit) & 1u; });
        if (pivot == rows.end()) continue;
        std::iter_swap(rows.begin() + rank, pivot);
        for (size_t r = 0; r < rows.size(); ++r)
            if (static_cast<int>(r) != rank && ((rows[r] >> bit) & 1u)) rows[r] ^= rows[rank];
        ++rank;
    }
    EXPECT_EQ(rank, 32);
}

TEST(ScramblerConstantsTest, AdvanceStepIsTheDocumentedShiftRegister) {
    // The masks are written out by hand; they must be the step of the Galois shift register with taps
    // 0xEDB88320 that their comment names.
    for (uint32_t seed : {0x00000001u, 0x80000000u, 0x12345678u, 0xFFFFFFFFu, XQProtocol::kScramblerSeed}) {
        const uint32_t expected = (seed >> 1) ^ ((seed & 1u) ? 0xEDB88320u : 0u);
        EXPECT_EQ(Advance(seed), expected) << std::hex << "seed 0x" << seed;
    }
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t seed = 1u << bit;
        EXPECT_EQ(Advance(seed), (seed >> 1) ^ (bit == 0 ? 0xEDB88320u : 0u)) << "bit " << bit;
    }
}

TEST(ScramblerConstantsTest, KeystreamDoesNotRepeatWithinOneSector) {
    // A zero seed would stay zero and leave the data in the clear.
    ASSERT_NE(XQProtocol::kScramblerSeed, 0u);
    std::set<uint32_t> seeds;
    uint32_t seed = XQProtocol::kScramblerSeed;
    for (int k = 0; k < 1024; ++k, seed = Advance(seed)) seeds.insert(seed);
    EXPECT_EQ(seeds.size(), 1024u);

    const std::vector<uint8_t> keystream = Scrambled(std::vector<uint8_t>(4096, 0));
    std::set<uint32_t> words;
    for (size_t k = 0; k < 1024; ++k) words.insert(LEDataToDWORD(keystream.data() + 4 * k));
    EXPECT_EQ(words.size(), 1024u);
}

}  // namespace
