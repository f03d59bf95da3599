// Partition tables written by the simulator must be what a partitioning tool would write, since the
// library's choice of the command sector is built on reading them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codehelp.h"
#include "partition_table.h"

#if __has_include("free_sector.h")
#include "controller_table.h"
#include "free_sector.h"
#include "sim_platform.h"
// Set only when free_sector.h can be found, so the search test at the end drops out of the build
// without it while the tests of the table writers still run.
#define XQ_HAVE_LIBRARY_FREE_SECTOR 1
#endif

namespace {

using xqsim::Drive;
using xqsim::GptOptions;
using xqsim::GptPartition;
using xqsim::SimPlatform;
using Sector = std::vector<uint8_t>;

// Bytes count up from the seed and wrap at 256: seed 250 gives 250 to 255, then 0 to 9.
xqsim::Guid GuidOf(uint8_t seed) {
    xqsim::Guid g;
    for (int i = 0; i < 16; ++i) g[i] = static_cast<uint8_t>(seed + i);
    return g;
}

GptPartition Partition(uint64_t first, uint64_t last, const std::string &name = "data") {
    GptPartition p;
    p.typeGuid = xqsim::kGptBasicDataType;
    // Only the low eight bits of the first LBA reach the GUID, so 100 gives bytes 100 to 115 and
    // 2048 gives 0 to 15.
    p.uniqueGuid = GuidOf(static_cast<uint8_t>(first));
    p.firstLBA = first;
    p.lastLBA = last;
    p.name = name;
    return p;
}

// The header's CRC covers its 92 bytes with the CRC field itself, at offset 16, taken as zero.
// Zeroing is done on a copy, so the caller can still compare the result with the stored field.
uint32_t HeaderCRC(const Sector &header) {
    Sector copy(header.begin(), header.begin() + 92);
    std::memset(copy.data() + 16, 0, 4);
    return xqsim::StandardCRC32(copy.data(), copy.size());
}

// The entry array as read from the drive.
Sector EntryArray(Drive &d, uint64_t lba, uint32_t count, uint32_t size) {
    Sector bytes;
    // Widened before multiplying, so the product is not cut to 32 bits.
    const uint64_t total = static_cast<uint64_t>(count) * size;
    for (uint64_t s = 0; bytes.size() < total; ++s) {
        Sector sector = d.SectorBytes(lba + s);
        bytes.insert(bytes.end(), sector.begin(), sector.end());
    }
    // Whole sectors were read, so the tail is cut off: 4 entries of 128 bytes need 512 bytes, but
    // a 4096-byte sector brings in 4096. A CRC over the untrimmed bytes would not match the
    // header's.
    bytes.resize(total);
    return bytes;
}

TEST(StandardCRC32Test, IsTheCRCOfZlibAndTheGPT) {
    const char *check = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(xqsim::StandardCRC32(reinterpret_cast<const uint8_t *>(check), 9), 0xCBF43926u);
    EXPECT_EQ(xqsim::StandardCRC32(nullptr, 0), 0u);
}

// Entries are 16 bytes each from offset 446, with the active flag at +0, the type at +4, the first
// sector at +8 and the sector count at +12. The second entry therefore starts at 462.
TEST(MBRTest, WritesUpToFourEntriesAndTheSignature) {
    for (uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        SimPlatform platform;
        Drive &d = platform.AddDrive("disk", 100000, sectorSize);
        xqsim::WriteMBR(d, {{0x07, 63, 1000, true}, {0x83, 2048, 50000, false}});
        Sector s = d.SectorBytes(0);
        EXPECT_EQ(s[446], 0x80);
        EXPECT_EQ(s[450], 0x07);
        EXPECT_EQ(LEDataToDWORD(s.data() + 454), 63u);
        EXPECT_EQ(LEDataToDWORD(s.data() + 458), 1000u);
        EXPECT_EQ(s[462], 0x00);
        EXPECT_EQ(s[466], 0x83);
        EXPECT_EQ(LEDataToDWORD(s.data() + 470), 2048u);
        EXPECT_EQ(LEDataToDWORD(s.data() + 474), 50000u);
        EXPECT_EQ(Sector(s.begin() + 478, s.begin() + 510), Sector(32, 0)) << "unused entries are zero";
        EXPECT_EQ(s[510], 0x55);
        EXPECT_EQ(s[511], 0xAA);
        // With 512-byte sectors both sides are empty; the check matters only for 4096, where the
        // signature stays at 510 and the rest must be zero.
        EXPECT_EQ(Sector(s.begin() + 512, s.end()), Sector(sectorSize - 512, 0));
    }
}

TEST(MBRTest, RawSectorBytesForTheOddCases) {
    SimPlatform platform;
    Drive &d = platform.AddDrive("disk", 100);
    xqsim::WriteRawSector(d, 0, {0x45, 0x51, 0x02, 0x00});
    Sector expected(512, 0);
    expected[0] = 0x45;
    expected[1] = 0x51;
    expected[2] = 0x02;
    EXPECT_EQ(d.SectorBytes(0), expected);
}

class GPTTest : public ::testing::TestWithParam<uint32_t> {
protected:
    // Must stay declared before the drive reference, which is initialised from it. Each test gets
    // a new fixture, and so a drive without tables from another test.
    SimPlatform platform;
    Drive &d = platform.AddDrive("disk", 1u << 20, GetParam());
};

INSTANTIATE_TEST_SUITE_P(SectorSizes, GPTTest, ::testing::Values(512u, 4096u));

TEST_P(GPTTest, DefaultLayoutIsAValidPrimaryAndBackupGPT) {
    const uint32_t sectorSize = GetParam();
    const uint64_t last = d.SectorCount() - 1;
    const uint64_t arraySectors = 128 * 128 / sectorSize;
    xqsim::WriteProtectiveMBRAndGPT(d, {Partition(2048, 4095, "boot"), Partition(4096, 100000)});

    Sector mbr = d.SectorBytes(0);
    EXPECT_EQ(mbr[446], 0);
    EXPECT_EQ(mbr[450], 0xEE);
    EXPECT_EQ(LEDataToDWORD(mbr.data() + 454), 1u);
    EXPECT_EQ(LEDataToDWORD(mbr.data() + 458), last);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);

