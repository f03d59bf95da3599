// Discovery through the posix backend on disk images in a temporary folder: one image under several
// names is probed once, and a discovery ended by a termination signal leaves every image as it was.
// Discovery is narrowed to the images the test made; nothing else is opened.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/temp_folder.h"
#include "platform.h"
#include <xqraidapi.h>

namespace {

namespace fs = std::filesystem;

uint64_t NowNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void SleepUntil(uint64_t deadline) {
    for (uint64_t now = NowNanoseconds(); now < deadline; now = NowNanoseconds()) {
        struct timespec interval = {static_cast<time_t>((deadline - now) / 1000000000u),
                                    static_cast<long>((deadline - now) % 1000000000u)};
        nanosleep(&interval, nullptr);
    }
}

// A raw image of 1 MiB with no partition table, so that its free sector is LBA 33, and a content in
// every sector, so that any change shows.
std::vector<char> ImageContent() {
    std::vector<char> content(1u << 20);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i / 512) * 31 + (i % 512) * 7 + 1);
    std::fill(content.begin(), content.begin() + 512, static_cast<char>(0x5A));
    return content;
}

std::vector<char> ReadFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class PosixDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Directory = m_Folder.Dir();
        // The drive locks of these images live with them, not in the host's lock folder.
        fs::create_directory(m_Directory / "locks");
        setenv("XQRAIDAPI_LOCK_DIR", (m_Directory / "locks").c_str(), 1);
        // So does the recovery journal of their probes.
        fs::create_directory(m_Directory / "journal");
        setenv("XQRAIDAPI_JOURNAL_DIR", (m_Directory / "journal").c_str(), 1);
        InstallPlatform(nullptr);
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
    }
    void TearDown() override {
        XQSetCandidateDriveList(nullptr, 0);
        InstallPlatform(nullptr);
        unsetenv("XQRAIDAPI_LOCK_DIR");
        unsetenv("XQRAIDAPI_JOURNAL_DIR");
    }
    fs::path Image(const std::string &name) {
        const fs::path path = m_Directory / name;
        const std::vector<char> content = ImageContent();
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return path;
    }
    void Narrow(const std::vector<std::string> &names) {
        std::vector<const char *> pointers;
        for (const std::string &name : names) pointers.push_back(name.c_str());
        ASSERT_EQ(XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())), 1);
    }
    TempFolder m_Folder;
    fs::path m_Directory;
};

// ---- One image, several names ------------------------------------------------------------------

std::map<XQDriveHandle, std::string> g_OpenedAs;
std::map<std::string, int> g_WritesThrough;

bool CountingOpen(void *context, const char *name, XQDriveHandle *handle) {
    const bool opened = HostPlatform()->Open(context, name, handle);
    if (opened) g_OpenedAs[*handle] = name;
    return opened;
}
bool CountingWrite(void *context, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                   uint32_t *moved) {
    ++g_WritesThrough[g_OpenedAs[handle]];
    return HostPlatform()->Write(context, handle, offset, buffer, size, moved);
}

// Discovery over exactly these names (none of them a controller), counting the writes that go through
// each name.
void DiscoverCountingWrites(const std::vector<std::string> &names) {
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    ASSERT_EQ(XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())), 1);
    XQ_PLATFORM counting = *HostPlatform();
    counting.Open = CountingOpen;
    counting.Write = CountingWrite;
    // Every write is to go through CountingWrite, also those of a round of several drives.
    counting.Transfers = nullptr;
    g_OpenedAs.clear();
    g_WritesThrough.clear();
    InstallPlatform(&counting);
    _CONTROLLER list[8] = {};
    EXPECT_EQ(XQGetControllerList(list), 0);
    InstallPlatform(nullptr);
}

TEST_F(PosixDiscoveryTest, AnImageReachedThroughSeveralNamesIsProbedOnce) {
    const fs::path image = Image("disk.img");
    const fs::path other = Image("other.img");
    fs::create_symlink(image, m_Directory / "symlink.img");
    fs::create_hard_link(image, m_Directory / "hardlink.img");
    const std::vector<std::string> names = {image.string(), (m_Directory / "symlink.img").string(),
                                            (m_Directory / "hardlink.img").string(), image.string(), other.string()};
    ASSERT_NO_FATAL_FAILURE(DiscoverCountingWrites(names));

    EXPECT_GT(g_WritesThrough[names[0]], 0) << "the first name keeps its turn";
    EXPECT_GT(g_WritesThrough[names[4]], 0) << "another image has a turn of its own";
    EXPECT_EQ(g_WritesThrough[names[1]], 0) << "a symbolic link to it";
    EXPECT_EQ(g_WritesThrough[names[2]], 0) << "a hard link to it";
    EXPECT_EQ(g_WritesThrough.size(), 2u + (g_WritesThrough.count(names[1]) + g_WritesThrough.count(names[2])));
    EXPECT_EQ(ReadFile(image), ImageContent());
    EXPECT_EQ(ReadFile(other), ImageContent());
}

