// A program that calls the library in a loop against the simulator's C front: the simulator keeps no
// copy of the sectors it moves unless asked to, and the heap stays flat over thousands of calls.
#include <gtest/gtest.h>

#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "xqsim_c.h"
#include <xqraidapi.h>

namespace {

// Bytes the heap hands out now, or 0 where the host cannot tell (and under a sanitizer's allocator).
size_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

class LongRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(XQSimInstallDefaultMachine(), 3);
        ASSERT_EQ(XQSetCandidateDriveList(XQSimDriveNames(), 3), 1);
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
    }
    void TearDown() override {
        XQSetCandidateDriveList(nullptr, 0);
        XQSimUninstall();
    }
    // One round of what a monitoring program does: discovery, firmware information and SMART data.
    static void Round() {
        _CONTROLLER list[8];
        std::memset(list, 0, sizeof(list));
        ASSERT_EQ(XQGetControllerList(list), 1);
        _FIRMWARE_INFO info;
        ASSERT_EQ(XQGetFirmwareInfo(0, &info), 1);
        _SATA_SMART_ATTRIBUTE attributes[30];
        ASSERT_EQ(XQGetSataSMARTInfo(0, 0, attributes), 1);
    }
};

TEST_F(LongRunTest, TenThousandCallsKeepNoSectorsAndLeaveTheHeapFlat) {
    // Warm-up: the first rounds fill the stores of the sectors the probes touch, once.
    for (int i = 0; i < 50; ++i) ASSERT_NO_FATAL_FAILURE(Round());
    EXPECT_EQ(XQSimTraceLength(), 0u) << "the trace is off unless asked for";
    const size_t before = HeapInUse();
    if (before == 0) GTEST_SKIP() << "the heap in use cannot be read on this host";
    for (int i = 0; i < 3334; ++i) ASSERT_NO_FATAL_FAILURE(Round());
    EXPECT_EQ(XQSimTraceLength(), 0u);
    const size_t after = HeapInUse();
    // A round moves about a hundred sectors; a copy of each would add megabytes.
    EXPECT_LT(after, before + 64 * 1024) << "heap in use grew from " << before << " to " << after << " bytes";
}

TEST_F(LongRunTest, ATraceSwitchedOnKeepsItsBound) {
    XQSimSetTraceLimit(100);
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(Round());
    EXPECT_EQ(XQSimTraceLength(), 100u);
    XQSimSetTraceLimit(0);
    EXPECT_EQ(XQSimTraceLength(), 0u);
}

}  // namespace
