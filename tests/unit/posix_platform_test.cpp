// The posix backend: sleeps that a signal does not cut short, the choice of candidate drives from a
// block device directory, and transfers on a disk image in a temporary file.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <vector>

#include "codehelp.h"
#include "controller_table.h"
#include "drive_access.h"
#include "common/temp_folder.h"
#include "platform.h"
#include "posix_candidates.h"
#include "posix_sleep.h"

namespace {

namespace fs = std::filesystem;

uint64_t NowNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// ---- Sleeps and signals ----------------------------------------------------------------------------

volatile sig_atomic_t g_Alarms = 0;
void CountAlarm(int) { g_Alarms = g_Alarms + 1; }

// A real interval timer firing every millisecond, its handler installed without SA_RESTART, so that
// every signal interrupts a sleep in progress, as a management application's own timer would.
class IntervalTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlatform(nullptr);
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = CountAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGALRM, &action, &m_Previous), 0);
        struct itimerval timer = {{0, 1000}, {0, 1000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
        g_Alarms = 0;
    }
    void TearDown() override {
        struct itimerval off = {{0, 0}, {0, 0}};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &m_Previous, nullptr);
    }

private:
    struct sigaction m_Previous;
};

TEST_F(IntervalTimerTest, TheTimerReallyInterruptsAPlainSleep) {
    // The premise of the test below: without resuming, such a sleep ends early.
    struct timespec request = {0, 50000000};
    uint64_t start = NowNanoseconds();
    int result = nanosleep(&request, nullptr);
    int error = errno;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EINTR);
    EXPECT_LT(NowNanoseconds() - start, 50000000u);
}

TEST_F(IntervalTimerTest, TheHostSleepLastsTheWholeIntervalDespiteSignals) {
    const XQ_PLATFORM *host = HostPlatform();
    struct Case {
        const char *what;
        uint32_t milliseconds;
        bool throughSleepInMilliSecond;
    } cases[] = {{"the seam's sleep", 30, false}, {"SleepInMilliSecond", 25, true}, {"a 5 ms wait", 5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_Alarms = 0;
        uint64_t start = NowNanoseconds();
        if (c.throughSleepInMilliSecond)
            SleepInMilliSecond(c.milliseconds);
        else
            host->Sleep(host->Context, 0, c.milliseconds * 1000000u);
        uint64_t elapsed = NowNanoseconds() - start;
        EXPECT_GE(elapsed, c.milliseconds * 1000000ull);
        EXPECT_GE(g_Alarms, 2) << "the timer fired during the sleep";
    }
}

#ifdef __linux__
// The timer slack of the calling thread, in nanoseconds.
long TimerSlack() { return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }

// What the host's sleep call was asked, and the thread's timer slack at the time; the first call is
// interrupted with half its interval left, as a signal would.
struct Nap {
    struct timespec request;
    long slack;
};
std::vector<Nap> g_Naps;

int RecordingNap(const struct timespec *request, struct timespec *remaining) {
    g_Naps.push_back({*request, TimerSlack()});
    if (g_Naps.size() > 1) return 0;
    const long half = (request->tv_sec * 1000000000L + request->tv_nsec) / 2;
    remaining->tv_sec = half / 1000000000L;
    remaining->tv_nsec = half % 1000000000L;
    errno = EINTR;
    return -1;
}

TEST(PosixSleepTest, TheThreadSleepsWithAFineTimerSlackAndGetsItsOwnBack) {
    const long before = TimerSlack();
    struct Case {
        const char *what;
        unsigned long slack;  // the thread's own slack before the sleep; 0 is the default
    } cases[] = {{"the default slack", 0}, {"a slack the application chose", 123456}, {"already fine", 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(prctl(PR_SET_TIMERSLACK, c.slack, 0, 0, 0), 0);
        const long own = TimerSlack();
        g_Naps.clear();
        PosixSleep(1, 5000000u, RecordingNap);
        ASSERT_EQ(g_Naps.size(), 2u);
        EXPECT_EQ(g_Naps[0].request.tv_sec, 1);
        EXPECT_EQ(g_Naps[0].request.tv_nsec, 5000000L);
        EXPECT_EQ(g_Naps[1].request.tv_sec, 0) << "the interrupted sleep resumes with what was left";
        EXPECT_EQ(g_Naps[1].request.tv_nsec, 502500000L);
        for (const Nap &nap : g_Naps) EXPECT_EQ(nap.slack, 1000) << "1 us for the sleep's own duration";
        EXPECT_EQ(TimerSlack(), own);
    }
    // The host backend's own sleep puts the slack back as well.
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 123456ul, 0, 0, 0), 0);
    const XQ_PLATFORM *host = HostPlatform();
    host->Sleep(host->Context, 0, 1000000u);
    EXPECT_EQ(TimerSlack(), 123456);
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
}
#endif

