// The Windows host backend against a temporary regular file standing in for a drive. The file is made
// sparse, so that sectors above 4 GiB cost no disk space; no physical drive is ever opened.
#include "controller_table.h"
#include "drive_access.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

class Win32PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH];
        char name[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
        ASSERT_NE(GetTempFileNameA(folder, "xqd", 0, name), 0u);
        path_ = name;
        HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        // Best effort: where the file system cannot make it sparse the test still holds, only bigger.
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        CloseHandle(file);
        ASSERT_TRUE(platform_->Open(platform_->Context, path_.c_str(), &drive_));
        open_ = true;
    }

    void TearDown() override {
        if (open_) platform_->Close(platform_->Context, drive_);
        if (!path_.empty()) DeleteFileA(path_.c_str());
    }

    bool Write(uint64_t offset, const uint8_t *data, uint32_t size, uint32_t *moved) {
        return platform_->Write(platform_->Context, drive_, offset, data, size, moved);
    }
    bool Read(uint64_t offset, uint8_t *data, uint32_t size, uint32_t *moved) {
        return platform_->Read(platform_->Context, drive_, offset, data, size, moved);
    }

    uint64_t FileSize() const {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data)) return 0;
        return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    const XQ_PLATFORM *platform_ = HostPlatform();
    std::string path_;
    XQDriveHandle drive_ = 0;
    bool open_ = false;
};

// Two sectors exactly 4 GiB apart land in different places only when the high half of the offset
// reaches the file pointer; dropping it would make the second write overwrite the first.
TEST_F(Win32PlatformTest, SectorsFourGiBApartStayApart) {
    struct Case {
        uint64_t lowOffset;
        uint32_t size;
    };
    const Case cases[] = {
        {0, 512},
        {33 * 512, 512},
        {kFourGiB - 4096, 4096},  // the low half close to all ones
        {8 * 4096, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.lowOffset << ", size " << c.size);
        const uint64_t highOffset = c.lowOffset + kFourGiB;
        const std::vector<uint8_t> low = Pattern(c.size, 0x11);
        const std::vector<uint8_t> high = Pattern(c.size, 0xA5);
        uint32_t moved = 0;
        ASSERT_TRUE(Write(c.lowOffset, low.data(), c.size, &moved));
        EXPECT_EQ(moved, c.size);
        ASSERT_TRUE(Write(highOffset, high.data(), c.size, &moved));
        EXPECT_EQ(moved, c.size);
        EXPECT_GE(FileSize(), highOffset + c.size);

        std::vector<uint8_t> back(c.size, 0);
        ASSERT_TRUE(Read(c.lowOffset, back.data(), c.size, &moved));
        EXPECT_EQ(moved, c.size);
        EXPECT_EQ(back, low);
        ASSERT_TRUE(Read(highOffset, back.data(), c.size, &moved));
        EXPECT_EQ(moved, c.size);
        EXPECT_EQ(back, high);
    }
}

// The caller's buffer need not be aligned: the transfer goes through the backend's own buffer.
TEST_F(Win32PlatformTest, UnalignedCallerBuffersTransferWholeSectors) {
    const uint32_t size = 512;
    std::vector<uint8_t> source(size + 3);
    const std::vector<uint8_t> data = Pattern(size, 0x3C);
    std::memcpy(source.data() + 1, data.data(), size);
    uint32_t moved = 0;
    ASSERT_TRUE(Write(kFourGiB + 512, source.data() + 1, size, &moved));
    EXPECT_EQ(moved, size);

    std::vector<uint8_t> destination(size + 3, 0xEE);
    ASSERT_TRUE(Read(kFourGiB + 512, destination.data() + 3, size, &moved));
    EXPECT_EQ(moved, size);
    EXPECT_EQ(0, std::memcmp(destination.data() + 3, data.data(), size));
    EXPECT_EQ(destination[2], 0xEE) << "the read wrote before the caller's buffer";
}

// A read that runs past the end moves only what is there and says so; the upper layers treat the
// short count as a failed transfer.
TEST_F(Win32PlatformTest, ReadPastTheEndReportsTheShortCount) {
    const std::vector<uint8_t> data = Pattern(512, 0x5A);
    uint32_t moved = 0;
    ASSERT_TRUE(Write(7 * 512, data.data(), 512, &moved));
    ASSERT_EQ(FileSize(), 8u * 512);

    std::vector<uint8_t> back(4096, 0);
    ASSERT_TRUE(Read(7 * 512, back.data(), 4096, &moved));
    EXPECT_EQ(moved, 512u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), 512));

    ASSERT_TRUE(Read(8 * 512, back.data(), 512, &moved));
    EXPECT_EQ(moved, 0u);
}

