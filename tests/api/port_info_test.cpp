// Disk port and RAID port records as the controller's reports map into them, for SATA and NVMe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port_info.h"
#include "sim_fixture.h"

namespace {

// Checks how the simulated controller's disk and volume state ends up in the records that the port
// queries hand back, for SATA and for NVMe chip types. A typical test places a controller, gives
// its model recognisable values, runs the exported query and compares the record field by field.
// Several tests fill the record with a byte pattern first, so a field the query skips can be told
// from one it sets to zero. One test also calls the internal query used by discovery, which needs
// a registered handle and an opened channel beforehand.
class PortInfoTest : public SimMachineTest {
protected:
    // Returns a reference to the model, so a test can go on changing disks and volumes after the
    // slot is set up; the query picks up those later values. The sector size goes to both the
    // model and the slot, which keeps the two in agreement.
    xqsim::Controller &Place(_XQChipType chipType, uint32_t sectorSize = 512) {
        xqsim::Controller &controller = AddController("ctl", chipType, sectorSize);
        PlaceInSlot(0, "ctl", chipType, sectorSize);
        return controller;
    }
    template <typename Record>
    static Record Filled(uint8_t pattern) {
        Record record;
        std::memset(&record, pattern, sizeof(record));
        return record;
    }
    // Compares raw bytes, so one call can span several adjacent fields. With the fill pattern it
    // proves that the query wrote nothing there; with 0x00 it proves that the query cleared the
    // range, since the fill was not zero.
    template <typename Record>
    static bool Untouched(const Record &record, size_t offset, size_t length, uint8_t pattern) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record) + offset;
        for (size_t i = 0; i < length; ++i)
            if (bytes[i] != pattern) return false;
        return true;
    }
};

// The values differ from field to field, so a mapping that swaps two fields or two identity blocks
// fails a comparison. Only the first identity block has its flag bit set, which gives the flag
// test one case of each kind.
xqsim::Disk SataDisk() {
    xqsim::Disk disk;
    disk.kind = xqsim::DiskKind::Sata;
    disk.model = "XQ SATA Disk Model 1";
    disk.serial = "SER-0001";
    disk.firmwareRevision = "FW1.2A";
    disk.capacitySectors = 0x123456789ull;
    disk.portState = 1;
    disk.stateIndex = 4;
    disk.attributes = {{{0x11, 0x21}, {0x12, 0x22}, {0x13, 0x23}}};
    disk.sataPortByte = 0x5C;
    disk.sataPortBit = 1;
    disk.identity[0] = {"Identity Model A", "ID-SERIAL-A", 0x0001, 0xA1A2A3A4, 0xB1B2B3B4};
    disk.identity[1] = {"Identity Model B", "ID-SERIAL-B", 0x0000, 7, 8};
    return disk;
}

TEST_F(PortInfoTest, SataDiskPortFieldsComeFromBothPortCommands) {
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    controller.disks[2] = SataDisk();
    controller.disks[2].sectorSize = 4096;
    _DISK_PORT port = Filled<_DISK_PORT>(0xEE);
    // The query leaves this flag alone when the block's bit is clear, so the 0xEE fill would
    // survive and the check for 0 below would fail without this line.
    port.IdentityFlag[1] = 0;
    ASSERT_EQ(XQGetDiskPortInfo(0, 2, &port), 1);
    EXPECT_EQ(std::string(port.ModelNumber, 20), "XQ SATA Disk Model 1");
    EXPECT_EQ(std::string(port.SerialNumber, 8), "SER-0001");
    // EXPECT_STREQ needs a terminated string: the six characters come back padded with spaces to
    // eight, and the ninth byte is the terminator.
    EXPECT_STREQ(port.FirmwareRevision, "FW1.2A  ");
    EXPECT_EQ(+port.SectorSize, 4096u);
    // Capacities are split at bit 16: 0x123456789 gives 0x12345 in the high part and 0x6789 in the
    // low part. The unary plus passes a copied value, because EXPECT_EQ takes its arguments by
    // reference and a packed field cannot be bound to one.
    EXPECT_EQ(+port.CapacityHigh, 0x12345u);
    EXPECT_EQ(+port.CapacityLow, 0x6789u);
    EXPECT_EQ(port.PortState, 1);
    EXPECT_EQ(port.PortStateIndex, 4);
    EXPECT_EQ(port.SATAPortBit, 1);
    EXPECT_EQ(port.SATAPortByte, 0x5C);
    EXPECT_EQ(port.PortAttribute[0][0], 0x11);
    EXPECT_EQ(port.PortAttribute[0][1], 0x21);
    EXPECT_EQ(port.PortAttribute[2][1], 0x23);
    EXPECT_EQ(std::string(port.IdentityModelNumber[0], 16), "Identity Model A");
    EXPECT_EQ(std::string(port.IdentitySerialNumber[1], 11), "ID-SERIAL-B");
    EXPECT_EQ(+port.IdentityValueA[0], 0xA1A2A3A4u);
    EXPECT_EQ(+port.IdentityValueB[0], 0xB1B2B3B4u);
    EXPECT_EQ(+port.IdentityValueA[1], 7u);
    // The identity flag is set where the block's bit is set and never cleared where it is not.
    EXPECT_EQ(port.IdentityFlag[0], 1);
    EXPECT_EQ(port.IdentityFlag[1], 0);
    EXPECT_EQ(port.NVMePortByte, 0xEE);
}

