// A saved machine starts again as it stopped: drive contents, controller state, and drives that begin
// from a raw image of the host's.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine.h"
#include "sim_platform.h"

namespace {

using namespace xqsim;

// Fixture that gives each test a folder of its own for state files, content files and
// descriptions. The tests save from one SimPlatform and load into a fresh one, so whatever the
// second machine holds can only have come through the files in this folder.
class MachineStateTest : public ::testing::Test {
protected:
    // The test's name is part of the folder's name, so tests of one run do not share files. The
    // folder has to exist before a test body runs, because the tests write into it straight away.
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("xqsim-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    // Runs after a failed ASSERT too. remove_all deletes a symbolic link itself and leaves its
    // target alone.
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Path(const std::string &name) const { return (folder / name).string(); }

    std::filesystem::path folder;
};

TEST_F(MachineStateTest, ASavedMachineStartsAgainAsItStopped) {
    SimPlatform first;
    BuildDefaultMachine(first);
    std::vector<uint8_t> sector(512, 0x5A);
    // Changes a sector of the drive that has no controller, so the hash comparison below covers
    // content that the default description alone would not bring back.
    first.FindDrive("sim2")->WriteSector(4000, sector.data());
    ControllerOf(first, "sim0")->chipId = 10;
    std::string error;
    ASSERT_TRUE(SaveMachineState(first, Path("state.json"), &error)) << error;

    SimPlatform second;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), second, &error)) << error;
    // An ASSERT, because the loop below looks up each name in both machines and uses the result
    // without a null check.
    ASSERT_EQ(second.DriveNames(), first.DriveNames());
    for (const std::string &name : first.DriveNames()) {
        EXPECT_EQ(second.FindDrive(name)->Hash(), first.FindDrive(name)->Hash()) << name;
    }
    EXPECT_EQ(ControllerOf(second, "sim0")->chipId, 10);
    // The two checks complement each other: the hashes compare the drives' sectors, the
    // descriptions compare the controllers' state.
    EXPECT_EQ(DescribeMachine(second), DescribeMachine(first));
    // Saving again over the old state replaces it.
    second.FindDrive("sim2")->WriteSector(4001, sector.data());
    ASSERT_TRUE(SaveMachineState(second, Path("state.json"), &error)) << error;
    SimPlatform third;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), third, &error)) << error;
    // The drive now holds sectors 4000 and 4001. The state first saved had only 4000, so equal
    // hashes show that the second save took its place.
    EXPECT_EQ(third.FindDrive("sim2")->Hash(), second.FindDrive("sim2")->Hash());
}

TEST_F(MachineStateTest, TheFlashKeepsItsFirmwareAcrossASave) {
    SimPlatform first;
    BuildDefaultMachine(first);
    Controller &controller = *ControllerOf(first, "sim0");
    std::vector<uint8_t> bank(controller.flash.bankSize, 0xFF);
    // The values wrap at 256: byte 255 is 0xFF, byte 256 is 0 and byte 300 is 44. Everything from
    // byte 700 on keeps the erased value 0xFF.
    for (uint32_t i = 0; i < 700; ++i) bank[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(controller.flash.LoadContent(1, bank));
    std::string error;
    ASSERT_TRUE(SaveMachineState(first, Path("state.json"), &error)) << error;

    SimPlatform second;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), second, &error)) << error;
    const FlashModel &flash = ControllerOf(second, "sim0")->flash;
    EXPECT_EQ(flash.Content(1), bank);
    EXPECT_TRUE(flash.Programmed(1, 700)) << "pages that hold data count as programmed";
    // 1024 reaches past the 700 bytes of data into erased flash, so loading must not mark the
    // whole bank as programmed.
    EXPECT_FALSE(flash.Programmed(1, 1024));
    EXPECT_EQ(flash.Content(0), std::vector<uint8_t>(flash.bankSize, 0xFF)) << "an erased bank stays erased";

    // A bank file of the wrong size is refused, with its place in the description.
    std::ofstream(Path("short.bank"), std::ios::binary) << "short";
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the load opens them. The bank file stands second in the list, which is why the error must
    // name content[1].
    std::ofstream(Path("m.json")) << R"({"drives": [{"name": "c", "sectors": 4096,
        "controller": {"chip": "CHIP_SATA_A", "flash": {"content": ["", "short.bank"]}}}]})";
    SimPlatform third;
    EXPECT_FALSE(LoadMachineFile(Path("m.json"), third, &error));
    EXPECT_NE(error.find("$.drives[0].controller.flash.content[1]: "), std::string::npos) << error;
}

