// One drive, one user at a time: every sector the library writes goes out under the drive's lock, the
// lock is gone when the call returns, a drive that another user holds is waited for up to the wait time
// and then skipped (discovery) or refused (an operation) without a sector written, and a lock that
// cannot be taken at all keeps the library off the drive. All on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "drive_lock.h"
#include "firmware.h"
#include "log_capture.h"
#include "machine.h"
#include "sim_fixture.h"

namespace {

constexpr uint64_t kNanosecondsPerMillisecond = 1000000ull;

class DriveLockTest : public SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        xqsim::BuildDefaultMachine(platform);  // sim0: SATA controller, sim1: NVMe controller, sim2: a GPT disk
        NarrowDiscovery();
        XQSetDriveWaitTime(kDefaultDriveWaitMilliseconds);
    }
    void TearDown() override {
        XQSetDriveWaitTime(kDefaultDriveWaitMilliseconds);
        SimMachineTest::TearDown();
    }

    int Discover(_XQChipType chipType) {
        XQSetChipType(chipType);
        _CONTROLLER list[8] = {};
        return XQGetControllerList(list);
    }

    // Every sector written since the last ClearTrace went out under its drive's lock, and no lock is
    // left held.
    void ExpectLockedThroughout(const std::string &what) {
        SCOPED_TRACE(what);
        size_t writes = 0;
        for (const xqsim::TraceEntry &entry : platform.trace) {
            if (!entry.write) continue;
            ++writes;
            EXPECT_TRUE(entry.locked) << entry.drive << " LBA " << entry.lba;
        }
        EXPECT_GT(writes, 0u);
        for (const std::string &name : platform.DriveNames())
            EXPECT_FALSE(platform.FindDrive(name)->lockedByLibrary) << name;
        EXPECT_EQ(platform.lockTakes, platform.lockReleases);
    }

    double VirtualSeconds() const { return static_cast<double>(platform.NowNanoseconds()) / 1e9; }
};

TEST_F(DriveLockTest, EveryWriteOfDiscoveryAndOfEveryOperationIsMadeUnderTheDrivesLock) {
    const uint64_t ordinary = platform.FindDrive("sim2")->Hash();
    platform.ClearTrace();
    ASSERT_EQ(Discover(CHIP_SATA_A), 1);
    ExpectLockedThroughout("discovery");
    // The backup of the ordinary disk's free sector is read under the lock too: every transfer of the
    // sector that discovery writes to.
    std::set<uint64_t> written;
    for (const xqsim::TraceEntry &entry : platform.TraceOf("sim2"))
        if (entry.write) written.insert(entry.lba);
    ASSERT_EQ(written.size(), 1u);
    for (const xqsim::TraceEntry &entry : platform.TraceOf("sim2")) {
        if (written.count(entry.lba) != 0) {
            EXPECT_TRUE(entry.locked) << (entry.write ? "write" : "read") << " of LBA " << entry.lba;
        }
    }
    EXPECT_EQ(platform.FindDrive("sim2")->Hash(), ordinary);

    _FIRMWARE_INFO firmware;
    _DISK_PORT disk;
    _RAID_PORT raid;
    _SATA_SMART_ATTRIBUTE smart[30];
    uint8_t percentage = 0;
    const uint8_t ports[] = {2};
    xqsim::Controller &sata = *xqsim::ControllerOf(platform, "sim0");
    const std::vector<uint8_t> image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(sata, 600, 0x77));
    const std::vector<std::pair<std::string, std::function<uint8_t()>>> operations = {
        {"XQGetFirmwareInfo", [&] { return XQGetFirmwareInfo(0, &firmware); }},
        {"XQGetDiskPortInfo", [&] { return XQGetDiskPortInfo(0, 1, &disk); }},
        {"XQGetRAIDPortInfo", [&] { return XQGetRAIDPortInfo(0, 0, &raid); }},
        {"XQGetRebuildPercentage", [&] { return XQGetRebuildPercentage(0, 0, &percentage); }},
        {"XQSetRebuildPriority", [&] { return XQSetRebuildPriority(0, 0, 3); }},
        {"XQSetStandbyTimer", [&] { return XQSetStandbyTimer(0, 0, 10); }},
        {"XQGetSataSMARTInfo", [&] { return XQGetSataSMARTInfo(0, 0, smart); }},
        {"XQIdentifyDisk on", [&] { return XQIdentifyDisk(0, ports, 1, true); }},
        {"XQIdentifyDisk off", [&] { return XQIdentifyDisk(0, nullptr, 0, false); }},
        {"XQSetAlarmMute", [&] { return XQSetAlarmMute(0); }},
        {"XQUpgradeFirmware",
         [&] { return XQUpgradeFirmware(0, 1, static_cast<uint32_t>(image.size()), image.data()); }},
    };
    for (const auto &[name, run] : operations) {
        platform.ClearTrace();
        EXPECT_EQ(run(), 1) << name;
        ExpectLockedThroughout(name);
    }
}

// Another process holds a drive for a while, or for ever; discovery waits up to the wait time.
struct HeldCase {
    const char *name;
    const char *drive;
    uint32_t waitMilliseconds;
    uint64_t heldForMilliseconds;  // UINT64_MAX: for ever
    bool probed;                   // the drive's turn came after all
    bool waitReported;             // the "waiting for drive" line was given
};

