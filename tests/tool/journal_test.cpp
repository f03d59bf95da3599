// The recovery journal and the drive locks as the tool meets them on the host, on ordinary-disk image
// files of the test's own (GPT and MBR, 512-byte sectors, as the tool opens files), with the journal
// and the locks in folders of the test's own: `xqraid recover` puts back what a discovery killed at any
// point left, and says how much; and the attacks of another user on this host (an entry forged with a
// right checksum, a pipe or a link planted for a lock file or an entry, a full journal, too few file
// descriptors) are refused with a line, leaving every byte of every image as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/disk_images.h"
#include "common/sweep_stride.h"
#include "common/temp_folder.h"
#include "meanings.h"
#include "platform.h"
#include "flash.h"
#include "machine.h"
#include "sim_platform.h"
#include "tool_runner.h"
#include <xqraidapi.h>

namespace {

namespace fs = std::filesystem;

// The user who plants entries where the tests run as root: nobody's, or a number no account has.
constexpr uid_t kOtherUser = 65534;

class ToolJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_Locks);
        fs::create_directory(m_Journal);
        // As the default journal folder is made: sticky and open to every user.
        chmod(m_Journal.c_str(), 01777);
        setenv("XQRAIDAPI_LOCK_DIR", m_Locks.c_str(), 1);
        setenv("XQRAIDAPI_JOURNAL_DIR", m_Journal.c_str(), 1);
        for (const disk_images::ImageKind &kind : disk_images::kImageKinds) {
            if (kind.sectorSize != 512) continue;
            m_Paths.push_back(m_Folder.File("disk" + std::to_string(m_Paths.size()) + ".img"));
            m_Original.push_back(disk_images::ImageBytes(kind));
            disk_images::WriteBytes(m_Paths.back(), m_Original.back());
        }
    }
    void TearDown() override {
        unsetenv("XQRAIDAPI_LOCK_DIR");
        unsetenv("XQRAIDAPI_JOURNAL_DIR");
    }

    // The images that differ from their originals.
    uint32_t ChangedImages() const {
        uint32_t changed = 0;
        for (size_t i = 0; i < m_Paths.size(); ++i) changed += disk_images::ReadBytes(m_Paths[i]) != m_Original[i];
        return changed;
    }
    std::vector<std::string> JournalNames() const {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(m_Journal))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The tool narrowed to the images, with the given arguments after the drives; never unnarrowed.
    ToolRun Tool(const std::vector<std::string> &args) const {
        std::vector<std::string> full;
        for (const std::string &path : m_Paths) full.insert(full.end(), {"--drive", path});
        full.insert(full.end(), args.begin(), args.end());
        // A planted pipe must not hang the tool; should it, the test fails rather than waiting for good.
        full.insert(full.begin(), {"300", XQRAID_PATH});
        return RunProgram("/usr/bin/timeout", full, "");
    }

    // One discovery of the images in a child process, killed at its point-th write; true when the kill
    // came, false when the discovery ended first.
    bool DiscoveryKilledAt(uint64_t point) const {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_DUMPABLE, 0);
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            disk_images::KillLayer kill(HostPlatform());
            kill.point = point;
            const XQ_PLATFORM table = disk_images::WithoutSleeps(kill.Table());
            InstallPlatform(&table);
            XQSetChipType(CHIP_SATA_A);
            XQInitAPISettings();
            std::vector<const char *> names;
            for (const std::string &path : m_Paths) names.push_back(path.c_str());
            XQSetCandidateDriveList(names.data(), static_cast<uint8_t>(names.size()));
            _CONTROLLER list[8] = {};
            _exit(XQGetControllerList(list) == 0 ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFSIGNALED(status);
    }

    void ExpectImagesAsBefore() const {
        for (size_t i = 0; i < m_Paths.size(); ++i)
            EXPECT_EQ(disk_images::ReadBytes(m_Paths[i]), m_Original[i]) << m_Paths[i] << " changed";
    }

    TempFolder m_Folder;
    fs::path m_Locks = m_Folder.Dir() / "locks";
    fs::path m_Journal = m_Folder.Dir() / "journal";
    std::vector<std::string> m_Paths;
    std::vector<std::vector<char>> m_Original;
};

std::string SectorsPutBack(uint32_t count) {
    return fmt::format("{} sector{} put back,", count, count == 1 ? "" : "s");
}

