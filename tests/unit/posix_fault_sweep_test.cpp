// Fault sweeps through the fault layer over the host's posix table, on ordinary-disk image files of
// every kind (GPT and MBR, 512- and 4096-byte sectors): a discovery, and the journal's repair of a
// sector that a killed discovery left, each run once to count its opens, reads and writes and then once
// for every n with the n-th of them failing or (reads and writes) coming up short. After every run the
// images are byte for byte as before (or, for the repair, as before or still as the killed run left
// them), no handle and no drive lock is left, the result is 0 or that of the run without a fault, and
// the next call works. The images, the journal and the drive locks live in the test's own folder.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/disk_images.h"
#include "common/sweep_stride.h"
#include "common/temp_folder.h"
#include "controller_table.h"
#include "platform.h"
#include "platform_layers.h"
#include <xqraidapi.h>

namespace {

namespace fs = std::filesystem;
using disk_images::ImageKind;
using disk_images::kImageKinds;
using xqsim::Op;

class PosixFaultSweepTest : public disk_images::ImageFilesTest {
protected:
    void SetUp() override {
        ImageFilesTest::SetUp();
        // Counting outermost, then the faults, then the drives' sector size, over the host.
        m_Faults.Wrap(m_Large.Table());
        m_Counting.Wrap(m_Faults.Table());
        m_Table = disk_images::WithoutSleeps(m_Counting.Table());
        InstallPlatform(&m_Table);
        NarrowToImages();
    }

    uint64_t Counted(Op op) const {
        const xqsim::OpCounters &c = m_Counting.counters;
        return op == Op::Open ? c.opens + c.openFailures : op == Op::Read ? c.reads : c.writes;
    }
    bool ImagesAsBefore() const {
        for (size_t i = 0; i < m_Paths.size(); ++i)
            if (disk_images::ReadBytes(m_Paths[i]) != m_Original[i]) return false;
        return true;
    }
    void PutImagesBack() {
        for (size_t i = 0; i < m_Paths.size(); ++i) disk_images::WriteBytes(m_Paths[i], m_Original[i]);
        for (const fs::directory_entry &entry : fs::directory_iterator(m_Folder.Dir() / "journal")) fs::remove(entry);
    }
    // What must hold after every run, faulted or not.
    void ExpectNothingLeft() {
        EXPECT_EQ(m_Counting.counters.closes, m_Counting.counters.opens) << "a handle is left open";
        EXPECT_EQ(m_Counting.lockTakes, m_Counting.lockReleases) << "a drive lock is left";
        for (uint8_t j = 0; j < kControllerSlots; ++j) EXPECT_EQ(g_ControllerInfo[j].DeviceHandle, nullptr);
        EXPECT_EQ(g_UserDefineSetting.DeviceHandle, nullptr);
    }
    bool JournalEmpty() const { return fs::is_empty(m_Folder.Dir() / "journal"); }

    // A discovery killed in a child process at its n-th write, as a crash would leave the images: the
    // first image's free sector holds protocol bytes, its journal entry is there.
    void LeaveACrashedProbe(uint64_t atWrite) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_DUMPABLE, 0);
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            m_Faults.AtNth(Op::Write, atWrite, [] { raise(SIGKILL); });
            _CONTROLLER list[8] = {};
            XQGetControllerList(list);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    // Runs scenario once without faults to count, then once per fault point of every kind; before each
    // run prepare puts the images in the state the scenario starts from. judge checks a faulted run.
    uint64_t Sweep(const std::function<void()> &prepare, const std::function<int64_t()> &run,
                   const std::function<void(int64_t result, int64_t clean)> &judge) {
        struct Kind {
            const char *what;
            Op op;
            bool shortTransfer;
        };
        const Kind kinds[] = {{"failed open", Op::Open, false},
                              {"failed read", Op::Read, false},
                              {"failed write", Op::Write, false},
                              {"short read", Op::Read, true},
                              {"short write", Op::Write, true}};
        uint64_t points = 0;
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(kind.what);
            prepare();
            const uint64_t before = Counted(kind.op);
            const int64_t clean = run();
            const uint64_t count = Counted(kind.op) - before;
            ExpectNothingLeft();
            for (uint64_t n = 1; n <= count; n = NextSweepPoint(n, count)) {
                SCOPED_TRACE(testing::Message() << "operation " << n << " of " << count);
                prepare();
                if (kind.shortTransfer)
                    m_Faults.ShortNth(kind.op, n, 100);
                else
                    m_Faults.FailNth(kind.op, n);
                const int64_t result = run();
                m_Faults.ClearFaults();
                ++points;
                ExpectNothingLeft();
                judge(result, clean);
                if (testing::Test::HasFailure()) return points;
            }
        }
        return points;
    }

    // In memory where the host has such a folder: the journal is synced several times per drive and
    // run, which on a disk would make the sweep take minutes.
    xqsim::FaultLayer m_Faults;
    xqsim::CountingLayer m_Counting;
    XQ_PLATFORM m_Table{};
};

int64_t Discover() {
    _CONTROLLER list[8] = {};
    return XQGetControllerList(list);
}

// One image at a time: the points of a discovery grow with its drives and so does each run, and every
// image's probe is the same whatever other drives are probed beside it.
TEST_F(PosixFaultSweepTest, ADiscoveryWithAnyFailingOrShortOperationLeavesEveryImageAsItWas) {
    uint64_t points = 0;
    for (size_t i = 0; i < m_Paths.size(); ++i) {
        SCOPED_TRACE(kImageKinds[i].what);
        const char *names[] = {m_Paths[i].c_str()};
        ASSERT_EQ(XQSetCandidateDriveList(names, 1), 1);
        points += Sweep([] {}, Discover,
                        [this](int64_t result, int64_t clean) {
                            EXPECT_EQ(result, 0);
                            EXPECT_EQ(clean, 0);
                            EXPECT_TRUE(ImagesAsBefore()) << "an image changed";
                            EXPECT_TRUE(JournalEmpty()) << "a journal entry is left";
                            EXPECT_EQ(Discover(), 0) << "the next discovery";
                            EXPECT_TRUE(ImagesAsBefore());
                        });
        if (HasFailure()) break;
    }
    std::printf("fault points tried: %llu\n", static_cast<unsigned long long>(points));
    EXPECT_GT(points, 1000u / kSweepStride);
}

// The repair: a faulted XQRecoverProbedSectors either puts the sector back (1) or reports 0 and leaves
// the entry; an image is never left in a third state, and the next call repairs what is left.
TEST_F(PosixFaultSweepTest, ARepairWithAnyFailingOrShortOperationIsDoneOrLeftForTheNextCall) {
    auto prepare = [this] {
        PutImagesBack();
        LeaveACrashedProbe(50);
        ASSERT_FALSE(ImagesAsBefore());
        ASSERT_FALSE(JournalEmpty());
    };
    auto recover = [] { return static_cast<int64_t>(XQRecoverProbedSectors(nullptr, nullptr)); };
    const uint64_t points = Sweep(prepare, recover, [&](int64_t result, int64_t clean) {
        EXPECT_EQ(clean, 1);
        if (result == 1) {
            EXPECT_TRUE(ImagesAsBefore()) << "1, but an image is not as before";
            EXPECT_TRUE(JournalEmpty());
        }
        EXPECT_EQ(recover(), 1) << "the next call";
        EXPECT_TRUE(ImagesAsBefore());
        EXPECT_TRUE(JournalEmpty());
    });
    std::printf("fault points tried: %llu\n", static_cast<unsigned long long>(points));
    EXPECT_GT(points, 5u / kSweepStride);
}

}  // namespace

#endif
