// Discovery where the machine does not cooperate: one drive under several names, a candidate list that
// changes while discovery runs, the full 120 candidates, failing and short transfers, and the window in
// which a drive's free sector holds protocol bytes and termination signals are held back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/environment.h"
#include "log_capture.h"
#include "port_info.h"
#include "sim_fixture.h"

namespace {

// The chip IDs of the SetChipID commands among the written sectors, in order.
template <typename Entries>
std::vector<uint16_t> ChipIDsWritten(const Entries &trace, const std::string &drive, uint32_t signature) {
    std::vector<uint16_t> ids;
    for (const xqsim::TraceEntry &entry : trace) {
        if (!entry.write || entry.drive != drive) continue;
        std::vector<uint8_t> sector(entry.data.size());
        ScrambleData(entry.data.data(), sector.data(), static_cast<uint32_t>(sector.size()));
        if (LEDataToDWORD(sector.data()) == signature && sector[9] == 0x01 && sector[10] == 0x02)
            ids.push_back(LEDataToWORD(sector.data() + 12));
    }
    return ids;
}

// The first and last trace entries written, and the first and last taken while signals were held.
struct Window {
    size_t firstWrite = SIZE_MAX, lastWrite = 0, firstHeld = SIZE_MAX, lastHeld = 0, held = 0;
};
Window WindowOf(const std::vector<xqsim::TraceEntry> &entries) {
    Window w;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].write) {
            w.firstWrite = std::min(w.firstWrite, i);
            w.lastWrite = i;
        }
        if (entries[i].signalsHeld) {
            w.firstHeld = std::min(w.firstHeld, i);
            w.lastHeld = i;
            ++w.held;
        }
    }
    return w;
}

class DiscoveryFaultTest : public SimMachineTest {
protected:
    // A blank drive whose free sector (33) holds a pattern, so that a restore is visible as such.
    xqsim::Drive &AddPatternedDrive(const std::string &name) {
        xqsim::Drive &drive = platform.AddDrive(name, 1u << 12);
        drive.WriteSector(33, Pattern().data());
        return drive;
    }
    static std::vector<uint8_t> Pattern() {
        std::vector<uint8_t> sector(512);
        for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7 + 3);
        return sector;
    }

    int DiscoverOver(const std::vector<std::string> &candidates) {
        std::vector<const char *> pointers;
        for (const std::string &name : candidates) pointers.push_back(name.c_str());
        EXPECT_EQ(XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())), 1);
        std::memset(list, 0, sizeof(list));
        int found = XQGetControllerList(list);
        EXPECT_EQ(platform.counters.closes, platform.counters.opens);
        EXPECT_FALSE(platform.SignalsHeld());
        return found;
    }

    _CONTROLLER list[8];
};

// ---- One drive, several names --------------------------------------------------------------------

TEST_F(DiscoveryFaultTest, NamesThatReachOneDriveGiveItOneTurn) {
    struct Case {
        const char *what;
        std::vector<std::string> candidates;
        uint64_t opensOfTheController;  // the same name is not opened again; another name is, and let go
    };
    const Case cases[] = {
        {"the same name twice", {"ctl", "ctl"}, 1},
        {"the same name around an ordinary disk", {"ctl", "disk", "ctl"}, 1},
        {"a second name of the same drive", {"ctl", "ctl-link"}, 2},
        {"a second name listed first", {"ctl-link", "disk", "ctl"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xqsim::SimPlatform machine;
        machine.SetTraceLimit(xqsim::SimPlatform::kTraceUnlimited);
        machine.Install();
        XQInitAPISettings();
        xqsim::Drive &drive = machine.AddDrive("ctl", 1u << 21);
        xqsim::Controller &controller = drive.AttachController(xqsim::Controller(CHIP_SATA_A));
        machine.AddDrive("disk", 1u << 12);
        machine.AddAlias("ctl-link", "ctl");

        std::vector<const char *> pointers;
        for (const std::string &name : c.candidates) pointers.push_back(name.c_str());
        ASSERT_EQ(XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())), 1);
        std::memset(list, 0, sizeof(list));
        EXPECT_EQ(XQGetControllerList(list), 1);
        EXPECT_EQ(list[1].UsedFlag, 0);
        EXPECT_EQ(controller.chipId, 10);
        EXPECT_EQ(drive.counters.opens, c.opensOfTheController);
        EXPECT_EQ(machine.counters.closes, machine.counters.opens);
        // One probe, one slot: chip ID 1 once, then the slot's chip ID once.
        EXPECT_EQ(ChipIDsWritten(machine.trace, "ctl", drive.GetFirmware()->Signature()),
                  (std::vector<uint16_t>{1, 10}));

        // The next discovery finds it at the same index.
        std::memset(list, 0, sizeof(list));
        EXPECT_EQ(XQGetControllerList(list), 1);
        EXPECT_EQ(list[0].UsedFlag, 1);
        EXPECT_EQ(controller.chipId, 10);
        machine.Uninstall();
    }
    platform.Install();
}

