// A discovery killed outright (SIGKILL, which nothing can hold back) at every point between its protocol
// writes loses nothing: the next ordinary discovery puts every image back byte for byte from the
// recovery journal. The discoveries run in child processes over ordinary-disk image files of every
// kind, through the host's posix table under a layer that kills the process at its n-th write; the
// journal and the drive locks live in the test's own folder. Nothing else is opened.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/disk_images.h"
#include "common/sweep_stride.h"
#include "common/temp_folder.h"
#include "platform.h"
#include "platform_layers.h"
#include <xqraidapi.h>

namespace {

namespace fs = std::filesystem;
using disk_images::ImageKind;
using disk_images::kImageKinds;

// Kills the process with SIGKILL at crash point `point`: 0 before the first write to a drive, n right
// after the n-th write went through.
class KillLayer : public xqsim::PlatformLayer {
public:
    using PlatformLayer::PlatformLayer;
    uint64_t point = 0;
    bool Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) override {
        if (point == 0) raise(SIGKILL);
        const bool ok = PlatformLayer::Write(handle, offset, buffer, size, moved);
        if (++m_Writes == point) raise(SIGKILL);
        return ok;
    }

private:
    uint64_t m_Writes = 0;
};

class PosixCrashTest : public disk_images::ImageFilesTest {
protected:
    void SetUp() override {
        ImageFilesTest::SetUp();
        NarrowToImages();
    }

    // Runs one discovery in a child process that is killed at crash point `point`; true when the kill
    // came, false when the discovery ended before reaching the point.
    bool DiscoveryKilledAt(uint64_t point) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_DUMPABLE, 0);
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            KillLayer kill(m_Large.Table());
            kill.point = point;
            const XQ_PLATFORM table = disk_images::WithoutSleeps(kill.Table());
            InstallPlatform(&table);
            _CONTROLLER list[8] = {};
            _exit(XQGetControllerList(list) == 0 ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
            return true;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return false;
    }

    // One ordinary discovery in this process.
    void Discover() {
        const XQ_PLATFORM table = disk_images::WithoutSleeps(m_Large.Table());
        InstallPlatform(&table);
        _CONTROLLER list[8] = {};
        EXPECT_EQ(XQGetControllerList(list), 0);
        InstallPlatform(nullptr);
    }

    // In memory where the host has such a folder: a discovery syncs its journal entries several times per
    // drive, which on a disk would make the hundreds of discoveries here take tens of seconds. What is
    // tried here (the process dying) does not depend on where the bytes are.
};

TEST_F(PosixCrashTest, ADiscoveryKilledAtAnyWriteLosesNothingOnceTheNextOneRan) {
    uint64_t points = 0;
    for (uint64_t point = 0; DiscoveryKilledAt(point); point += kSweepStride) {
        SCOPED_TRACE(testing::Message() << "killed at crash point " << point);
        ++points;
        // Past the first write and before the restore of its drive, a kill leaves protocol bytes behind.
        if (point == kSweepStride) {
            EXPECT_NE(disk_images::ReadBytes(m_Paths[0]), m_Original[0]) << "the kill left nothing to repair";
        }
        Discover();
        for (size_t i = 0; i < m_Paths.size(); ++i) {
            SCOPED_TRACE(kImageKinds[i].what);
            if (disk_images::ReadBytes(m_Paths[i]) != m_Original[i]) {
                ADD_FAILURE() << "the image differs from its original";
                disk_images::WriteBytes(m_Paths[i], m_Original[i]);
            }
        }
        EXPECT_TRUE(fs::is_empty(m_Folder.Dir() / "journal")) << "an entry stayed";
        if (HasFailure()) break;
    }
    // Four drives of twenty handshake passes each: many points, every one of them tried (natively).
    EXPECT_GT(points, 4u * 20u / kSweepStride);
    RecordProperty("crash_points", static_cast<int>(points));
    std::printf("crash points tried: %llu\n", static_cast<unsigned long long>(points));
}

}  // namespace

#endif