// ---- Candidate drives --------------------------------------------------------------------------------

// A block device directory made for the test, laid out as the kernel lays out /sys/block.
class CandidateTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Root = m_Folder.Dir();
        m_Hardware = m_Root / "hardware";
        m_Block = m_Root / "block";
        fs::create_directories(m_Hardware);
        fs::create_directories(m_Block);
    }

    // A device with hardware behind it: its "device" entry is a link, as in sysfs.
    void Disk(const std::string &name, const char *scsiType = nullptr) {
        fs::create_directories(m_Block / name);
        fs::path hardware = m_Hardware / name;
        fs::create_directories(hardware);
        if (scsiType != nullptr) std::ofstream(hardware / "type") << scsiType << "\n";
        fs::create_directory_symlink(hardware, m_Block / name / "device");
    }
    void Loop(const std::string &name, const char *backingFile) {
        fs::create_directories(m_Block / name / "loop");
        if (backingFile != nullptr) std::ofstream(m_Block / name / "loop" / "backing_file") << backingFile << "\n";
    }
    void Virtual(const std::string &name) { fs::create_directories(m_Block / name); }

    std::vector<std::string> Candidates(size_t nameSize = 256, uint32_t capacity = 200) const {
        return Listed(m_Block.c_str(), nameSize, capacity);
    }
    static std::vector<std::string> Listed(const char *sysBlock, size_t nameSize, uint32_t capacity) {
        std::vector<char> names(nameSize * (capacity + 1), 0x55);
        uint32_t count = PosixCandidateDriveNames(sysBlock, names.data(), nameSize, capacity);
        EXPECT_LE(count, capacity);
        std::vector<std::string> listed;
        for (uint32_t k = 0; k < count; ++k) listed.emplace_back(names.data() + k * nameSize);
        // Nothing is written past the names it reports.
        EXPECT_EQ(names[count * nameSize], 0x55);
        return listed;
    }

    TempFolder m_Folder;
    fs::path m_Root, m_Hardware, m_Block;
};

TEST_F(CandidateTreeTest, WholeDisksInNaturalOrder) {
    Disk("sdb");
    Disk("sda");
    Disk("sdaa");
    Disk("nvme0n10");
    Disk("nvme0n2");
    Disk("nvme1n1");
    Disk("nvme0n1");
    Disk("vda");
    Disk("mmcblk0");
    Disk("cciss!c0d0");
    Loop("loop10", "/images/b.img");
    Loop("loop2", "/images/a.img");
    Loop("loop0", nullptr);  // no file attached
    Virtual("ram0");
    Virtual("zram0");
    Virtual("dm-0");
    Virtual("md127");
    Disk("sr0", "5");
    Disk("sdc", "5");  // an optical drive behind a SCSI bridge
    Disk("sdd", "0");
    Disk("sda1");
    std::ofstream(m_Block / "sda1" / "partition") << "1\n";

    EXPECT_EQ(Candidates(), (std::vector<std::string>{"/dev/cciss/c0d0", "/dev/loop2", "/dev/loop10", "/dev/mmcblk0",
                                                      "/dev/nvme0n1", "/dev/nvme0n2", "/dev/nvme0n10", "/dev/nvme1n1",
                                                      "/dev/sda", "/dev/sdaa", "/dev/sdb", "/dev/sdd", "/dev/vda"}));
}

