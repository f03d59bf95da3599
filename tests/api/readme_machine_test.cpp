// The machine description example of the simulator's README works as written: read out of the README
// itself, it loads, and discovery finds its controller, its disks and its volume, and leaves the
// ordinary disk as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "log_capture.h"
#include "machine.h"
#include "sim_fixture.h"

namespace {

// The first ```json block after the heading "### Example", or "" when there is none.
std::string ExampleOfReadme(const std::string &readme) {
    const size_t heading = readme.find("\n### Example");
    if (heading == std::string::npos) return "";
    const std::string fence = "```json\n";
    const size_t start = readme.find(fence, heading);
    if (start == std::string::npos) return "";
    const size_t end = readme.find("\n```", start + fence.size());
    if (end == std::string::npos) return "";
    return readme.substr(start + fence.size(), end - start - fence.size() + 1);
}

class ReadmeMachineTest : public SimMachineTest {};

TEST_F(ReadmeMachineTest, ExampleDiscoversItsControllerAsWritten) {
    const std::string path = std::string(XQ_SOURCE_DIR) + "/sim/README.md";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::ostringstream readme;
    readme << file.rdbuf();
    const std::string example = ExampleOfReadme(readme.str());
    ASSERT_FALSE(example.empty()) << "no json block under \"### Example\" in " << path;

    std::string error;
    ASSERT_TRUE(xqsim::LoadMachine(example, platform, &error)) << error;
    ASSERT_NE(platform.FindDrive("disk0"), nullptr);
    const uint64_t ordinaryDisk = platform.FindDrive("disk0")->Hash();
    NarrowDiscovery();
    XQSetChipType(CHIP_SATA_A);
    LogCapture capture(XQ_LOG_WARNING);
    _CONTROLLER list[8] = {};
    ASSERT_EQ(XQGetControllerList(list), 1) << capture.Dump();
    EXPECT_TRUE(capture.lines.empty()) << capture.Dump();
    EXPECT_STREQ(list[0].DriveName, "sim0");
    EXPECT_EQ(+list[0].InterfaceType, INTERFACE_SATA);
    EXPECT_EQ(+list[0].ControllerNumber, 1u);
    EXPECT_EQ(list[0].DiskPort[0].PortState, 2);
    EXPECT_EQ(list[0].DiskPort[1].PortState, 2);
    EXPECT_EQ(list[0].DiskPort[2].PortState, 0);
    EXPECT_EQ(list[0].RAIDPort[0].RAIDLevel, 1);
    EXPECT_EQ(list[0].RAIDPort[0].RAIDPortState & 0xFF, 1);
    EXPECT_EQ(platform.FindDrive("disk0")->Hash(), ordinaryDisk);

    // The armed fault is the one the README describes: the first RAID port read after discovery.
    _RAID_PORT raid;
    EXPECT_EQ(XQGetRAIDPortInfo(0, 0, &raid), 0);
    EXPECT_EQ(capture.Matching({"drive \"sim0\": command 0x03/0x02 refused"}).size(), 1u) << capture.Dump();
    EXPECT_EQ(XQGetRAIDPortInfo(0, 0, &raid), 1);
}

}  // namespace