// The library's own sector transfers on the host backend, as discovery runs them in probe mode: the
// LBA becomes a 64-bit byte offset and reaches the file above 4 GiB.
TEST_F(Win32PlatformTest, LibraryTransfersReachTheFileAboveFourGiB) {
    InstallPlatform(nullptr);
    InitUserDefinedSetting();
    XQDriveHandle probe = 0;
    ASSERT_TRUE(CreateDeviceHandle(path_.c_str(), &probe));
    SetDeviceHandleToUserDefinedSetting(&probe);

    const uint64_t lba = kFourGiB / 512 + 40;
    const std::vector<uint8_t> data = Pattern(512, 0x77);
    EXPECT_TRUE(PhyDiskWriteSector_win(path_.c_str(), lba, 512, data.data(), true));

    std::vector<uint8_t> raw(512, 0);
    uint32_t moved = 0;
    EXPECT_TRUE(Read(lba * 512, raw.data(), 512, &moved));
    EXPECT_EQ(moved, 512u);
    EXPECT_EQ(raw, data) << "the sector did not land at LBA x 512";

    std::vector<uint8_t> back(512, 0);
    EXPECT_TRUE(PhyDiskReadSector_win(path_.c_str(), lba, 512, back.data(), true));
    EXPECT_EQ(back, data);

    uint32_t sectorSize = 0;
    EXPECT_TRUE(GetSectorSizeByReadSector(path_.c_str(), &sectorSize));
    EXPECT_EQ(sectorSize, 512u);

    SetDeviceHandleToUserDefinedSetting(nullptr);
    CloseDeviceHandle(&probe);
}

TEST(Win32PlatformOpen, MissingFileFailsAndLeavesTheHandle) {
    const XQ_PLATFORM *platform = HostPlatform();
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string missing = std::string(folder) + "xq-no-such-drive.img";
    DeleteFileA(missing.c_str());
    XQDriveHandle handle = 12345;
    EXPECT_FALSE(platform->Open(platform->Context, missing.c_str(), &handle));
    EXPECT_EQ(handle, 12345);
    EXPECT_FALSE(platform->Open(platform->Context, "", &handle));
    EXPECT_EQ(handle, 12345);
}

TEST(Win32PlatformHost, PageSizeIsTheSystemPageSize) {
    const XQ_PLATFORM *platform = HostPlatform();
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint32_t page = platform->PageSize(platform->Context);
    EXPECT_EQ(page, info.dwPageSize);
    EXPECT_GE(page, 4096u);
    EXPECT_EQ(page & (page - 1), 0u) << "page size " << page << " is not a power of two";
}

// The controller is owed the whole interval: the sleep never returns before it has passed, also for
// intervals below the system timer's resolution.
TEST(Win32PlatformHost, SleepNeverReturnsEarly) {
    const XQ_PLATFORM *platform = HostPlatform();
    const uint32_t nanoseconds[] = {1, 1000000, 5000000, 16000000};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (uint32_t wanted : nanoseconds) {
        SCOPED_TRACE(::testing::Message() << wanted << " ns");
        LARGE_INTEGER before;
        LARGE_INTEGER after;
        QueryPerformanceCounter(&before);
        platform->Sleep(platform->Context, 0, wanted);
        QueryPerformanceCounter(&after);
        const double elapsed =
            static_cast<double>(after.QuadPart - before.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
        EXPECT_GE(elapsed, static_cast<double>(wanted));
    }
}

TEST(Win32PlatformHost, MonotonicSecondsFollowTheTickCount) {
    const XQ_PLATFORM *platform = HostPlatform();
    const uint64_t before = GetTickCount64() / 1000;
    const uint64_t first = platform->MonotonicSeconds(platform->Context);
    const uint64_t second = platform->MonotonicSeconds(platform->Context);
    const uint64_t after = GetTickCount64() / 1000;
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, after);
}