TEST_F(CandidateTreeTest, TheListStopsAtItsCapacityAndLeavesOutNamesThatDoNotFit) {
    Disk("sda");
    Disk("nvme0n1");
    Disk("sdb");
    EXPECT_EQ(Candidates(256, 2), (std::vector<std::string>{"/dev/nvme0n1", "/dev/sda"}));
    EXPECT_EQ(Candidates(256, 0), std::vector<std::string>{});
    // A name that does not fit is not cut short: a shortened name would address another drive.
    EXPECT_EQ(Candidates(9), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
    EXPECT_EQ(Listed((m_Root / "missing").c_str(), 256, 10), std::vector<std::string>{});
}

// The host's own list, without opening anything: whole-disk names under /dev, and nothing past it.
TEST(HostCandidatesTest, TheHostListIsWellFormed) {
    const XQ_PLATFORM *host = HostPlatform();
    std::vector<char> names(256 * 1000);
    uint32_t count = host->CandidateDriveNames(host->Context, names.data(), 256, 1000);
    EXPECT_LT(count, 1000u);
    for (uint32_t k = 0; k < count; ++k) {
        const std::string name = names.data() + 256 * k;
        EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
        EXPECT_EQ(name.find("/dev/ram"), std::string::npos) << name;
        EXPECT_EQ(name.find("/dev/zram"), std::string::npos) << name;
    }
}

// ---- Transfers on a disk image ---------------------------------------------------------------------

class HostImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlatform(nullptr);
        XQInitAPISettings();
        InitUserDefinedSetting();
        m_Directory = m_Folder.Dir();
        m_Image = m_Directory / "disk.img";
        // Sparse: 5 GiB, so that offsets beyond 32 bits are reached.
        std::ofstream(m_Image).close();
        fs::resize_file(m_Image, 5ull << 30);
    }
    void TearDown() override { SetDeviceHandleToUserDefinedSetting(nullptr); }
    TempFolder m_Folder;
    fs::path m_Directory, m_Image;
};

TEST_F(HostImageTest, SectorsTravelAtSixtyFourBitOffsets) {
    XQDriveHandle handle = -7;
    EXPECT_FALSE(CreateDeviceHandle((m_Directory / "missing.img").c_str(), &handle));
    EXPECT_EQ(handle, -7);
    ASSERT_TRUE(CreateDeviceHandle(m_Image.c_str(), &handle));
    SetDeviceHandleToUserDefinedSetting(&handle);

    std::vector<uint8_t> sector(512), back(512, 0);
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 3 + 1);
    const uint64_t lba = (4ull << 30) / 512 + 3;  // past 4 GiB
    ASSERT_TRUE(PhyDiskWriteSector_win("image", lba, 512, sector.data(), true));
    ASSERT_TRUE(PhyDiskReadSector_win("image", lba, 512, back.data(), true));
    EXPECT_EQ(back, sector);

    // Read straight from the file: the sector landed at LBA x 512 bytes.
    std::ifstream file(m_Image, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(lba * 512));
    std::vector<char> raw(512);
    file.read(raw.data(), 512);
    EXPECT_EQ(std::memcmp(raw.data(), sector.data(), 512), 0);

    // The last sector reads whole; one past the end moves nothing and fails, leaving the buffer alone.
    const uint64_t sectors = (5ull << 30) / 512;
    EXPECT_TRUE(PhyDiskReadSector_win("image", sectors - 1, 512, back.data(), true));
    std::vector<uint8_t> untouched(512, 0x6B);
    EXPECT_FALSE(PhyDiskReadSector_win("image", sectors, 512, untouched.data(), true));
    EXPECT_EQ(untouched, std::vector<uint8_t>(512, 0x6B));

    uint32_t sectorSize = 0;
    EXPECT_TRUE(GetSectorSizeByReadSector("image", &sectorSize));
    EXPECT_EQ(sectorSize, 512u);
    CloseDeviceHandle(&handle);
}