// A partition is never a controller's drive: named as a candidate it is skipped, with the reason, before
// anything is read from it or written to it, and its disk still gets a turn of its own.
TEST_F(DiscoveryFaultTest, APartitionIsSkippedWithAReasonAndItsDiskKeepsItsTurn) {
    AddController("ctl", CHIP_SATA_A);
    xqsim::Drive &disk = AddGptDisk("disk");
    xqsim::Drive &partition = platform.AddPartition("disk1", "disk", 1u << 19);
    partition.WriteSector(0, Pattern().data());
    const uint64_t before = partition.Hash();
    LogCapture log;
    EXPECT_EQ(DiscoverOver({"disk1", "disk", "ctl"}), 1);
    EXPECT_EQ(partition.counters.reads + partition.counters.writes, 0u);
    EXPECT_EQ(partition.Hash(), before);
    EXPECT_GT(disk.counters.writes, 0u) << "the disk is probed under its own name";
    EXPECT_EQ(log.Matching({"\"disk1\"", "skipped", "partition"}).size(), 1u) << log.Dump();
}

// The platform's candidates are asked for once per discovery: a disk that appears meanwhile, sorted in
// front of the others, must not shift the drive numbers under the probe pass.
TEST_F(DiscoveryFaultTest, ThePlatformsCandidatesAreTakenOncePerDiscovery) {
    AddController("c0", CHIP_SATA_A);
    AddController("c1", CHIP_SATA_A);
    platform.AddDrive("a-new-disk", 1u << 12);
    static int listings;
    listings = 0;
    XQ_PLATFORM changing = *platform.Table();
    changing.CandidateDriveNames = [](void *context, char *names, size_t nameSize, uint32_t capacity) -> uint32_t {
        // The first listing of a discovery sees c0 and c1; every later one also the new disk, first.
        static const char *const kBefore[] = {"c0", "c1"};
        static const char *const kAfter[] = {"a-new-disk", "c0", "c1"};
        (void)context;
        const bool first = listings++ == 0;
        const char *const *from = first ? kBefore : kAfter;
        const uint32_t count = first ? 2 : 3;
        uint32_t written = 0;
        for (; written < count && written < capacity; ++written)
            std::snprintf(names + written * nameSize, nameSize, "%s", from[written]);
        return written;
    };
    InstallPlatform(&changing);
    ASSERT_EQ(XQSetCandidateDriveList(nullptr, 0), 1);
    std::memset(list, 0, sizeof(list));
    EXPECT_EQ(XQGetControllerList(list), 2);
    EXPECT_EQ(listings, 1);
    EXPECT_STREQ(list[0].DriveName, "c0");
    EXPECT_STREQ(list[1].DriveName, "c1");
    EXPECT_EQ(controllers[0]->chipId, 10);
    EXPECT_EQ(controllers[1]->chipId, 11);
    EXPECT_EQ(platform.FindDrive("a-new-disk")->counters.opens, 0u);
    platform.Install();
}

// ---- All 120 candidates -------------------------------------------------------------------------

TEST_F(DiscoveryFaultTest, AllHundredAndTwentyCandidatesAreProbedAndNoMore) {
    std::vector<std::string> names;
    for (int k = 0; k < 121; ++k) {
        names.push_back("d" + std::to_string(k));
        if (k == 119 || k == 120)
            AddController(names.back(), CHIP_SATA_A, 512, 1u << 12);
        else
            platform.AddDrive(names.back(), 1u << 12);
    }
    // The list takes at most 120 names.
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    EXPECT_EQ(XQSetCandidateDriveList(pointers.data(), 121), 0);

    // 120 names: the last of them is probed and found.
    names.pop_back();
    EXPECT_EQ(DiscoverOver(names), 1);
    EXPECT_STREQ(list[0].DriveName, "d119");
    EXPECT_EQ(platform.FindDrive("d120")->counters.opens, 0u);

    // Without a list, the platform's 121st candidate is not probed either. The simulated platform is
    // the table in force, so nothing but its own drives can be reached.
    ASSERT_TRUE(platform.Installed());
    ASSERT_EQ(XQSetCandidateDriveList(nullptr, 0), 1);
    XQInitAPISettings();
    std::memset(list, 0, sizeof(list));
    EXPECT_EQ(XQGetControllerList(list), 1);
    EXPECT_STREQ(list[0].DriveName, "d119");
    EXPECT_EQ(platform.FindDrive("d120")->counters.opens, 0u);
    EXPECT_EQ(platform.FindDrive("d0")->counters.opens, 2u);
}