// Killed at any write of a discovery, the images are put back by `xqraid recover`, which is given no
// drive and finds them in its journal, says per drive what it put back and counts it; the journal is
// empty afterwards.
TEST_F(ToolJournalTest, RecoverPutsBackWhatADiscoveryKilledAtAnyWriteLeft) {
    uint64_t points = 0;
    for (uint64_t point = 1; DiscoveryKilledAt(point); point += kSweepStride) {
        SCOPED_TRACE(testing::Message() << "killed at write " << point);
        ++points;
        const uint32_t changed = ChangedImages();
        if (point == 1) {
            EXPECT_EQ(changed, 1u) << "the kill left nothing to put back";
        }
        const ToolRun run = RunTool({points % 2 == 0 ? "--json" : "--verbose", "recover"});
        EXPECT_EQ(run.code, 0) << run.err;
        if (points % 2 == 0) {
            EXPECT_EQ(run.Json()["repaired"], changed) << run.out;
        } else {
            EXPECT_NE(run.out.find(SectorsPutBack(changed)), std::string::npos) << run.out;
            if (changed > 0) {
                EXPECT_NE(run.out.find(": 1 sector put back ("), std::string::npos) << run.out;
            }
        }
        // Nothing is ever left for a person to delete.
        EXPECT_EQ(run.out.find("delete"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("remove the"), std::string::npos) << run.out;
        ExpectImagesAsBefore();
        EXPECT_TRUE(JournalNames().empty()) << "an entry stayed";
        if (HasFailure()) break;
    }
    EXPECT_GT(points, 2u * 20u / kSweepStride);
}

// Loop devices over image files of every kind (both sector sizes, as a real drive of 4096-byte sectors
// refuses anything but whole sectors), attached by the test and detached when it ends.
struct LoopDevices {
    std::vector<std::string> devices;
    ~LoopDevices() {
        for (const std::string &device : devices) RunProgram("/bin/sh", {"-c", "losetup -d \"$1\"", "sh", device}, "");
    }
    bool Attach(const std::string &file, uint32_t sectorSize) {
        const ToolRun run = RunProgram(
            "/bin/sh",
            {"-c", "losetup --find --show --sector-size \"$1\" \"$2\"", "sh", std::to_string(sectorSize), file}, "");
        std::string device = run.out.substr(0, run.out.find('\n'));
        if (run.code != 0 || device.rfind("/dev/loop", 0) != 0) return false;
        devices.push_back(device);
        return true;
    }
};

// The case the tool was first caught out by: a discovery killed on loop devices, then `xqraid recover`
// with no drive named. At any point of the kill, every device's bytes are back and the count is said.
TEST_F(ToolJournalTest, RecoverPutsBackWhatAKillLeftOnLoopDevicesOfBothSectorSizes) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) {
        std::printf("skipped: loop devices need root and /dev/loop-control\n");
        GTEST_SKIP() << "loop devices need root and /dev/loop-control";
    }
    std::vector<std::string> files;
    std::vector<std::vector<char>> originals;
    LoopDevices loops;
    for (const disk_images::ImageKind &kind : disk_images::kImageKinds) {
        files.push_back(m_Folder.File("loop" + std::to_string(files.size()) + ".img"));
        originals.push_back(disk_images::ImageBytes(kind));
        disk_images::WriteBytes(files.back(), originals.back());
        if (!loops.Attach(files.back(), kind.sectorSize)) {
            std::printf("skipped: no loop device could be attached\n");
            GTEST_SKIP() << "no loop device could be attached";
        }
    }
    // Discovery and the repair reach the loop devices only.
    m_Paths = loops.devices;
    auto changed = [&] {
        uint32_t count = 0;
        for (size_t i = 0; i < files.size(); ++i) count += disk_images::ReadBytes(files[i]) != originals[i];
        return count;
    };
    uint64_t points = 0, repairs = 0;
    for (uint64_t point = 1; DiscoveryKilledAt(point); point += 3 * kSweepStride) {
        SCOPED_TRACE(testing::Message() << "killed at write " << point);
        ++points;
        const uint32_t left = changed();
        repairs += left;
        const ToolRun run = RunTool({"recover"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find(SectorsPutBack(left)), std::string::npos) << run.out;
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(disk_images::ReadBytes(files[i]), originals[i]) << m_Paths[i] << " (" << files[i] << ") changed";
        EXPECT_TRUE(JournalNames().empty()) << "an entry stayed";
        if (HasFailure()) break;
    }
    EXPECT_GT(points, 4u * 20u / (3 * kSweepStride));
    EXPECT_GT(repairs, 0u) << "the kills left nothing to put back";
}

