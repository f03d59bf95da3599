// Threads of one process call the C API at the same time, with no lock of their own, on the built-in
// simulated machine: discovery, disk and RAID port reads, SMART data, volume creation and deletion, a
// firmware upgrade and its progress. Every result is the one a lone caller gets. Built with
// ThreadSanitizer as well, where any data race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "flash.h"
#include "machine.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

constexpr int kRounds = 25;

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        xqsim::BuildDefaultMachine(platform);  // sim0: SATA, four disks, a mirror on RAID port 0
        platform.SetTraceLimit(0);
        platform.Install();
        names = platform.DriveNames();
        for (const std::string &name : names) pointers.push_back(name.c_str());
        ASSERT_EQ(XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())), 1);
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
        ASSERT_EQ(XQGetControllerList(expected), 1);
    }
    void TearDown() override {
        XQSetCandidateDriveList(nullptr, 0);
        platform.Uninstall();
    }

    // Runs every job on a thread of its own, all started together.
    static void RunTogether(const std::vector<std::function<void()>> &jobs) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (const auto &job : jobs)
            threads.emplace_back([&go, &job] {
                while (!go.load()) std::this_thread::yield();
                job();
            });
        go.store(true);
        for (std::thread &thread : threads) thread.join();
    }

    // Counts a wrong result, with the line that found it; gtest's assertions are not used off the main
    // thread.
    void Wrong(bool wrong, int line = __builtin_LINE()) {
        if (!wrong) return;
        ++wrongResults;
        int expectedLine = 0;
        firstWrongLine.compare_exchange_strong(expectedLine, line);
    }

    xqsim::SimPlatform platform;
    std::vector<std::string> names;
    std::vector<const char *> pointers;
    _CONTROLLER expected[8] = {};
    std::atomic<int> wrongResults{0};
    std::atomic<int> firstWrongLine{0};
};

TEST_F(ThreadsTest, CallsFromSeveralThreadsGiveTheResultsOfALoneCaller) {
    _SATA_SMART_ATTRIBUTE smartExpected[30];
    ASSERT_EQ(XQGetSataSMARTInfo(0, 0, smartExpected), 1);
    _FIRMWARE_INFO firmwareExpected;
    ASSERT_EQ(XQGetFirmwareInfo(0, &firmwareExpected), 1);
    xqsim::Controller &controller = *xqsim::ControllerOf(platform, "sim0");
    const std::vector<uint8_t> image =
        xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(controller, 1024, firmwareExpected.ChipValue));
    std::atomic<bool> upgrading{true};
    std::atomic<int> progressReads{0};

    RunTogether({
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                _CONTROLLER list[8] = {};
                Wrong(XQGetControllerList(list) != 1);
                for (int p = 0; p < 5; ++p)
                    Wrong(std::memcmp(list[0].DiskPort[p].SerialNumber, expected[0].DiskPort[p].SerialNumber,
                                      sizeof(list[0].DiskPort[p].SerialNumber)) != 0);
                Wrong(XQCompareRaid(&list[0].RAIDPort[0], &expected[0].RAIDPort[0], 1) != 0);
            }
        },
        [&] {
            // The disks of ports 2 and 3 change their state while the stripe below holds them; each
            // answer still names its own disk.
            for (int i = 0; i < kRounds * 5; ++i) {
                _DISK_PORT disk = {};
                const _DISK_PORT &want = expected[0].DiskPort[i % 5];
                Wrong(XQGetDiskPortInfo(0, static_cast<uint8_t>(i % 5), &disk) != 1);
                if (i % 5 == 2 || i % 5 == 3)
                    Wrong(std::memcmp(disk.SerialNumber, want.SerialNumber, sizeof(disk.SerialNumber)) != 0);
                else
                    Wrong(XQCompareDisk(&disk, &want, 1) != 0);
            }
        },
        [&] {
            // RAID port 0 holds the mirror, which nothing here touches; port 1 holds nothing or the
            // stripe of the next thread, never port 0's volume.
            for (int i = 0; i < kRounds * 2; ++i) {
                _RAID_PORT raid = {};
                Wrong(XQGetRAIDPortInfo(0, 0, &raid) != 1);
                Wrong(XQCompareRaid(&raid, &expected[0].RAIDPort[0], 1) != 0);
                Wrong(XQGetRAIDPortInfo(0, 1, &raid) != 1);
                Wrong((raid.RAIDPortState & 0xFF) != 0 && raid.RAIDLevel != 0);
            }
        },
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                _RAID_VOLUME volume;
                std::memset(&volume, 0, sizeof(volume));
                volume.RAIDLevel = 0;
                volume.MemberCount = 2;
                for (uint8_t k = 0; k < 2; ++k) {
                    volume.MemberPort[k] = static_cast<uint8_t>(2 + k);
                    volume.MemberCapacityHigh[k] = expected[0].DiskPort[2 + k].CapacityHigh;
                    volume.MemberPortAux[k] = expected[0].DiskPort[2 + k].SATAPortByte;
                }
                _CONTROLLER record = expected[0];
                Wrong(XQCreateRAID(0, 1, &volume, &record) != 1);
                for (uint8_t r = 0; r < 5; ++r) Wrong(XQGetRAIDPortInfo(0, r, &record.RAIDPort[r]) != 1);
                Wrong(XQDeleteRAID(0, 1, &volume, &record) != 1);
            }
        },
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                _SATA_SMART_ATTRIBUTE smart[30];
                Wrong(XQGetSataSMARTInfo(0, 0, smart) != 1);
                for (int a = 0; a < 30; ++a)
                    Wrong(smart[a].AttributeId != smartExpected[a].AttributeId ||
                          smart[a].Threshold != smartExpected[a].Threshold);
            }
        },
        [&] {
            for (int i = 0; i < 3; ++i)
                Wrong(XQUpgradeFirmware(0, 1, static_cast<uint32_t>(image.size()), image.data()) != 1);
            upgrading.store(false);
        },
        [&] {
            // The progress is read while the upgrades run, without waiting for the library's lock.
            while (upgrading.load()) {
                uint8_t percentage = 0xEE;
                Wrong(XQGetUpgradeFirmwarePercentage(&percentage) != 1 || percentage > 100);
                ++progressReads;
                std::this_thread::yield();
            }
        },
    });
    EXPECT_EQ(wrongResults.load(), 0) << "the first at line " << firstWrongLine.load();
    EXPECT_GT(progressReads.load(), 0);
    // The machine is as it was: the mirror in place, nothing else left behind.
    _CONTROLLER after[8] = {};
    ASSERT_EQ(XQGetControllerList(after), 1);
    EXPECT_EQ(XQCompareRaid(after[0].RAIDPort, expected[0].RAIDPort, 5), 0);
}

}  // namespace

