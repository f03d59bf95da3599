// The set-up functions a caller meets first: the version text, copying and comparing public records,
// and the rebuild priority level conversions.
#include <xqraidapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The text is "v" and the build's version, with its zero byte: ten bytes, and nothing written beyond.
TEST(SDKVersionTest, WritesTheBuildsVersionTextAndNothingElse) {
    const std::string expected = std::string("v") + XQ_BUILD_VERSION;
    // The text begins at buffer + 4, so ten bytes fill indices 4 to 13 and leave 0 to 3 and 14 to
    // 31 as guard bytes. Another length stops the test here, because the 14 in the loop below
    // rests on it.
    ASSERT_EQ(expected.size() + 1, 10u) << expected;
    char buffer[32];
    std::memset(buffer, 0x7E, sizeof(buffer));
    XQGetSDKVersion(buffer + 4);
    EXPECT_EQ(std::memcmp(buffer + 4, expected.c_str(), expected.size() + 1), 0);
    for (size_t i = 0; i < sizeof(buffer); ++i)
        if (i < 4 || i >= 14) {
            EXPECT_EQ(buffer[i], 0x7E) << "byte " << i;
        }
}

TEST(DbgStringTest, IsAHundredZeroCharacters) {
    EXPECT_EQ(sizeof(DbgString), 100u);
    for (char c : DbgString) EXPECT_EQ(c, 0);
}