// The bytes of a whole entry with its saved sector replaced and its checksum made right again, as an
// attacker who read the library's source would write it: the sector follows a 312-byte header, and
// the last 8 bytes are the FNV-1a sum of all before them.
std::vector<char> Forged(std::vector<char> entry) {
    constexpr size_t kData = 312;
    for (size_t i = kData; i + 8 < entry.size(); ++i) entry[i] = static_cast<char>(0xEE);
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i + 8 < entry.size(); ++i) hash = (hash ^ static_cast<uint8_t>(entry[i])) * 0x100000001B3ull;
    for (int i = 0; i < 8; ++i) entry[entry.size() - 8 + i] = static_cast<char>(hash >> (8 * i));
    return entry;
}

// The entry name of the same drive with a later generation, so that it is replayed first.
std::string LaterName(const std::string &name) {
    const size_t dash = name.rfind('-');
    return name.substr(0, dash + 1) + "999.entry";
}

// The simulator's drives beside the host's image files, as one host: a name the simulator has goes to
// its table, any other to the host's. Handles and lock tokens are this table's own, so that the two
// tables' numbers never meet; the sleeps and the clock are the simulator's, whose virtual clock makes
// the protocol's waits instant; the journal and the signal holds are the host's.
class MixedPlatform {
public:
    explicit MixedPlatform(xqsim::SimPlatform &sim) : m_SimDrives(sim), m_Sim(sim.Table()), m_Host(HostPlatform()) {
        m_Table = *m_Host;
        m_Table.Context = this;
        m_Table.Open = [](void *c, const char *name, XQDriveHandle *handle) { return Self(c).Open(name, handle); };
        m_Table.Close = [](void *c, XQDriveHandle handle) {
            const Inner inner = Self(c).m_Handles.at(handle);
            inner.table->Close(inner.table->Context, inner.handle);
            Self(c).m_Handles.erase(handle);
        };
        m_Table.Read = [](void *c, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size,
                          uint32_t *moved) {
            const Inner inner = Self(c).m_Handles.at(handle);
            return inner.table->Read(inner.table->Context, inner.handle, offset, buffer, size, moved);
        };
        m_Table.Write = [](void *c, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                           uint32_t *moved) {
            const Inner inner = Self(c).m_Handles.at(handle);
            return inner.table->Write(inner.table->Context, inner.handle, offset, buffer, size, moved);
        };
        m_Table.Sleep = [](void *c, uint64_t seconds, uint32_t nanoseconds) {
            Self(c).m_Sim->Sleep(Self(c).m_Sim->Context, seconds, nanoseconds);
        };
        m_Table.MonotonicSeconds = [](void *c) { return Self(c).m_Sim->MonotonicSeconds(Self(c).m_Sim->Context); };
        m_Table.DriveIdentity = [](void *c, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
            const Inner inner = Self(c).m_Handles.at(handle);
            return inner.table->DriveIdentity != nullptr &&
                   inner.table->DriveIdentity(inner.table->Context, inner.handle, identity);
        };
        m_Table.TryLockDrive = [](void *c, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
            MixedPlatform &self = Self(c);
            const Inner inner = self.m_Handles.at(handle);
            XQDriveLock token = 0;
            const int result =
                inner.table->TryLockDrive(inner.table->Context, inner.handle, &token, reason, reasonSize);
            if (result == kDriveLockTaken) {
                *lock = ++self.m_Last;
                self.m_Locks[*lock] = {inner.table, token};
            }
            return result;
        };
        m_Table.UnlockDrive = [](void *c, XQDriveLock lock) {
            const Inner inner = Self(c).m_Locks.at(lock);
            inner.table->UnlockDrive(inner.table->Context, inner.handle);
            Self(c).m_Locks.erase(lock);
        };
    }
    const XQ_PLATFORM *Table() const { return &m_Table; }

private:
    struct Inner {
        const XQ_PLATFORM *table;
        intptr_t handle;
    };
    static MixedPlatform &Self(void *context) { return *static_cast<MixedPlatform *>(context); }
    bool Open(const char *name, XQDriveHandle *handle) {
        const XQ_PLATFORM *table = m_SimDrives.FindDrive(name) != nullptr ? m_Sim : m_Host;
        XQDriveHandle inner = 0;
        if (!table->Open(table->Context, name, &inner)) return false;
        *handle = ++m_Last;
        m_Handles[*handle] = {table, inner};
        return true;
    }