namespace {

// A reason callback's own context: the records it got, and whether its clearing call has returned,
// after which it must get none.
struct ReasonSink {
    std::atomic<int> records{0};
    std::atomic<bool> cleared{false};
    std::atomic<int> afterClearing{0};
};

void CountReason(const _XQ_REASON *reason, void *context) {
    auto *sink = static_cast<ReasonSink *>(context);
    if (sink->cleared.load()) ++sink->afterClearing;
    if (reason->Text[0] != '\0') ++sink->records;
}

}  // namespace

// One thread discovers (every ordinary drive gives a reason each time) while another sets, replaces
// and clears the reason callback over and over, and is refused calls of its own: no record reaches a
// callback once the call that cleared or replaced it has returned, and every callback that stayed set
// across a refusal got its record.
TEST_F(ThreadsTest, ReasonCallbackSwappedWhileAnotherThreadReports) {
    constexpr int kSwaps = 200;
    std::vector<ReasonSink> sinks(kSwaps);
    std::atomic<int> lost{0};
    RunTogether({
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                _CONTROLLER list[8] = {};
                Wrong(XQGetControllerList(list) != 1);
            }
        },
        [&] {
            for (int i = 0; i < kSwaps; ++i) {
                ReasonSink &sink = sinks[i];
                XQSetReasonCallback(&CountReason, &sink);
                if (i % 2 == 0) XQSetReasonCallback(&CountReason, &sink);  // the same one twice
                const int before = sink.records.load();
                _FIRMWARE_INFO info;
                Wrong(XQGetFirmwareInfo(9, &info) != 0);
                if (sink.records.load() == before) ++lost;
                XQSetReasonCallback(nullptr, nullptr);
                sink.cleared.store(true);
            }
        },
    });
    EXPECT_EQ(wrongResults.load(), 0) << "first at line " << firstWrongLine.load();
    EXPECT_EQ(lost.load(), 0);
    for (const ReasonSink &sink : sinks) EXPECT_EQ(sink.afterClearing.load(), 0);
}
