// The free sector search on partition tables that sfdisk writes, read through the host's own backend:
// disk images in temporary files, and for 4096-byte sectors a loop device that the test attaches to
// its own image. Nothing else on the machine is opened.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "controller_table.h"
#include "drive_access.h"
#include "free_sector.h"
#include "platform.h"

namespace {

bool UnderCI() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A missing tool is a reason to skip on a developer's machine; CI has every tool, so there it fails.
#define XQ_SKIP_UNLESS_CI(message)          \
    do {                                    \
        if (UnderCI()) FAIL() << (message); \
        GTEST_SKIP() << (message);          \
    } while (0)

bool HaveTool(const char *tool) {
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// The output of a shell command, and whether it succeeded.
bool Capture(const std::string &command, std::string *output) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[512];
    output->clear();
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, got);
    return pclose(pipe) == 0;
}

// A sparse disk image in the temporary directory, removed when the test ends.
class TempImage {
public:
    explicit TempImage(uint64_t bytes) {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/xqraid-image-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) return;
        m_Path = name.data();
        m_Ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        close(fd);
    }
    ~TempImage() {
        if (!m_Path.empty()) unlink(m_Path.c_str());
    }
    bool Ok() const { return m_Ok; }
    const std::string &Path() const { return m_Path; }

    bool WriteAt(uint64_t offset, const std::vector<uint8_t> &bytes) const {
        int fd = open(m_Path.c_str(), O_WRONLY);
        if (fd < 0) return false;
        bool ok =
            pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
        close(fd);
        return ok;
    }

private:
    std::string m_Path;
    bool m_Ok = false;
};

// A loop device over an image, with the given logical sector size, detached when the test ends.
class LoopDevice {
public:
    LoopDevice(const std::string &image, uint32_t sectorSize) {
        std::string output;
        if (!Capture("losetup --find --show --sector-size " + std::to_string(sectorSize) + " " + Quoted(image) +
                         " 2>/dev/null",
                     &output))
            return;
        while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
        m_Device = output;
    }
    ~LoopDevice() {
        if (!m_Device.empty()) std::system(("losetup -d " + Quoted(m_Device) + " >/dev/null 2>&1").c_str());
    }
    bool Attached() const { return m_Device.rfind("/dev/loop", 0) == 0; }
    const std::string &Device() const { return m_Device; }

private:
    std::string m_Device;
};

// What sfdisk says it wrote: the usable range and each partition's first and last LBA.
struct Layout {
    uint64_t firstLBA = 0, lastLBA = 0;
    struct Partition {
        uint64_t first, last;
    };
    std::vector<Partition> partitions;
};

bool ReadLayout(const std::string &target, Layout *layout) {
    std::string dump;
    if (!Capture("sfdisk -d " + Quoted(target) + " 2>/dev/null", &dump)) return false;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("first-lba:", 0) == 0) layout->firstLBA = std::stoull(line.substr(10));
        if (line.rfind("last-lba:", 0) == 0) layout->lastLBA = std::stoull(line.substr(9));
        size_t start = line.find("start=");
        size_t size = line.find("size=");
        if (start != std::string::npos && size != std::string::npos) {
            uint64_t first = std::stoull(line.substr(start + 6));
            layout->partitions.push_back({first, first + std::stoull(line.substr(size + 5)) - 1});
        }
    }
    return true;
}

bool RunSfdisk(const std::string &target, const std::string &arguments, const std::string &script) {
    std::string command =
        "sfdisk -q --no-reread --no-tell-kernel " + arguments + " " + Quoted(target) + " >/dev/null 2>&1";
    FILE *pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return false;
    fwrite(script.data(), 1, script.size(), pipe);
    return pclose(pipe) == 0;
}

bool DeletePartition(const std::string &target, int number) {
    std::string command = "sfdisk -q --no-reread --no-tell-kernel --delete " + Quoted(target) + " " +
                          std::to_string(number) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class SfdiskFreeSectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlatform(nullptr);
        XQInitAPISettings();
        InitUserDefinedSetting();
        if (!HaveTool("sfdisk")) XQ_SKIP_UNLESS_CI("sfdisk (package fdisk) is not installed");
    }
    void TearDown() override {
        if (m_Open) CloseDeviceHandle(&m_Handle);
        SetDeviceHandleToUserDefinedSetting(nullptr);
    }

    // Opens the drive through the host backend and runs the probe and the search as discovery does.
    // Returns the free sector, or -1 when the search finds none.
    int64_t Search(const std::string &drive, uint32_t expectedSectorSize) {
        EXPECT_TRUE(CreateDeviceHandle(drive.c_str(), &m_Handle)) << drive;
        m_Open = true;
        SetDeviceHandleToUserDefinedSetting(&m_Handle);
        uint32_t sectorSize = 0;
        EXPECT_TRUE(GetSectorSizeByReadSector(drive.c_str(), &sectorSize));
        EXPECT_EQ(sectorSize, expectedSectorSize);
        uint64_t found = 0;
        bool ok = FindFreeSectorByReadSector(drive.c_str(), &found, sectorSize);
        CloseDeviceHandle(&m_Handle);
        m_Open = false;
        return ok ? static_cast<int64_t>(found) : -1;
    }

    XQDriveHandle m_Handle = -1;
    bool m_Open = false;
};