TEST(Win32PlatformHost, CandidateDrivesArePhysicalDriveNames) {
    const XQ_PLATFORM *platform = HostPlatform();
    static char names[121][256];
    ASSERT_EQ(platform->CandidateDriveNames(platform->Context, &names[0][0], 256, 121), 120u);
    EXPECT_STREQ(names[0], "\\\\.\\PhysicalDrive0");
    EXPECT_STREQ(names[119], "\\\\.\\PhysicalDrive119");
    EXPECT_EQ(platform->CandidateDriveNames(platform->Context, &names[0][0], 256, 3), 3u);

    // No truncated names: "\\.\PhysicalDrive10" needs 20 bytes.
    EXPECT_EQ(platform->CandidateDriveNames(platform->Context, &names[0][0], 19, 121), 10u);
}

}  // namespace

// ---- A drive's lock between processes ------------------------------------------------------------

namespace {

// The holder's side, run by the test below in a process of its own: it takes the lock of the file
// named by XQ_LOCK_HOLDER, says so by creating the file XQ_LOCK_HOLDER.held, and ends without letting
// go once XQ_LOCK_HOLDER.release appears, so that the mutex is abandoned.
TEST(Win32DriveLockHolder, HoldsTheLockUntilToldThenEndsWithoutReleasingIt) {
    char path[MAX_PATH];
    if (GetEnvironmentVariableA("XQ_LOCK_HOLDER", path, sizeof(path)) == 0) GTEST_SKIP() << "run by the lock test";
    const XQ_PLATFORM *host = HostPlatform();
    XQDriveHandle drive = 0;
    ASSERT_TRUE(host->Open(host->Context, path, &drive));
    XQDriveLock lock = 0;
    char reason[256] = "";
    ASSERT_EQ(host->TryLockDrive(host->Context, drive, &lock, reason, sizeof(reason)), kDriveLockTaken) << reason;
    const std::string held = std::string(path) + ".held", release = std::string(path) + ".release";
    CloseHandle(CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    for (int i = 0; i < 3000 && GetFileAttributesA(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    ExitProcess(0);
}

bool WaitForFile(const std::string &path) {
    for (int i = 0; i < 3000; ++i) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(10);
    }
    return false;
}

// Another process that holds a drive keeps this one off it; when it ends without releasing the lock,
// the abandoned lock is taken over as free.
TEST_F(Win32PlatformTest, ADriveHeldByAnotherProcessIsBusyAndItsAbandonedLockIsTakenOver) {
    char self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, self, sizeof(self)), 0u);
    ASSERT_TRUE(SetEnvironmentVariableA("XQ_LOCK_HOLDER", path_.c_str()));
    std::string command = std::string("\"") + self + "\" --gtest_filter=Win32DriveLockHolder.*";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA("XQ_LOCK_HOLDER", nullptr);
    ASSERT_TRUE(started);
    const std::string held = path_ + ".held", release = path_ + ".release";
    ASSERT_TRUE(WaitForFile(held)) << "the holder did not take the lock";

    XQDriveLock lock = 0;
    char reason[256] = "";
    EXPECT_EQ(platform_->TryLockDrive(platform_->Context, drive_, &lock, reason, sizeof(reason)), kDriveLockBusy)
        << reason;
    CloseHandle(CreateFileA(release.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(platform_->TryLockDrive(platform_->Context, drive_, &lock, reason, sizeof(reason)), kDriveLockTaken)
        << reason;
    platform_->UnlockDrive(platform_->Context, lock);
    DeleteFileA(held.c_str());
    DeleteFileA(release.c_str());
}

// ---- Sleeps ----------------------------------------------------------------------------------------

uint64_t CounterNanoseconds() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart), perSecond = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000000ull + ticks % perSecond * 1000000000ull / perSecond;
}

// On a high-resolution waitable timer, or Sleep where none can be made, the host's sleep lasts the whole
// interval, measured on the performance counter it is checked against.
TEST(Win32SleepTest, TheHostSleepLastsTheWholeInterval) {
    const XQ_PLATFORM *host = HostPlatform();
    for (uint32_t microseconds : {50u, 1000u, 5000u, 20000u}) {
        SCOPED_TRACE(microseconds);
        const uint64_t start = CounterNanoseconds();
        host->Sleep(host->Context, 0, microseconds * 1000u);
        EXPECT_GE(CounterNanoseconds() - start, microseconds * 1000ull);
    }
}

}  // namespace
