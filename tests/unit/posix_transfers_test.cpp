// The posix backend's transfers of several drives at once: each moves what a Read or Write of its own
// would move, and says so the same way, whether the set goes through the kernel's ring or one after
// another. The drives are files of a temporary folder of the test's own.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "codehelp.h"
#include "common/temp_folder.h"
#include "platform.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kSectors = 64;

struct Files {
    TempFolder folder;
    std::vector<XQDriveHandle> handles;
    std::vector<uint8_t *> memory, buffers;

    explicit Files(size_t count) {
        const XQ_PLATFORM *host = HostPlatform();
        for (size_t i = 0; i < count; ++i) {
            const std::string path = folder.Path() + "/drive" + std::to_string(i);
            const std::vector<uint8_t> content(kSector * kSectors, static_cast<uint8_t>(i));
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(fd);
            XQDriveHandle handle = -1;
            EXPECT_TRUE(host->Open(host->Context, path.c_str(), &handle));
            handles.push_back(handle);
            memory.push_back(MemoryAllocationAlignment(SectorWindow::kSize, 4096));
            buffers.push_back(MemoryAddressAlignment(memory.back(), 4096));
        }
    }
    ~Files() {
        const XQ_PLATFORM *host = HostPlatform();
        for (XQDriveHandle handle : handles) host->Close(host->Context, handle);
        for (uint8_t *block : memory) MemoryFree(block);
    }
};

// A set of count transfers, the same kind on every file, of sector lba.
std::vector<XQ_TRANSFER> SetOf(const Files &files, bool write, uint64_t lba, uint32_t size = kSector) {
    std::vector<XQ_TRANSFER> set;
    for (size_t i = 0; i < files.handles.size(); ++i)
        set.push_back({files.handles[i], lba * kSector, files.buffers[i], size, write, false, 0, 0});
    return set;
}

TEST(PosixTransfers, EachFileGetsItsOwnSectorBackAsAReadOfItsOwnWould) {
    const XQ_PLATFORM *host = HostPlatform();
    ASSERT_NE(host->Transfers, nullptr);
    // One file alone, a few, and more than one ring takes at once.
    for (size_t count : {1u, 5u, 130u}) {
        SCOPED_TRACE(std::to_string(count) + " files");
        Files files(count);
        for (size_t i = 0; i < count; ++i) std::memset(files.buffers[i], static_cast<int>(0x80 + i % 100), kSector);
        std::vector<XQ_TRANSFER> writes = SetOf(files, true, 7);
        host->Transfers(host->Context, writes.data(), static_cast<uint32_t>(count));
        for (const XQ_TRANSFER &transfer : writes) {
            EXPECT_TRUE(transfer.Answered);
            EXPECT_EQ(transfer.Moved, kSector);
        }
        for (size_t i = 0; i < count; ++i) std::memset(files.buffers[i], 0, kSector);
        std::vector<XQ_TRANSFER> reads = SetOf(files, false, 7);
        host->Transfers(host->Context, reads.data(), static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i) {
            EXPECT_TRUE(reads[i].Answered);
            EXPECT_EQ(reads[i].Moved, kSector);
            const std::vector<uint8_t> expected(kSector, static_cast<uint8_t>(0x80 + i % 100));
            EXPECT_EQ(std::memcmp(files.buffers[i], expected.data(), kSector), 0) << "file " << i;
            // The neighbouring sector still holds the file's own bytes.
            uint32_t moved = 0;
            ASSERT_TRUE(host->Read(host->Context, files.handles[i], 8 * kSector, files.buffers[i], kSector, &moved));
            EXPECT_EQ(files.buffers[i][0], static_cast<uint8_t>(i));
        }
    }
}

// A process made by fork after its parent's transfers does not share the parent's ring: both make sets of
// transfers at once, round after round, and each gets every one of its own sectors back.
TEST(PosixTransfers, AForkedProcessAndItsParentEachGetTheirOwnTransfersBack) {
    const XQ_PLATFORM *host = HostPlatform();
    Files files(8);
    std::vector<XQ_TRANSFER> first = SetOf(files, false, 0);
    host->Transfers(host->Context, first.data(), static_cast<uint32_t>(first.size()));
    // Parent and child each own half of the files, and write and read back rounds of their own bytes.
    auto rounds = [&](size_t from, uint8_t tag) {
        constexpr int kRounds = 300;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<XQ_TRANSFER> set;
            for (size_t i = from; i < from + 4; ++i) {
                std::memset(files.buffers[i], tag ^ static_cast<uint8_t>(round), kSector);
                set.push_back({files.handles[i], 3 * kSector, files.buffers[i], kSector, true, false, 0, 0});
            }
            host->Transfers(host->Context, set.data(), 4);
            for (size_t i = from; i < from + 4; ++i) std::memset(files.buffers[i], 0, kSector);
            for (XQ_TRANSFER &transfer : set) transfer.Write = false;
            host->Transfers(host->Context, set.data(), 4);
            for (size_t k = 0; k < 4; ++k) {
                if (!set[k].Answered || set[k].Moved != kSector) return false;
                if (files.buffers[from + k][kSector - 1] != static_cast<uint8_t>(tag ^ round)) return false;
            }
        }
        return true;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // one stuck waiting for completions that the other took fails rather than hangs
        _exit(rounds(4, 0xC0) ? 0 : 1);
    }
    alarm(20);
    EXPECT_TRUE(rounds(0, 0x30));
    alarm(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(PosixTransfers, AShortReadAndAFailedTransferAreToldAsReadAndWriteTellThem) {
    const XQ_PLATFORM *host = HostPlatform();
    Files files(3);
    // A read that starts on the last sector and asks for two moves one; a write to a handle that is
    // none fails with the system's error; the file between them is read whole.
    const XQDriveHandle none = -1;
    std::vector<XQ_TRANSFER> set = {
        {files.handles[0], (kSectors - 1) * kSector, files.buffers[0], 2 * kSector, false, false, 0, 0},
        {files.handles[1], 3 * kSector, files.buffers[1], kSector, false, false, 0, 0},
        {none, 0, files.buffers[2], kSector, true, false, 0, 0},
    };
    host->Transfers(host->Context, set.data(), static_cast<uint32_t>(set.size()));
    EXPECT_TRUE(set[0].Answered);
    EXPECT_EQ(set[0].Moved, kSector);
    EXPECT_TRUE(set[1].Answered);
    EXPECT_EQ(set[1].Moved, kSector);
    EXPECT_EQ(files.buffers[1][0], 1);
    EXPECT_FALSE(set[2].Answered);
    EXPECT_EQ(set[2].Moved, 0u);
    EXPECT_EQ(set[2].Error, EBADF);
}

}  // namespace

#endif