    xqsim::SimPlatform &m_SimDrives;
    const XQ_PLATFORM *m_Sim;
    const XQ_PLATFORM *m_Host;
    XQ_PLATFORM m_Table{};
    std::map<intptr_t, Inner> m_Handles, m_Locks;
    intptr_t m_Last = 1000;
};

// What a child runs over the simulated controller sim0 beside the images: a discovery, then nothing,
// or a create, a delete or a firmware upgrade on the controller found.
enum class Operation { Discovery, Create, Delete, Upgrade };

class ToolJournalOperationsTest : public ToolJournalTest {
protected:
    void SetUp() override {
        ToolJournalTest::SetUp();
        xqsim::BuildDefaultMachine(m_Machine);
    }

    // Runs the operation over the mixed host, killed at its point-th write (never, for 0); the result of
    // the operation, or -1 when the kill came.
    int RunKilledAt(Operation operation, uint64_t point) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_DUMPABLE, 0);
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            MixedPlatform mixed(m_Machine);
            disk_images::KillLayer kill(mixed.Table());
            kill.point = point == 0 ? UINT64_MAX : point;
            InstallPlatform(kill.Table());
            _exit(Operate(operation));
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFSIGNALED(status) ? -1 : WEXITSTATUS(status);
    }

    int Operate(Operation operation) {
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
        std::vector<const char *> names = {"sim0"};
        for (const std::string &path : m_Paths) names.push_back(path.c_str());
        XQSetCandidateDriveList(names.data(), static_cast<uint8_t>(names.size()));
        _CONTROLLER list[8] = {};
        if (XQGetControllerList(list) != 1) return 10;
        _CONTROLLER &record = list[0];
        switch (operation) {
        case Operation::Discovery: return 1;
        case Operation::Create: {
            _RAID_VOLUME volume{};
            volume.RAIDLevel = 1;
            volume.RAIDMode = 1;
            volume.MemberCount = 2;
            for (uint8_t k = 0; k < 2; ++k) {
                volume.MemberPort[k] = static_cast<uint8_t>(2 + k);
                volume.MemberCapacityHigh[k] = record.DiskPort[2 + k].CapacityHigh;
                volume.MemberPortAux[k] = xqraid::DiskPortAux(record.DiskPort[2 + k]);
            }
            return XQCreateRAID(0, 1, &volume, &record);
        }
        case Operation::Delete: {
            _RAID_VOLUME volume{};
            const _RAID_PORT &port = record.RAIDPort[0];
            volume.RAIDLevel = port.RAIDLevel;
            volume.RAIDMode = port.RAIDMode;
            for (const _RAID_PORT_MEMBER &member : port.Member) {
                if (!xqraid::MemberUsed(member)) continue;
                const uint8_t k = volume.MemberCount++;
                volume.MemberPort[k] = xqraid::MemberPort(member);
                volume.MemberCapacityHigh[k] = member.CapacityHigh;
                volume.MemberPortAux[k] = xqraid::MemberPortAux(member);
                volume.MemberValue[k] = member.MemberValue;
            }
            return XQDeleteRAID(0, 1, &volume, &record);
        }
        case Operation::Upgrade: {
            const xqsim::Controller &model = *m_Machine.FindDrive("sim0")->GetController();
            const std::vector<uint8_t> image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(model, 600, 0x0102));
            return XQUpgradeFirmware(0, 1, static_cast<uint32_t>(image.size()), image.data());
        }
        }
        return 11;
    }

    xqsim::SimPlatform m_Machine;
};