const uint64_t kImageBytes = 64ull << 20;

TEST_F(SfdiskFreeSectorTest, TablesWrittenBySfdisk) {
    struct Case {
        const char *what;
        std::string script;
        int deleted;  // a partition deleted afterwards, or 0
        std::function<int64_t(const Layout &)> expected;
    } cases[] = {
        {"GPT, default layout", "label: gpt\n,10MiB\n", 0,
         [](const Layout &l) { return static_cast<int64_t>(l.partitions.at(0).first - 1); }},
        {"GPT, several partitions with a gap after the first",
         "label: gpt\nfirst-lba: 34\nstart=34, size=2014\nstart=4096, size=4096\nstart=8192, size=8192\n", 0,
         [](const Layout &) { return int64_t{4095}; }},
        {"GPT, the last partition ends early", "label: gpt\nfirst-lba: 34\nstart=34, size=1000\n", 0,
         [](const Layout &l) { return static_cast<int64_t>(l.lastLBA); }},
        {"GPT, no partitions: the gap before the first usable LBA", "label: gpt\n", 0,
         [](const Layout &l) { return static_cast<int64_t>(l.firstLBA - 1); }},
        {"GPT, no partitions and no gap before them", "label: gpt\nfirst-lba: 34\n", 0,
         [](const Layout &l) { return static_cast<int64_t>(l.lastLBA); }},
        {"GPT, packed to the end", "label: gpt\nfirst-lba: 34\nstart=34, size=65502\nstart=65536, size=65503\n", 0,
         [](const Layout &) { return int64_t{-1}; }},
        {"GPT, a deleted partition leaves a hole",
         "label: gpt\nfirst-lba: 34\nstart=34, size=2014\nstart=2048, size=2048\nstart=4096\n", 2,
         [](const Layout &) { return int64_t{4095}; }},
        {"MBR", "label: dos\n,10MiB\n,10MiB\n", 0, [](const Layout &) { return int64_t{33}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempImage image(kImageBytes);
        ASSERT_TRUE(image.Ok());
        ASSERT_TRUE(RunSfdisk(image.Path(), "", c.script));
        if (c.deleted != 0) {
            ASSERT_TRUE(DeletePartition(image.Path(), c.deleted));
        }
        Layout layout;
        ASSERT_TRUE(ReadLayout(image.Path(), &layout));
        if (std::string(c.what).find("packed") != std::string::npos) {
            ASSERT_EQ(layout.partitions.back().last, layout.lastLBA) << "sfdisk did not pack the table";
        }
        EXPECT_EQ(Search(image.Path(), 512), c.expected(layout));
    }
}

// A first sector that starts with the mark and has no boot signature reserves the sectors up to 61; a
// boot signature makes it an ordinary MBR again.
TEST_F(SfdiskFreeSectorTest, TheMarkInTheFirstSector) {
    const std::vector<uint8_t> mark = {0x45, 0x51, 0x02, 0x00};
    TempImage image(kImageBytes);
    ASSERT_TRUE(image.Ok());
    ASSERT_TRUE(RunSfdisk(image.Path(), "", "label: dos\n,10MiB\n"));
    ASSERT_TRUE(image.WriteAt(0, mark));
    EXPECT_EQ(Search(image.Path(), 512), 33);
    ASSERT_TRUE(image.WriteAt(510, {0x00, 0x00}));
    EXPECT_EQ(Search(image.Path(), 512), 62);
}

// A loop device with 4096-byte logical sectors refuses a 512-byte uncached read, so the probe settles on
// 4096, and the entry array holds 32 entries per sector.
TEST_F(SfdiskFreeSectorTest, GPTWith4096ByteSectors) {
    if (!HaveTool("losetup")) XQ_SKIP_UNLESS_CI("losetup is not installed");
    TempImage image(kImageBytes);
    ASSERT_TRUE(image.Ok());
    LoopDevice loop(image.Path(), 4096);
    if (!loop.Attached()) XQ_SKIP_UNLESS_CI("no loop device could be attached (needs root and loop devices)");

    struct Case {
        const char *what;
        std::string script;
        std::function<int64_t(const Layout &)> expected;
    } cases[] = {
        {"default layout", "label: gpt\n,8MiB\n",
         [](const Layout &l) { return static_cast<int64_t>(l.partitions.at(0).first - 1); }},
        {"a gap after the first partition", "label: gpt\nfirst-lba: 6\nstart=6, size=250\nstart=512, size=256\n",
         [](const Layout &) { return int64_t{511}; }},
        {"no partitions: the gap before the first usable LBA", "label: gpt\n",
         [](const Layout &l) { return static_cast<int64_t>(l.firstLBA - 1); }},
        {"no partitions and no gap before them", "label: gpt\nfirst-lba: 6\n",
         [](const Layout &l) { return static_cast<int64_t>(l.lastLBA); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RunSfdisk(loop.Device(), "--wipe always", c.script));
        Layout layout;
        ASSERT_TRUE(ReadLayout(loop.Device(), &layout));
        EXPECT_EQ(Search(loop.Device(), 4096), c.expected(layout));
    }
}

}  // namespace

#endif  // _WIN32