// Records filled with a byte pattern that differs from record to record.
template <typename Record>
std::vector<Record> Patterned(size_t count, uint8_t seed) {
    std::vector<Record> records(count);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(records.data());
    // On its own i * 13 would repeat after 256 bytes; i / 251 shifts the later stretches. Byte 256
    // is seed + 3328 + 1, which as a byte is seed + 1 and not seed again.
    for (size_t i = 0; i < count * sizeof(Record); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return records;
}

TEST(CopyControllerTest, CopiesExactlyCountRecords) {
    const std::vector<_CONTROLLER> source = Patterned<_CONTROLLER>(3, 1);
    // Three records but at most two copied: at least one record past the count remains to show a
    // copy that runs on. Count 0 must leave all three alone.
    for (uint8_t count : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(int{count});
        // Seeds 1 and 99 make the two arrays differ by 98 at each byte, so a byte left uncopied
        // cannot pass for a copied one.
        std::vector<_CONTROLLER> destination = Patterned<_CONTROLLER>(3, 99);
        const std::vector<_CONTROLLER> before = destination;
        EXPECT_EQ(XQCopyController(destination.data(), source.data(), count), destination.data());
        EXPECT_EQ(std::memcmp(destination.data(), source.data(), count * sizeof(_CONTROLLER)), 0);
        EXPECT_EQ(std::memcmp(destination.data() + count, before.data() + count, (3 - count) * sizeof(_CONTROLLER)), 0);
    }
}

// Each compare function over two arrays of two records that differ only in one byte.
template <typename Record>
void ExpectByteWiseComparison(int (*compare)(const Record *, const Record *, uint8_t), size_t differingByte) {
    // differingByte counts from the start of the two-record array, so it must be below 2 *
    // sizeof(Record).
    std::vector<Record> first = Patterned<Record>(2, 7);
    std::vector<Record> second = first;
    EXPECT_EQ(compare(first.data(), second.data(), 2), 0);

    uint8_t *a = reinterpret_cast<uint8_t *>(first.data());
    uint8_t *b = reinterpret_cast<uint8_t *>(second.data());
    // Compared as unsigned bytes: 0x80 is above 0x7F.
    a[differingByte] = 0x80;
    b[differingByte] = 0x7F;
    EXPECT_GT(compare(first.data(), second.data(), 2), 0);
    EXPECT_LT(compare(second.data(), first.data(), 2), 0);
    EXPECT_EQ(compare(first.data(), second.data(), 0), 0) << "count 0 compares nothing";
    // With count 1 the change may be seen only inside the first record. A count taken as bytes
    // would miss a change at the end of that record and fail here.
    const bool inFirstRecord = differingByte < sizeof(Record);
    EXPECT_EQ(compare(first.data(), second.data(), 1) != 0, inFirstRecord);
}

TEST(CompareRecordsTest, ComparesCountRecordsByteByByte) {
    {
        SCOPED_TRACE("_DISK_PORT, last byte (SATAPortByte)");
        ExpectByteWiseComparison<_DISK_PORT>(XQCompareDisk, offsetof(_DISK_PORT, SATAPortByte));
    }
    {
        SCOPED_TRACE("_DISK_PORT, second record");
        ExpectByteWiseComparison<_DISK_PORT>(XQCompareDisk, sizeof(_DISK_PORT) + 3);
    }
    {
        SCOPED_TRACE("_RAID_PORT, last reserved byte");
        ExpectByteWiseComparison<_RAID_PORT>(XQCompareRaid, sizeof(_RAID_PORT) - 1);
    }
    {
        SCOPED_TRACE("_RAID_PORT, last byte of the second record");
        ExpectByteWiseComparison<_RAID_PORT>(XQCompareRaid, 2 * sizeof(_RAID_PORT) - 1);
    }
    {
        SCOPED_TRACE("_CONTROLLER, last byte");
        ExpectByteWiseComparison<_CONTROLLER>(XQCompareController, sizeof(_CONTROLLER) - 1);
    }
    {
        SCOPED_TRACE("_CONTROLLER, first byte of the second record");
        // The first byte that count 1 must leave out, so a comparison that runs one byte too far
        // is caught here.
        ExpectByteWiseComparison<_CONTROLLER>(XQCompareController, sizeof(_CONTROLLER));
    }
}

// ---- Rebuild priority levels ----------------------------------------------------------------------------

struct LevelRow {
    uint8_t level;
    uint16_t sata;
    uint32_t nvme;
};
// SATA counts halve from level to level while NVMe counts grow. Some values stand in both columns
// at different levels: 0x4000 is SATA level 1 but NVMe level 2, so mixing up the two conversions
// fails.
constexpr LevelRow kLevels[] = {
    {1, 0x4000, 0x1000}, {2, 0x2000, 0x4000}, {3, 0x1000, 0x8000}, {4, 0x0800, 0xC000}, {5, 0x0400, 0x10000},
};

TEST(RebuildLevelTest, LevelsOneToFiveMapToTheirCountsAndBack) {
    for (const LevelRow &row : kLevels) {
        SCOPED_TRACE(int{row.level});
        EXPECT_EQ(Level2CountSATA(row.level), row.sata);
        EXPECT_EQ(Level2CountNVMe(row.level), row.nvme);
        EXPECT_EQ(Count2LevelSATA(Level2CountSATA(row.level)), row.level);
        EXPECT_EQ(Count2LevelNVMe(Level2CountNVMe(row.level)), row.level);
    }
}

TEST(RebuildLevelTest, OtherLevelsGiveCountZero) {
    for (uint8_t level : {uint8_t{0}, uint8_t{6}, uint8_t{7}, uint8_t{128}, uint8_t{255}}) {
        SCOPED_TRACE(int{level});
        EXPECT_EQ(Level2CountSATA(level), 0);
        EXPECT_EQ(Level2CountNVMe(level), 0u);
    }
}

TEST(RebuildLevelTest, OnlyTheFiveTableCountsGiveALevel) {
    // Every 16-bit count: exactly the five SATA table values give a level, and each gives its own.
    int levelled = 0;
    // count is wider than 16 bits because a uint16_t would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t count = 0; count <= 0xFFFF; ++count) {
        const uint8_t level = Count2LevelSATA(static_cast<uint16_t>(count));
        if (level == 0) continue;
        ++levelled;
        // A level has one count, so a second count giving the same level fails here; the five
        // found are therefore five different levels.
        EXPECT_EQ(Level2CountSATA(level), count);
    }
    EXPECT_EQ(levelled, 5);

    // The NVMe counts and their neighbours; 0x10000 needs more than 16 bits.
    for (const LevelRow &row : kLevels) {
        SCOPED_TRACE(row.nvme);
        EXPECT_EQ(Count2LevelNVMe(row.nvme - 1), 0);
        EXPECT_EQ(Count2LevelNVMe(row.nvme + 1), 0);
        // The top bit leaves the low 16 bits as they were, so a conversion that looked only at
        // those would still find levels 1 to 4.
        EXPECT_EQ(Count2LevelNVMe(row.nvme | 0x80000000u), 0);
    }
    // 3000 lies between the counts of level 4 (2048) and level 3 (4096): there is no rounding to
    // the nearest level.
    EXPECT_EQ(Count2LevelSATA(3000), 0);
    EXPECT_EQ(Count2LevelNVMe(0x8001), 0);
    EXPECT_EQ(Count2LevelNVMe(0), 0);
}

}  // namespace