    Sector primary = d.SectorBytes(1);
    Sector backup = d.SectorBytes(last);
    Sector array = EntryArray(d, 2, 128, 128);
    for (const Sector *h : {&primary, &backup}) {
        SCOPED_TRACE(h == &primary ? "primary" : "backup");
        EXPECT_EQ(std::string(h->begin(), h->begin() + 8), "EFI PART");
        EXPECT_EQ(LEDataToDWORD(h->data() + 8), 0x00010000u);
        EXPECT_EQ(LEDataToDWORD(h->data() + 12), 92u);
        EXPECT_EQ(LEDataToDWORD(h->data() + 16), HeaderCRC(*h));
        EXPECT_EQ(LEDataToDWORD64(h->data() + 40), 2 + arraySectors);
        EXPECT_EQ(LEDataToDWORD64(h->data() + 48), last - arraySectors - 1);
        EXPECT_EQ(LEDataToDWORD(h->data() + 80), 128u);
        EXPECT_EQ(LEDataToDWORD(h->data() + 84), 128u);
        EXPECT_EQ(LEDataToDWORD(h->data() + 88), xqsim::StandardCRC32(array.data(), array.size()));
        EXPECT_EQ(Sector(h->begin() + 92, h->end()), Sector(sectorSize - 92, 0));
    }
    EXPECT_EQ(LEDataToDWORD64(primary.data() + 24), 1u);
    EXPECT_EQ(LEDataToDWORD64(primary.data() + 32), last);
    EXPECT_EQ(LEDataToDWORD64(primary.data() + 72), 2u);
    EXPECT_EQ(LEDataToDWORD64(backup.data() + 24), last);
    EXPECT_EQ(LEDataToDWORD64(backup.data() + 32), 1u);
    EXPECT_EQ(LEDataToDWORD64(backup.data() + 72), last - arraySectors);
    EXPECT_EQ(EntryArray(d, last - arraySectors, 128, 128), array);

    EXPECT_EQ(Sector(array.begin(), array.begin() + 16),
              Sector(xqsim::kGptBasicDataType.begin(), xqsim::kGptBasicDataType.end()));
    EXPECT_EQ(LEDataToDWORD64(array.data() + 32), 2048u);
    EXPECT_EQ(LEDataToDWORD64(array.data() + 40), 4095u);
    EXPECT_EQ(LEDataToWORD(array.data() + 56), 'b');
    EXPECT_EQ(LEDataToWORD(array.data() + 62), 't');
    EXPECT_EQ(LEDataToWORD(array.data() + 64), 0);
    EXPECT_EQ(LEDataToDWORD64(array.data() + 128 + 32), 4096u);
    EXPECT_EQ(Sector(array.begin() + 256, array.end()), Sector(array.size() - 256, 0));
}