// ---- Drive identity -----------------------------------------------------------------------------

// Names that reach one file or one device give one identity; other files and devices give others.
TEST_F(HostImageTest, LinksReachTheSameIdentityAndOtherFilesDoNot) {
    const fs::path other = m_Directory / "other.img";
    std::ofstream(other).close();
    fs::create_symlink(m_Image, m_Directory / "symlink.img");
    fs::create_hard_link(m_Image, m_Directory / "hardlink.img");
    fs::create_symlink("/dev/null", m_Directory / "null-link");
    const XQ_PLATFORM *host = HostPlatform();
    auto identityOf = [&](const fs::path &path) {
        XQDriveHandle handle = -1;
        XQ_DRIVE_IDENTITY identity{};
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        handle = fd;
        EXPECT_TRUE(host->DriveIdentity(host->Context, handle, &identity)) << path;
        close(fd);
        return std::vector<uint64_t>{identity.Kind, identity.Volume, identity.Object};
    };
    const auto image = identityOf(m_Image);
    EXPECT_EQ(image[0], kDriveIdentityFile);
    EXPECT_EQ(identityOf(m_Directory / "symlink.img"), image);
    EXPECT_EQ(identityOf(m_Directory / "hardlink.img"), image);
    EXPECT_NE(identityOf(other), image);
    const auto null = identityOf("/dev/null");
    EXPECT_EQ(null[0], kDriveIdentityDevice);
    EXPECT_EQ(identityOf(m_Directory / "null-link"), null);
    EXPECT_NE(identityOf("/dev/zero"), null);
    XQ_DRIVE_IDENTITY identity{};
    EXPECT_FALSE(host->DriveIdentity(host->Context, -1, &identity)) << "a handle that is not open";
}

