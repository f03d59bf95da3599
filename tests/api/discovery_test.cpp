// Controller discovery over simulated machines: which drives become controllers, which slot each one
// gets and keeps, what is reported, and that ordinary disks come out untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "partition_table.h"
#include "sim_fixture.h"

namespace {

// Builds a simulated machine drive by drive, runs discovery over it and checks the reported list,
// the slot table and the state left on the controllers. A test adds its drives first, since their
// order decides who gets a slot, then calls Discover, which also checks that ordinary disks are
// unchanged and that no handle is left open. An index into the list is the slot, and a controller
// in slot n ends up with chip ID 10 + n. That chip ID stays on the simulated controller, so a
// second discovery in the same test starts from what the first one wrote.
class DiscoveryTest : public SimMachineTest {
protected:
    // The single partition runs from LBA 2048 to the end of the drive: 262144 sectors in total
    // less 2048 leaves 260096. Its first sector gets a pattern, so a write that strayed there
    // would change the hash.
    xqsim::Drive &AddMbrDisk(const std::string &name) {
        xqsim::Drive &drive = platform.AddDrive(name, 1u << 18);
        xqsim::WriteMBR(drive, {xqsim::MbrPartition{0x83, 2048, (1u << 18) - 2048, false}});
        Fill(drive, 2048, 0x62);
        return drive;
    }
    // Writes one sector, not a range; the buffer takes the drive's own sector size.
    static void Fill(xqsim::Drive &drive, uint64_t lba, uint8_t value) {
        std::vector<uint8_t> sector(drive.SectorSize(), value);
        drive.WriteSector(lba, sector.data());
    }

    // Runs one discovery over every drive added, and checks that each ordinary disk is byte for byte
    // what it was before.
    int Discover() {
        NarrowDiscovery();
        std::map<std::string, uint64_t> before;
        for (const std::string &name : platform.DriveNames()) {
            xqsim::Drive *drive = platform.FindDrive(name);
            // A drive without firmware is an ordinary disk. Controller drives stay out of the
            // comparison, so a test that cares about their contents has to take the hash itself.
            if (drive->GetFirmware() == nullptr) before[name] = drive->Hash();
        }
        std::memset(list, 0, sizeof(list));
        int found = XQGetControllerList(list);
        for (const auto &[name, hash] : before) EXPECT_EQ(platform.FindDrive(name)->Hash(), hash) << name;
        // The slot records outlive the discovery, but their handles must not: each of the eight is
        // null again, as is the one in the user settings.
        for (uint8_t slot = 0; slot < 8; ++slot) EXPECT_EQ(g_ControllerInfo[slot].DeviceHandle, nullptr);
        EXPECT_EQ(g_UserDefineSetting.DeviceHandle, nullptr);
        // The counters belong to the platform and are compared with each other, not with a fixed
        // number, so the check also holds for a second discovery in one test.
        EXPECT_EQ(platform.counters.closes, platform.counters.opens);
        return found;
    }

    // Sets the chip ID the controller reports when discovery first asks. Tests keep the returned
    // reference while they add more drives and read the newly assigned chip ID through it
    // afterwards.
    xqsim::Controller &Controller(const std::string &name, uint16_t chipId, _XQChipType chipType = CHIP_SATA_A) {
        xqsim::Controller &controller = AddController(name, chipType);
        controller.chipId = chipId;
        return controller;
    }

    _CONTROLLER list[8];
};

TEST_F(DiscoveryTest, NewControllersTakeSlotsInDriveOrderAndOrdinaryDisksAreLeftAlone) {
    AddGptDisk("gpt");
    xqsim::Controller &first = Controller("c0", 0);
    AddMbrDisk("mbr");
    platform.AddDrive("blank", 1u << 16);
    // Chip ID 1 counts as new, just like 0: it claims no slot and the controller takes the next
    // unused one.
    xqsim::Controller &second = Controller("c1", 1);
    EXPECT_EQ(Discover(), 2);
    EXPECT_STREQ(list[0].DriveName, "c0");
    EXPECT_STREQ(list[1].DriveName, "c1");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i].UsedFlag, 1);
        // The unary plus passes a promoted copy of the field; EXPECT_EQ takes its arguments by
        // reference and would otherwise bind to the field itself.
        EXPECT_EQ(+list[i].ChipID, 10 + i);
        EXPECT_EQ(list[i].ParentControllerIndex, 255);
        EXPECT_EQ(+list[i].InterfaceType, INTERFACE_SATA);
        EXPECT_EQ(+list[i].SectorSize, 512u);
    }
    EXPECT_EQ(first.chipId, 10);
    EXPECT_EQ(second.chipId, 11);
    EXPECT_FALSE(FirmwareOf("c0").ChannelOpen());
    EXPECT_FALSE(FirmwareOf("c1").ChannelOpen());
    for (int i = 2; i < 8; ++i) EXPECT_EQ(list[i].UsedFlag, 0);
    EXPECT_EQ(GetControllerIndexByDriveName("c1"), 1);
}

