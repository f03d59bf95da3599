// A saved machine starts again as it stopped: drive contents, controller state, and drives that begin
// from a raw image of the host's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine.h"
#include "sim_platform.h"

namespace {

using namespace xqsim;

// Each test works in a folder of its own under the host's temporary directory. The test's name is
// part of the folder's name, so two tests of one run keep their files apart even when both write
// state.json.
class MachineStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("xqsim-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    // googletest calls this even after an ASSERT has ended the test body early, so the folder goes
    // after a failed test too.
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Path(const std::string &name) const { return (folder / name).string(); }

    std::filesystem::path folder;
};

TEST_F(MachineStateTest, ASavedMachineStartsAgainAsItStopped) {
    SimPlatform first;
    BuildDefaultMachine(first);
    // Two changes made after the build, one in a drive's sectors and one in a controller's state,
    // so the save has to carry both kinds and not just the built-in description.
    std::vector<uint8_t> sector(512, 0x5A);
    first.FindDrive("sim2")->WriteSector(4000, sector.data());
    ControllerOf(first, "sim0")->chipId = 10;
    std::string error;
    ASSERT_TRUE(SaveMachineState(first, Path("state.json"), &error)) << error;

    SimPlatform second;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), second, &error)) << error;
    // An ASSERT, because the loop looks these names up in both machines and uses the pointers it
    // gets.
    ASSERT_EQ(second.DriveNames(), first.DriveNames());
    for (const std::string &name : first.DriveNames()) {
        EXPECT_EQ(second.FindDrive(name)->Hash(), first.FindDrive(name)->Hash()) << name;
    }
    EXPECT_EQ(ControllerOf(second, "sim0")->chipId, 10);
    EXPECT_EQ(DescribeMachine(second), DescribeMachine(first));
    // Saving again over the old state replaces it.
    second.FindDrive("sim2")->WriteSector(4001, sector.data());
    // The target is the very file that second was loaded from. Sector 4001 is written in second
    // alone, so the third machine can match its hash only by reading the new save.
    ASSERT_TRUE(SaveMachineState(second, Path("state.json"), &error)) << error;
    SimPlatform third;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), third, &error)) << error;
    EXPECT_EQ(third.FindDrive("sim2")->Hash(), second.FindDrive("sim2")->Hash());
}

TEST_F(MachineStateTest, TheFlashKeepsItsFirmwareAcrossASave) {
    SimPlatform first;
    BuildDefaultMachine(first);
    Controller &controller = *ControllerOf(first, "sim0");
    std::vector<uint8_t> bank(controller.flash.bankSize, 0xFF);
    // The cast wraps at 256, so bytes 255 and 511 are 0xFF, the same as erased flash. The range of
    // 700 bytes must still count as programmed after the load, which shows that whole pages are
    // judged and not single bytes.
    for (uint32_t i = 0; i < 700; ++i) bank[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(controller.flash.LoadContent(1, bank));
    std::string error;
    ASSERT_TRUE(SaveMachineState(first, Path("state.json"), &error)) << error;

    SimPlatform second;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), second, &error)) << error;
    const FlashModel &flash = ControllerOf(second, "sim0")->flash;
    EXPECT_EQ(flash.Content(1), bank);
    EXPECT_TRUE(flash.Programmed(1, 700)) << "pages that hold data count as programmed";
    EXPECT_FALSE(flash.Programmed(1, 1024));
    EXPECT_EQ(flash.Content(0), std::vector<uint8_t>(flash.bankSize, 0xFF)) << "an erased bank stays erased";

    // A bank file of the wrong size is refused, with its place in the description.
    std::ofstream(Path("short.bank"), std::ios::binary) << "short";
    // Each temporary stream closes at the end of its statement, so both files are complete on disk
    // before the load. The five-byte file stands second in the list, hence content[1] in the
    // expected path.
    std::ofstream(Path("m.json")) << R"({"drives": [{"name": "c", "sectors": 4096,
        "controller": {"chip": "CHIP_SATA_A", "flash": {"content": ["", "short.bank"]}}}]})";
    SimPlatform third;
    EXPECT_FALSE(LoadMachineFile(Path("m.json"), third, &error));
    EXPECT_NE(error.find("$.drives[0].controller.flash.content[1]: "), std::string::npos) << error;
}

TEST_F(MachineStateTest, ADriveStartsFromARawImageTakenFromTheDescriptionsFolder) {
    // 130 whole sectors fill LBA 0 to 129, and the last 100 bytes fall in LBA 130, the sector read
    // back below.
    std::vector<uint8_t> image(512 * 130 + 100);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    std::ofstream(Path("disk.img"), std::ios::binary).write(reinterpret_cast<const char *>(image.data()),
                                                            static_cast<std::streamsize>(image.size()));
    // The image is given by its bare name, so it is found only when the path is taken from the
    // folder of m.json and not from the working directory.
    std::ofstream(Path("m.json")) << R"({"drives": [{"name": "d", "sectors": 256, "image": "disk.img"}]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachineFile(Path("m.json"), platform, &error)) << error;
    std::vector<uint8_t> sector(512);
    platform.FindDrive("d")->ReadSector(130, sector.data());
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(sector[i], image[130 * 512 + i]) << i;
    for (size_t i = 100; i < 512; ++i) ASSERT_EQ(sector[i], 0) << "a last partial sector is padded with zeros";
}

TEST_F(MachineStateTest, ContentFilesThatDoNotFitAreRefusedBeforeAnyDriveIsAdded) {
    // 129 sectors of data for a drive of 128: 66048 bytes against 65536, one sector too many.
    std::ofstream(Path("big.img"), std::ios::binary) << std::string(512 * 129, 'x');
    std::ofstream(Path("junk.sectors"), std::ios::binary) << "not sectors";
    const struct {
        const char *drive;
        const char *expected;
    } cases[] = {
        {R"({"name": "d", "sectors": 128, "image": "big.img"})", "$.drives[1].image: "},
        {R"({"name": "d", "sectors": 128, "image": "missing.img"})", "missing.img: "},
        {R"({"name": "d", "sectors": 128, "content": "junk.sectors"})", "not a file of stored sectors"},
        {R"({"name": "d", "sectors": 128, "image": "big.img", "content": "junk.sectors"})", "not both"},
        // Only a regular file is read: a folder has no content, a device might never end.
        {R"({"name": "d", "sectors": 128, "image": "."})", "/.: not a regular file (a folder)"},
#ifndef _WIN32
        {R"({"name": "d", "sectors": 128, "image": "/dev/zero"})", "$.drives[1].image: /dev/zero: not a regular file (a character device)"},
        {R"({"name": "d", "sectors": 128, "content": "/dev/zero"})", "/dev/zero: not a regular file (a character device)"},
        {R"({"name": "d", "sectors": 128, "controller": {"chip": "CHIP_SATA_A", "flash": {"bankSize": 4096, "content": ["/dev/zero", ""]}}})",
         "/dev/zero: not a regular file (a character device)"},
#endif
    };
    for (const auto &c : cases) {
        // The faulty drive comes second, after a sound one. So the paths say drives[1], and the
        // empty list of names below shows that the first drive was not added either.
        std::ofstream(Path("m.json"), std::ios::trunc)
            << R"({"drives": [{"name": "first", "sectors": 128}, )" << c.drive << "]}";
        SimPlatform platform;
        std::string error;
        EXPECT_FALSE(LoadMachineFile(Path("m.json"), platform, &error)) << c.drive;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_TRUE(platform.DriveNames().empty()) << c.drive;
    }
}

}  // namespace
