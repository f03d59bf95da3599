// The free sector search on partition tables built in simulated drives, from ordinary ones to tables
// no tool would write; and the backup and restore of the free sector.
#include "free_sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "partition_table.h"
#include "unit/transport_fixture.h"

namespace {

using xqsim::GptOptions;
using xqsim::GptPartition;

// Both bounds are inclusive, so Partition(2048, 4095) is 2048 sectors long. The nonzero type GUID
// is what marks the entry as used. The unique GUID gets just the low byte of the first LBA, so
// 2048 and 4096 both give 0 and it can't serve to tell partitions apart.
GptPartition Partition(uint64_t first, uint64_t last) {
    GptPartition partition;
    partition.typeGuid = xqsim::kGptBasicDataType;
    partition.uniqueGuid[0] = static_cast<uint8_t>(first);
    partition.firstLBA = first;
    partition.lastLBA = last;
    return partition;
}

// A partition entry slot that no partition uses.
GptPartition Unused() { return GptPartition{}; }

// Cases in a loop each get a new drive from Disk(), so a table written for one case can't show
// through in the next.
class FreeSectorTest : public TransportTest {
protected:
    // A fresh ordinary drive under probe, as discovery has it when it looks for the free sector.
    xqsim::Drive &Disk(uint32_t sectorSize = 512, uint64_t sectors = 1u << 20) {
        // The counter keeps the names distinct when one test adds several drives: disk1, disk2 and
        // so on.
        const std::string name = "disk" + std::to_string(++m_Disks);
        xqsim::Drive &drive = platform.AddDrive(name, sectors, sectorSize);
        // A handle of -1 means no drive is under probe yet. From the second call on, the handle of
        // the previous drive is closed before the new one is probed.
        if (probeHandle != -1) CloseDeviceHandle(&probeHandle);
        ProbeDrive(name, sectorSize);
        // Read and write counts that a test checks afterwards start here, without the I/O of
        // setting up the drive.
        ResetCounts();
        return drive;
    }

    // The search's answer for the drive under probe, or -1 when it finds none.
    int64_t Find(const xqsim::Drive &drive) {
        // An arbitrary marker that no case expects as an answer, so a write to the output on
        // failure shows up.
        uint64_t found = 0xDEAD;
        if (!FindFreeSectorByReadSector(drive.Name().c_str(), &found, drive.SectorSize())) {
            EXPECT_EQ(found, 0xDEADu) << "a failed search leaves the output alone";
            return -1;
        }
        return static_cast<int64_t>(found);
    }

private:
    int m_Disks = 0;
};

// ---- The first sector ----------------------------------------------------------------------------

TEST_F(FreeSectorTest, TheFirstSectorDecidesForDrivesWithoutAGPT) {
    const std::vector<uint8_t> mark = {0x45, 0x51, 0x02, 0x00};
    // Pads to 512 bytes before setting bytes 510 and 511. The signature stays at those offsets
    // with 4096-byte sectors too; it does not move to the end of the sector.
    auto withBootSignature = [](std::vector<uint8_t> bytes) {
        bytes.resize(512, 0);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        return bytes;
    };
    // Fills the first MBR partition entry, which starts at byte 446: the boot flag there, the type
    // at 450 and the low byte of the little-endian start LBA at 454. The cases vary one of the
    // three at a time around 0x00, 0xEE, 1, the form that counts as protective.
    auto protective = [](uint8_t boot, uint8_t type, uint8_t startLow) {
        std::vector<uint8_t> bytes(512, 0);
        bytes[446] = boot;
        bytes[450] = type;
        bytes[454] = startLow;
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        return bytes;
    };
    // An empty lba0 means that nothing is written to the drive. The answer is 33 for an ordinary
    // first sector, 62 for the mark without a complete boot signature, and -1 when a protective
    // MBR promises a GPT that is not there.
    struct Case {
        const char *what;
        std::vector<uint8_t> lba0;
        int64_t expected;
    } cases[] = {
        {"all zero", {}, 33},
        {"an MBR", withBootSignature({0xEB, 0x63, 0x90}), 33},
        {"an MBR whose code begins with the mark", withBootSignature(mark), 33},
        {"the mark without a boot signature", mark, 62},
        {"the mark with half a boot signature",
         [&] {
             // Byte 511 stays 0, so 0x55 alone must not count as a boot signature and the mark
             // still applies.
             std::vector<uint8_t> bytes = mark;
             bytes.resize(512, 0);
             bytes[510] = 0x55;
             return bytes;
         }(),
         62},
        {"the mark shifted by a byte", {0x00, 0x45, 0x51, 0x02, 0x00}, 33},
        {"a bootable 0xEE entry is no protective MBR", protective(0x80, 0xEE, 1), 33},
        {"a 0xEE entry starting at LBA 2 is no protective MBR", protective(0x00, 0xEE, 2), 33},
        {"a protective MBR without a GPT header", protective(0x00, 0xEE, 1), -1},
    };
    for (uint32_t sectorSize : {512u, 4096u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << sectorSize << "-byte sectors");
            xqsim::Drive &drive = Disk(sectorSize);
            if (!c.lba0.empty()) xqsim::WriteRawSector(drive, 0, c.lba0);
            ResetCounts();
            EXPECT_EQ(Find(drive), c.expected);
            // LBA 0 settles the answer in one read unless it holds a protective MBR. Then a second
            // read fetches the sector where the GPT header should be, and the search ends there
            // because the signature is absent.
            EXPECT_EQ(platform.counters.reads, c.expected == -1 ? 2u : 1u);
            EXPECT_EQ(platform.counters.writes, 0u);
        }
    }
}

