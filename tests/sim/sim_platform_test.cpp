// The simulated platform as the library sees it: through the platform table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codehelp.h"
#include "sim_platform.h"

namespace {

using xqsim::Drive;
using xqsim::Op;
using xqsim::SimPlatform;

// Bytes rise by 7 and wrap at 256: seed 3 gives 3, 10, 17 and so on. Two seeds that differ as
// bytes give patterns that differ at each position, so data from one write cannot be taken for
// that of another.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Holds a platform with two drives of different sector sizes, 512 and 4096 bytes, and calls it
// through its table as the library would. The platform is not installed, so tests that use library
// functions must call Install first.
class SimPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trace is off in a new platform, so the tests that read it need this.
        platform.SetTraceLimit(SimPlatform::kTraceUnlimited);
        // The pointers stay usable while more drives are added, because a drive keeps its address
        // for as long as the platform lives.
        small = &platform.AddDrive("sim0", 1000);
        large = &platform.AddDrive("sim1", 100, 4096);
        table = platform.Table();
    }

    XQDriveHandle Open(const char *name) {
        // The starting value of -1 is not a handle the tests expect, so a failed open is not
        // mistaken for a valid one. The failure is reported with the drive's name and the test
        // goes on.
        XQDriveHandle handle = -1;
        EXPECT_TRUE(table->Open(table->Context, name, &handle)) << name;
        return handle;
    }
    // Offset and size are in bytes, not sectors. The result tells success, and moved receives the
    // number of bytes transferred, which can be below size even on success.
    bool Read(XQDriveHandle h, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
        return table->Read(table->Context, h, offset, buffer, size, moved);
    }
    bool Write(XQDriveHandle h, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
        return table->Write(table->Context, h, offset, buffer, size, moved);
    }

    SimPlatform platform;
    Drive *small = nullptr;
    Drive *large = nullptr;
    const XQ_PLATFORM *table = nullptr;
};

TEST_F(SimPlatformTest, InstallReplacesTheHostTableAndTheDestructorRestoresIt) {
    {
        SimPlatform other;
        other.Install();
        EXPECT_EQ(CurrentPlatform(), other.Table());
        EXPECT_TRUE(other.Installed());
    }
    // The end of the scope destroyed the installed platform, which must not leave the library with
    // a table that no longer exists.
    EXPECT_EQ(CurrentPlatform(), HostPlatform());

    platform.Install();
    EXPECT_EQ(CurrentPlatform(), platform.Table());
    SimPlatform bystander;
    bystander.Uninstall();  // not the table in force: leaves it alone
    EXPECT_EQ(CurrentPlatform(), platform.Table());
    platform.Uninstall();
    EXPECT_EQ(CurrentPlatform(), HostPlatform());
}

TEST_F(SimPlatformTest, OpensKnownNamesOnlyAndCountsPerDriveAndInTotal) {
    XQDriveHandle a = Open("sim0");
    XQDriveHandle b = Open("sim0");
    XQDriveHandle c = Open("sim1");
    // Each open gives a handle of its own, even for a drive that is already open, so closing one
    // leaves the other working.
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_GE(a, 0);
    EXPECT_LT(a, 100);  // small integers, like descriptors

    XQDriveHandle untouched = 12345;
    EXPECT_FALSE(table->Open(table->Context, "/dev/sda", &untouched));
    EXPECT_FALSE(table->Open(table->Context, "", &untouched));
    // A failed open leaves the caller's handle variable as it was.
    EXPECT_EQ(untouched, 12345);

    table->Close(table->Context, a);
    uint8_t sector[512];
    // Starting from 99 shows that a failed read writes zero here and does not just leave the
    // variable alone.
    uint32_t moved = 99;
    EXPECT_FALSE(Read(a, 0, sector, 512, &moved)) << "a closed handle moves nothing";
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(Read(b, 0, sector, 512, &moved));

    // Failed opens are counted apart from successful ones. The read on the closed handle counts in
    // the platform's total of 2 but for no drive, since the handle no longer belongs to one; sim0
    // therefore shows 1.
    EXPECT_EQ(platform.counters.opens, 3u);
    EXPECT_EQ(platform.counters.openFailures, 2u);
    EXPECT_EQ(platform.counters.closes, 1u);
    EXPECT_EQ(platform.counters.reads, 2u);
    EXPECT_EQ(small->counters.opens, 2u);
    EXPECT_EQ(small->counters.closes, 1u);
    EXPECT_EQ(small->counters.reads, 1u);
    EXPECT_EQ(large->counters.opens, 1u);
    EXPECT_EQ(large->counters.reads, 0u);
}