// ---- A loop device, its file and its partition ----------------------------------------------------

// Runs a command and gives its first line of output; empty when it fails.
std::string CommandLine(const std::string &command) {
    std::string line;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return line;
    for (int c = fgetc(pipe); c != EOF && c != '\n'; c = fgetc(pipe)) line.push_back(static_cast<char>(c));
    return pclose(pipe) == 0 ? line : std::string();
}

// A loop device this test attaches to its own image, detached again on every way out.
class AttachedLoop {
public:
    explicit AttachedLoop(const fs::path &image) {
        if (geteuid() != 0 || !fs::exists("/dev/loop-control")) return;
        m_Device = CommandLine("losetup --find --show --partscan '" + image.string() + "' 2>/dev/null");
    }
    ~AttachedLoop() {
        if (!m_Device.empty()) CommandLine("losetup -d '" + m_Device + "' 2>/dev/null");
    }
    AttachedLoop(const AttachedLoop &) = delete;
    AttachedLoop &operator=(const AttachedLoop &) = delete;
    const std::string &Device() const { return m_Device; }
    // The node of the first partition, once the kernel knows it (told by partx where its own scan of
    // the partition table did not get there).
    std::string FirstPartition() const {
        const std::string node = m_Device + "p1";
        if (!fs::exists(node)) CommandLine("partx -a '" + m_Device + "' 2>/dev/null");
        for (int i = 0; i < 40 && !fs::exists(node); ++i) usleep(50000);
        return fs::exists(node) ? node : std::string();
    }

private:
    std::string m_Device;
};

// The image carries an MBR with one partition of 512 sectors at LBA 64, whose first sector stands for a file
// system's. Named as candidates: the partition (never probed), the image file, and the loop device
// attached to it (the same drive as the file, so it gets no second turn).
TEST_F(PosixDiscoveryTest, APartitionIsNeverProbedAndALoopDeviceIsItsFile) {
    const fs::path image = Image("disk.img");
    std::vector<char> content = ImageContent();
    std::fill(content.begin() + 446, content.begin() + 510, 0);
    const unsigned char entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x40, 0, 0, 0, 0x00, 0x02, 0, 0};
    std::copy(entry, entry + 16, content.begin() + 446);
    content[510] = 0x55;
    content[511] = static_cast<char>(0xAA);
    std::ofstream(image, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    AttachedLoop loop(image);
    const std::string partition = loop.Device().empty() ? std::string() : loop.FirstPartition();
    if (partition.empty()) {
        if (const char *ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true")
            FAIL() << "CI has loop devices with partitions, but none could be attached";
        GTEST_SKIP() << "no loop device with a partition (needs root and /dev/loop-control)";
    }
    const std::vector<std::string> names = {partition, image.string(), loop.Device()};
    ASSERT_NO_FATAL_FAILURE(DiscoverCountingWrites(names));

    EXPECT_EQ(g_WritesThrough[partition], 0) << "the partition";
    EXPECT_GT(g_WritesThrough[image.string()], 0) << "the image keeps its turn";
    EXPECT_EQ(g_WritesThrough[loop.Device()], 0) << "the loop device reaches the image";
    EXPECT_EQ(ReadFile(image), content);
}

// ---- Interruption --------------------------------------------------------------------------------

// A child process that runs discovery over one image again and again until a signal ends it (or, should
// a signal be lost, until a few seconds have passed). It tells the parent through readyFd when its
// first discovery begins.
pid_t StartDiscoveryChild(const fs::path &image, int readyFd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // A core dump of SIGQUIT is of no use here and would be left behind.
    prctl(PR_SET_DUMPABLE, 0);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_DFL);

    const std::string name = image.string();
    const char *names[] = {name.c_str()};
    if (XQSetCandidateDriveList(names, 1) != 1) _exit(2);
    static _CONTROLLER list[8];
    const char ready = 1;
    if (write(readyFd, &ready, 1) != 1) _exit(3);
    close(readyFd);
    const uint64_t giveUp = NowNanoseconds() + 5000000000ull;
    while (NowNanoseconds() < giveUp) XQGetControllerList(list);
    _exit(0);
}