// The first discovery leaves a, b and c with chip IDs 10, 11 and 12. In the second, c is listed
// first but reports 12, so it goes back to slot 12 - 10 = 2.
TEST_F(DiscoveryTest, SlotsSurviveTheNextDiscoveryWhateverTheDriveOrder) {
    Controller("a", 0);
    Controller("b", 0);
    Controller("c", 0);
    ASSERT_EQ(Discover(), 3);
    // The same controllers, listed in the opposite order.
    const char *reversed[] = {"c", "b", "a"};
    ASSERT_EQ(XQSetCandidateDriveList(reversed, 3), 1);
    std::memset(list, 0, sizeof(list));
    ASSERT_EQ(XQGetControllerList(list), 3);
    EXPECT_STREQ(list[0].DriveName, "a");
    EXPECT_STREQ(list[1].DriveName, "b");
    EXPECT_STREQ(list[2].DriveName, "c");
}

// A reported chip ID and the slot it leads to on a machine with no other controller. 0 and 1 mean
// a new controller, which gets the first unused slot; 10 to 17 claim slot ID - 10, so 12 gives
// slot 2; the other values tested are left out.
struct ChipIdCase {
    uint16_t reported;
    int slot;  // -1: left out
};

class ReportedChipIdTest : public DiscoveryTest, public testing::WithParamInterface<ChipIdCase> {};

TEST_P(ReportedChipIdTest, DecidesTheSlot) {
    const ChipIdCase c = GetParam();
    Controller("ctl", c.reported);
    EXPECT_EQ(Discover(), c.slot < 0 ? 0 : 1);
    if (c.slot >= 0) {
        EXPECT_EQ(list[c.slot].UsedFlag, 1);
        EXPECT_EQ(+list[c.slot].ChipID, 10 + c.slot);
        EXPECT_EQ(controllers[0]->chipId, 10 + c.slot);
    } else {
        // Left out: it answered the handshake, so its channel stays open and it is sent nothing more.
        EXPECT_TRUE(FirmwareOf("ctl").ChannelOpen());
    }
}

// The values sit on the edges of the accepted ranges: 1 and 2, 9 and 10, 17 and 18.
INSTANTIATE_TEST_SUITE_P(ChipIds, ReportedChipIdTest,
                         testing::Values(ChipIdCase{0, 0}, ChipIdCase{1, 0}, ChipIdCase{2, -1}, ChipIdCase{9, -1},
                                         ChipIdCase{10, 0}, ChipIdCase{12, 2}, ChipIdCase{17, 7}, ChipIdCase{18, -1},
                                         ChipIdCase{0xFFFF, -1}));

// Both claim slot 2. The one listed first wins, and the loser is not moved to another slot
// although seven are unused.
TEST_F(DiscoveryTest, SecondClaimerOfASlotIsLeftOut) {
    Controller("first", 12);
    Controller("second", 12);
    EXPECT_EQ(Discover(), 1);
    EXPECT_STREQ(list[2].DriveName, "first");
    EXPECT_EQ(GetControllerIndexByDriveName("second"), 255);
}

// Claims are settled before new controllers are placed. If slots were handed out in drive order
// alone, the new one would take slot 0 and the known one would lose its place.
TEST_F(DiscoveryTest, KnownControllerKeepsItsSlotAgainstANewOneOnALowerDrive) {
    xqsim::Controller &fresh = Controller("new", 0);
    Controller("known", 10);
    EXPECT_EQ(Discover(), 2);
    EXPECT_STREQ(list[0].DriveName, "known");
    EXPECT_STREQ(list[1].DriveName, "new");
    EXPECT_EQ(fresh.chipId, 11);
}

TEST_F(DiscoveryTest, FlaggedSlotIsTakenOnlyAfterTheUnusedSlotsBeforeIt) {
    Controller("c", 0);
    SetConfigRAIDFlagToControllerInfoTable(3, true);
    EXPECT_EQ(Discover(), 1);
    EXPECT_EQ(list[0].UsedFlag, 1);
    // The flag is gone after the discovery even though slot 3 was not taken.
    EXPECT_FALSE(GetConfigRAIDFlagFromControllerInfoTable(3));
}

