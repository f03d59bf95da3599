// The sector CRC and the additive checksum that the controller firmware checks on every handshake and
// command sector. A wrong table entry, a wrong byte order inside a word or a wrong initial value makes
// the firmware ignore every sector, so the engine is checked against a bit-by-bit reference.
#include "codehelp.h"
#include "firmware_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// MSB-first CRC with the IEEE 802.3 polynomial, one bit at a time: no table, so it checks the table.
uint32_t BitwiseCRC(uint32_t reg, const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        reg ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return reg;
}

// The byte step of the table-driven engine.
uint32_t TableCRC(uint32_t reg, const uint8_t *bytes, size_t count, const uint32_t *table) {
    for (size_t i = 0; i < count; ++i) reg = (reg << 8) ^ table[(reg >> 24) ^ bytes[i]];
    return reg;
}

// The bytes of words as the engine consumes them: most significant byte of each word first.
std::vector<uint8_t> BigEndianBytes(const std::vector<uint32_t> &words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

std::vector<uint32_t> SampleWords(size_t count) {
    std::vector<uint32_t> words(count);
    uint32_t x = 0x9E3779B9u;
    for (auto &w : words) w = (x = x * 1664525u + 1013904223u);
    return words;
}

class CRCTest : public ::testing::Test {
protected:
    void SetUp() override { InitCRCTable(table_); }
    uint32_t table_[256];
};

TEST_F(CRCTest, TableEntriesAreThePolynomialMultiples) {
    EXPECT_EQ(table_[0], 0u);
    EXPECT_EQ(table_[1], 0x04C11DB7u);
    EXPECT_EQ(table_[2], 0x09823B6Eu);
    EXPECT_EQ(table_[255], 0xB1F740B4u);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i);
        ASSERT_EQ(table_[i], BitwiseCRC(0, &byte, 1)) << "entry " << i;
    }
}

TEST_F(CRCTest, EngineGivesTheStandardCheckValueFromAllOnes) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(BitwiseCRC(0xFFFFFFFFu, text, sizeof(text)), 0x0376E6E7u);
    EXPECT_EQ(TableCRC(0xFFFFFFFFu, text, sizeof(text), table_), 0x0376E6E7u);
}

TEST_F(CRCTest, InitCRC32TableFillsTheLibraryTable) {
    std::fill(std::begin(g_CRCTable), std::end(g_CRCTable), 0u);
    InitCRC32Table();
    EXPECT_EQ(0, std::memcmp(g_CRCTable, table_, sizeof(table_)));
}

