// Drive access on the simulated platform: which handle a transfer goes through, what a failed or
// short transfer leaves behind, the sector-size probe, opening and closing, and the candidate drive
// list that narrows discovery.
#include "drive_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/transport_fixture.h"

namespace {

class DriveAccessTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        platform.AddDrive("probe", 1ull << 34, 512);
        platform.AddDrive("ctl", 1ull << 34, 512);
        ProbeDrive("probe");
        SlotDrive(0, "ctl", CHIP_SATA_A);
        ResetCounts();
    }

    std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed) {
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
        return bytes;
    }
};

// Probe mode goes through the user-defined setting's handle whatever the name; slot mode through the
// handle of the slot that holds the name.
TEST_F(DriveAccessTest, TheProbeFlagChoosesTheHandle) {
    std::vector<uint8_t> data = Pattern(512, 1);
    ASSERT_TRUE(PhyDiskWriteSector_win("ctl", 40, 512, data.data(), true));
    EXPECT_EQ(platform.FindDrive("probe")->SectorBytes(40), data);
    EXPECT_EQ(platform.FindDrive("ctl")->counters.writes, 0u);

    std::vector<uint8_t> other = Pattern(512, 2);
    ASSERT_TRUE(PhyDiskWriteSector_win("ctl", 40, 512, other.data(), false));
    EXPECT_EQ(platform.FindDrive("ctl")->SectorBytes(40), other);

    std::vector<uint8_t> back(512);
    ASSERT_TRUE(PhyDiskReadSector_win("anything", 40, 512, back.data(), true));
    EXPECT_EQ(back, data);
    ASSERT_TRUE(PhyDiskReadSector_win("ctl", 40, 512, back.data(), false));
    EXPECT_EQ(back, other);
}

// The handle is read through the reference at the moment of the transfer, so a call that opens the
// drive again is reached without touching the slot.
TEST_F(DriveAccessTest, TheHandleIsReadAtTheMomentOfTheTransfer) {
    platform.AddDrive("second", 1ull << 20, 512);
    ASSERT_TRUE(CreateDeviceHandle("second", &slotHandle[0]));
    std::vector<uint8_t> data = Pattern(512, 3);
    ASSERT_TRUE(PhyDiskWriteSector_win("ctl", 7, 512, data.data(), false));
    EXPECT_EQ(platform.FindDrive("second")->SectorBytes(7), data);
}

TEST_F(DriveAccessTest, NoHandleMeansNoIO) {
    ASSERT_TRUE(SetDriveNameToControllerInfoTable(1, "idle"));  // named, but not in use
    std::vector<uint8_t> buffer(512, 0x77);
    struct Case {
        const char *what;
        const char *name;
        bool probe;
        void (*arrange)();
        uint32_t size;
    } cases[] = {
        {"no slot holds the name", "other", false, [] {}, 512},
        {"the slot is not in use", "idle", false, [] {}, 512},
        {"the slot has no handle reference", "ctl", false, [] { SetDeviceHandleToControllerInfoTable(0, nullptr); },
         512},
        {"the setting has no handle reference", "probe", true, [] { SetDeviceHandleToUserDefinedSetting(nullptr); },
         512},
        {"null name", nullptr, true, [] {}, 512},
        {"size 0", "probe", true, [] {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XQDriveHandle *savedSlot = g_ControllerInfo[0].DeviceHandle;
        XQDriveHandle *savedProbe = g_UserDefineSetting.DeviceHandle;
        c.arrange();
        ResetCounts();
        EXPECT_FALSE(PhyDiskReadSector_win(c.name, 40, c.size, buffer.data(), c.probe));
        EXPECT_FALSE(PhyDiskWriteSector_win(c.name, 40, c.size, buffer.data(), c.probe));
        EXPECT_TRUE(NoIO());
        EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0x77));
        g_ControllerInfo[0].DeviceHandle = savedSlot;
        g_UserDefineSetting.DeviceHandle = savedProbe;
    }
    ResetCounts();
    EXPECT_FALSE(PhyDiskReadSector_win("probe", 40, 512, nullptr, true));
    EXPECT_FALSE(PhyDiskWriteSector_win("probe", 40, 512, nullptr, true));
    EXPECT_TRUE(NoIO());
}