// Chip IDs 10 to 12 claim slots 0 to 2, so the flagged slot 3 is the next one for the new
// controller, which becomes chip ID 13.
TEST_F(DiscoveryTest, FlaggedSlotGoesToTheNewControllerWhenNoClaimerHoldsIt) {
    for (int i = 0; i < 3; ++i) Controller("c1" + std::to_string(i), static_cast<uint16_t>(10 + i));
    xqsim::Controller &fresh = Controller("new", 0);
    SetConfigRAIDFlagToControllerInfoTable(3, true);
    EXPECT_EQ(Discover(), 4);
    EXPECT_STREQ(list[3].DriveName, "new");
    EXPECT_EQ(fresh.chipId, 13);
    EXPECT_FALSE(GetConfigRAIDFlagFromControllerInfoTable(3));
}

// The flag does not override a claim: chip ID 13 holds slot 3, so the new controller moves on to
// slot 4 and gets chip ID 14.
TEST_F(DiscoveryTest, FlaggedSlotHeldByItsClaimerIsPassedOverAndBothKeepTheirSlots) {
    Controller("c10", 10);
    Controller("c11", 11);
    Controller("c12", 12);
    Controller("c13", 13);
    xqsim::Controller &fresh = Controller("new", 0);
    SetConfigRAIDFlagToControllerInfoTable(3, true);
    EXPECT_EQ(Discover(), 5);
    EXPECT_STREQ(list[3].DriveName, "c13");
    EXPECT_STREQ(list[4].DriveName, "new");
    EXPECT_EQ(fresh.chipId, 14);
    EXPECT_FALSE(GetConfigRAIDFlagFromControllerInfoTable(3));
    // Two controllers holding one chip ID would lose one of them here.
    EXPECT_EQ(Discover(), 5);
    EXPECT_STREQ(list[3].DriveName, "c13");
    EXPECT_STREQ(list[4].DriveName, "new");
}

// All nine are new and there are eight slots, so the last in drive order gets none; the lookup by
// name then gives 255.
TEST_F(DiscoveryTest, NoFreeSlotLeavesANinthControllerOut) {
    for (int i = 0; i < 9; ++i) Controller("c" + std::to_string(i), 0);
    EXPECT_EQ(Discover(), 8);
    EXPECT_EQ(GetControllerIndexByDriveName("c8"), 255);
}

class MachineSizeTest : public DiscoveryTest, public testing::WithParamInterface<int> {};

TEST_P(MachineSizeTest, EveryControllerAmongOrdinaryDisksIsFound) {
    const int n = GetParam();
    for (int i = 0; i < n; ++i) {
        // An ordinary disk precedes every second controller, so drive positions and slot numbers
        // drift apart: with n = 8 the machine has 13 drives, counting the MBR disk at the end.
        if (i % 2 == 0) AddGptDisk("disk" + std::to_string(i));
        Controller("ctl" + std::to_string(i), 0);
    }
    AddMbrDisk("last");
    EXPECT_EQ(Discover(), n);
    for (int i = 0; i < n; ++i) EXPECT_STREQ(list[i].DriveName, ("ctl" + std::to_string(i)).c_str());
}

// The upper bound of Range is exclusive, so this runs machines with one to eight controllers.
INSTANTIATE_TEST_SUITE_P(OneToEight, MachineSizeTest, testing::Range(1, 9));

TEST_F(DiscoveryTest, DriveWithoutAFreeSectorIsPassedOver) {
    AddFullGptDisk("full");
    Controller("ctl", 0);
    EXPECT_EQ(Discover(), 1);
    EXPECT_STREQ(list[0].DriveName, "ctl");
}

TEST_F(DiscoveryTest, OtherFamilyDoesNotAnswerAndGetsItsSectorBack) {
    Controller("nvme", 0, CHIP_NVME_A);
    xqsim::Drive &drive = *platform.FindDrive("nvme");
    // Discover compares ordinary disks alone, and this drive has firmware, so its hash is taken
    // here.
    const uint64_t before = drive.Hash();
    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(drive.Hash(), before);
}