TEST_F(SimPlatformTest, WritesAreStorageAcrossSectorsAndHandles) {
    XQDriveHandle h = Open("sim0");
    std::vector<uint8_t> data = Pattern(1536, 3);
    uint32_t moved = 0;
    // The offset 5120 is the start of sector 10, and the 1536 bytes fill sectors 10 to 12.
    ASSERT_TRUE(Write(h, 10 * 512, data.data(), 1536, &moved));
    EXPECT_EQ(moved, 1536u);

    XQDriveHandle other = Open("sim0");
    std::vector<uint8_t> back(1536);
    ASSERT_TRUE(Read(other, 10 * 512, back.data(), 1536, &moved));
    EXPECT_EQ(moved, 1536u);
    EXPECT_EQ(back, data);
    // Sector 11 is the second of the three, so it holds bytes 512 to 1023 of the data.
    EXPECT_EQ(small->SectorBytes(11), std::vector<uint8_t>(data.begin() + 512, data.begin() + 1024));
    EXPECT_EQ(large->Hash(), xqsim::SectorStore(100, 4096).Hash()) << "the other drive is untouched";
}

// What an uncached device refuses: a transfer that is not whole sectors at a sector boundary, or that
// reaches past the end. The 512-then-4096 sector-size probe depends on the first.
TEST_F(SimPlatformTest, RefusesUnalignedAndOutOfRangeTransfers) {
    struct Case {
        const char *drive;
        uint64_t offset;
        uint32_t size;
        bool ok;
    } cases[] = {
        {"sim0", 0, 512, true},           {"sim0", 512 * 999, 512, true},  {"sim0", 0, 4096, true},
        {"sim0", 100, 512, false},        {"sim0", 0, 100, false},         {"sim0", 512 * 1000, 512, false},
        {"sim0", 512 * 999, 1024, false}, {"sim1", 0, 4096, true},         {"sim1", 0, 512, false},
        {"sim1", 512, 4096, false},       {"sim1", 4096 * 99, 4096, true}, {"sim1", 4096 * 100, 4096, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.drive << " offset " << c.offset << " size " << c.size);
        XQDriveHandle h = Open(c.drive);
        std::vector<uint8_t> buffer(c.size, 0xA5);
        uint32_t moved = 77;
        EXPECT_EQ(Read(h, c.offset, buffer.data(), c.size, &moved), c.ok);
        EXPECT_EQ(moved, c.ok ? c.size : 0u);
        if (!c.ok) {
            EXPECT_EQ(buffer, std::vector<uint8_t>(c.size, 0xA5)) << "a refused read leaves the buffer alone";
        }
        // After an accepted read the buffer holds the zeros of an unwritten drive, and after a
        // refused one it still holds 0xA5. Accepted writes thus store zeros, which hash like
        // unwritten sectors, so the comparison below would show a refused write that stored
        // anything.
        EXPECT_EQ(Write(h, c.offset, buffer.data(), c.size, &moved), c.ok);
        EXPECT_EQ(moved, c.ok ? c.size : 0u);
    }
    EXPECT_EQ(small->Hash(), xqsim::SectorStore(1000, 512).Hash()) << "refused writes store nothing";
}