// Signals are sent at points spread over two discoveries of about 125 ms each (twenty handshake
// attempts), to children running side by side so that the whole test takes well under a second.
TEST_F(PosixDiscoveryTest, ATerminationSignalDuringDiscoveryEndsTheProcessAndLeavesTheImageAsItWas) {
    constexpr int kChildren = 32;
    constexpr uint64_t kStepNanoseconds = 8000000;  // 8 ms: 32 points over 256 ms
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct Child {
        fs::path image;
        pid_t pid;
        int signal;
        uint64_t killAt;
    };
    std::vector<Child> children;
    for (int i = 0; i < kChildren; ++i) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        Child child{Image("disk" + std::to_string(i) + ".img"), -1, kSignals[i % 4], 0};
        child.pid = StartDiscoveryChild(child.image, ready[1]);
        close(ready[1]);
        ASSERT_GT(child.pid, 0);
        char byte = 0;
        ssize_t got;
        do {
            got = read(ready[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        close(ready[0]);
        ASSERT_EQ(got, 1) << "child " << i << " did not start";
        child.killAt = NowNanoseconds() + static_cast<uint64_t>(i) * kStepNanoseconds;
        children.push_back(child);
    }
    std::vector<const Child *> order;
    for (const Child &child : children) order.push_back(&child);
    std::sort(order.begin(), order.end(), [](const Child *a, const Child *b) { return a->killAt < b->killAt; });
    for (const Child *child : order) {
        SleepUntil(child->killAt);
        kill(child->pid, child->signal);
    }

    const std::vector<char> original = ImageContent();
    for (const Child &child : children) {
        SCOPED_TRACE(testing::Message() << "signal " << child.signal << " to " << child.image.filename());
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(child.pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        ASSERT_EQ(waited, child.pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), child.signal);
        }
        EXPECT_TRUE(ReadFile(child.image) == original) << "the image changed";
    }
}

// ---- Sharing drives between processes -------------------------------------------------------------

// An image open under any of its names is one drive with one lock.
TEST_F(PosixDiscoveryTest, EveryNameOfAnImageSharesItsLock) {
    const fs::path image = Image("disk.img");
    fs::create_symlink(image, m_Directory / "symlink.img");
    fs::create_hard_link(image, m_Directory / "hardlink.img");
    const XQ_PLATFORM *host = HostPlatform();
    XQDriveHandle first = 0, link = 0, hard = 0, other = 0;
    ASSERT_TRUE(host->Open(host->Context, image.c_str(), &first));
    ASSERT_TRUE(host->Open(host->Context, (m_Directory / "symlink.img").c_str(), &link));
    ASSERT_TRUE(host->Open(host->Context, (m_Directory / "hardlink.img").c_str(), &hard));
    ASSERT_TRUE(host->Open(host->Context, Image("other.img").c_str(), &other));
    char reason[256];
    XQDriveLock held = 0, again = 0, elsewhere = 0;
    ASSERT_EQ(host->TryLockDrive(host->Context, first, &held, reason, sizeof(reason)), kDriveLockTaken) << reason;
    EXPECT_EQ(host->TryLockDrive(host->Context, link, &again, reason, sizeof(reason)), kDriveLockBusy);
    EXPECT_EQ(host->TryLockDrive(host->Context, hard, &again, reason, sizeof(reason)), kDriveLockBusy);
    EXPECT_EQ(host->TryLockDrive(host->Context, first, &again, reason, sizeof(reason)), kDriveLockBusy)
        << "a second lock within the process waits as well";
    ASSERT_EQ(host->TryLockDrive(host->Context, other, &elsewhere, reason, sizeof(reason)), kDriveLockTaken) << reason;
    host->UnlockDrive(host->Context, held);
    ASSERT_EQ(host->TryLockDrive(host->Context, link, &again, reason, sizeof(reason)), kDriveLockTaken) << reason;
    host->UnlockDrive(host->Context, again);
    host->UnlockDrive(host->Context, elsewhere);
    for (XQDriveHandle handle : {first, link, hard, other}) host->Close(host->Context, handle);
}

// A loop device shows its backing file: both are one drive, with one lock, and so is a second device
// node of the loop device.
TEST_F(PosixDiscoveryTest, ALoopDeviceSharesTheLockOfItsBackingFile) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "loop devices need root";
    const fs::path image = Image("looped.img");
    const std::string attach = "losetup -f --show " + image.string() + " 2>/dev/null";
    FILE *output = popen(attach.c_str(), "r");
    ASSERT_NE(output, nullptr);
    char device[64] = "";
    const bool attached = fgets(device, sizeof(device), output) != nullptr;
    pclose(output);
    ASSERT_TRUE(attached) << "losetup could not attach " << image;
    device[strcspn(device, "\n")] = '\0';
    // A second device node of the same loop device, as udev's links or a copy in a container make.
    struct stat st;
    const fs::path node = m_Directory / "node";
    const bool noded = stat(device, &st) == 0 && mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) == 0;
    const XQ_PLATFORM *host = HostPlatform();
    XQDriveHandle loop = 0, file = 0, other = 0;
    const bool opened = host->Open(host->Context, device, &loop) && host->Open(host->Context, image.c_str(), &file) &&
                        noded && host->Open(host->Context, node.c_str(), &other);
    char reason[256];
    XQDriveLock held = 0, again = 0;
    if (opened) {
        EXPECT_EQ(host->TryLockDrive(host->Context, loop, &held, reason, sizeof(reason)), kDriveLockTaken) << reason;
        EXPECT_EQ(host->TryLockDrive(host->Context, file, &again, reason, sizeof(reason)), kDriveLockBusy);
        EXPECT_EQ(host->TryLockDrive(host->Context, other, &again, reason, sizeof(reason)), kDriveLockBusy);
        host->UnlockDrive(host->Context, held);
        for (XQDriveHandle handle : {loop, file, other}) host->Close(host->Context, handle);
    }
    EXPECT_EQ(std::system(("losetup -d " + std::string(device)).c_str()), 0);
    EXPECT_TRUE(opened) << device;
}