TEST_F(MachineStateTest, ADriveStartsFromARawImageTakenFromTheDescriptionsFolder) {
    // 130 whole sectors and 100 bytes more, 66660 bytes in all, so the image ends inside sector
    // 130.
    std::vector<uint8_t> image(512 * 130 + 100);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    std::ofstream(Path("disk.img"), std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    // The image is given by its bare name, so it is found only if names are resolved against the
    // folder of m.json and not the working directory. The drive's 256 sectors leave room beyond
    // the end of the image.
    std::ofstream(Path("m.json")) << R"({"drives": [{"name": "d", "sectors": 256, "image": "disk.img"}]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachineFile(Path("m.json"), platform, &error)) << error;
    std::vector<uint8_t> sector(512);
    // Sector 130 starts at byte 130 * 512 = 66560 of the image, which leaves 100 bytes to compare;
    // the other 412 must read as zero.
    platform.FindDrive("d")->ReadSector(130, sector.data());
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(sector[i], image[130 * 512 + i]) << i;
    for (size_t i = 100; i < 512; ++i) ASSERT_EQ(sector[i], 0) << "a last partial sector is padded with zeros";
}

TEST_F(MachineStateTest, ContentFilesThatDoNotFitAreRefusedBeforeAnyDriveIsAdded) {
    // 129 sectors for drives of 128: one sector too many is enough to be refused.
    std::ofstream(Path("big.img"), std::ios::binary) << std::string(512 * 129, 'x');
    std::ofstream(Path("junk.sectors"), std::ios::binary) << "not sectors";
    // Each entry is the JSON of one drive and a piece of the error it must cause. The loop puts
    // that drive second in the list, hence drives[1] in the expected places.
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
        {R"({"name": "d", "sectors": 128, "image": "/dev/zero"})",
         "$.drives[1].image: /dev/zero: not a regular file (a character device)"},
        {R"({"name": "d", "sectors": 128, "content": "/dev/zero"})",
         "/dev/zero: not a regular file (a character device)"},
        {R"({"name": "d", "sectors": 128, "controller": {"chip": "CHIP_SATA_A", "flash": {"bankSize": 4096, "content": ["/dev/zero", ""]}}})",
         "/dev/zero: not a regular file (a character device)"},
#endif
    };
    for (const auto &c : cases) {
        // The drive before the bad one is valid. If drives were added while the list is still
        // being checked, "first" would be left in the platform and the check for no drive names
        // would fail.
        std::ofstream(Path("m.json"), std::ios::trunc)
            << R"({"drives": [{"name": "first", "sectors": 128}, )" << c.drive << "]}";
        SimPlatform platform;
        std::string error;
        EXPECT_FALSE(LoadMachineFile(Path("m.json"), platform, &error)) << c.drive;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_TRUE(platform.DriveNames().empty()) << c.drive;
    }
}