TEST_F(PortInfoTest, NvmeDiskPortLeavesTheSataOnlyFieldsAlone) {
    xqsim::Controller &controller = Place(CHIP_NVME_A);
    xqsim::Disk &disk = controller.disks[1];
    disk.kind = xqsim::DiskKind::Nvme;
    disk.model = "XQ NVMe Model 20 chr";
    disk.serial = "NVME-SERIAL-00000001";
    disk.capacitySectors = 0x0000ABCD00001234ull;
    disk.sectorSize = 4096;
    disk.portState = 1;
    disk.stateIndex = 0;
    disk.nvmePortByte = 0x77;
    disk.attributes = {{{0x31, 0}, {0x32, 0}, {0x33, 0}}};
    _DISK_PORT port = Filled<_DISK_PORT>(0xEE);
    ASSERT_EQ(XQGetDiskPortInfo(0, 1, &port), 1);
    EXPECT_EQ(std::string(port.ModelNumber, 20), "XQ NVMe Model 20 chr");
    // The model number field is 40 bytes long but this disk supplies 20, and the query must clear
    // the rest instead of leaving the caller's old bytes.
    EXPECT_TRUE(Untouched(port, offsetof(_DISK_PORT, ModelNumber) + 20, 20, 0x00));
    EXPECT_EQ(std::string(port.SerialNumber, 20), "NVME-SERIAL-00000001");
    EXPECT_EQ(+port.SectorSize, 4096u);
    EXPECT_EQ(+port.CapacityHigh, 0xABCD0000u);
    EXPECT_EQ(+port.CapacityLow, 0x1234);
    EXPECT_EQ(port.PortStateIndex, 1);  // counted from 0 by the controller, from 1 in the record
    EXPECT_EQ(port.NVMePortByte, 0x77);
    // Unlike SATAPortByte below, this field is written on NVMe too: it reads 0, not the 0xEE fill.
    EXPECT_EQ(port.SATAPortBit, 0);
    EXPECT_EQ(port.PortAttribute[1][0], 0x32);
    EXPECT_EQ(port.PortAttribute[1][1], 0xEE);
    EXPECT_TRUE(Untouched(port, offsetof(_DISK_PORT, FirmwareRevision), 9, 0xEE));
    // The 138 bytes from the first identity model number onward keep the fill, so a caller who
    // reuses a record for an NVMe port still sees the earlier identity data.
    EXPECT_TRUE(Untouched(port, offsetof(_DISK_PORT, IdentityModelNumber), 229 - 91, 0xEE));
    EXPECT_EQ(port.SATAPortByte, 0xEE);
}

// The step from a 0-based to a 1-based index applies to occupied ports only. With state 0 the
// reported index is 0, although the controller's 9 would otherwise become 10.
TEST_F(PortInfoTest, NvmePortStateIndexIsZeroForAnEmptyPort) {
    xqsim::Controller &controller = Place(CHIP_NVME_A);
    controller.disks[0].kind = xqsim::DiskKind::Nvme;
    controller.disks[0].portState = 0;
    controller.disks[0].stateIndex = 9;
    _DISK_PORT port;
    ASSERT_EQ(XQGetDiskPortInfo(0, 0, &port), 1);
    EXPECT_EQ(port.PortStateIndex, 0);
}