TEST_F(DiscoveryTest, SataCControllersWithAnExcludedFlagWordAreLeftOut) {
    struct Case {
        uint16_t flags;
        bool taken;
    };
    // Bit 0x0008 does not exclude a controller by itself: 0x0028 and 0x0088 contain it and are
    // still taken.
    const Case cases[] = {{0x0008, false}, {0x0018, false}, {0x0028, true}, {0x0088, true}, {0x0000, true}};
    XQSetChipType(CHIP_SATA_C);
    for (size_t i = 0; i < std::size(cases); ++i)
        Controller("c" + std::to_string(i), 0, CHIP_SATA_C).chipFlagWord = cases[i].flags;
    Discover();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "flag word " << cases[i].flags);
        // Looked up by name rather than by index, because a controller left out uses no slot and
        // those after it move up.
        EXPECT_EQ(GetControllerIndexByDriveName(("c" + std::to_string(i)).c_str()) != 255, cases[i].taken);
    }
}

TEST_F(DiscoveryTest, ChipBControllersGetTheirOwnRetrySettings) {
    XQSetChipType(CHIP_SATA_B);
    Controller("b", 0, CHIP_SATA_B);
    ASSERT_EQ(Discover(), 1);
    EXPECT_EQ(GetDiskAccessRetryCountFromControllerInfoTable(0), 3u);
    EXPECT_EQ(GetDiskAccessRetryWaitTimeFromControllerInfoTable(0), 100u);
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();
    Controller("a", 0);
    // The first controller is still on the machine; naming one candidate keeps it out of the
    // second discovery, so that slot 0 belongs to the new one.
    const char *only[] = {"a"};
    ASSERT_EQ(XQSetCandidateDriveList(only, 1), 1);
    ASSERT_EQ(XQGetControllerList(list), 1);
    EXPECT_EQ(GetDiskAccessRetryCountFromControllerInfoTable(0), 1u);
    EXPECT_EQ(GetDiskAccessRetryWaitTimeFromControllerInfoTable(0), 1u);
}