// A transfer that fails or moves fewer bytes than asked is a failure, and a read leaves the caller's
// buffer exactly as it was.
TEST_F(DriveAccessTest, FailedAndShortTransfersFailAndLeaveTheBufferAlone) {
    platform.FindDrive("probe")->WriteSector(40, Pattern(512, 9).data());
    struct Case {
        const char *what;
        bool fail;
        uint32_t bytes;
    } cases[] = {
        {"fails", true, 0}, {"moves nothing", false, 0}, {"moves 511 bytes", false, 511}, {"moves 1 byte", false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(512, 0x3C);
        if (c.fail)
            platform.FailNth(xqsim::Op::Read, 1);
        else
            platform.ShortNth(xqsim::Op::Read, 1, c.bytes);
        EXPECT_FALSE(PhyDiskReadSector_win("probe", 40, 512, buffer.data(), true));
        EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0x3C));
        if (c.fail)
            platform.FailNth(xqsim::Op::Write, 1);
        else
            platform.ShortNth(xqsim::Op::Write, 1, c.bytes);
        EXPECT_FALSE(PhyDiskWriteSector_win("probe", 41, 512, buffer.data(), true));
    }
    std::vector<uint8_t> buffer(512);
    EXPECT_TRUE(PhyDiskReadSector_win("probe", 40, 512, buffer.data(), true));
    EXPECT_EQ(buffer, Pattern(512, 9));
}

// The byte offset is LBA x size in 64 bits; an offset that does not fit is refused, not wrapped.
TEST_F(DriveAccessTest, OffsetsAreSixtyFourBit) {
    std::vector<uint8_t> data = Pattern(512, 4);
    const uint64_t lba = (1ull << 32) + 5;
    ASSERT_TRUE(PhyDiskWriteSector_win("probe", lba, 512, data.data(), true));
    ASSERT_EQ(platform.trace.size(), 1u);
    EXPECT_EQ(platform.trace[0].lba, lba);
    EXPECT_EQ(platform.FindDrive("probe")->SectorBytes(lba), data);
    ResetCounts();
    EXPECT_FALSE(PhyDiskWriteSector_win("probe", UINT64_MAX / 256, 512, data.data(), true));
    EXPECT_TRUE(NoIO());
}

TEST_F(DriveAccessTest, TheSectorSizeProbeTries512First) {
    platform.AddDrive("big", 1u << 20, 4096);
    struct Case {
        const char *drive;
        bool result;
        uint32_t size;
        uint64_t reads;
        uint64_t sleeps;
    } cases[] = {{"probe", true, 512, 1, 0}, {"big", true, 4096, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drive);
        XQDriveHandle handle = -1;
        ASSERT_TRUE(CreateDeviceHandle(c.drive, &handle));
        SetDeviceHandleToUserDefinedSetting(&handle);
        ResetCounts();
        uint32_t size = 0;
        // The name plays no part: the probe goes through the user-defined setting.
        EXPECT_EQ(GetSectorSizeByReadSector("ctl", &size), c.result);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(platform.counters.reads, c.reads);
        EXPECT_EQ(Sleeps(), c.sleeps);
        SetDeviceHandleToUserDefinedSetting(&probeHandle);
    }

    // Neither size reads: the output stays, and the probe pauses 1 ms.
    platform.FailNth(xqsim::Op::Read, 1);
    platform.FailNth(xqsim::Op::Read, 2);
    ResetCounts();
    uint32_t size = 1234;
    EXPECT_FALSE(GetSectorSizeByReadSector("probe", &size));
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(platform.counters.reads, 2u);
    EXPECT_EQ(SleptMilliseconds(), 1u);

    // A 512-byte read that is taken but comes back short is a failing drive, not one of 4096-byte
    // sectors (whose 4096-byte read would succeed here): the probe fails at once and says why.
    for (uint32_t bytes : {0u, 100u, 511u}) {
        SCOPED_TRACE(bytes);
        platform.ShortNth(xqsim::Op::Read, 1, bytes);
        ResetCounts();
        const char *reason = nullptr;
        EXPECT_FALSE(ProbeSectorSize("probe", &size, &reason));
        EXPECT_EQ(size, 1234u);
        EXPECT_EQ(platform.counters.reads, 1u);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find("short"), std::string::npos) << reason;
        platform.ClearFaults();
    }

    ResetCounts();
    EXPECT_FALSE(GetSectorSizeByReadSector(nullptr, &size));
    EXPECT_FALSE(GetSectorSizeByReadSector("probe", nullptr));
    EXPECT_TRUE(NoIO());
}