// Killed at any write of a discovery, a create, a delete or an upgrade beside ordinary disks, `xqraid
// recover` on those disks puts back every sector that the kill left (the controller's own free sector
// is its channel, not data, and is not the tool's to restore) and says how many: every image is byte
// for byte as before.
TEST_F(ToolJournalOperationsTest, RecoverAfterAKillAtAnyPointOfAnOperation) {
    struct Named {
        const char *what;
        Operation operation;
    };
    const Named operations[] = {{"discovery", Operation::Discovery},
                                {"create", Operation::Create},
                                {"delete", Operation::Delete},
                                {"upgrade", Operation::Upgrade}};
    uint64_t tried = 0, repairs = 0;
    for (const Named &named : operations) {
        SCOPED_TRACE(named.what);
        EXPECT_EQ(RunKilledAt(named.operation, 0), 1) << "the operation without a kill";
        // Points through the discovery densely, then through the operation's own writes more sparsely:
        // past the discovery only the controller's drive is written.
        for (uint64_t point = 1;; point += point < 60 ? kSweepStride : 37 * kSweepStride) {
            SCOPED_TRACE(testing::Message() << "killed at write " << point);
            if (RunKilledAt(named.operation, point) != -1) break;
            ++tried;
            const uint32_t changed = ChangedImages();
            repairs += changed;
            std::vector<std::string> args;
            for (const std::string &path : m_Paths) args.insert(args.end(), {"--drive", path});
            args.push_back("recover");
            const ToolRun run = RunTool(args);
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_NE(run.out.find(SectorsPutBack(changed)), std::string::npos) << run.out;
            ExpectImagesAsBefore();
            if (HasFailure()) return;
        }
    }
    std::printf("kill points tried: %llu, sectors put back: %llu\n", static_cast<unsigned long long>(tried),
                static_cast<unsigned long long>(repairs));
    EXPECT_GT(tried, 4u * 20u / kSweepStride);
    EXPECT_GT(repairs, 4u * 2u / kSweepStride) << "the kills left nothing to put back";
}

// An entry with a right checksum, written by another user into the journal folder (open to all), or
// left writable by others, or a second name of another file: the repair and the next discovery ignore
// it with a line, the genuine entry puts the sector back, and nothing of the forged bytes reaches the
// image.
TEST_F(ToolJournalTest, AnEntryForgedByAnotherUserIsIgnored) {
    // The other user reaches the journal folder as it would reach the default one.
    chmod(m_Folder.Path().c_str(), 0755);
    ASSERT_TRUE(DiscoveryKilledAt(1));
    ASSERT_EQ(ChangedImages(), 1u);
    const std::vector<std::string> genuine = JournalNames();
    ASSERT_EQ(genuine.size(), 2u) << "both images are journalled before the first write";
    // The first image's entry: the one whose sector holds probe bytes now.
    std::string first;
    for (const std::string &name : genuine)
        if (disk_images::ReadBytes((m_Journal / name).string()).size() > 312 + 512 &&
            std::string(disk_images::ReadBytes((m_Journal / name).string()).data() + 56) == m_Paths[0])
            first = name;
    ASSERT_FALSE(first.empty());
    const std::vector<char> forged = Forged(disk_images::ReadBytes((m_Journal / first).string()));
    const fs::path planted = m_Journal / LaterName(first);

    struct Case {
        const char *what;
        bool needsRoot;
        std::function<void()> plant;
        const char *why;
    };
    const Case cases[] = {
        {"written by another user", true,
         [&] {
             const pid_t pid = fork();
             if (pid == 0) {
                 if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                     setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
                     _exit(2);
                 const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                 _exit(fd >= 0 && write(fd, forged.data(), forged.size()) == static_cast<ssize_t>(forged.size()) ? 0
                                                                                                                 : 1);
             }
             int status = 0;
             waitpid(pid, &status, 0);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not write";
         },
         "owned by user 65534"},
        {"left writable by others", false,
         [&] {
             disk_images::WriteBytes(planted.string(), forged);
             chmod(planted.c_str(), 0646);
         },
         "mode 0646"},
        {"a second name of another file", false,
         [&] {
             const std::string elsewhere = m_Folder.File("elsewhere.entry");
             disk_images::WriteBytes(elsewhere, forged);
             chmod(elsewhere.c_str(), 0600);
             fs::create_hard_link(elsewhere, planted);
         },
         "2 links"},
    };
    const std::vector<char> genuineBytes = disk_images::ReadBytes((m_Journal / first).string());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped: an entry written by another user needs root to act as that user\n");
            continue;
        }
        c.plant();
        ASSERT_TRUE(fs::exists(planted));
        // The next discovery, as root's next list would run, ignores it too.
        const ToolRun list = Tool({"--verbose", "list"});
        EXPECT_EQ(list.code, 3) << list.err;
        EXPECT_NE(list.err.find(LaterName(first) + " ignored"), std::string::npos) << list.err;
        EXPECT_NE(list.err.find(c.why), std::string::npos) << list.err;
        ExpectImagesAsBefore();
        EXPECT_TRUE(fs::exists(planted)) << "another's file is left as it is";
        // And so does the repair, given no drive.
        const ToolRun recover = RunTool({"recover"});
        EXPECT_EQ(recover.code, 0) << recover.err;
        const std::string ignored = "journal entry " + LaterName(first) + " ignored";
        const size_t at = recover.out.find(ignored);
        EXPECT_NE(at, std::string::npos) << recover.out;
        EXPECT_EQ(recover.out.find(ignored, at + 1), std::string::npos) << "said once: " << recover.out;
        ExpectImagesAsBefore();
        fs::remove(planted);
        fs::remove(m_Folder.Dir() / "elsewhere.entry");
        // The genuine entry back, for the next case: the sector holds probe bytes again.
        ASSERT_TRUE(DiscoveryKilledAt(1));
        for (const std::string &name : JournalNames())
            if (name != first) fs::remove(m_Journal / name);
        if (!fs::exists(m_Journal / first)) {
            disk_images::WriteBytes((m_Journal / first).string(), genuineBytes);
            chmod((m_Journal / first).c_str(), 0600);
        }
    }
    const ToolRun recover = RunTool({"recover"});
    EXPECT_EQ(recover.code, 0) << recover.err;
    ExpectImagesAsBefore();
}

