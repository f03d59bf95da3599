// Changes made to a running machine: each action does to the controller what happens to hardware, a
// refused action changes nothing and says which field was wrong, and an action file gives the lines
// appended while the machine runs, each once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine.h"
#include "machine_actions.h"
#include "raid_config.h"
#include "sim_platform.h"

namespace {

using namespace xqsim;

// Each test makes its own instance, so changes made by one action sequence never reach another
// test. The accessors hand out references into the platform's drives, so a read after an action
// sees the controller's state at that moment.
struct DefaultMachine {
    SimPlatform platform;
    DefaultMachine() { BuildDefaultMachine(platform); }
    // Both accessors dereference what they look up without a check, so they rely on the default
    // machine having sim0 and sim1, each with a controller.
    Controller &Sata() { return *platform.FindDrive("sim0")->GetController(); }
    Controller &Nvme() { return *platform.FindDrive("sim1")->GetController(); }
    // The reason is collected in a local string, so callers that only want the result can leave
    // out error. When error is given it is overwritten on success too, so no text from an earlier
    // call remains in it.
    bool Apply(const std::string &action, std::string *error = nullptr) {
        std::string reason;
        const bool done = ApplyMachineAction(platform, action, &reason);
        if (error) *error = reason;
        return done;
    }
};

// The steps share one machine and build on each other: the member failed in slot 1 is the disk on
// port 1 that is replaced later, and that replacement is what turns the degraded volume into a
// rebuilding one.
TEST(MachineActions, EachDoesToTheControllerWhatHappensToHardware) {
    DefaultMachine m;
    ASSERT_TRUE(m.Apply(R"({"action": "failMember", "drive": "sim0", "raidPort": 0, "slot": 1})"));
    EXPECT_EQ(m.Sata().disks[1].portState, kPortFailed);
    // Only the low seven bits of the state word are compared, so bit 7 and above may hold anything
    // without failing the check.
    EXPECT_EQ(m.Sata().volumes[0].stateWord & 0x7F, kVolumeDegraded);

    // Held still, then replaced: the rebuild starts and the simulated time does not move it.
    ASSERT_TRUE(m.Apply(R"({"action": "rebuildCount", "drive": "sim0", "raidPort": 0, "count": 0})"));
    // The action gives a serial but no model, so the model checked below has to come from the disk
    // being replaced.
    ASSERT_TRUE(m.Apply(R"({"action": "replaceDisk", "drive": "sim0", "port": 1, "serial": "NEW1"})"));
    EXPECT_EQ(m.Sata().disks[1].serial, "NEW1");
    EXPECT_EQ(m.Sata().disks[1].model, "XQSIM SATA SSD 1TB") << "a disk of the same model";
    EXPECT_EQ(m.Sata().volumes[0].stateWord & 0x7F, kVolumeRebuilding);
    // The controller's clock starts at its first look; ten seconds later nothing was rebuilt.
    m.Sata().Advance(m.platform.NowNanoseconds());
    // Without the call before it, this would be the controller's first look and no time would have
    // passed, so a rebuild count of 0 would not be tested at all.
    m.Sata().Advance(m.platform.NowNanoseconds() + 10'000'000'000ull);
    EXPECT_EQ(m.Sata().volumes[0].rebuiltSectors, 0u);
    ASSERT_TRUE(m.Apply(R"({"action": "rebuildCount", "drive": "sim0", "raidPort": 0, "count": 4096})"));
    EXPECT_EQ(m.Sata().volumes[0].rebuildCount, 4096u);

    ASSERT_TRUE(m.Apply(R"({"action": "temperature", "drive": "sim0", "port": 0, "celsius": 61})"));
    // The raw value packs several numbers: the current temperature is in bits 0 to 7 and the
    // highest seen in bits 32 to 39. After 61 degrees both bytes read 0x3D.
    const SmartAttribute *temperature = FindAttribute(m.Sata().disks[0].health.sata, 194);
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(temperature->raw & 0xFF, 61u);
    EXPECT_EQ((temperature->raw >> 32) & 0xFF, 61u) << "the highest seen follows";
    ASSERT_TRUE(m.Apply(R"({"action": "temperature", "drive": "sim1", "port": 1, "celsius": 75})"));
    // The NVMe health log keeps its temperature in kelvin while the action takes Celsius, so 75 is
    // stored as 348.
    EXPECT_EQ(m.Nvme().disks[1].health.nvme.compositeTemperature, 75 + 273);

    // The action sets only the current value; the worst value must follow by itself because 20 is
    // lower than what it held.
    ASSERT_TRUE(m.Apply(R"({"action": "attribute", "drive": "sim0", "port": 0, "id": 5, "current": 20})"));
    const SmartAttribute *reallocated = FindAttribute(m.Sata().disks[0].health.sata, 5);
    EXPECT_EQ(reallocated->current, 20);
    EXPECT_EQ(reallocated->worst, 20) << "the worst value is the lowest it had";

    ASSERT_TRUE(
        m.Apply(R"({"action": "nvmeHealth", "drive": "sim1", "port": 0, "availableSpare": 5, "percentageUsed": 97})"));
    EXPECT_EQ(m.Nvme().disks[0].health.nvme.availableSpare, 5);
    EXPECT_EQ(m.Nvme().disks[0].health.nvme.percentageUsed, 97);

    ASSERT_TRUE(m.Apply(R"({"action": "firmware", "drive": "sim1", "noAnswer": true, "busyReads": 3})"));
    EXPECT_TRUE(m.platform.FindDrive("sim1")->GetFirmware()->knobs.noAnswer);
    EXPECT_EQ(m.platform.FindDrive("sim1")->GetFirmware()->knobs.busyReads, 3u);
}

TEST(MachineActions, ARefusedActionNamesItsFieldAndChangesNothing) {
    const struct {
        const char *action, *reason;
    } kCases[] = {
        {"[1, 2]", "not a JSON object"},
        {"{\"action\": \"failMember\"", "not a JSON object"},
        {R"({"drive": "sim0"})", "action: missing"},
        {R"({"action": "failMember"})", "drive: missing"},
        {R"({"action": "failMember", "drive": "sim2", "raidPort": 0, "slot": 0})", "drive: sim2 is no drive"},
        {R"({"action": "explode", "drive": "sim0"})", "action: not one of"},
        {R"({"action": "failMember", "drive": "sim0", "raidPort": 5, "slot": 0})",
         "raidPort: not a number from 0 to 4"},
        {R"({"action": "failMember", "drive": "sim0", "raidPort": 1, "slot": 0})", "raidPort: no volume"},
        {R"({"action": "failMember", "drive": "sim0", "raidPort": 0, "slot": 3})", "slot: no online member"},
        {R"({"action": "replaceDisk", "drive": "sim0", "port": 4, "serial": "X"})", "port: no disk on port 4"},
        {R"({"action": "replaceDisk", "drive": "sim0", "port": 1})", "serial: missing"},
        {R"({"action": "rebuildCount", "drive": "sim0", "raidPort": 0, "count": 65536})", "count: not a number"},
        {R"({"action": "temperature", "drive": "sim0", "port": 0, "celsius": -5})", "celsius: not a number"},
        {R"({"action": "attribute", "drive": "sim0", "port": 0, "id": 77, "current": 1})",
         "id: the disk reports no attribute 77"},
        {R"({"action": "attribute", "drive": "sim1", "port": 0, "id": 5, "current": 1})",
         "port: SMART attributes are a SATA disk's"},
        {R"({"action": "nvmeHealth", "drive": "sim0", "port": 0, "availableSpare": 5})",
         "port: the health log is an NVMe disk's"},
        {R"({"action": "nvmeHealth", "drive": "sim1", "port": 0, "availableSpare": 5, "percentageUsed": 300})",
         "percentageUsed: not a number"},
        {R"({"action": "firmware", "drive": "sim0", "noAnswer": 1})", "noAnswer: not true or false"},
    };
    // A new machine for each case keeps one wrongly accepted action from hiding or causing a
    // failure in the next.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.action);
        DefaultMachine m;
        const std::string before = DescribeMachine(m.platform);
        std::string error;
        EXPECT_FALSE(m.Apply(c.action, &error));
        // The expected reason is searched for as a part of the message, so a case may give just
        // its beginning, as "action: not one of" does.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // This matters most where a good field comes before a bad one: with availableSpare 5 and
        // percentageUsed 300, the spare must not be set before the other is refused.
        EXPECT_EQ(DescribeMachine(m.platform), before);
    }
}

// The file's lines as they are appended: those there before the watch began are an earlier run's, a
// line still being written waits for its end, a bad line is reported with its number and skipped.
TEST(MachineActions, AnActionFileGivesEachLineAppendedOnce) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("xqsim-actions-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // watch starts and counts as already there.
    std::ofstream(path) << R"({"action": "failMember", "drive": "sim0", "raidPort": 0, "slot": 0})"
                        << "\n";
    DefaultMachine m;
    std::vector<std::string> reports;
    m.platform.WatchActions(path.string(), [&](const std::string &line) { reports.push_back(line); });
    // Opening and closing the drive gives the platform its chance to read the file; the checks
    // after each call expect complete new lines to have been applied by then.
    const auto discover = [&] {
        XQDriveHandle handle;
        ASSERT_TRUE(m.platform.DoOpen("sim0", &handle));
        m.platform.DoClose(handle);
    };
    discover();
    EXPECT_EQ(m.Sata().disks[0].portState, kPortMember) << "the earlier run's line is not taken";

    // This appends a whole second line and the start of a third, with no newline after it.
    std::ofstream(path, std::ios::app) << "not json\n"
                                       << R"({"action": "temperature", "drive": "sim0", "port": 0, )";
    discover();
    // The number is 2 because the skipped first line still counts towards the position in the
    // file.
    EXPECT_EQ(reports, std::vector<std::string>{path.string() + ":2: not a JSON object"});
    EXPECT_NE(FindAttribute(m.Sata().disks[0].health.sata, 194)->raw & 0xFF, 66u) << "half a line waits";

    std::ofstream(path, std::ios::app) << R"("celsius": 66})"
                                       << "\n";
    discover();
    // Nothing was appended since the previous call, so a second reading of the bad line would show
    // up as a second report.
    discover();
    EXPECT_EQ(FindAttribute(m.Sata().disks[0].health.sata, 194)->raw & 0xFF, 66u);
    EXPECT_EQ(reports.size(), 1u) << "each line once";
    std::filesystem::remove(path);
}

}  // namespace