// The low six bits of x become bits 0 to 5, and bits 0 and 1 of y become bits 8 and 9; bits 2 and
// 3 of y are dropped. SATA moves bits 4 to 7 of y to bits 10 to 13. NVMe merges bits 4 and 5 into
// bit 10 and never sets bit 11, so 0xFF, 0xFF gives 0x3F3F on SATA and 0x373F on NVMe.
TEST_F(PortInfoTest, PortFlagsAreComposedFromTwoReportBytes) {
    struct Case {
        uint8_t x, y;
        uint16_t sata, nvme;
    };
    const Case cases[] = {
        {0x3F, 0x00, 0x003F, 0x003F}, {0xC0, 0x00, 0x0000, 0x0000}, {0x00, 0x01, 0x0100, 0x0100},
        {0x00, 0x02, 0x0200, 0x0200}, {0x00, 0x10, 0x0400, 0x0400}, {0x00, 0x20, 0x0800, 0x0400},
        {0x00, 0x30, 0x0C00, 0x0400}, {0x00, 0x40, 0x1000, 0x1000}, {0x00, 0x80, 0x2000, 0x2000},
        {0x00, 0x0C, 0x0000, 0x0000}, {0xFF, 0xFF, 0x3F3F, 0x373F},
    };
    xqsim::Controller &sata = AddController("sata", CHIP_SATA_A);
    xqsim::Controller &nvme = AddController("nvme", CHIP_NVME_A);
    PlaceInSlot(0, "sata", CHIP_SATA_A);
    PlaceInSlot(1, "nvme", CHIP_NVME_A);
    sata.disks[0] = SataDisk();
    nvme.disks[0].kind = xqsim::DiskKind::Nvme;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x=" << int(c.x) << " y=" << int(c.y));
        sata.disks[0].flagsLow = nvme.disks[0].flagsLow = c.x;
        sata.disks[0].flagsHigh = nvme.disks[0].flagsHigh = c.y;
        _DISK_PORT port;
        // XQSetChipType takes no slot, so the loop switches the chip type to match the controller
        // before each query.
        XQSetChipType(CHIP_SATA_A);
        ASSERT_EQ(XQGetDiskPortInfo(0, 0, &port), 1);
        EXPECT_EQ(+port.PortFlags, c.sata);
        XQSetChipType(CHIP_NVME_A);
        ASSERT_EQ(XQGetDiskPortInfo(1, 0, &port), 1);
        EXPECT_EQ(+port.PortFlags, c.nvme);
    }
}