// Two processes discover over the same ordinary images at the same time, round after round: each one's
// probe of an image waits for the other's restore, so that neither backs up the other's probe bytes and
// puts them back over the image's own content.
TEST_F(PosixDiscoveryTest, TwoProcessesDiscoveringOverTheSameImagesLeaveEveryImageAsItWas) {
    constexpr int kRounds = 5;
    std::vector<fs::path> images;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        images.push_back(Image("shared" + std::to_string(i) + ".img"));
        names.push_back(images.back().string());
    }
    Narrow(names);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(3);
        static _CONTROLLER list[8];
        for (int round = 0; round < kRounds; ++round)
            if (XQGetControllerList(list) != 0) _exit(4);
        _exit(0);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    _CONTROLLER list[8] = {};
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(XQGetControllerList(list), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    for (const fs::path &image : images) EXPECT_TRUE(ReadFile(image) == ImageContent()) << image << " changed";
}

// Nothing is written to a drive whose lock cannot be taken: a lock folder that is not there.
TEST_F(PosixDiscoveryTest, ADriveWhoseLockCannotBeTakenIsNotProbed) {
    const fs::path image = Image("disk.img");
    const std::string missing = (m_Directory / "no-such-folder").string();
    setenv("XQRAIDAPI_LOCK_DIR", missing.c_str(), 1);
    Narrow({image.string()});
    std::vector<std::string> lines;
    XQSetLogCallback([](uint8_t, const char *message,
                        void *context) { static_cast<std::vector<std::string> *>(context)->push_back(message); },
                     &lines, XQ_LOG_ERROR);
    XQ_PLATFORM counting = *HostPlatform();
    counting.Write = CountingWrite;
    counting.Transfers = nullptr;
    g_WritesThrough.clear();
    InstallPlatform(&counting);
    _CONTROLLER list[8] = {};
    EXPECT_EQ(XQGetControllerList(list), 0);
    InstallPlatform(nullptr);
    XQSetLogCallback(nullptr, nullptr, 0);
    EXPECT_TRUE(g_WritesThrough.empty());
    EXPECT_TRUE(ReadFile(image) == ImageContent());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("skipped: not locked, so not probed: the lock folder " + missing + " cannot be opened"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
}

}  // namespace

#endif  // _WIN32