TEST_F(SimPlatformTest, FailNthHitsExactlyTheNthOperationCountedFromTheCall) {
    XQDriveHandle h = Open("sim0");
    uint8_t sector[512] = {};
    uint32_t moved = 0;
    ASSERT_TRUE(Read(h, 0, sector, 512, &moved));  // before the fault is set: does not count towards it

    for (Op op : {Op::Read, Op::Write}) {
        SCOPED_TRACE(op == Op::Read ? "read" : "write");
        // The third operation from here fails, which is i == 2. The fault is then used up, so the
        // fourth and fifth succeed.
        platform.FailNth(op, 3);
        std::vector<bool> results;
        for (int i = 0; i < 5; ++i) {
            std::vector<uint8_t> data = Pattern(512, static_cast<uint8_t>(i + 1));
            results.push_back(op == Op::Read ? Read(h, 512 * i, data.data(), 512, &moved)
                                             : Write(h, 512 * (20 + i), data.data(), 512, &moved));
            if (!results.back()) {
                EXPECT_EQ(moved, 0u);
            }
        }
        EXPECT_EQ(results, (std::vector<bool>{true, true, false, true, true}));
    }
    // Write number i goes to sector 20 + i with seed i + 1: the failed third write was meant for
    // sector 22, and the fourth put seed 4 in sector 23.
    EXPECT_EQ(small->SectorBytes(22), std::vector<uint8_t>(512, 0)) << "the failed write stored nothing";
    EXPECT_EQ(small->SectorBytes(23), Pattern(512, 4));

    // The open at the start of the test does not count, so the second of these three fails.
    platform.FailNth(Op::Open, 2);
    XQDriveHandle handle = -1;
    EXPECT_TRUE(table->Open(table->Context, "sim0", &handle));
    EXPECT_FALSE(table->Open(table->Context, "sim0", &handle));
    EXPECT_TRUE(table->Open(table->Context, "sim0", &handle));
    EXPECT_EQ(small->counters.openFailures, 1u);

    // The fault would hit the very next read; clearing it first lets that read succeed.
    platform.FailNth(Op::Read, 1);
    platform.ClearFaults();
    EXPECT_TRUE(Read(h, 0, sector, 512, &moved));
}

TEST_F(SimPlatformTest, ShortTransfersMoveOnlyTheirPrefixAndReportIt) {
    XQDriveHandle h = Open("sim0");
    std::vector<uint8_t> data = Pattern(1024, 9);
    uint32_t moved = 0;

    // A short transfer still reports success, and the shortfall shows in moved alone. 700 bytes
    // are all of sector 0 and 188 bytes of sector 1, whose remaining bytes keep their old zeros.
    platform.ShortNth(Op::Write, 1, 700);
    EXPECT_TRUE(Write(h, 0, data.data(), 1024, &moved));
    EXPECT_EQ(moved, 700u);
    std::vector<uint8_t> expected(1024, 0);
    std::copy(data.begin(), data.begin() + 700, expected.begin());
    std::vector<uint8_t> stored = small->SectorBytes(0);
    std::vector<uint8_t> second = small->SectorBytes(1);
    stored.insert(stored.end(), second.begin(), second.end());
    EXPECT_EQ(stored, expected);

    // The full write comes first, so the reads below have the whole pattern to fetch.
    ASSERT_TRUE(Write(h, 0, data.data(), 1024, &moved));
    platform.ShortNth(Op::Read, 2, 100);
    std::vector<uint8_t> back(1024, 0xEE);
    EXPECT_TRUE(Read(h, 0, back.data(), 1024, &moved));
    EXPECT_EQ(moved, 1024u);
    // The first read filled the buffer with the right data. Without this refill, the bytes past
    // the short read's 100 would look as if they had been read.
    std::fill(back.begin(), back.end(), 0xEE);
    EXPECT_TRUE(Read(h, 0, back.data(), 1024, &moved));
    EXPECT_EQ(moved, 100u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, back.begin()));
    EXPECT_EQ(back[100], 0xEE);
    EXPECT_EQ(back[1023], 0xEE);
}

TEST_F(SimPlatformTest, SleepsAdvanceTheVirtualClockExactlyAndAtOnce) {
    // SleepInMilliSecond uses the platform in force, so without the installation its sleeps would
    // not reach this clock.
    platform.Install();
    const uint64_t start = platform.NowNanoseconds();
    EXPECT_GE(start, 1000000000ull) << "starts well away from zero";
    // MonotonicSeconds drops the fraction of a second, so the expected value is an integer
    // division.
    EXPECT_EQ(table->MonotonicSeconds(table->Context), start / 1000000000ull);

    SleepInMilliSecond(5);
    SleepInMilliSecond(6000);
    // Sleep takes seconds and nanoseconds separately, here 1,000,000,250 ns. With the 5 ms and 6 s
    // before it, the three sleeps add up to 7,005,000,250 ns.
    table->Sleep(table->Context, 1, 250);
    EXPECT_EQ(platform.NowNanoseconds() - start, 5000000ull + 6000000000ull + 1000000250ull);
    EXPECT_EQ(platform.SleepCount(), 3u);
    EXPECT_EQ(platform.SleptNanoseconds(), 7005000250ull);

    platform.AdvanceClock(2000000000ull);
    EXPECT_EQ(table->MonotonicSeconds(table->Context), (start + 9005000250ull) / 1000000000ull);
    EXPECT_EQ(platform.SleepCount(), 3u) << "advancing the clock is not a sleep";
}