TEST_F(PortInfoTest, SataRaidPortFieldsAndMembers) {
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    xqsim::Volume &volume = controller.volumes[1];
    volume.present = true;
    volume.model = "XQ RAID1 Volume";
    volume.serial = "VOL-SERIAL-1";
    volume.capacitySectors = 0x0002000300ull;
    volume.stateWord = 0x0181;
    volume.levelCode = 1;
    volume.flagWord = 0x0001;
    volume.attributeA = 0xA0;
    volume.attributeB = 0xB0;
    volume.attributeC = 0xC0;
    volume.attributeD = 0xD0;
    volume.valueA = 0x11223344;
    volume.valueB = 0x55667788;
    volume.rebuiltSectors = 0x0000100020ull;
    volume.rebuildCount = 0x1000;
    volume.standbyTimer = 30;
    // The capacity is 100 * 65536 sectors of 512 bytes, which is 100 units of 32 MiB. At this
    // sector size the unit count and the high part of the capacity are therefore the same number.
    volume.members[0] = {0x01, 0x04, 0x06, 0x07, 0xCAFEF00D, 100ull * 65536};
    _RAID_PORT port = Filled<_RAID_PORT>(0xEE);
    ASSERT_EQ(XQGetRAIDPortInfo(0, 1, &port), 1);
    EXPECT_EQ(std::string(port.ModelNumber, 15), "XQ RAID1 Volume");
    EXPECT_EQ(std::string(port.SerialNumber, 12), "VOL-SERIAL-1");
    EXPECT_EQ(port.RAIDMode, 1);
    EXPECT_EQ(+port.CapacityHigh, 0x200u);
    EXPECT_EQ(+port.CapacityLow, 0x0300);
    EXPECT_EQ(+port.RAIDPortState, 0x0181);
    EXPECT_EQ(port.RAIDLevel, 1);
    EXPECT_EQ(port.VolumeAttributeA, 0xA0);
    EXPECT_EQ(port.VolumeAttributeB, 0xB0);
    EXPECT_EQ(port.VolumeAttributeC, 0xC0);
    EXPECT_EQ(port.VolumeAttributeD, 0xD0);
    EXPECT_EQ(+port.VolumeValueA, 0x11223344u);
    EXPECT_EQ(+port.VolumeValueB, 0x55667788u);
    // Rebuild progress is split like a capacity: 0x100020 gives 0x10 and 0x0020. The priority
    // below is looked up from the rebuild count, where 0x1000 stands for level 3.
    EXPECT_EQ(+port.RebuildProgressHigh, 0x10u);
    EXPECT_EQ(+port.RebuildProgressLow, 0x0020);
    EXPECT_EQ(port.RebuildPriority, 3);
    EXPECT_EQ(+port.StandbyTimer, 30u);
    EXPECT_EQ(port.Member[0].MemberByte0, 0x01);
    EXPECT_EQ(port.Member[0].MemberByte4, 0x04);
    EXPECT_EQ(port.Member[0].MemberByte6, 0x06);
    EXPECT_EQ(port.Member[0].MemberByte7, 0x07);
    EXPECT_EQ(+port.Member[0].MemberValue, 0xCAFEF00Du);
    EXPECT_EQ(+port.Member[0].MemberCapacity32MiB, 100u);
    EXPECT_EQ(+port.Member[0].CapacityHigh, 100u);
    EXPECT_EQ(+port.Member[0].CapacityLow, 0);
    EXPECT_TRUE(Untouched(port, offsetof(_RAID_PORT, Reserved), 3, 0xEE));
}

TEST_F(PortInfoTest, NvmeRaidPortUsesItsOwnLayout) {
    xqsim::Controller &controller = Place(CHIP_NVME_A);
    xqsim::Volume &volume = controller.volumes[0];
    volume.present = true;
    volume.model = "NVMe Volume 16ch";
    volume.serial = "NVOL-1";
    volume.capacitySectors = 0x0000000500000007ull;
    volume.levelCode = 0;
    volume.attributeC = 0xC0;
    volume.rebuiltSectors = 0x0000000300000004ull;
    volume.rebuildCount = 0xC000;
    volume.standbyTimer = 125;  // as the controller received it: the library's 12, rounded down
    volume.members[2].capacitySectors = 0x0000000900000001ull;
    volume.members[2].byte0 = 2;
    volume.members[2].byte4 = 4;
    _RAID_PORT port = Filled<_RAID_PORT>(0xEE);
    ASSERT_EQ(XQGetRAIDPortInfo(0, 0, &port), 1);
    EXPECT_EQ(std::string(port.ModelNumber, 16), "NVMe Volume 16ch");
    EXPECT_TRUE(Untouched(port, 16, 24, 0x00));
    // The high part is a full 32 bits wide: 0x500000007 shifted right by 16 is 0x50000, and the
    // low 16 bits are 7.
    EXPECT_EQ(+port.CapacityHigh, 0x00050000u);
    EXPECT_EQ(+port.CapacityLow, 0x0007);
    EXPECT_EQ(+port.RebuildProgressHigh, 0x00030000u);
    EXPECT_EQ(+port.RebuildProgressLow, 0x0004);
    EXPECT_EQ(port.RebuildPriority, 4);
    EXPECT_EQ(+port.StandbyTimer, 12u);
    // The model holds 0xC0 here, yet the fill survives: the NVMe path does not report this
    // attribute. The same goes for MemberByte4 below.
    EXPECT_EQ(port.VolumeAttributeC, 0xEE);
    EXPECT_EQ(port.Member[2].MemberByte0, 2);
    EXPECT_EQ(+port.Member[2].CapacityHigh, 0x00090000u);
    EXPECT_EQ(+port.Member[2].CapacityLow, 0x0001);
    EXPECT_EQ(port.Member[2].MemberByte4, 0xEE);
    // A member record takes 18 bytes, so this covers the last 8 bytes of member 2, which the NVMe
    // path leaves as they were.
    EXPECT_TRUE(Untouched(port, offsetof(_RAID_PORT, Member) + 2 * 18 + 10, 8, 0xEE));
}