// The sector CRCs (of the library's table, and of the protocol's own) are CRCFast over the sector's 127
// little-endian words, whatever the sector holds and whatever the library's table holds: the protocol's
// table once initialised, all zeros before, or anything else.
TEST_F(CRCTest, SectorCRCsAreCRCFastOverTheSectorsWordsWithTheirTable) {
    uint32_t savedTable[256];
    std::memcpy(savedTable, g_CRCTable, sizeof(savedTable));
    std::vector<uint8_t> sector(512);
    uint32_t x = 12345;
    struct Case {
        const char *table;
        void (*fill)(uint32_t *);
    } cases[] = {
        {"the protocol's", [](uint32_t *t) { InitCRCTable(t); }},
        {"all zeros", [](uint32_t *t) { std::fill(t, t + 256, 0u); }},
        {"one entry changed",
         [](uint32_t *t) {
             InitCRCTable(t);
             t[200] ^= 0x10u;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        c.fill(g_CRCTable);
        for (int round = 0; round < 64; ++round) {
            for (uint8_t &b : sector) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
            if (round == 0) std::fill(sector.begin(), sector.end(), 0);
            if (round == 1) std::fill(sector.begin(), sector.end(), 0xFF);
            uint32_t words[127];
            for (int i = 0; i < 127; ++i) words[i] = LEDataToDWORD(sector.data() + 4 * i);
            ASSERT_EQ(ComputeSectorCRC(sector.data()), CRCFast(words, 127, g_CRCTable)) << "round " << round;
            ASSERT_EQ(ProtocolSectorCRC(sector.data()), CRCFast(words, 127, table_)) << "round " << round;
        }
    }
    std::memcpy(g_CRCTable, savedTable, sizeof(savedTable));
}

TEST_F(CRCTest, CRCFastFeedsEachWordMostSignificantByteFirstFromTheSharedInitialValue) {
    for (size_t count : {size_t{1}, size_t{2}, size_t{127}}) {
        SCOPED_TRACE(count);
        const std::vector<uint32_t> words = SampleWords(count);
        const std::vector<uint8_t> bytes = BigEndianBytes(words);
        EXPECT_EQ(CRCFast(words.data(), static_cast<uint32_t>(count), table_),
                  BitwiseCRC(XQProtocol::kCRCInitialValue, bytes.data(), bytes.size()));
    }
}

TEST_F(CRCTest, EmptyInputGivesTheInitialValue) {
    const uint32_t word = 0x12345678u;
    EXPECT_EQ(CRCFast(&word, 0, table_), XQProtocol::kCRCInitialValue);
    EXPECT_EQ(CRCFastBack(&word, 0, table_), XQProtocol::kCRCInitialValue);
    EXPECT_EQ(CRCFastBack(&word, -1, table_), XQProtocol::kCRCInitialValue);
    EXPECT_EQ(XQProtocol::kCRCInitialValue, XQProtocol::kScramblerSeed);
}

TEST_F(CRCTest, CRCFastBackTakesTheWordsFromLastToFirst) {
    std::vector<uint32_t> words = SampleWords(9);
    const uint32_t back = CRCFastBack(words.data(), static_cast<int>(words.size()), table_);
    EXPECT_NE(back, CRCFast(words.data(), static_cast<uint32_t>(words.size()), table_));
    std::reverse(words.begin(), words.end());
    EXPECT_EQ(back, CRCFast(words.data(), static_cast<uint32_t>(words.size()), table_));
}

// A sector as the transport frames it: 4096 bytes, of which the CRC covers the first 508.
class SectorCRCTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCRC32Table();
        for (size_t i = 0; i < sector_.size(); ++i) sector_[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    std::vector<uint8_t> sector_ = std::vector<uint8_t>(4096);
};

TEST_F(SectorCRCTest, StampStoresTheCRCOfTheLittleEndianWordsAtOffset508) {
    // The word at offset 4k is read little-endian, so its bytes enter the CRC as b3 b2 b1 b0.
    std::vector<uint8_t> fed;
    for (size_t k = 0; k < 127; ++k)
        for (int b = 3; b >= 0; --b) fed.push_back(sector_[4 * k + b]);
    const uint32_t expected = BitwiseCRC(XQProtocol::kCRCInitialValue, fed.data(), fed.size());

    const std::vector<uint8_t> before = sector_;
    StampSectorCRC(sector_.data());
    EXPECT_EQ(LEDataToDWORD(sector_.data() + 508), expected);
    EXPECT_EQ(ComputeSectorCRC(sector_.data()), expected);
    EXPECT_TRUE(std::equal(sector_.begin(), sector_.begin() + 508, before.begin()));
    EXPECT_TRUE(std::equal(sector_.begin() + 512, sector_.end(), before.begin() + 512));
}

TEST_F(SectorCRCTest, OnlyTheFirst508BytesCount) {
    const uint32_t crc = ComputeSectorCRC(sector_.data());
    for (size_t offset : {size_t{508}, size_t{511}, size_t{512}, size_t{4095}}) {
        std::vector<uint8_t> changed = sector_;
        changed[offset] ^= 0xFF;
        EXPECT_EQ(ComputeSectorCRC(changed.data()), crc) << "offset " << offset;
    }
    for (size_t offset : {size_t{0}, size_t{3}, size_t{253}, size_t{507}}) {
        std::vector<uint8_t> changed = sector_;
        changed[offset] ^= 0x01;
        EXPECT_NE(ComputeSectorCRC(changed.data()), crc) << "offset " << offset;
    }
}

// ---- Checksum --------------------------------------------------------------------------------------

std::vector<uint8_t> WordsToBytes(const std::vector<uint32_t> &words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) DWORDToLEData(words[i], bytes.data() + 4 * i);
    return bytes;
}

// Words at offsets 0, 8, ..., 504 are 1, the others 0xFFFFFFFF.
std::vector<uint8_t> AlternatingSector() {
    std::vector<uint32_t> words(128);
    for (size_t i = 0; i < words.size(); ++i) words[i] = i % 2 == 0 ? 1u : 0xFFFFFFFFu;
    return WordsToBytes(words);
}

TEST(CalCheckSumTest, SumsEverySecondWordOfASector) {
    const std::vector<uint8_t> sector = AlternatingSector();
    EXPECT_EQ(CalCheckSum(512, 512, sector.data(), false), 64u);
    // The words at 4, 12, ..., 508: 64 times 0xFFFFFFFF modulo 2^32.
    EXPECT_EQ(CalCheckSum(512, 512, sector.data(), true), 0xFFFFFFC0u);
    // A limit above the length changes nothing.
    EXPECT_EQ(CalCheckSum(4096, 512, sector.data(), false), 64u);
}

TEST(CalCheckSumTest, EdgeCasesOfLengthAndLimit) {
    // Word i holds i + 1, so the sum names the words that were added.
    std::vector<uint32_t> words(16);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i + 1);
    const std::vector<uint8_t> counting = WordsToBytes(words);
    // Every byte 0xFF, so that a byte read past the length shows in the sum.
    const std::vector<uint8_t> ones(64, 0xFF);

    struct Case {
        const std::vector<uint8_t> &data;
        uint32_t limit, length;
        bool skipFirstWord;
        uint32_t sum;
        const char *what;
    };
    const Case cases[] = {
        {counting, 512, 0, false, 0, "length 0"},
        {counting, 512, 0, true, 0, "length 0, skipping the first word"},
        {counting, 512, 32, false, 1 + 3 + 5 + 7, "words 0, 2, 4, 6"},
        {counting, 512, 32, true, 2 + 4 + 6 + 8, "skipping the first word: words 1, 3, 5, 7"},
        {counting, 512, 5, false, 1, "a started 8-byte step adds its word"},
        {counting, 16, 32, false, 1 + 3 + 3 + 3, "limit 16: the index stops at word 2, which is added again"},
        {counting, 0, 32, false, 1 + 1 + 1 + 1, "limit 0: word 0 for every step"},
        {ones, 512, 9, false, 0xFFFFFFFFu + 0xFFu, "of word 2 only byte 8 lies within the length"},
        {ones, 512, 28, true, 3 * 0xFFFFFFFFu, "skipping the first word, word 7 lies past the length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CalCheckSum(c.limit, c.length, c.data.data(), c.skipFirstWord), c.sum);
    }
}

TEST(CalCheckSumTest, AChecksumWordOfTheNegatedSumMakesTheSectorSumToZero) {
    std::vector<uint8_t> sector(512);
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 131 + 7);
    DWORDToLEData(0, sector.data() + 504);
    const uint32_t sum = CalCheckSum(512, 512, sector.data(), false);
    DWORDToLEData(0u - sum, sector.data() + 504);
    EXPECT_EQ(CalCheckSum(512, 512, sector.data(), false), 0u);
}

}  // namespace