TEST_F(FreeSectorTest, BadInputAndUnreadableSectorsFail) {
    xqsim::Drive &drive = Disk();
    xqsim::WriteProtectiveMBRAndGPT(drive, {Partition(2048, 4095)});
    uint64_t found = 7;
    // Sizes just outside the accepted range are included: 511 is one below 512 and 4097 one above
    // 4096. They must be refused before any read.
    for (uint32_t size : {0u, 256u, 511u, 4097u, 8192u}) {
        SCOPED_TRACE(size);
        ResetCounts();
        EXPECT_FALSE(FindFreeSectorByReadSector("disk", &found, size));
        EXPECT_TRUE(NoIO());
    }
    EXPECT_FALSE(FindFreeSectorByReadSector(nullptr, &found, 512));
    EXPECT_FALSE(FindFreeSectorByReadSector("disk", nullptr, 512));
    EXPECT_TRUE(NoIO());
    EXPECT_EQ(found, 7u);

    // Each sector the search needs, failing in turn: LBA 0, the header, the entry array.
    for (uint64_t failing : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "read " << failing << " fails");
        ResetCounts();
        platform.FailNth(xqsim::Op::Read, failing);
        EXPECT_EQ(Find(drive), -1);
    }
    // The same drive gives 2047 once no read fails, which shows that the failures above came from
    // the injected faults and not from the table.
    EXPECT_EQ(Find(drive), 2047);
}

// ---- GPT drives that tools write -----------------------------------------------------------------