// Level 6 is reported only when the level code is 2 and both bits of 0xA0 are set; 0x21 and 0x80
// each lack one, and level 3 is passed through even with both. The mode follows bit 0 of the same
// flag word, independently of the level.
TEST_F(PortInfoTest, LevelTwoWithFlagBitsFiveAndSevenIsReportedAsSix) {
    struct Case {
        uint8_t level;
        uint16_t flags;
        uint8_t reported, mode;
    };
    const Case cases[] = {
        {2, 0x00A1, 6, 1}, {2, 0x00A0, 6, 0}, {2, 0x0021, 2, 1}, {2, 0x0080, 2, 0}, {3, 0x00A0, 3, 0}};
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    controller.volumes[0].present = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int(c.level) << " flags " << c.flags);
        controller.volumes[0].levelCode = c.level;
        controller.volumes[0].flagWord = c.flags;
        _RAID_PORT port;
        ASSERT_EQ(XQGetRAIDPortInfo(0, 0, &port), 1);
        EXPECT_EQ(port.RAIDLevel, c.reported);
        EXPECT_EQ(port.RAIDMode, c.mode);
    }
}

// An unknown count is not an error: the query still returns 1 and only the priority falls back to
// 0.
TEST_F(PortInfoTest, RebuildCountsThatMatchNoLevelGiveLevelZero) {
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    controller.volumes[0].present = true;
    controller.volumes[0].rebuildCount = 3000;
    _RAID_PORT port;
    ASSERT_EQ(XQGetRAIDPortInfo(0, 0, &port), 1);
    EXPECT_EQ(port.RebuildPriority, 0);
}

TEST_F(PortInfoTest, MemberCapacityFollowsTheSlotSectorSizeButDiscoveryUses512) {
    xqsim::Controller &controller = Place(CHIP_SATA_A, 4096);
    controller.volumes[0].present = true;
    // 100 units of 32 MiB in 4096-byte sectors.
    controller.volumes[0].members[0].capacitySectors = 100ull * 8192;
    _RAID_PORT port;
    ASSERT_EQ(XQGetRAIDPortInfo(0, 0, &port), 1);
    EXPECT_EQ(+port.Member[0].MemberCapacity32MiB, 100u);
    // One unit is 8192 sectors of 4096 bytes, so 100 units are 819200 sectors, or 12 * 65536 +
    // 32768.
    EXPECT_EQ(+port.Member[0].CapacityHigh, 12u);
    EXPECT_EQ(+port.Member[0].CapacityLow, 32768);

    RegisteredHandle registered("ctl", 0);
    ASSERT_TRUE(registered.Opened());
    // The internal query is run on a channel that is already open, so the handle is registered and
    // the handshake done first, and the channel is closed at the end.
    ASSERT_EQ(LockHandshake("ctl", false), 1);
    ASSERT_EQ(InternalGetRaidInfo(0, &port, INTERFACE_SATA, "ctl", false), 1);
    // The same 100 units are now converted with 65536 sectors of 512 bytes each, giving exactly
    // 100 * 65536. The two paths thus report different sector counts for one member.
    EXPECT_EQ(+port.Member[0].CapacityHigh, 100u);
    EXPECT_EQ(+port.Member[0].CapacityLow, 0);
    CloseHandshake("ctl", false);
}

// The first port command succeeds and its fields go straight into the caller's record before the
// second one fails. A return of 0 therefore does not mean an unchanged record: PortState is new,
// while the firmware revision and identity fields, which come from the second command, keep their
// old bytes.
TEST_F(PortInfoTest, SingleSataPortCommandFailureLeavesTheFirstFieldsWritten) {
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    controller.disks[0] = SataDisk();
    controller.FailCommand({0x02, 0x02});
    _DISK_PORT port = Filled<_DISK_PORT>(0xEE);
    EXPECT_EQ(XQGetDiskPortInfo(0, 0, &port), 0);
    EXPECT_EQ(port.PortState, 1);
    EXPECT_TRUE(Untouched(port, offsetof(_DISK_PORT, FirmwareRevision), 9, 0xEE));
    EXPECT_TRUE(Untouched(port, offsetof(_DISK_PORT, IdentityModelNumber), 229 - 91, 0xEE));
}

}  // namespace