TEST_P(GPTTest, OptionsPlaceEveryPartOfTheTable) {
    GptOptions opts;
    opts.entryCount = 4;
    opts.entrySize = 128;
    opts.entryArrayLBA = 10;
    opts.firstUsableLBA = 64;
    opts.lastUsableLBA = 5000;
    opts.writeBackup = false;
    const uint64_t before = d.Hash();
    xqsim::WriteProtectiveMBRAndGPT(d, {Partition(100, 200)}, opts);
    Sector primary = d.SectorBytes(1);
    EXPECT_EQ(LEDataToDWORD64(primary.data() + 40), 64u);
    EXPECT_EQ(LEDataToDWORD64(primary.data() + 48), 5000u);
    EXPECT_EQ(LEDataToDWORD64(primary.data() + 72), 10u);
    EXPECT_EQ(LEDataToDWORD(primary.data() + 80), 4u);
    EXPECT_EQ(LEDataToDWORD(primary.data() + 16), HeaderCRC(primary));
    Sector array = EntryArray(d, 10, 4, 128);
    EXPECT_EQ(LEDataToDWORD(primary.data() + 88), xqsim::StandardCRC32(array.data(), array.size()));
    EXPECT_EQ(LEDataToDWORD64(array.data() + 32), 100u);
    EXPECT_EQ(d.SectorBytes(d.SectorCount() - 1), Sector(GetParam(), 0)) << "no backup asked for";
    EXPECT_EQ(d.SectorBytes(2), Sector(GetParam(), 0)) << "nothing at the default array place";
    EXPECT_NE(d.Hash(), before);

    // The second write keeps the partition and the entry layout, so the array read after the first
    // write is still the expected content of the backup.
    opts.writeBackup = true;
    opts.backupEntryArrayLBA = 6000;
    opts.backupHeaderLBA = 7000;
    xqsim::WriteProtectiveMBRAndGPT(d, {Partition(100, 200)}, opts);
    EXPECT_EQ(LEDataToDWORD64(d.SectorBytes(1).data() + 32), 7000u);
    Sector backup = d.SectorBytes(7000);
    EXPECT_EQ(LEDataToDWORD64(backup.data() + 72), 6000u);
    EXPECT_EQ(EntryArray(d, 6000, 4, 128), array);
}

#ifdef XQ_HAVE_LIBRARY_FREE_SECTOR
// The library's search for the command sector reads these tables as it reads a real drive's.
TEST_P(GPTTest, TheLibraryFindsTheGapsOfTheseTables) {
    const uint32_t sectorSize = GetParam();
    platform.Install();
    XQDriveHandle handle = -1;
    ASSERT_TRUE(platform.Table()->Open(platform.Table()->Context, "disk", &handle));
    SetDeviceHandleToUserDefinedSetting(&handle);
    const uint64_t firstUsable = 2 + 128 * 128 / sectorSize;
    // Equals the last usable LBA in the default headers: 1048542 for 512-byte sectors, 1048570 for
    // 4096.
    const uint64_t lastUsable = d.SectorCount() - 2 - 128 * 128 / sectorSize;

    struct Case {
        const char *what;
        std::vector<GptPartition> partitions;
        bool found;
        uint64_t freeSector;
    } cases[] = {
        {"first partition at 2048", {Partition(2048, 9999)}, true, 2047},
        {"gap between partitions", {Partition(firstUsable, 262177), Partition(264192, 300000)}, true, 264191},
        {"no partitions", {}, true, lastUsable},
        {"no gap at all", {Partition(firstUsable, 5000), Partition(5001, lastUsable)}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xqsim::WriteProtectiveMBRAndGPT(d, c.partitions);
        // No case expects 1, so a failed search that writes to its output is noticed.
        uint64_t freeSector = 1;
        EXPECT_EQ(FindFreeSectorByReadSector("disk", &freeSector, sectorSize), c.found);
        EXPECT_EQ(freeSector, c.found ? c.freeSector : 1u);
    }
    // Cleared before the local handle goes out of scope. The checks in the loop are EXPECT, not
    // ASSERT, so a failed one still reaches this line.
    SetDeviceHandleToUserDefinedSetting(nullptr);
}
#endif

}  // namespace