TEST_F(FreeSectorTest, OnAGPTTheLastSectorOfTheFirstGapIsChosen) {
    // With 512-byte sectors the 128 entries of 128 bytes fill 32 sectors. On 1048576 sectors the
    // backup header is at 1048575, its array starts at 1048543, and the last usable LBA is
    // 1048542, or (1 << 20) - 34. With 4096-byte sectors the array takes 4 sectors, which gives (1
    // << 20) - 6. In the second case the gap is 262178 to 264191, and its last sector is the
    // answer.
    struct Case {
        const char *what;
        uint32_t sectorSize;
        std::vector<GptPartition> partitions;
        GptOptions options;
        int64_t expected;
    } cases[] = {
        {"the first partition at 2048", 512, {Partition(2048, 500000)}, {}, 2047},
        {"a gap between two partitions", 512, {Partition(34, 262177), Partition(264192, 600000)}, {}, 264191},
        {"no partitions: the last usable LBA", 512, {}, {}, (1 << 20) - 34},
        {"the last partition ends early", 512, {Partition(34, 9999)}, {}, (1 << 20) - 34},
        {"a gap before the first usable LBA",
         512,
         {Partition(2048, 9999)},
         [] {
             // The partition starts right at the first usable LBA, so the usable area has no gap
             // in front of it. The free run lies outside that area, from the end of the entry
             // array at 34 up to 2047.
             GptOptions o;
             o.firstUsableLBA = 2048;
             return o;
         }(),
         2047},
        {"packed to the end", 512, {Partition(34, 100000), Partition(100001, (1 << 20) - 34)}, {}, -1},
        {"packed, with room before the backup entry array",
         512,
         {Partition(34, (1 << 20) - 100)},
         [] {
             // The usable area is full up to 1048476, and the backup array starts at 1048516. The
             // sectors 1048477 to 1048515 belong to neither, and the last of them is the answer.
             GptOptions o;
             o.lastUsableLBA = (1 << 20) - 100;
             o.backupEntryArrayLBA = (1 << 20) - 60;
             return o;
         }(),
         (1 << 20) - 61},
        {"4096-byte sectors, partition at 256", 4096, {Partition(256, 9999)}, {}, 255},
        {"4096-byte sectors, no partitions", 4096, {}, {}, (1 << 20) - 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xqsim::Drive &drive = Disk(c.sectorSize);
        xqsim::WriteProtectiveMBRAndGPT(drive, c.partitions, c.options);
        ResetCounts();
        EXPECT_EQ(Find(drive), c.expected);
        // The search runs while the drive is merely being probed, so it must not change anything
        // on it.
        EXPECT_EQ(platform.counters.writes, 0u);
    }
}

// A gap that ends below LBA 33 is of no use when LBA 33 is taken: the controller table raises every
// free sector below 33 to 33, so the handshake and command sectors would land inside the partition.
// The search passes such a gap over and takes the next one, or finds none.
TEST_F(FreeSectorTest, AGapThatWouldBeRaisedIntoAPartitionIsPassedOver) {
    // With 4096-byte sectors the array ends at LBA 5, so a partition at 10 leaves the gap 6 to 9.
    // Stored as 33, sector 9 would lie inside 10 to 5000, so the search moves on to the last
    // usable LBA, 1048570. With the partition at 34 the gap ends at 33 exactly, which needs no
    // raising.
    struct Case {
        const char *what;
        std::vector<GptPartition> partitions;
        int64_t expected;
    } cases[] = {
        {"4096-byte sectors, first partition at 10", {Partition(10, 5000)}, (1 << 20) - 6},
        {"4096-byte sectors, first partition at 10, packed", {Partition(10, (1 << 20) - 6)}, -1},
        {"4096-byte sectors, first partition at 34", {Partition(34, 5000)}, 33},
        {"4096-byte sectors, first partition at 40", {Partition(40, 5000)}, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xqsim::Drive &drive = Disk(4096);
        xqsim::WriteProtectiveMBRAndGPT(drive, c.partitions);
        ResetCounts();
        EXPECT_EQ(Find(drive), c.expected);
    }
}

// The gap before the backup entry array is located through the backup header; a sector at the
// header's place that is no GPT header gives no trustworthy location, so no free sector is taken there.
TEST_F(FreeSectorTest, ABackupHeaderWithoutItsSignatureOffersNoGap) {
    const uint64_t sectors = 1u << 20;
    GptOptions options;
    options.lastUsableLBA = sectors - 100;
    options.backupEntryArrayLBA = sectors - 60;
    xqsim::Drive &drive = Disk(512, sectors);
    xqsim::WriteProtectiveMBRAndGPT(drive, {Partition(34, sectors - 100)}, options);
    ResetCounts();
    // The intact table must give the sector before the backup array first. Otherwise the -1 below
    // could have some other cause than the damaged signature.
    ASSERT_EQ(Find(drive), static_cast<int64_t>(sectors - 61));
    std::vector<uint8_t> header = drive.SectorBytes(sectors - 1);
    // One byte of the signature changes while the array location in the header stays correct, so
    // the refusal can come from the signature check alone.
    header[0] = 'X';
    drive.WriteSector(sectors - 1, header.data());
    EXPECT_EQ(Find(drive), -1);
}

// With 4096-byte sectors one sector of the array holds 32 entries: entry 32, the first of the second
// sector, is the one before the gap.
TEST_F(FreeSectorTest, EveryEntryArraySectorIsWalkedWithItsEntriesPerSector) {
    for (uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        const uint32_t perSector = sectorSize / 128;
        xqsim::Drive &drive = Disk(sectorSize);
        // The array starts at LBA 2 and takes 128 / perSector sectors: 32 with 512-byte sectors,
        // so the first usable LBA is 34, and 4 with 4096-byte sectors, so it is 6.
        const uint64_t firstUsable = 2 + 128 / perSector;
        std::vector<GptPartition> partitions;
        // The bound is inclusive on purpose: perSector + 1 adjoining partitions of 10 sectors put
        // the last one in the second sector of the array.
        for (uint32_t i = 0; i <= perSector; ++i)
            partitions.push_back(Partition(firstUsable + 10 * i, firstUsable + 10 * i + 9));
        // The gap is 5 sectors wide. With 512-byte sectors the five partitions fill 34 to 83, the
        // next starts at 89 and the answer is 88; with 4096-byte sectors it starts at 341 and the
        // answer is 340. Entries counted wrongly per sector would be missed, and the gap would
        // appear elsewhere.
        const uint64_t afterGap = firstUsable + 10 * (perSector + 1) + 5;
        partitions.push_back(Partition(afterGap, 200000));
        xqsim::WriteProtectiveMBRAndGPT(drive, partitions);
        ResetCounts();
        EXPECT_EQ(Find(drive), static_cast<int64_t>(afterGap - 1));
    }
}

// A deleted partition leaves an unused entry between used ones. The search goes on past it: stopping
// there would take the last usable LBA, which here lies inside the partition after the hole.
TEST_F(FreeSectorTest, UnusedEntriesBetweenUsedOnesAreSkipped) {
    const int64_t lastUsable = (1 << 20) - 34;
    // In the first case the gap runs from 1001 to 1499, between the entries on both sides of the
    // unused one. In the second the partitions adjoin at 1000 and 1001 and reach the last usable
    // LBA, so the unused entry must not be mistaken for free space.
    struct Case {
        const char *what;
        std::vector<GptPartition> partitions;
        int64_t expected;
    } cases[] = {
        {"a hole, then a gap", {Partition(34, 1000), Unused(), Partition(1500, lastUsable)}, 1499},
        {"a hole, then packed to the end", {Partition(34, 1000), Unused(), Partition(1001, lastUsable)}, -1},
        {"many holes first",
         {Unused(), Unused(), Unused(), Partition(34, 999), Unused(), Partition(2000, lastUsable)},
         1999},
        {"no holes: as before", {Partition(34, 1000), Partition(1500, lastUsable)}, 1499},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xqsim::Drive &drive = Disk();
        xqsim::WriteProtectiveMBRAndGPT(drive, c.partitions);
        ResetCounts();
        EXPECT_EQ(Find(drive), c.expected);
    }
}

// ---- Tables no tool writes -----------------------------------------------------------------------

// A GPT written field by field, so that any header value and any entry can be had, whatever it means.
struct RawGPT {
    // The defaults describe an ordinary drive of 1048576 sectors: primary array at 2 to 33, usable
    // area 34 to 1048542, backup array at 1048543 to 1048574, backup header at 1048575. The fields
    // are independent, so changing one does not adjust the others.
    uint32_t sectorSize = 512;
    uint64_t sectors = 1u << 20;
    uint64_t alternateLBA = (1u << 20) - 1;
    uint64_t firstUsableLBA = 34;
    uint64_t lastUsableLBA = (1u << 20) - 34;
    uint64_t entryLBA = 2;
    uint32_t entryCount = 128;
    uint32_t entrySize = 128;
    // When false, no header is written at alternateLBA, although the primary header still points
    // there.
    bool backupHeader = true;
    uint64_t backupEntryLBA = (1u << 20) - 33;
    // The index is the slot in the entry array, and first and last are inclusive. Slots that are
    // not listed are not written.
    struct Entry {
        uint32_t index;
        uint64_t first, last;
    };
    std::vector<Entry> entries;

    // Rounds up to whole sectors: 128 entries of 128 bytes give 32 sectors of 512 bytes, and 0
    // entries give 0. The product is taken in 64 bits because a count of 0xFFFFFFFF would overflow
    // 32.
    uint64_t ArraySectors() const {
        return (static_cast<uint64_t>(entryCount) * entrySize + sectorSize - 1) / sectorSize;
    }

    // Writes bytes at a byte offset from the start of sector lba, across sector boundaries.
    static void PutBytes(xqsim::Drive &drive, uint64_t lba, uint64_t offset, const uint8_t *bytes, size_t count) {
        const uint32_t size = drive.SectorSize();
        std::vector<uint8_t> sector(size);
        while (count > 0) {
            const uint64_t at = offset % size;
            const size_t take = std::min<size_t>(count, size - at);
            // The sector is read before it is changed, since other entries may share it. With
            // entry size 100, entry 5 starts at byte 500: 12 of its 48 bytes go into the first
            // sector and the other 36 into the next.
            drive.ReadSector(lba + offset / size, sector.data());
            std::memcpy(&sector[at], bytes, take);
            drive.WriteSector(lba + offset / size, sector.data());
            offset += take;
            bytes += take;
            count -= take;
        }
    }

    // The place decides the role: the header at LBA 1 names alternateLBA as its counterpart, and a
    // header elsewhere names LBA 1. The fields not set here, among them both CRCs, stay zero, so
    // the answers these tables get can't depend on a valid checksum.
    void Header(xqsim::Drive &drive, uint64_t at, uint64_t arrayLBA) const {
        std::vector<uint8_t> header(92, 0);
        std::memcpy(header.data(), "EFI PART", 8);
        DWORD64ToLEData(at == 1 ? alternateLBA : 1, &header[32]);
        DWORD64ToLEData(firstUsableLBA, &header[40]);
        DWORD64ToLEData(lastUsableLBA, &header[48]);
        DWORD64ToLEData(arrayLBA, &header[72]);
        DWORDToLEData(entryCount, &header[80]);
        DWORDToLEData(entrySize, &header[84]);
        xqsim::WriteRawSector(drive, at, header);
    }

    // The entries go into the primary array alone; the backup gets a header that says where its
    // array would be. The backup header is written last, so it wins if its sector coincides with
    // one written earlier.
    void Write(xqsim::Drive &drive) const {
        std::vector<uint8_t> mbr(512, 0);
        // Boot flag 0 at byte 446, type 0xEE and start LBA 1 make a protective MBR, without which
        // the search would not look at the GPT.
        mbr[450] = 0xEE;
        mbr[454] = 0x01;
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        xqsim::WriteRawSector(drive, 0, mbr);
        Header(drive, 1, entryLBA);
        for (const Entry &entry : entries) {
            // The first 48 bytes of an entry hold what the search needs: the type GUID at 0, the
            // first LBA at 32 and the last LBA at 40. All 48 are written even if entrySize is
            // smaller, in which case neighbouring entries overlap.
            uint8_t bytes[48] = {};
            std::memcpy(bytes, xqsim::kGptBasicDataType.data(), 16);
            DWORD64ToLEData(entry.first, bytes + 32);
            DWORD64ToLEData(entry.last, bytes + 40);
            PutBytes(drive, entryLBA, static_cast<uint64_t>(entry.index) * entrySize, bytes, sizeof bytes);
        }
        if (backupHeader) Header(drive, alternateLBA, backupEntryLBA);
    }

    // Whether lba lies in anything the free sector must stay out of. Entries are taken as they lie on
    // the drive, where a later entry at the same place replaced an earlier one.
    bool Occupied(uint64_t lba) const {
        // Compares the distance from first with count instead of computing first + count, which
        // could wrap for large values. An empty range contains nothing.
        auto inside = [lba](uint64_t first, uint64_t count) {
            return count != 0 && lba >= first && lba - first < count;
        };
        // The MBR, the primary header and the alternate header's place are off limits, the last
        // one even when no backup header was written.
        if (lba <= 1 || lba == alternateLBA) return true;
        if (inside(entryLBA, ArraySectors())) return true;
        // Without a backup header nothing on the drive tells where the backup array is, so its
        // range counts only when the header exists.
        if (backupHeader && inside(backupEntryLBA, ArraySectors())) return true;
        for (size_t i = 0; i < entries.size(); ++i) {
            bool replaced = false;
            // Compares byte offsets rather than indexes, because with entry size 0 every index
            // lands on offset 0 and just the entry written last remains.
            for (size_t j = i + 1; j < entries.size(); ++j)
                replaced = replaced || static_cast<uint64_t>(entries[j].index) * entrySize ==
                                           static_cast<uint64_t>(entries[i].index) * entrySize;
            // An entry that ends before it starts covers no sector here, since no LBA can meet
            // both conditions.
            if (!replaced && lba >= entries[i].first && lba <= entries[i].last) return true;
        }
        return false;
    }
};

// Whatever the table claims: no endless loop, a bounded number of reads, and either no answer or a
// sector that lies outside every partition and both entry arrays, also once it is raised to 33.
void ExpectSafeAnswer(int64_t found, const RawGPT &table, uint64_t reads) {
    // Three reads are allowed for LBA 0 and the two headers, and the rest for an entry array of
    // the largest accepted size. With 512-byte sectors, 1 MiB of entries is 2048 reads, 2051 in
    // all.
    EXPECT_LE(reads, 3 + kMaxPartitionEntryArrayBytes / table.sectorSize);
    if (found < 0) return;
    const uint64_t lba = static_cast<uint64_t>(found);
    EXPECT_FALSE(table.Occupied(lba)) << "free sector " << lba;
    EXPECT_FALSE(table.Occupied(std::max<uint64_t>(lba, 33))) << "stored as " << std::max<uint64_t>(lba, 33);
}

TEST_F(FreeSectorTest, DamagedTablesNeverPlaceTheSectorInsideAnything) {
    // Starts from the ordinary table, so a case lists just the fields that depart from it.
    auto table = [](void (*change)(RawGPT &)) {
        RawGPT t;
        change(t);
        return t;
    };
    struct Case {
        const char *what;
        RawGPT table;
        int64_t expected;  // -2: any safe answer
    } cases[] = {
        {"entry size 0", table([](RawGPT &t) {
             t.entrySize = 0;
             t.entries = {{0, 2048, 4095}};
         }),
         -1},
        {"entry size 40, below the last field", table([](RawGPT &t) { t.entrySize = 40; }), -1},
        {"entry size 47", table([](RawGPT &t) { t.entrySize = 47; }), -1},
        {"entry size 100, not a divisor", table([](RawGPT &t) {
             // 512 is not a multiple of 100, so some entries would straddle two sectors; such a
             // table is refused whole.
             t.entrySize = 100;
             t.entries = {{0, 2048, 4095}};
         }),
         -1},
        {"entry size 768, larger than the sector", table([](RawGPT &t) { t.entrySize = 768; }), -1},
        {"entry size 256", table([](RawGPT &t) {
             // Entries of 256 bytes double the array to 64 sectors, LBA 2 to 65, while the first
             // usable LBA stays 34. The gap 34 to 63 therefore lies inside the array and is passed
             // over for 4096 to 4999.
             t.entrySize = 256;
             t.entries = {{0, 64, 4095}, {1, 5000, 9000}};
         }),
         4999},
        {"an entry count reaching past the disk", table([](RawGPT &t) {
             t.entryCount = 0xFFFFFFFFu;
             t.entries = {{0, 2048, 4095}};
         }),
         -1},
        {"an entry array of 1 MiB is still read", table([](RawGPT &t) {
             // 8192 entries of 128 bytes are exactly 1 MiB, or 2048 sectors from LBA 2 to 2049,
             // hence the first usable LBA 2050. Entry 8191 is the very last slot; a search that
             // stopped early would not see the partition at 6000 and would miss 5999.
             t.entryCount = 8192;
             t.firstUsableLBA = 2050;
             t.entries = {{0, 2050, 4095}, {8191, 6000, 9000}};
         }),
         5999},
        {"an entry array just over 1 MiB", table([](RawGPT &t) { t.entryCount = 8193; }), -1},
        {"no entries at all", table([](RawGPT &t) {
             t.entryCount = 0;
             t.firstUsableLBA = 2;
         }),
         (1 << 20) - 34},
        {"out of order", table([](RawGPT &t) {
             // Walking the entries in array order would offer 4999 before entry 0, which is inside
             // entry 1. The position on the drive has to decide, and there the first gap is 34 to
             // 2047.
             t.entries = {{0, 5000, 6000}, {1, 2048, 4999}};
         }),
         2047},
        {"overlapping", table([](RawGPT &t) {
             // Sector 3001 looks free between entries 1 and 2 but lies inside entry 0. The search
             // has to keep the furthest end seen so far, not the end of the latest partition.
             t.entries = {{0, 34, 5000}, {1, 100, 3000}, {2, 3002, 9000}};
         }),
         (1 << 20) - 34},
        {"a partition ending before it starts", table([](RawGPT &t) {
             t.entries = {{0, 5000, 4000}};
         }),
         -1},
        {"a partition over the whole LBA space", table([](RawGPT &t) {
             // One past this partition's end wraps to 0, so a careless step to the next sector
             // would make the whole drive look free.
             t.entries = {{0, 34, UINT64_MAX}};
         }),
         -1},
        {"a partition over the primary entry array", table([](RawGPT &t) {
             t.entries = {{0, 0, 9999}, {1, 20000, 30000}};
         }),
         19999},
        {"the first usable LBA inside a partition", table([](RawGPT &t) {
             // The first usable LBA, 3000, is inside the partition. The free run in front of it
             // goes from the end of the entry array, 34, to 999, and that is taken although it
             // lies below the first usable LBA.
             t.firstUsableLBA = 3000;
             t.entries = {{0, 1000, 4000}, {1, 8000, 9000}};
         }),
         999},
        {"the last usable LBA inside a partition", table([](RawGPT &t) {
             t.entries = {{0, 34, 1000}, {1, 1001, (1u << 20) - 20}};
         }),
         -1},
        {"the backup entry array inside the usable area", table([](RawGPT &t) {
             // The backup array now covers 1048516 to 1048547. The gap after the partition runs
             // from 1048477 to the last usable LBA, 1048542, which is inside that array, and the
             // expected answer is none rather than the sector before the array.
             t.backupEntryLBA = (1u << 20) - 60;
             t.entries = {{0, 34, (1u << 20) - 100}};
         }),
         -1},
        {"the primary array after the partitions", table([](RawGPT &t) {
             // The array sits at 500000 to 500031, in the middle of the gap that follows the
             // partition. The last sector of that gap, 1048542, is clear of it and can be used.
             t.entryLBA = 500000;
             t.firstUsableLBA = 34;
             t.entries = {{0, 34, 1000}};
         }),
         (1 << 20) - 34},
        {"a lost backup header", table([](RawGPT &t) {
             t.backupHeader = false;
             t.entries = {{0, 34, (1u << 20) - 34}};
         }),
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xqsim::Drive &drive = Disk(c.table.sectorSize, c.table.sectors);
        c.table.Write(drive);
        ResetCounts();
        int64_t found = Find(drive);
        ExpectSafeAnswer(found, c.table, platform.counters.reads);
        if (c.expected != -2) {
            EXPECT_EQ(found, c.expected);
        }
    }
}

// Generated tables: random headers and entries, in and out of order, overlapping, with holes, with
// sizes and counts that make no sense. Every answer must be safe.
TEST_F(FreeSectorTest, GeneratedTablesGetOnlySafeAnswers) {
    // The fixed seed makes a failing round repeatable with the same standard library; the trace
    // names the round and its main values.
    std::mt19937_64 random(0x5EC7042u);
    auto pick = [&](uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(random); };
    auto chance = [&](int percent) { return pick(1, 100) <= static_cast<uint64_t>(percent); };
    int answered = 0;
    for (int round = 0; round < 400; ++round) {
        RawGPT t;
        t.sectorSize = chance(70) ? 512 : 4096;
        t.sectors = pick(1u << 14, 1u << 20);
        // A value that appears more than once is picked more often: 128 has three chances in
        // eleven. The rest are unusual sizes and ones that can't work, such as 0 and 127.
        static const uint32_t kSizes[] = {128, 128, 128, 256, 64, 512, 0, 40, 48, 100, 127};
        t.entrySize = kSizes[pick(0, std::size(kSizes) - 1)];
        // Half the tables have 128 entries, about 45 percent have 0 to 600, and about 5 percent
        // have any 32-bit count.
        t.entryCount = chance(50)   ? 128
                       : chance(90) ? static_cast<uint32_t>(pick(0, 600))
                                    : static_cast<uint32_t>(pick(0, UINT32_MAX));
        t.entryLBA = chance(80) ? 2 : pick(0, t.sectors);
        const uint64_t arrayEnd = t.entryLBA + t.ArraySectors();
        // Up to twice the drive's size, so the alternate header may be claimed to lie past the end
        // of the drive.
        t.alternateLBA = chance(85) ? t.sectors - 1 : pick(0, t.sectors * 2);
        t.backupHeader = chance(85);
        // The comparison keeps the unsigned subtraction from wrapping when the array would not fit
        // below the alternate header; the location is then picked at random.
        t.backupEntryLBA =
            chance(80) && t.alternateLBA >= t.ArraySectors() ? t.alternateLBA - t.ArraySectors() : pick(0, t.sectors);
        t.firstUsableLBA = chance(70) ? arrayEnd : pick(0, t.sectors);
        t.lastUsableLBA = chance(70) && t.backupEntryLBA > 0 ? t.backupEntryLBA - 1 : pick(0, t.sectors);
        const uint64_t slots = std::min<uint64_t>(t.entryCount, 40);
        uint64_t cursor = t.firstUsableLBA;
        for (uint64_t index = 0; index < slots; ++index) {
            if (chance(20)) continue;  // a hole
            // Most entries follow the previous one, half of those directly and the others after up
            // to 3000 free sectors. The remaining 40 percent start anywhere, which produces
            // overlaps and entries out of order.
            uint64_t first = chance(60) ? cursor + pick(0, 1) * pick(0, 3000) : pick(0, t.sectors);
            // Now and then an entry that ends before it starts, which makes the whole table suspect.
            uint64_t last = pick(1, 1000) > 3 ? first + pick(0, 20000) : pick(0, t.sectors);
            cursor = last + 1;
            t.entries.push_back({static_cast<uint32_t>(index), first, last});
        }
        // The entries keep their index, so this changes the order of writing and not the slots. It
        // matters where entries share bytes, as with entry size 0, where the last one written
        // stays.
        if (chance(20)) std::shuffle(t.entries.begin(), t.entries.end(), random);
        SCOPED_TRACE(testing::Message() << "round " << round << ": entry size " << t.entrySize << ", count "
                                        << t.entryCount << ", array at " << t.entryLBA << ", " << t.entries.size()
                                        << " entries");
        xqsim::Drive &drive = Disk(t.sectorSize, t.sectors);
        t.Write(drive);
        ResetCounts();
        int64_t found = Find(drive);
        ExpectSafeAnswer(found, t, platform.counters.reads);
        if (found >= 0) ++answered;
        // Stops at the first bad round, so its trace is not buried under those of later rounds.
        if (HasFailure()) break;
    }
    // The generator makes mostly usable tables: a search that always failed would be safe but useless.
    EXPECT_GT(answered, 150);
}

// ---- Backup and restore --------------------------------------------------------------------------

class SectorCopyTest : public TransportTest {
protected:
    // The probe setting and slot 0 get different drives and different free sectors, 2047 and 3000,
    // so a test can tell which of the two a copy used.
    void SetUp() override {
        TransportTest::SetUp();
        drive = &platform.AddDrive("disk", 1u << 20, 512);
        platform.AddDrive("ctl", 1u << 20, 512);
        ProbeDrive("disk", 512, 2047);
        SlotDrive(0, "ctl", CHIP_SATA_A, 512, 3000);
        content.assign(512, 0);
        // 31 is odd, so any 256 consecutive bytes are all different, and a shifted or partial copy
        // would not compare equal.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
        drive->WriteSector(2047, content.data());
        ResetCounts();
    }
    xqsim::Drive *drive = nullptr;
    std::vector<uint8_t> content;
};

TEST_F(SectorCopyTest, BackupAndRestoreCarryTheFreeSector) {
    std::vector<uint8_t> copy(4096, 0xEE);
    ASSERT_TRUE(BackupSector("anything", copy.data(), true));
    EXPECT_TRUE(std::equal(content.begin(), content.end(), copy.begin()));
    EXPECT_EQ(copy[512], 0xEE) << "only sector-size bytes are copied";

    // The sector is overwritten first; otherwise a restore that wrote nothing would pass the
    // comparison below.
    std::vector<uint8_t> other(512, 0x42);
    drive->WriteSector(2047, other.data());
    ASSERT_TRUE(RestoreSector("anything", copy.data(), true));
    EXPECT_EQ(drive->SectorBytes(2047), content);

    // Slot mode uses the slot's drive and free sector.
    ASSERT_TRUE(RestoreSector("ctl", content.data(), false));
    EXPECT_EQ(platform.FindDrive("ctl")->SectorBytes(3000), content);
}

TEST_F(SectorCopyTest, FailedAttemptsAreRetriedWithAPauseAfterEach) {
    // The retry count is the total number of attempts, not the number after the first. Three
    // failures give 3 reads and 3 pauses of 100 ms, the last attempt included, and the copy stays
    // untouched.
    g_UserDefineSetting.DiskAccessRetryCount = 3;
    g_UserDefineSetting.DiskAccessRetryWaitTime = 100;
    std::vector<uint8_t> copy(512, 0xEE);
    for (uint64_t n = 1; n <= 3; ++n) platform.FailNth(xqsim::Op::Read, n);
    EXPECT_FALSE(BackupSector("disk", copy.data(), true));
    EXPECT_EQ(platform.counters.reads, 3u);
    EXPECT_EQ(Sleeps(), 3u);
    EXPECT_EQ(SleptMilliseconds(), 300u);
    EXPECT_EQ(copy, std::vector<uint8_t>(512, 0xEE));

    ResetCounts();
    // A failed read and a short one of 100 bytes each cost an attempt and a pause. The third
    // attempt succeeds and is followed by no pause, hence 2 sleeps.
    platform.FailNth(xqsim::Op::Read, 1);
    platform.ShortNth(xqsim::Op::Read, 2, 100);
    EXPECT_TRUE(BackupSector("disk", copy.data(), true));
    EXPECT_EQ(copy, content);
    EXPECT_EQ(Sleeps(), 2u);

    ResetCounts();
    platform.FailNth(xqsim::Op::Write, 1);
    platform.FailNth(xqsim::Op::Write, 2);
    EXPECT_TRUE(RestoreSector("disk", copy.data(), true));
    EXPECT_EQ(platform.counters.writes, 3u);
    EXPECT_EQ(SleptMilliseconds(), 200u);
}

// A free sector below 10 is never written: every attempt is made without a write and paused after.
TEST_F(SectorCopyTest, ARestoreBelowLBATenNeverWrites) {
    // All 4 attempts are used up with a pause of 7 ms after each, 28 ms in total, even though the
    // free sector can't change between them.
    g_UserDefineSetting.DiskAccessRetryCount = 4;
    g_UserDefineSetting.DiskAccessRetryWaitTime = 7;
    for (uint64_t lba : {1u, 9u}) {
        SCOPED_TRACE(lba);
        g_UserDefineSetting.FreeSector = lba;
        ResetCounts();
        EXPECT_FALSE(RestoreSector("disk", content.data(), true));
        EXPECT_TRUE(NoIO());
        EXPECT_EQ(Sleeps(), 4u);
        EXPECT_EQ(SleptMilliseconds(), 28u);
    }
    // The backup has no such floor: it reads what it is pointed at.
    g_UserDefineSetting.FreeSector = 9;
    std::vector<uint8_t> copy(512);
    EXPECT_TRUE(BackupSector("disk", copy.data(), true));
}

TEST_F(SectorCopyTest, BadSettingsAreRefusedWithoutIO) {
    struct Case {
        const char *what;
        const char *name;
        bool nullCopy;
        bool probe;
        // Damages one setting after the good ones are back in place, so a refusal can be put down
        // to that setting.
        void (*spoil)();
    } cases[] = {
        {"null name", nullptr, false, true, [] {}},
        {"null copy", "disk", true, true, [] {}},
        {"no slot for the name", "other", false, false, [] {}},
        {"slot not in use", "ctl", false, false, [] { g_ControllerInfo[0].UsedFlag = 0; }},
        {"sector size 0", "disk", false, true, [] { g_UserDefineSetting.SectorSize = 0; }},
        {"sector size 511", "disk", false, true, [] { g_UserDefineSetting.SectorSize = 511; }},
        {"sector size above the buffer", "disk", false, true, [] { g_UserDefineSetting.SectorSize = 4097; }},
        {"slot sector size above the buffer", "ctl", false, false, [] { g_ControllerInfo[0].SectorSize = 65536; }},
        {"free sector 0", "disk", false, true, [] { g_UserDefineSetting.FreeSector = 0; }},
        {"retry count 0", "disk", false, true, [] { g_UserDefineSetting.DiskAccessRetryCount = 0; }},
        {"retry wait 0", "ctl", false, false, [] { g_ControllerInfo[0].DiskAccessRetryWaitTime = 0; }},
    };
    // Taken while the settings are as SetUp left them, and copied back before each case so that
    // damage does not add up.
    const _USER_DEFINE_SETTING setting = g_UserDefineSetting;
    const _CONTROLLER_INFO slot = g_ControllerInfo[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_UserDefineSetting = setting;
        g_ControllerInfo[0] = slot;
        c.spoil();
        std::vector<uint8_t> copy(4096, 0xEE);
        ResetCounts();
        EXPECT_FALSE(BackupSector(c.name, c.nullCopy ? nullptr : copy.data(), c.probe));
        EXPECT_FALSE(RestoreSector(c.name, c.nullCopy ? nullptr : copy.data(), c.probe));
        EXPECT_TRUE(NoIO());
        // These settings are refused before the first attempt, unlike a free sector from 1 to 9 on
        // restore, which goes through all attempts and their pauses.
        EXPECT_EQ(Sleeps(), 0u);
        EXPECT_EQ(copy, std::vector<uint8_t>(4096, 0xEE));
    }
}

}  // namespace