TEST_F(DiscoveryTest, ReportsWhatTheControllerSaysAboutItself) {
    xqsim::Controller &controller = Controller("ctl", 0);
    // The leading zero byte would end a string copy at once, so this value shows that all eight
    // bytes are carried over, both to the list and to the slot table.
    controller.superUserPassword = {0x00, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    controller.controllerNumber = 0x0BADCAFE;
    controller.aesPowerOn = true;
    ASSERT_EQ(Discover(), 1);
    EXPECT_EQ(0, std::memcmp(list[0].SuperUserPassword, controller.superUserPassword.data(), 8));
    EXPECT_EQ(+list[0].ControllerNumber, 0x0BADCAFEu);
    EXPECT_EQ(list[0].AESPowerOnState, 1);
    uint8_t stored[8];
    ASSERT_TRUE(GetSuperUserPasswordFromControllerInfoTable(0, stored));
    EXPECT_EQ(0, std::memcmp(stored, controller.superUserPassword.data(), 8));
}

TEST_F(DiscoveryTest, ControllerWhosePortsCannotBeReadIsReportedUnused) {
    Controller("ok", 0);
    Controller("broken", 0).FailCommand({0x03, 0x02});
    EXPECT_EQ(Discover(), 1);
    EXPECT_EQ(list[0].UsedFlag, 1);
    EXPECT_EQ(list[1].UsedFlag, 0);
    // The controller had its slot before its ports were read, so the entry keeps the drive name
    // while the used flag is cleared and the count leaves it out.
    EXPECT_STREQ(list[1].DriveName, "broken");
    EXPECT_FALSE(GetUsedFlagFromControllerInfoTable(1));
}

TEST_F(DiscoveryTest, NewControllerRefusingItsSlotChipIdIsLeftOut) {
    // The first chip ID command (the 1 of the probe) passes; the slot's chip ID is refused.
    Controller("ctl", 0).FailCommand({0x01, 0x02}, xqsim::CommandFault{1});
    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(list[0].UsedFlag, 0);
    // Unlike a controller whose ports cannot be read, one that never got its slot leaves the entry
    // empty, name included.
    EXPECT_EQ(list[0].DriveName[0], '\0');
    EXPECT_FALSE(GetUsedFlagFromControllerInfoTable(0));
}

TEST_F(DiscoveryTest, ControllerFailingChipInformationAfterTheHandshakeIsLeftOut) {
    // The handshake's chip information passes; the assignment's is refused.
    Controller("ctl", 0).FailCommand({0x01, 0x01}, xqsim::CommandFault{1});
    EXPECT_EQ(Discover(), 0);
}

TEST_F(DiscoveryTest, DisksAndVolumesAreReportedPerController) {
    xqsim::Controller &controller = Controller("ctl", 0);
    // Port 3 and volume 4 lie away from index 0, so the checks fail if entries are packed together
    // instead of keeping their own index.
    controller.disks[3].kind = xqsim::DiskKind::Sata;
    controller.disks[3].model = "Disk On Port Three";
    controller.disks[3].portState = 1;
    controller.volumes[4].present = true;
    controller.volumes[4].levelCode = 5;
    ASSERT_EQ(Discover(), 1);
    // The model text is 18 characters long; comparing that length does not depend on a terminator
    // or on what follows it in the field.
    EXPECT_EQ(std::string(list[0].DiskPort[3].ModelNumber, 18), "Disk On Port Three");
    EXPECT_EQ(list[0].DiskPort[3].PortState, 1);
    EXPECT_EQ(list[0].RAIDPort[4].RAIDLevel, 5);
}

// Needs no discovery: PlaceInSlot sets up the slot that XQGetFirmwareInfo is then asked about.
class FirmwareInfoTest : public SimMachineTest {};

TEST_F(FirmwareInfoTest, FeatureFlagsAndChipModeFollowTheChipInformation) {
    struct Case {
        uint16_t flagWord;
        bool easyMode;
        uint32_t modeWord;
        uint32_t features;
        uint8_t chipMode;
    };
    // Each row expects feature bit 0x0001. Rows without easy mode add 0x0002; the easy mode row
    // has 0x1000 instead. Flag word bits 0x0020, 0x0040, 0x0080, 0x0100, 0x0800 and 0x1000 give
    // 0x0004, 0x0008, 0x0020, 0x0040, 0x0080 and 0x0100, so 0x0040 yields 0x0001 + 0x0002 + 0x0008
    // = 0x000B. Flag word 0x060E adds nothing. Mode word 0x0100 gives chip mode 1, while both
    // 0x0200 and 0x0300 give 2.
    const Case cases[] = {
        {0x0011, true, 0x0000, 0x1001, 0},  {0x0001, false, 0x0100, 0x0003, 1}, {0x0020, false, 0x0200, 0x0007, 2},
        {0x0040, false, 0x0300, 0x000B, 2}, {0x0080, false, 0, 0x0023, 0},      {0x0100, false, 0, 0x0043, 0},
        {0x0800, false, 0, 0x0083, 0},      {0x1000, false, 0, 0x0103, 0},      {0x060E, false, 0, 0x0003, 0},
    };
    xqsim::Controller &controller = AddController("ctl", CHIP_SATA_A);
    PlaceInSlot(0, "ctl", CHIP_SATA_A);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flag word " << c.flagWord);
        controller.chipFlagWord = c.flagWord;
        controller.easyMode = c.easyMode;
        // The bytes around the mode bits are not zero, as in 0xAB00015C for the second row, so a
        // chip mode computed from more than those bits would come out wrong.
        controller.chipInfoWord = 0xAB000000u | c.modeWord | 0x5C;
        controller.chipValue = 0x600DF00D;
        // The values run from 0 to 189 without repeating, so a shifted or swapped byte is noticed.
        for (int i = 0; i < 64; ++i) controller.chipData[i] = static_cast<uint8_t>(i * 3);
        _FIRMWARE_INFO info;
        ASSERT_EQ(XQGetFirmwareInfo(0, &info), 1);
        EXPECT_EQ(+info.FeatureFlags, c.features);
        EXPECT_EQ(info.ChipMode, c.chipMode);
        EXPECT_EQ(+info.ChipInfo, controller.chipInfoWord);
        EXPECT_EQ(+info.ChipHeader, FirmwareOf("ctl").Signature());
        EXPECT_EQ(+info.ChipValue, 0x600DF00Du);
        EXPECT_EQ(0, std::memcmp(info.ChipData, controller.chipData.data(), 64));
    }
}

TEST_F(FirmwareInfoTest, FailedCommandLeavesTheRecordUnwritten) {
    xqsim::Controller &controller = AddController("ctl", CHIP_SATA_A);
    PlaceInSlot(0, "ctl", CHIP_SATA_A);
    controller.FailCommand({0x01, 0x05});
    _FIRMWARE_INFO info;
    // The fill makes any write visible. After a return of 0 the caller's record must hold what it
    // held before, with no part of the answer in it.
    std::memset(&info, 0x44, sizeof(info));
    EXPECT_EQ(XQGetFirmwareInfo(0, &info), 0);
    for (size_t i = 0; i < sizeof(info); ++i) ASSERT_EQ(reinterpret_cast<uint8_t *>(&info)[i], 0x44);
}

}  // namespace