// A block device's identity from the block layer's folder of device numbers, on a tree made like it: a
// partition is marked and carries its disk's identity; a loop device carries the identity of its file,
// a partition of one both.
TEST_F(HostImageTest, BlockDevicesAreTheirDisksAndLoopDevicesTheirFiles) {
    const fs::path sys = m_Directory / "sys";
    auto device = [&](const std::string &path, const std::string &number, bool partition, const std::string &backing) {
        fs::create_directories(sys / "devices" / path);
        std::ofstream(sys / "devices" / path / "dev") << number << "\n";
        if (partition) std::ofstream(sys / "devices" / path / "partition") << "1\n";
        if (!backing.empty()) {
            fs::create_directories(sys / "devices" / path / "loop");
            std::ofstream(sys / "devices" / path / "loop" / "backing_file") << backing << "\n";
        }
        fs::create_directories(sys / "dev" / "block");
        fs::create_symlink(fs::path("../../devices") / path, sys / "dev" / "block" / number);
    };
    device("sda", "8:0", false, "");
    device("sda/sda1", "8:1", true, "");
    device("loop3", "7:3", false, m_Image.string());
    device("loop3/loop3p1", "259:0", true, "");
    device("loop4", "7:4", false, (m_Directory / "gone.img (deleted)").string());
    struct stat image;
    ASSERT_EQ(stat(m_Image.c_str(), &image), 0);
    const XQ_DRIVE_IDENTITY sda = {kDriveIdentityDevice, makedev(8, 0), 0, 0};
    const XQ_DRIVE_IDENTITY file = {kDriveIdentityFile, static_cast<uint64_t>(image.st_dev),
                                    static_cast<uint64_t>(image.st_ino), 0};
    struct Case {
        const char *what;
        uint64_t device;
        XQ_DRIVE_IDENTITY expected;
        uint32_t partition;
    } cases[] = {
        {"a disk", makedev(8, 0), sda, 0},
        {"a partition of it", makedev(8, 1), sda, 1},
        {"a loop device", makedev(7, 3), file, 0},
        {"a partition of the loop device", makedev(259, 0), file, 1},
        {"a loop device whose file is gone", makedev(7, 4), {kDriveIdentityDevice, makedev(7, 4), 0, 0}, 0},
        {"a device the folder does not know", makedev(8, 16), {kDriveIdentityDevice, makedev(8, 16), 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XQ_DRIVE_IDENTITY identity{};
        PosixBlockDeviceIdentity((sys / "dev" / "block").c_str(), c.device, &identity);
        EXPECT_EQ(identity.Kind, c.expected.Kind);
        EXPECT_EQ(identity.Volume, c.expected.Volume);
        EXPECT_EQ(identity.Object, c.expected.Object);
        EXPECT_EQ(identity.Partition, c.partition);
    }
}

// ---- Holding back termination signals ----------------------------------------------------------------

volatile sig_atomic_t g_Terminations = 0;
void CountTermination(int) { g_Terminations = g_Terminations + 1; }

sigset_t ThreadMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// The hold adds the four termination signals to the caller's mask and the restore puts back exactly
// the caller's mask, so a signal the caller blocked stays blocked and one that arrived meanwhile is
// delivered at once. (A handler stands in for the default action here, which would end the test.)
TEST(HostSignalHoldTest, HoldsTheTerminationSignalsAndPutsBackTheCallersMask) {
    const XQ_PLATFORM *host = HostPlatform();
    ASSERT_NE(host->HoldTerminationSignals, nullptr);
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = CountTermination;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
    const sigset_t original = ThreadMask();

    // The caller already blocks SIGHUP and SIGUSR1.
    sigset_t callers = original;
    sigaddset(&callers, SIGHUP);
    sigaddset(&callers, SIGUSR1);
    sigdelset(&callers, SIGTERM);
    sigdelset(&callers, SIGINT);
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);

    g_Terminations = 0;
    XQ_SIGNAL_MASK saved;
    HoldTerminationSignals(&saved);
    const sigset_t during = ThreadMask();
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) EXPECT_TRUE(sigismember(&during, signal)) << signal;
    EXPECT_FALSE(sigismember(&during, SIGALRM)) << "only the termination signals are added";
    raise(SIGTERM);
    EXPECT_EQ(g_Terminations, 0) << "held back";
    RestoreSignalMask(&saved);
    EXPECT_EQ(g_Terminations, 1) << "delivered when the mask comes back";
    const sigset_t after = ThreadMask();
    for (int signal : {SIGINT, SIGTERM, SIGQUIT}) EXPECT_FALSE(sigismember(&after, signal)) << signal;
    for (int signal : {SIGHUP, SIGUSR1}) EXPECT_TRUE(sigismember(&after, signal)) << "the caller's own " << signal;

    pthread_sigmask(SIG_SETMASK, &original, nullptr);
    sigaction(SIGTERM, &previous, nullptr);
}

TEST(HostPlatformTest, PageSizeAndClock) {
    const XQ_PLATFORM *host = HostPlatform();
    EXPECT_EQ(host->PageSize(host->Context), static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
    uint64_t before = host->MonotonicSeconds(host->Context);
    EXPECT_GE(host->MonotonicSeconds(host->Context), before);
    const uint64_t now = NowNanoseconds() / 1000000000u;
    EXPECT_LE(before, now);
    EXPECT_LE(now - before, 1u) << "whole seconds of CLOCK_MONOTONIC";
}

}  // namespace

#endif  // _WIN32