TEST_F(SimPlatformTest, RealClockFollowsTheHost) {
    SimPlatform real(true);
    const uint64_t before = real.NowNanoseconds();
    // This sleep really takes its 2 ms. The host may wake later than asked, so the elapsed time
    // has just a lower bound, while the slept total is the amount asked for.
    real.DoSleep(0, 2000000);
    EXPECT_GE(real.NowNanoseconds() - before, 2000000ull);
    EXPECT_EQ(real.SleptNanoseconds(), 2000000ull);
}

TEST_F(SimPlatformTest, CandidatesAreTheDrivesInTheOrderAdded) {
    platform.AddDrive("another", 10);
    EXPECT_EQ(&platform.AddDrive("sim0", 5), small) << "a taken name gives the existing drive";
    EXPECT_EQ(platform.DriveNames(), (std::vector<std::string>{"sim0", "sim1", "another"}));
    char names[4][256];
    // The buffer is treated as rows of the given size, here 256 bytes, up to the given number of
    // rows. The return value counts the names written, so a limit of 2 gives 2 although there are
    // three drives.
    ASSERT_EQ(table->CandidateDriveNames(table->Context, &names[0][0], 256, 4), 3u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(names[k], platform.DriveNames()[k]);
    EXPECT_EQ(table->CandidateDriveNames(table->Context, &names[0][0], 256, 2), 2u);
    // No truncated names: only "another" does not fit in 5 bytes.
    ASSERT_EQ(table->CandidateDriveNames(table->Context, &names[0][0], 5, 4), 2u);
    // Rows of 5 bytes hold four characters and the ending zero, so the second name starts at byte
    // 5.
    EXPECT_STREQ(&names[0][0], "sim0");
    EXPECT_STREQ(&names[0][0] + 5, "sim1");

    EXPECT_EQ(table->PageSize(table->Context), 4096u);
    platform.SetPageSize(16384);
    EXPECT_EQ(table->PageSize(table->Context), 16384u);
}

TEST_F(SimPlatformTest, TraceHoldsEverySectorMovedThroughTheTableOnly) {
    XQDriveHandle h0 = Open("sim0");
    XQDriveHandle h1 = Open("sim1");
    std::vector<uint8_t> data = Pattern(1024, 1);
    std::vector<uint8_t> big = Pattern(4096, 2);
    uint32_t moved = 0;
    // The sector written here is read through the table further down, so its data appears in the
    // trace just as a read.
    small->WriteSector(7, data.data());  // direct: not traced
    ASSERT_TRUE(Write(h0, 512 * 5, data.data(), 1024, &moved));
    ASSERT_TRUE(Write(h1, 4096 * 2, big.data(), 4096, &moved));
    std::vector<uint8_t> back(512);
    ASSERT_TRUE(Read(h0, 512 * 7, back.data(), 512, &moved));
    EXPECT_FALSE(Read(h0, 3, back.data(), 512, &moved));  // refused: nothing moved, nothing traced

    // There is one entry per sector, not per call: two for the 1024-byte write, one for the
    // 4096-byte write to sim1 and one for the read.
    ASSERT_EQ(platform.trace.size(), 4u);
    const auto &t = platform.trace;
    EXPECT_EQ(t[0].drive, "sim0");
    EXPECT_TRUE(t[0].write);
    EXPECT_EQ(t[0].lba, 5u);
    EXPECT_EQ(t[0].data, std::vector<uint8_t>(data.begin(), data.begin() + 512));
    EXPECT_EQ(t[1].lba, 6u);
    EXPECT_EQ(t[1].data, std::vector<uint8_t>(data.begin() + 512, data.end()));
    EXPECT_EQ(t[2].drive, "sim1");
    EXPECT_EQ(t[2].lba, 2u);
    EXPECT_EQ(t[2].data, big);
    EXPECT_FALSE(t[3].write);
    EXPECT_EQ(t[3].lba, 7u);
    EXPECT_EQ(t[3].data, std::vector<uint8_t>(data.begin(), data.begin() + 512));
    EXPECT_EQ(platform.TraceOf("sim1").size(), 1u);

    platform.ClearTrace();
    EXPECT_TRUE(platform.trace.empty());
}

// A bounded trace keeps the newest entries and drops the oldest at once when the bound is lowered; a
// trace switched off records nothing; the transfers themselves are the same either way.
TEST_F(SimPlatformTest, TraceKeepsTheNewestUpToItsLimitOrNothing) {
    EXPECT_EQ(SimPlatform().TraceLimit(), 0u) << "off unless asked for";
    EXPECT_EQ(platform.TraceLimit(), SimPlatform::kTraceUnlimited);
    XQDriveHandle h = Open("sim0");
    uint32_t moved = 0;
    // Each sector gets its own number as seed, so the data shows which sector it belongs to.
    auto writeSectors = [&](uint64_t first, uint64_t count) {
        for (uint64_t lba = first; lba < first + count; ++lba) {
            std::vector<uint8_t> sector = Pattern(512, static_cast<uint8_t>(lba));
            ASSERT_TRUE(Write(h, 512 * lba, sector.data(), 512, &moved));
        }
    };
    auto tracedLBAs = [&] {
        std::vector<uint64_t> lbas;
        for (const xqsim::TraceEntry &entry : platform.trace) lbas.push_back(entry.lba);
        return lbas;
    };

    writeSectors(10, 5);
    platform.SetTraceLimit(3);
    EXPECT_EQ(tracedLBAs(), (std::vector<uint64_t>{12, 13, 14})) << "lowering the limit drops the oldest";
    writeSectors(20, 2);
    // The bound of 3 still holds during new writes: 20 pushes out 12 and 21 pushes out 13.
    EXPECT_EQ(tracedLBAs(), (std::vector<uint64_t>{14, 20, 21}));
    EXPECT_EQ(platform.trace.back().data, Pattern(512, 21));

    platform.SetTraceLimit(0);
    EXPECT_TRUE(platform.trace.empty());
    writeSectors(30, 4);
    EXPECT_TRUE(platform.trace.empty()) << "switched off";
    EXPECT_EQ(small->SectorBytes(33), Pattern(512, 33)) << "the transfer itself is unchanged";
    // The counters do not depend on the trace: 5, 2 and 4 writes make 11.
    EXPECT_EQ(small->counters.writes, 11u);

    platform.SetTraceLimit(SimPlatform::kTraceUnlimited);
    writeSectors(40, 2);
    // Lifting the limit records from now on; the writes made while the trace was off do not come
    // back.
    EXPECT_EQ(tracedLBAs(), (std::vector<uint64_t>{40, 41}));
}

TEST(SectorStoreTest, IsSparseAndHashesContentNotHistory) {
    xqsim::SectorStore a(1ull << 40, 512);  // half a petabyte costs nothing until written
    xqsim::SectorStore b(1ull << 40, 512);
    std::vector<uint8_t> x = Pattern(512, 1), y = Pattern(512, 2), zero(512, 0), out(512, 0xFF);
    const uint64_t empty = a.Hash();

    // The buffer starts as 0xFF, so the zeros must come from the read of the unwritten sector.
    a.Read(123456789, out.data());
    EXPECT_EQ(out, zero);
    a.Write(5, x.data());
    a.Write(6, y.data());
    b.Write(6, y.data());
    // Sector 5 differs between the stores for now, x in one and y in the other, and the next write
    // evens it out.
    b.Write(5, y.data());
    EXPECT_NE(a.Hash(), b.Hash());
    b.Write(5, x.data());
    EXPECT_EQ(a.Hash(), b.Hash()) << "the order of writes does not matter";
    // Both stores now hold x and y, but at exchanged places, so the hash has to take in where a
    // sector lies as well as its bytes.
    b.Write(6, x.data());
    b.Write(5, y.data());
    EXPECT_NE(a.Hash(), b.Hash()) << "swapped sectors differ";

    // Writing zeros drops the stored sector, which brings the hash and the stored count back to
    // those of an empty store.
    a.Write(5, zero.data());
    a.Write(6, zero.data());
    EXPECT_EQ(a.Hash(), empty) << "a zero sector is an unwritten one";
    EXPECT_EQ(a.StoredSectorCount(), 0u);
    EXPECT_NE(empty, xqsim::SectorStore(1000, 512).Hash()) << "the size is part of the content";

    a.Write(1ull << 40, x.data());  // past the end: ignored
    EXPECT_EQ(a.Hash(), empty);
}

}  // namespace