// ---- The restore after a refused chip ID 1 --------------------------------------------------------

TEST_F(DiscoveryFaultTest, AControllerRefusingChipIdOneGetsItsSectorBackAtOnce) {
    AddPatternedDrive("ctl").AttachController(xqsim::Controller(CHIP_SATA_A));
    platform.FindDrive("ctl")->GetController()->FailCommand({0x01, 0x02}, xqsim::CommandFault{0, 1});
    platform.ClearTrace();
    // The probe pass restores the sector; the assignment pass still takes the controller (its record
    // stays marked as found).
    EXPECT_EQ(DiscoverOver({"ctl"}), 1);
    const std::vector<xqsim::TraceEntry> writes = [&] {
        std::vector<xqsim::TraceEntry> w;
        for (const xqsim::TraceEntry &entry : platform.TraceOf("ctl"))
            if (entry.write) w.push_back(entry);
        return w;
    }();
    // The write that follows the refused chip ID 1 is the sector as it was.
    size_t refused = writes.size();
    for (size_t i = 0; i < writes.size() && refused == writes.size(); ++i) {
        std::vector<uint8_t> sector(writes[i].data.size());
        ScrambleData(writes[i].data.data(), sector.data(), static_cast<uint32_t>(sector.size()));
        if (LEDataToDWORD(sector.data()) == FirmwareOf("ctl").Signature() && sector[9] == 0x01 && sector[10] == 0x02 &&
            LEDataToWORD(sector.data() + 12) == 1)
            refused = i;
    }
    ASSERT_LT(refused + 1, writes.size());
    EXPECT_EQ(writes[refused + 1].lba, 33u);
    EXPECT_EQ(writes[refused + 1].data, Pattern());
    EXPECT_EQ(ChipIDsWritten(platform.trace, "ctl", FirmwareOf("ctl").Signature()), (std::vector<uint16_t>{1, 10}));
}

// ---- Failing and short transfers ------------------------------------------------------------------

// Which operation of a reference discovery a fault hits: counted as the platform counts, over all drives.
struct TransferFault {
    const char *what;
    const char *drive;  // "disk" (an ordinary GPT disk, probed first) or "ctl" (a controller)
    xqsim::Op op;
    enum Which { Open, FirstRead, BackupRead, RestoreWrite } which;
    bool shortened;  // a short transfer of 100 bytes instead of a failure
    int found;       // controllers found
};

class TransferFaultTest : public DiscoveryFaultTest, public testing::WithParamInterface<TransferFault> {
protected:
    // The ordinal (1-based, among operations of its kind) of the operation the fault names, taken from
    // the trace of a discovery without faults.
    uint64_t OrdinalInReference(const TransferFault &f) {
        if (f.which == TransferFault::Open) return std::string(f.drive) == "disk" ? 1 : 2;
        platform.ClearTrace();
        DiscoverOver({"disk", "ctl"});
        uint64_t reads = 0, writes = 0, target = 0;
        bool seenWrite = false;
        uint64_t lastReadBeforeWrite = 0;
        for (const xqsim::TraceEntry &entry : platform.trace) {
            (entry.write ? writes : reads) += 1;
            if (entry.drive != f.drive) continue;
            if (f.which == TransferFault::FirstRead && !entry.write && target == 0) target = reads;
            if (!entry.write && !seenWrite) lastReadBeforeWrite = reads;
            if (entry.write && !seenWrite) seenWrite = true;
            if (f.which == TransferFault::RestoreWrite && entry.write) target = writes;  // the drive's last
        }
        if (f.which == TransferFault::BackupRead) target = lastReadBeforeWrite;
        XQInitAPISettings();
        controllers[0]->chipId = 0;
        return target;
    }
};