#ifndef _WIN32
// Reads the whole file byte for byte and follows a link to its target. A file that cannot be
// opened gives an empty string, so a comparison with the expected text fails.
std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of the folder but the ones given, by name.
std::vector<std::string> FilesIn(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    // Lists each entry, links and folders included, but does not go into subfolders.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no particular order; sorting makes the list the same from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

// A machine whose ordinary disk and flash hold something of their own, so that every kind of content
// file is written.
void Fill(SimPlatform &platform, uint8_t value) {
    std::vector<uint8_t> sector(512, value);
    platform.FindDrive("sim2")->WriteSector(4000, sector.data());
    Controller &controller = *ControllerOf(platform, "sim0");
    std::vector<uint8_t> bank(controller.flash.bankSize, 0xFF);
    bank[0] = value;
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only Fill: the
    // calling test is marked as failed but goes on.
    ASSERT_TRUE(controller.flash.LoadContent(1, bank));
}

TEST_F(MachineStateTest, EveryFileOfAStateIsItsOwnersOnlyAndNoPlantedLinkIsFollowed) {
    SimPlatform machine;
    BuildDefaultMachine(machine);
    Fill(machine, 1);
    std::string error;
    ASSERT_TRUE(SaveMachineState(machine, Path("state.json"), &error)) << error;
    // These names are used again below, as the places where links are put.
    const std::vector<std::string> files = FilesIn(folder);
    // The state, a content file per drive, and one flash bank.
    ASSERT_EQ(files.size(), 1u + 3u + 1u) << ::testing::PrintToString(files);
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        struct stat st {};
        // lstat looks at the entry itself. stat would follow a link and report on its target, and
        // the check for a regular file would then prove nothing.
        ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask keeps the nine permission bits; 0600 is read and write for the owner and
        // nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    // Links planted where the writer puts its files: the old temporary name, the state itself, and
    // every content file's name (which an attacker can work out from the content).
    const std::string victim = Path("victim");
    std::ofstream(victim) << "not to be written";
    ::symlink(victim.c_str(), Path("state.json.new").c_str());
    for (const std::string &name : files) {
        // symlink fails if the name is taken, so the real file has to go first.
        std::filesystem::remove(Path(name));
        ASSERT_EQ(::symlink(victim.c_str(), Path(name).c_str()), 0);
    }
    // The machine is unchanged since the first save, so its content files get the names that now
    // hold links.
    ASSERT_TRUE(SaveMachineState(machine, Path("state.json"), &error)) << error;
    EXPECT_EQ(FileText(victim), "not to be written");
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced, not followed";
    }
    SimPlatform again;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), again, &error)) << error;
    // Shows that the replaced files hold the machine's real content, beyond being regular files.
    EXPECT_EQ(again.FindDrive("sim2")->Hash(), machine.FindDrive("sim2")->Hash());
}

// A save cut short before the state is renamed into place (a crash, a full disk) leaves the old state
// with its own contents: the new contents went to files of their own names.
TEST_F(MachineStateTest, AStateAndItsContentFilesStayConsistentWhenASaveIsCutShort) {
    SimPlatform first;
    BuildDefaultMachine(first);
    Fill(first, 1);
    std::string error;
    ASSERT_TRUE(SaveMachineState(first, Path("state.json"), &error)) << error;
    // Kept in memory, because the folder put at this name below means removing the file.
    const std::string oldState = FileText(Path("state.json"));

    // The state's rename fails (a folder stands at its name), after every content file is written.
    SimPlatform second;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), second, &error)) << error;
    // The second machine starts as a copy of the first and then gets other content, so its save
    // has to write content files that differ from those of the old state.
    Fill(second, 2);
    std::filesystem::remove(Path("state.json"));
    // A file cannot be renamed onto a folder, and the entry inside keeps the folder from being
    // removed as an empty one.
    std::filesystem::create_directories(Path("state.json") + "/busy");
    EXPECT_FALSE(SaveMachineState(second, Path("state.json"), &error));
    std::filesystem::remove_all(Path("state.json"));
    // Puts the old state back as an interrupted save would have left it. Only the state file is
    // restored, so the load below works only if the failed save left the old content files in
    // place.
    std::ofstream(Path("state.json"), std::ios::binary) << oldState;

    SimPlatform restarted;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), restarted, &error)) << error;
    for (const std::string &name : first.DriveNames())
        EXPECT_EQ(restarted.FindDrive(name)->Hash(), first.FindDrive(name)->Hash()) << name;
    EXPECT_EQ(ControllerOf(restarted, "sim0")->flash.Content(1), ControllerOf(first, "sim0")->flash.Content(1));

    // The next complete save keeps only the files its state names.
    ASSERT_TRUE(SaveMachineState(second, Path("state.json"), &error)) << error;
    // State file, three drive files and one bank make five. Files left from the first state or
    // from the failed save would raise the count.
    EXPECT_EQ(FilesIn(folder).size(), 1u + 3u + 1u) << ::testing::PrintToString(FilesIn(folder));
    SimPlatform third;
    ASSERT_TRUE(LoadMachineFile(Path("state.json"), third, &error)) << error;
    EXPECT_EQ(third.FindDrive("sim2")->Hash(), second.FindDrive("sim2")->Hash());
}
#endif

}  // namespace
