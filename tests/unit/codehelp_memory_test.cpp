// The page size, sector windows and the millisecond sleep. The page size and the sleep come from the
// platform seam, so a small platform table stands in for the host: it reports a chosen page size and
// records every sleep instead of sleeping.
#include "codehelp.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Read while the test program is loaded, before any test can run the library's initialisation.
const uint32_t kPageSizeAtLoad = g_SystemPageSize;

struct SleepCall {
    uint64_t seconds;
    uint32_t nanoseconds;
};

// The platform table takes plain function pointers, so the fakes below share their state through
// this one global: a test sets pageSize before the call and reads sleeps after it.
struct FakeHost {
    uint32_t pageSize = 4096;
    std::vector<SleepCall> sleeps;
} g_Fake;

uint32_t FakePageSize(void *) { return g_Fake.pageSize; }
void FakeSleep(void *, uint64_t seconds, uint32_t nanoseconds) { g_Fake.sleeps.push_back({seconds, nanoseconds}); }

// Installs a copy of the host's table with only PageSize and Sleep replaced, so every other entry
// still reaches the host.
class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh value drops the page size and the sleeps that an earlier test left behind.
        g_Fake = FakeHost{};
        table_ = *HostPlatform();
        table_.PageSize = FakePageSize;
        table_.Sleep = FakeSleep;
        InstallPlatform(&table_);
    }
    void TearDown() override {
        // The host goes back first, so that the initialisation after it reads the real page size
        // and no later test sees a faked g_SystemPageSize.
        InstallPlatform(nullptr);
        XQInitAPISettings();
    }
    // InstallPlatform keeps the pointer, not a copy, so the table lives in the fixture until
    // TearDown has uninstalled it.
    XQ_PLATFORM table_;
};

TEST(SystemPageSizeTest, IsTheBuiltInDefaultUntilTheLibraryIsInitialised) { EXPECT_EQ(kPageSizeAtLoad, 8192u); }

TEST_F(FakePlatformTest, PageSizeBelow4096IsReplacedBy8192) {
    struct Case {
        uint32_t reported, expected;
    };
    // 4096 is the smallest size accepted; 4095 is not rounded up to it but becomes 8192, as does
    // 0.
    const Case cases[] = {{4096, 4096}, {65536, 65536}, {16384, 16384}, {2048, 8192}, {4095, 8192}, {0, 8192}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reported);
        g_Fake.pageSize = c.reported;
        // Checked before InitSystemPageSize, while the global still holds the previous case's
        // size, so the answer has to come from the platform.
        EXPECT_EQ(GetSystemPageSize(), c.expected);
        InitSystemPageSize();
        EXPECT_EQ(g_SystemPageSize, c.expected);
        EXPECT_EQ(theXQ_GetSystemPageSize(), c.expected);
    }
}

TEST_F(FakePlatformTest, InitAPISettingsTakesThePageSizeFromThePlatform) {
    g_Fake.pageSize = 65536;
    XQInitAPISettings();
    EXPECT_EQ(g_SystemPageSize, 65536u);
}

TEST_F(FakePlatformTest, SleepSplitsMillisecondsIntoSecondsAndNanoseconds) {
    struct Case {
        uint32_t milliseconds;
        uint64_t seconds;
        uint32_t nanoseconds;
    };
    // The largest input, 4294967295 ms, gives 4294967 s and a remainder of 295 ms, which is
    // 295000000 ns.
    const Case cases[] = {
        {1500, 1, 500000000}, {1, 0, 1000000}, {999, 0, 999000000}, {1000, 1, 0}, {0xFFFFFFFFu, 4294967, 295000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.milliseconds);
        // Emptied for each case, so that a size of 1 means this call slept exactly once.
        g_Fake.sleeps.clear();
        SleepInMilliSecond(c.milliseconds);
        ASSERT_EQ(g_Fake.sleeps.size(), 1u);
        EXPECT_EQ(g_Fake.sleeps[0].seconds, c.seconds);
        EXPECT_EQ(g_Fake.sleeps[0].nanoseconds, c.nanoseconds);
    }
}

TEST_F(FakePlatformTest, SleepOfZeroDoesNotReachThePlatform) {
    SleepInMilliSecond(0);
    EXPECT_TRUE(g_Fake.sleeps.empty());
}

TEST(PlatformSeamTest, NullRestoresTheHostBackend) {
    XQ_PLATFORM table = *HostPlatform();
    InstallPlatform(&table);
    EXPECT_EQ(CurrentPlatform(), &table);
    // Uninstalled before the local table goes out of scope, since the seam holds its address.
    InstallPlatform(nullptr);
    EXPECT_EQ(CurrentPlatform(), HostPlatform());
}

TEST(MemoryAddressAlignmentTest, RoundsUpToTheNextMultiple) {
    for (uint32_t alignment : {512u, 4096u, 8192u, 65536u}) {
        SCOPED_TRACE(alignment);
        // The aligned address lies at most alignment - 1 bytes in, so aligned + alignment is still
        // inside three times the alignment.
        std::vector<uint8_t> arena(3 * static_cast<size_t>(alignment));
        uint8_t *aligned = MemoryAddressAlignment(arena.data(), alignment);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(aligned) % alignment, 0u);
        ASSERT_GE(aligned, arena.data());
        ASSERT_LT(aligned, arena.data() + alignment);
        EXPECT_EQ(MemoryAddressAlignment(aligned, alignment), aligned) << "an aligned address stays";
        EXPECT_EQ(MemoryAddressAlignment(aligned + 1, alignment), aligned + alignment);
        EXPECT_EQ(MemoryAddressAlignment(aligned + alignment - 1, alignment), aligned + alignment);
    }
    EXPECT_EQ(MemoryAddressAlignment(nullptr, 4096), nullptr);
}

TEST(SectorWindowTest, HoldsAZeroFilledPageAlignedSector) {
    for (uint32_t alignment : {4096u, 8192u, 65536u}) {
        SCOPED_TRACE(alignment);
        SectorWindow window(alignment);
        ASSERT_NE(window.Data(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(window.Data()) % alignment, 0u);
        const std::vector<uint8_t> zeros(SectorWindow::kSize, 0);
        EXPECT_EQ(std::memcmp(window.Data(), zeros.data(), zeros.size()), 0);
        // All 4096 bytes belong to the allocation (the sanitizer build checks this write).
        std::memset(window.Data(), 0xA5, SectorWindow::kSize);
    }
    // Freeing null must simply return; the test has nothing to compare and passes by getting past
    // this call.
    MemoryFree(nullptr);
}

}  // namespace