TEST_F(DriveAccessTest, OpeningAndClosing) {
    XQDriveHandle handle = 12345;
    EXPECT_FALSE(CreateDeviceHandle("missing", &handle));
    EXPECT_EQ(handle, 12345);
    EXPECT_FALSE(CreateDeviceHandle(nullptr, &handle));
    EXPECT_FALSE(CreateDeviceHandle("probe", nullptr));
    platform.FailNth(xqsim::Op::Open, 1);
    EXPECT_FALSE(CreateDeviceHandle("probe", &handle));
    EXPECT_EQ(handle, 12345);

    ASSERT_TRUE(CreateDeviceHandle("probe", &handle));
    EXPECT_NE(handle, 12345);
    const XQDriveHandle opened = handle;
    CloseDeviceHandle(&handle);
    EXPECT_EQ(handle, opened) << "closing leaves the variable alone";
    EXPECT_EQ(platform.FindDrive("probe")->counters.closes, 1u);
    CloseDeviceHandle(nullptr);
    EXPECT_EQ(platform.counters.closes, 1u);
}

// ---- The candidate drive list --------------------------------------------------------------------

std::vector<std::string> CandidateNames() {
    std::vector<std::string> names;
    char name[256];
    for (int k = 0; k < kTotalDriveNum; ++k) {
        std::memset(name, 0x55, sizeof(name));
        bool named = GetDriveNameFromOS(name, k);
        EXPECT_EQ(named, name[0] != '\0') << "drive number " << k;
        if (named) names.push_back(name);
    }
    return names;
}

// Without a list the platform names the candidates; a list replaces them, and count 0 brings them back.
TEST_F(DriveAccessTest, AListReplacesThePlatformsCandidates) {
    EXPECT_EQ(CandidateNames(), (std::vector<std::string>{"probe", "ctl"}));

    const char *list[] = {"ctl", "/dev/loop7", "image.raw"};
    ASSERT_EQ(XQSetCandidateDriveList(list, 3), 1);
    EXPECT_EQ(CandidateNames(), (std::vector<std::string>{"ctl", "/dev/loop7", "image.raw"}));
    char name[256] = "x";
    EXPECT_FALSE(GetDriveNameFromOS(name, 3));
    EXPECT_EQ(name[0], '\0');
    EXPECT_FALSE(GetDriveNameFromOS(name, -1));
    EXPECT_FALSE(GetDriveNameFromOS(nullptr, 0));

    // The library keeps its own copies, and initialisation leaves the list alone.
    char mutable_name[] = "probe";
    const char *copied[] = {mutable_name};
    ASSERT_EQ(XQSetCandidateDriveList(copied, 1), 1);
    mutable_name[0] = 'X';
    XQInitAPISettings();
    EXPECT_EQ(CandidateNames(), (std::vector<std::string>{"probe"}));

    ASSERT_EQ(XQSetCandidateDriveList(nullptr, 0), 1);
    EXPECT_EQ(CandidateNames(), (std::vector<std::string>{"probe", "ctl"}));
}

TEST_F(DriveAccessTest, ABadListIsRefusedAndChangesNothing) {
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    std::vector<std::string> many(120, "d");
    for (size_t i = 0; i < many.size(); ++i) many[i] += std::to_string(i);
    std::vector<const char *> manyPointers;
    for (const std::string &name : many) manyPointers.push_back(name.c_str());
    manyPointers.push_back("one too many");

    const char *kept[] = {"kept"};
    ASSERT_EQ(XQSetCandidateDriveList(kept, 1), 1);
    const char *withEmpty[] = {"a", ""};
    const char *withNull[] = {"a", nullptr};
    const char *withTooLong[] = {"a", tooLong.c_str()};
    struct Case {
        const char *what;
        const char *const *names;
        uint8_t count;
    } cases[] = {
        {"null list, count 1", nullptr, 1},
        {"count 121", manyPointers.data(), 121},
        {"count 255", manyPointers.data(), 255},
        {"an empty name", withEmpty, 2},
        {"a null name", withNull, 2},
        {"a name of 256 bytes", withTooLong, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(XQSetCandidateDriveList(c.names, c.count), 0);
        EXPECT_EQ(CandidateNames(), (std::vector<std::string>{"kept"}));
    }

    // The limits themselves are accepted.
    const char *withLongest[] = {longest.c_str()};
    ASSERT_EQ(XQSetCandidateDriveList(withLongest, 1), 1);
    EXPECT_EQ(CandidateNames(), (std::vector<std::string>{longest}));
    ASSERT_EQ(XQSetCandidateDriveList(manyPointers.data(), 120), 1);
    EXPECT_EQ(CandidateNames(), many);
}

}  // namespace