// A pipe or a link planted under a lock file's or an entry's name: nothing waits on it, the lock is
// refused with a line naming it (so the drive is not probed, and the tool fails), the entry is ignored
// with a line, and no image changes.
TEST_F(ToolJournalTest, APipeOrALinkPlantedForALockOrAnEntryIsRefused) {
    // The names the library uses for the first image: its lock file, and its entries' start.
    ASSERT_TRUE(DiscoveryKilledAt(1));
    std::string entry;
    for (const std::string &name : JournalNames())
        if (std::string(disk_images::ReadBytes((m_Journal / name).string()).data() + 56) == m_Paths[0]) entry = name;
    ASSERT_FALSE(entry.empty());
    ASSERT_EQ(RunTool({"recover"}).code, 0);
    ExpectImagesAsBefore();
    std::vector<std::string> locks;
    for (const fs::directory_entry &file : fs::directory_iterator(m_Locks)) locks.push_back(file.path().filename());
    ASSERT_EQ(locks.size(), 2u);
    const std::string target = m_Folder.File("target", "the owner's file");

    struct Case {
        const char *what;
        bool lock;
        bool pipe;
    };
    for (const Case &c : {Case{"a pipe for a lock file", true, true}, Case{"a link for a lock file", true, false},
                          Case{"a pipe for an entry", false, true}, Case{"a link for an entry", false, false}}) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> planted;
        if (c.lock) {
            for (const std::string &name : locks) planted.push_back(m_Locks / name);
        } else {
            planted.push_back(m_Journal / LaterName(entry));
        }
        for (const fs::path &path : planted) {
            fs::remove(path);
            if (c.pipe)
                ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            else
                fs::create_symlink(target, path);
        }
        const ToolRun run = Tool({"--verbose", "list"});
        const std::string kind = c.pipe ? "is not a regular file (a pipe), refused" : "is a symbolic link, refused";
        if (c.lock) {
            EXPECT_EQ(run.code, 1) << run.err;
            EXPECT_NE(run.err.find("the lock file " + planted[0].string() + " " + kind), std::string::npos) << run.err;
            const std::vector<std::string> lines = run.ErrorLines();
            EXPECT_NE(lines.back().find("could not be used"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.code, 3) << run.err;
            EXPECT_NE(run.err.find("journal entry " + LaterName(entry) + " ignored: the journal entry " +
                                   planted[0].string() + " " + kind),
                      std::string::npos)
                << run.err;
            const ToolRun recover = RunTool({"--drive", m_Paths[0], "recover"});
            EXPECT_EQ(recover.code, 0) << recover.err;
            EXPECT_NE(recover.out.find(kind), std::string::npos) << recover.out;
        }
        ExpectImagesAsBefore();
        std::string content;
        std::getline(std::ifstream(target), content);
        EXPECT_EQ(content, "the owner's file");
        for (const fs::path &path : planted) fs::remove(path);
    }
}

