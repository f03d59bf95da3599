// A discovery killed outright (SIGKILL, which nothing can hold back) at every point between its protocol
// writes loses nothing: the next ordinary discovery, or the repair alone in a process that never
// initialised the library, puts every image back byte for byte from the recovery journal. The discoveries run in child processes over ordinary-disk image files of every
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
#include "library_state.h"
#include "platform_layers.h"
#include <xqraidapi.h>

namespace {

namespace fs = std::filesystem;
using disk_images::ImageKind;
using disk_images::kImageKinds;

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
            disk_images::KillLayer kill(m_Large.Table());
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

    // The repair alone, as a tool that runs it first thing does: in a process of its own, with the
    // library as it was loaded (no chip type, no initialisation, its CRC table all zeros) and no drives
    // named, so that it acts on the drives its journal names. True when it said it put back count
    // sectors and nothing failed.
    bool RecoverInAFreshProcess(uint32_t count) {
        const pid_t pid = fork();
        if (pid == 0) {
            ResetLibraryState();
            const XQ_PLATFORM table = disk_images::WithoutSleeps(m_Large.Table());
            InstallPlatform(&table);
            uint32_t repaired = 0, leftAlone = 0;
            const uint8_t result = XQRecoverProbedSectors(&repaired, &leftAlone);
            _exit(result == 1 && repaired == count && leftAlone == 0 ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

TEST_F(PosixCrashTest, ADiscoveryKilledAtAnyWriteLosesNothingOnceTheNextOneOrTheRepairRan) {
    uint64_t points = 0;
    for (uint64_t point = 0; DiscoveryKilledAt(point); point += kSweepStride) {
        SCOPED_TRACE(testing::Message() << "killed at crash point " << point);
        ++points;
        // Past the first write and before the restore of its drive, a kill leaves protocol bytes behind.
        if (point == kSweepStride) {
            EXPECT_NE(disk_images::ReadBytes(m_Paths[0]), m_Original[0]) << "the kill left nothing to repair";
        }
        // Every other point is mended by the next discovery, the rest by the repair alone.
        if (points % 2 == 0) {
            Discover();
        } else {
            uint32_t changed = 0;
            for (size_t i = 0; i < m_Paths.size(); ++i) changed += disk_images::ReadBytes(m_Paths[i]) != m_Original[i];
            EXPECT_TRUE(RecoverInAFreshProcess(changed)) << "the repair did not put back " << changed << " sectors";
        }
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