class HeldDriveTest : public DriveLockTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldDriveTest, DiscoveryWaitsUpToTheWaitTimeThenSkipsTheDrive) {
    const HeldCase &c = GetParam();
    const uint64_t ordinary = platform.FindDrive("sim2")->Hash();
    const uint64_t start = platform.NowNanoseconds();
    platform.HoldDriveElsewhere(c.drive, c.heldForMilliseconds == UINT64_MAX
                                             ? UINT64_MAX
                                             : start + c.heldForMilliseconds * kNanosecondsPerMillisecond);
    XQSetDriveWaitTime(c.waitMilliseconds);
    platform.ClearTrace();
    LogCapture capture;
    const int found = Discover(CHIP_SATA_A);

    const bool controllerHeld = std::string(c.drive) == "sim0";
    EXPECT_EQ(found, controllerHeld && !c.probed ? 0 : 1) << capture.Dump();
    EXPECT_EQ(WritesTo(c.drive) > 0, c.probed);
    EXPECT_EQ(
        capture.Matching({"waiting for drive \"" + std::string(c.drive) + "\"", "in use by another process"}).size(),
        c.waitReported ? 1u : 0u)
        << capture.Dump();
    const auto skipped =
        capture.Matching({"drive \"" + std::string(c.drive) + "\" skipped: in use by another process"});
    EXPECT_EQ(skipped.size(), c.probed ? 0u : 1u) << capture.Dump();
    if (!c.probed) {
        EXPECT_NE(skipped.at(0).text.find("waited " + std::to_string(c.waitMilliseconds) + " ms"), std::string::npos)
            << skipped.at(0).text;
        // The wait is exactly the time set; a drive held past it costs no more.
        const uint64_t waited = platform.NowNanoseconds() - start;
        EXPECT_GE(waited, c.waitMilliseconds * kNanosecondsPerMillisecond);
        EXPECT_LT(waited, (c.waitMilliseconds + 2000ull) * kNanosecondsPerMillisecond);
    }
    EXPECT_EQ(platform.FindDrive("sim2")->Hash(), ordinary);
    ExpectLockedThroughout(c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldDriveTest,
                         ::testing::Values(HeldCase{"OrdinaryHeldPastTheWait", "sim2", kDefaultDriveWaitMilliseconds,
                                                    UINT64_MAX, false, true},
                                           HeldCase{"ControllerHeldPastTheWait", "sim0", 5000, UINT64_MAX, false, true},
                                           HeldCase{"ControllerReleasedWithinTheWait", "sim0",
                                                    kDefaultDriveWaitMilliseconds, 2500, true, true},
                                           HeldCase{"ReleasedWithinASecond", "sim2", kDefaultDriveWaitMilliseconds, 400,
                                                    true, false},
                                           HeldCase{"NoWaitAtAll", "sim0", 0, 10, false, false},
                                           HeldCase{"WaitWithoutBound", "sim0", XQ_WAIT_FOREVER, 600000, true, true}),
                         [](const ::testing::TestParamInfo<HeldCase> &info) { return std::string(info.param.name); });

TEST_F(DriveLockTest, AnOperationOnAHeldControllerReturns0WithoutASectorWritten) {
    ASSERT_EQ(Discover(CHIP_SATA_A), 1);
    XQSetDriveWaitTime(1500);
    platform.HoldDriveElsewhere("sim0");
    const uint64_t start = platform.NowNanoseconds();
    platform.ClearTrace();
    LogCapture capture;
    _RAID_PORT raid;
    EXPECT_EQ(XQGetRAIDPortInfo(0, 0, &raid), 0);
    EXPECT_EQ(WritesTo("sim0"), 0u);
    EXPECT_EQ(platform.NowNanoseconds() - start, 1500 * kNanosecondsPerMillisecond);
    EXPECT_EQ(capture
                  .Matching({"XQGetRAIDPortInfo: controller 0: drive \"sim0\" is busy: in use by another process "
                             "(waited 1500 ms)"})
                  .size(),
              1u)
        << capture.Dump();
    EXPECT_EQ(platform.FindDrive("sim0")->counters.opens, platform.FindDrive("sim0")->counters.closes);

    // Once the other user lets go, the same call works.
    platform.HoldDriveElsewhere("sim0", 0);
    EXPECT_EQ(XQGetRAIDPortInfo(0, 0, &raid), 1);
}

TEST_F(DriveLockTest, ALockThatCannotBeTakenKeepsTheLibraryOffEveryDrive) {
    ASSERT_EQ(Discover(CHIP_SATA_A), 1);
    std::vector<uint64_t> before;
    for (const std::string &name : platform.DriveNames()) before.push_back(platform.FindDrive(name)->Hash());
    platform.FailDriveLocks(true);
    platform.ClearTrace();
    LogCapture capture;
    _FIRMWARE_INFO firmware;
    EXPECT_EQ(XQGetFirmwareInfo(0, &firmware), 0);
    EXPECT_EQ(XQSetAlarmMute(0), 0);
    _CONTROLLER list[8] = {};
    EXPECT_EQ(XQGetControllerList(list), 0);
    for (const xqsim::TraceEntry &entry : platform.trace) EXPECT_FALSE(entry.write) << entry.drive << " " << entry.lba;
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(platform.FindDrive(platform.DriveNames()[i])->Hash(), before[i]);
    EXPECT_EQ(
        capture.Matching({"drive \"sim2\" skipped: not locked, so not probed: the lock file cannot be opened"}).size(),
        1u)
        << capture.Dump();
    EXPECT_EQ(capture.Matching({"XQSetAlarmMute: controller 0: drive \"sim0\" is not locked, so not used"}).size(), 1u)
        << capture.Dump();
    for (const LogLine &line : capture.Matching({"not locked"})) EXPECT_EQ(line.level, XQ_LOG_ERROR) << line.text;
}

}  // namespace