// A journal that cannot take an entry (its folder full, here a small tmpfs filled up, or, where no
// tmpfs can be mounted, a process that may write no byte to a file): the tool says that the journal
// could not be written and fails, no drive is probed, and no entry is left.
TEST_F(ToolJournalTest, AFullJournalIsSaidAndNothingIsProbed) {
    struct Mount {
        std::string at;
        bool done = false;
        ~Mount() {
            if (done) umount2(at.c_str(), MNT_DETACH);
        }
    } tmpfs{m_Journal.string()};
    tmpfs.done = geteuid() == 0 && mount("xqraid-test", m_Journal.c_str(), "tmpfs", 0, "size=16k,mode=01777") == 0;
    const bool mounted = tmpfs.done;
    if (mounted) {
        // Filled to the last block.
        std::ofstream filler(m_Journal / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 16 && filler.write(block.data(), block.size()); ++i) filler.flush();
        filler.close();
    } else {
        std::printf("no tmpfs can be mounted here: the journal is refused its bytes by a file size limit instead\n");
    }
    // Every command that discovers once and reports says it: the list, the metrics, a monitor's one look.
    const std::vector<std::vector<std::string>> commands = {{"list"}, {"metrics"}, {"monitor", "--oneshot"}};
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command.front());
        ToolRun run;
        if (mounted) {
            run = Tool(command);
        } else {
            std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh", XQRAID_PATH};
            for (const std::string &path : m_Paths) args.insert(args.end(), {"--drive", path});
            args.insert(args.end(), command.begin(), command.end());
            run = RunProgram("/bin/sh", args, "");
        }
        EXPECT_EQ(run.code, 1) << run.err;
        ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find("the recovery journal or a drive lock could not be used"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("was not journalled"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(mounted ? "No space left on device" : "File too large"), std::string::npos) << run.err;
        ExpectImagesAsBefore();
    }
    std::vector<std::string> left = JournalNames();
    std::erase(left, "filler");
    EXPECT_TRUE(left.empty()) << left.front();
}

// Too few file descriptors, at every limit from too few to open a drive to enough for all: each run
// either works (no controller on the images, exit 3) or fails with one line saying why (exit 1); no
// image changes and no entry stays, and at some limit the line is the journal's.
TEST_F(ToolJournalTest, TooFewFileDescriptorsAreSaidAndNothingIsLeft) {
    bool journalSaid = false, worked = false;
    for (int limit = 4; limit <= 20; ++limit) {
        SCOPED_TRACE(testing::Message() << "ulimit -n " << limit);
        // Descriptors that the test's runner left open are closed first, so that the limit is the tool's.
        std::vector<std::string> args = {
            "-c",
            "for fd in /proc/$$/fd/*; do n=${fd##*/}; if [ \"$n\" -gt 2 ] && [ -e \"$fd\" ]; "
            "then eval \"exec $n>&-\"; fi; done; ulimit -n " +
                std::to_string(limit) + "; exec \"$@\"",
            "bash", XQRAID_PATH};
        for (const std::string &path : m_Paths) args.insert(args.end(), {"--drive", path});
        args.push_back("list");
        const ToolRun run = RunProgram("/bin/bash", args, "");
        // Too few for the program to be loaded at all: nothing of the tool ran.
        if (run.code == 127) continue;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' runtime opens files of its own (the process's memory map, for a type check);
        // at a limit too low for it, it reports its own failure as an error of the program it watches.
        if (run.err.find("runtime error:") != std::string::npos) continue;
#endif
        EXPECT_TRUE(run.code == 1 || run.code == 3) << run.code << " " << run.err;
        // A failure is one line; no controller is a line per drive saying why, then the verdict.
        EXPECT_EQ(run.ErrorLines().size(), run.code == 1 ? 1u : m_Paths.size() + 1) << run.err;
        if (run.code == 1) {
            EXPECT_NE(run.err.find("could not be used"), std::string::npos) << run.err;
        }
        journalSaid = journalSaid || run.err.find("was not journalled") != std::string::npos;
        worked = worked || run.code == 3;
        ExpectImagesAsBefore();
        EXPECT_TRUE(JournalNames().empty()) << JournalNames().front();
        if (HasFailure()) break;
    }
    EXPECT_TRUE(journalSaid) << "no limit reached the journal";
    EXPECT_TRUE(worked) << "no limit was enough";
}

}  // namespace