TEST_P(TransferFaultTest, OrdinaryDisksComeOutAsTheyWereAndControllersAreStillFound) {
    const TransferFault f = GetParam();
    xqsim::Drive &disk = AddGptDisk("disk", 1u << 16);
    AddController("ctl", CHIP_SATA_A);
    const uint64_t diskBefore = disk.Hash();
    const uint64_t n = OrdinalInReference(f);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(disk.Hash(), diskBefore) << "the reference discovery left the disk as it was";

    if (f.shortened)
        platform.ShortNth(f.op, n, 100);
    else
        platform.FailNth(f.op, n);
    platform.ClearTrace();
    EXPECT_EQ(DiscoverOver({"disk", "ctl"}), f.found);
    std::vector<xqsim::TraceEntry> diskWrites;
    for (const xqsim::TraceEntry &entry : platform.TraceOf("disk"))
        if (entry.write) diskWrites.push_back(entry);

    // A restore that failed once (disk restore fails) is tried again: the disk comes out as it was.
    EXPECT_EQ(disk.Hash(), diskBefore);
    if ((f.which == TransferFault::Open || f.which == TransferFault::BackupRead) && std::string(f.drive) == "disk") {
        EXPECT_TRUE(diskWrites.empty()) << "a drive whose sector was not saved is not written";
    }
    if (f.found == 0) {
        EXPECT_EQ(GetControllerIndexByDriveName("ctl"), 255);
    } else {
        EXPECT_STREQ(list[0].DriveName, "ctl");
        EXPECT_EQ(list[0].UsedFlag, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFaultTest,
    testing::Values(
        TransferFault{"disk open fails", "disk", xqsim::Op::Open, TransferFault::Open, false, 1},
        TransferFault{"disk LBA 0 read short", "disk", xqsim::Op::Read, TransferFault::FirstRead, true, 1},
        TransferFault{"disk LBA 0 read fails", "disk", xqsim::Op::Read, TransferFault::FirstRead, false, 1},
        TransferFault{"disk backup fails", "disk", xqsim::Op::Read, TransferFault::BackupRead, false, 1},
        TransferFault{"disk restore fails", "disk", xqsim::Op::Write, TransferFault::RestoreWrite, false, 1},
        TransferFault{"controller open fails", "ctl", xqsim::Op::Open, TransferFault::Open, false, 0},
        TransferFault{"controller backup fails", "ctl", xqsim::Op::Read, TransferFault::BackupRead, false, 0}),
    [](const testing::TestParamInfo<TransferFault> &info) {
        std::string name = info.param.what;
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---- The signal window ----------------------------------------------------------------------------

// Termination signals are held from a drive's first protocol write until its sector is back (on a
// controller, to the end of its probe turn), and at no other time.
class SignalHoldTest : public DiscoveryFaultTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DiscoveryFaultTest::SetUp();
        if (GetParam()) SetEnvironment("XQRAIDAPI_SEQUENTIAL_DISCOVERY", "1");
    }
    void TearDown() override {
        ClearEnvironment("XQRAIDAPI_SEQUENTIAL_DISCOVERY");
        DiscoveryFaultTest::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(BothWays, SignalHoldTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &info) {
    return info.param ? "OneByOne" : "SideBySide";
});

TEST_P(SignalHoldTest, SignalsAreHeldExactlyWhileAFreeSectorHoldsProtocolBytes) {
    AddGptDisk("disk", 1u << 16);
    AddController("ctl", CHIP_SATA_A);
    AddPatternedDrive("blank");
    platform.ClearTrace();
    EXPECT_EQ(DiscoverOver({"disk", "ctl", "blank"}), 1);
    // One hold per drive probed one by one; one for all the drives probed side by side.
    const uint64_t holds = GetParam() ? 3u : 1u;
    EXPECT_EQ(platform.signalHolds, holds);
    EXPECT_EQ(platform.signalRestores, holds);

    for (const char *name : {"disk", "blank"}) {
        SCOPED_TRACE(name);
        const std::vector<xqsim::TraceEntry> entries = platform.TraceOf(name);
        const Window w = WindowOf(entries);
        ASSERT_LT(w.firstWrite, entries.size());
        EXPECT_EQ(w.firstHeld, w.firstWrite);
        EXPECT_EQ(w.lastHeld, w.lastWrite);
        EXPECT_EQ(w.held, w.lastWrite - w.firstWrite + 1) << "one window, nothing outside it";
        // The window closes with the restore: the sector as the backup read found it.
        EXPECT_FALSE(entries[w.firstWrite - 1].write);
        EXPECT_EQ(entries[w.lastWrite].data, entries[w.firstWrite - 1].data);
    }
    // The controller: its probe turn (handshake and chip ID 1) is held, as one window from its first
    // write; the assignment and output passes are not.
    const std::vector<xqsim::TraceEntry> ctl = platform.TraceOf("ctl");
    const Window w = WindowOf(ctl);
    EXPECT_EQ(w.firstHeld, w.firstWrite);
    EXPECT_EQ(w.held, w.lastHeld - w.firstHeld + 1);
    EXPECT_LT(w.lastHeld, w.lastWrite);
    EXPECT_EQ(ChipIDsWritten(std::vector<xqsim::TraceEntry>(ctl.begin(), ctl.begin() + w.lastHeld + 1), "ctl",
                             FirmwareOf("ctl").Signature()),
              std::vector<uint16_t>{1});
}

// ---- A chip type without a chip table row ----------------------------------------------------------

TEST_F(DiscoveryFaultTest, UnsetChipTypeFindsNothingAndWritesOnlyEachSectorBackAsItWas) {
    AddController("ctl", CHIP_SATA_A);
    AddGptDisk("gpt", 1u << 16);
    AddPatternedDrive("blank");
    XQSetChipType(CHIP_UNSET);
    platform.counters = {};
    platform.ClearTrace();
    EXPECT_EQ(DiscoverOver({"ctl", "gpt", "blank"}), 0);
    EXPECT_EQ(FirmwareOf("ctl").HandshakesSeen(), 0u);
    EXPECT_EQ(platform.counters.opens, 3u);
    EXPECT_EQ(platform.counters.writes, 3u) << "one restore per drive";
    for (const char *name : {"ctl", "gpt", "blank"}) {
        SCOPED_TRACE(name);
        std::vector<xqsim::TraceEntry> reads, writes;
        for (const xqsim::TraceEntry &entry : platform.TraceOf(name)) (entry.write ? writes : reads).push_back(entry);
        ASSERT_EQ(writes.size(), 1u);
        ASSERT_FALSE(reads.empty());
        // The one write puts back what the last read (the backup) found there.
        EXPECT_EQ(writes[0].lba, reads.back().lba);
        EXPECT_EQ(writes[0].data, reads.back().data);
    }
    for (uint8_t slot = 0; slot < 8; ++slot) EXPECT_FALSE(GetUsedFlagFromControllerInfoTable(slot));
}

// ---- Disk port numbers past the all-ports block -----------------------------------------------------

TEST_F(DiscoveryFaultTest, DiskPortsWithoutABlockInTheAnswerGiveZeroAndSendNothing) {
    struct Case {
        _XQChipType chipType;
        uint8_t port;
        uint8_t result;
    };
    // The all-ports answer holds six blocks (ports 0 to 5) in its 512 bytes.
    const Case cases[] = {{CHIP_NVME_A, 5, 1},   {CHIP_NVME_A, 6, 0}, {CHIP_NVME_A, 200, 0},
                          {CHIP_NVME_A, 255, 0}, {CHIP_SATA_A, 6, 0}, {CHIP_SATA_A, 200, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chipType << " port " << int{c.port});
        const std::string name = "ctl" + std::to_string(c.chipType);
        if (platform.FindDrive(name) == nullptr) AddController(name, c.chipType);
        PlaceInSlot(0, name, c.chipType);
        _XQInterfaceType interfaceType = INTERFACE_NONE;
        ASSERT_TRUE(GetInterfaceTypeFromChipGeneralInfoTable(c.chipType, &interfaceType));
        RegisteredHandle registered(name.c_str(), 0);
        ASSERT_TRUE(registered.Opened());
        ASSERT_EQ(LockHandshake(name.c_str(), false), 1);
        platform.ClearTrace();
        _DISK_PORT port;
        std::memset(&port, 0xEE, sizeof(port));
        EXPECT_EQ(InternalGetDiskInfo(c.port, &port, interfaceType, name.c_str(), false), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(platform.trace.empty()) << "no command for a port without a block";
            for (size_t i = 0; i < sizeof(port); ++i) ASSERT_EQ(reinterpret_cast<uint8_t *>(&port)[i], 0xEE);
        }
        CloseHandshake(name.c_str(), false);
    }
}

}  // namespace
