// Rebuild priority, rebuild progress, spare disks and the standby timer through the exported API:
// the modify and spare requests as the controller receives them, the conversions against the wire
// values, and a rebuild followed on the simulated clock from a failed member to 100 percent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim_fixture.h"

namespace {

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kDiskSectors = 1ull << 24;

// A controller with a free disk on every port and a mirror of ports 0 and 1 in RAID port 0: a SATA one
// in slot 0 (drive "sata"), an NVMe one in slot 1 (drive "nvme").
class VolumeSettingsTest : public SimMachineTest {
protected:
    xqsim::Controller &Place(_XQChipType chip) {
        const bool nvme = chip == CHIP_NVME_A;
        slot = nvme ? 1 : 0;
        name = nvme ? "nvme" : "sata";
        xqsim::Controller &controller = AddController(name, chip);
        PlaceInSlot(slot, name, chip);
        for (xqsim::Disk &disk : controller.disks) {
            disk.kind = chip == CHIP_NVME_A ? xqsim::DiskKind::Nvme : xqsim::DiskKind::Sata;
            disk.capacitySectors = kDiskSectors;
            disk.portState = 1;
        }
        xqsim::Volume &volume = controller.volumes[0];
        volume.present = true;
        volume.capacitySectors = kDiskSectors;
        volume.stateWord = 1;
        volume.levelCode = 1;
        volume.rebuildCount = chip == CHIP_NVME_A ? 0x8000 : 0x1000;
        for (uint8_t m = 0; m < 2; ++m) {
            volume.members[m].used = true;
            volume.members[m].byte0 = m;
            volume.members[m].capacitySectors = kDiskSectors;
            controller.disks[m].portState = 2;
        }
        platform.ClearTrace();
        platform.counters = {};
        return controller;
    }
    std::vector<uint8_t> LastSent(uint8_t code, uint8_t subCode) {
        std::vector<uint8_t> last(512, 0xEE);
        for (auto &command : CommandsTo(name))
            if (command[9] == code && command[10] == subCode) last = command;
        return last;
    }
    static bool Zero(const std::vector<uint8_t> &sector, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (sector[i] != 0) return false;
        return true;
    }
    uint8_t slot = 0;
    std::string name;
    bool NoIO() const {
        return platform.counters.opens + platform.counters.openFailures == 0 && platform.counters.writes == 0;
    }
};

TEST_F(VolumeSettingsTest, RebuildPriorityGoesOutAsTheChipsCountAndReadsBackAsTheLevel) {
    struct Case {
        _XQChipType chip;
        uint8_t level;
        std::vector<uint8_t> count;  // bytes 88 on
    };
    const Case cases[] = {{CHIP_SATA_A, 1, {0x00, 0x40}},
                          {CHIP_SATA_A, 5, {0x00, 0x04}},
                          {CHIP_NVME_A, 1, {0x00, 0x10, 0x00, 0x00}},
                          {CHIP_NVME_A, 5, {0x00, 0x00, 0x01, 0x00}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << " level " << int(c.level));
        Place(c.chip);
        ASSERT_EQ(XQSetRebuildPriority(slot, 0, c.level), 1);
        const std::vector<uint8_t> request = LastSent(0x03, 0x06);
        EXPECT_EQ(request[12], 0);
        EXPECT_EQ(request[13], 4);
        EXPECT_TRUE(Zero(request, 14, 88));
        EXPECT_TRUE(std::equal(c.count.begin(), c.count.end(), request.begin() + 88));
        EXPECT_TRUE(Zero(request, 88 + c.count.size(), 506));
        _RAID_PORT port;
        ASSERT_EQ(XQGetRAIDPortInfo(slot, 0, &port), 1);
        EXPECT_EQ(port.RebuildPriority, c.level);
    }
}

TEST_F(VolumeSettingsTest, AnUnknownLevelIsSentAsCountZeroAndTheControllerSaysNo) {
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    EXPECT_EQ(XQSetRebuildPriority(0, 0, 0), 0);
    const std::vector<uint8_t> request = LastSent(0x03, 0x06);
    EXPECT_EQ(request[13], 4);
    EXPECT_TRUE(Zero(request, 14, 506));
    EXPECT_EQ(controller.volumes[0].rebuildCount, 0x1000u);
    // The RAID port number goes to the controller unchecked.
    EXPECT_EQ(XQSetRebuildPriority(0, 9, 3), 0);
    EXPECT_EQ(LastSent(0x03, 0x06)[12], 9);
}

TEST_F(VolumeSettingsTest, StandbyTimerIsCutOnSataAndTimesTenOnNvme) {
    struct Case {
        _XQChipType chip;
        uint32_t timer;
        uint32_t offset;
        std::vector<uint8_t> wire;
        uint32_t readBack;
    };
    const Case cases[] = {
        {CHIP_SATA_A, 30, 90, {30, 0}, 30},
        {CHIP_SATA_A, 0x12345, 90, {0x45, 0x23}, 0x2345},
        {CHIP_NVME_A, 30, 92, {0x2C, 0x01, 0, 0}, 30},
        // 0x1999999A * 10 = 0x100000004: modulo 2^32 the controller gets 4 and reports 4 / 10 = 0.
        {CHIP_NVME_A, 0x1999999A, 92, {4, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << " timer " << c.timer);
        xqsim::Controller &controller = Place(c.chip);
        ASSERT_EQ(XQSetStandbyTimer(slot, 0, c.timer), 1);
        const std::vector<uint8_t> request = LastSent(0x03, 0x06);
        EXPECT_EQ(request[13], 8);
        EXPECT_TRUE(Zero(request, 14, c.offset));
        EXPECT_TRUE(std::equal(c.wire.begin(), c.wire.end(), request.begin() + c.offset));
        EXPECT_TRUE(Zero(request, c.offset + c.wire.size(), 506));
        uint32_t wire = 0;
        for (size_t i = 0; i < c.wire.size(); ++i) wire |= uint32_t{c.wire[i]} << (8 * i);
        EXPECT_EQ(controller.volumes[0].standbyTimer, wire);
        _RAID_PORT port;
        ASSERT_EQ(XQGetRAIDPortInfo(slot, 0, &port), 1);
        EXPECT_EQ(+port.StandbyTimer, c.readBack);
    }
}

TEST_F(VolumeSettingsTest, NvmeStandbyReadsBackRoundedDown) {
    xqsim::Controller &controller = Place(CHIP_NVME_A);
    controller.volumes[0].standbyTimer = 125;
    _RAID_PORT port;
    ASSERT_EQ(XQGetRAIDPortInfo(slot, 0, &port), 1);
    EXPECT_EQ(+port.StandbyTimer, 12u);
}

TEST_F(VolumeSettingsTest, StandbyForRaidPortFiveIsRefusedBeforeAnyIO) {
    Place(CHIP_SATA_A);
    EXPECT_EQ(XQSetStandbyTimer(0, 5, 30), 0);
    EXPECT_EQ(XQSetStandbyTimer(8, 0, 30), 0);
    EXPECT_TRUE(NoIO());
}

TEST_F(VolumeSettingsTest, RebuildPercentageFromTheRaidPortRecord) {
    struct Case {
        uint32_t capacityHigh;
        uint32_t rebuiltHigh;
        uint8_t attributeA, attributeB;
        int percent;  // -1: no percentage
    };
    const Case cases[] = {
        {100, 50, 0, 0, 50}, {100, 50, 1, 4, 100},  {100, 50, 1, 3, 50},
        {3, 2, 0, 0, 66},    {200, 130, 1, 4, 100},  // the halved divisor would give 130
        {0, 0, 0, 0, -1},    {1, 1, 1, 4, -1},      {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 100},
    };
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rebuiltHigh << " of " << c.capacityHigh);
        xqsim::Volume &volume = controller.volumes[0];
        volume.capacitySectors = uint64_t{c.capacityHigh} << 16;
        volume.rebuiltSectors = uint64_t{c.rebuiltHigh} << 16;
        volume.attributeA = c.attributeA;
        volume.attributeB = c.attributeB;
        uint8_t percent = 0xEE;
        EXPECT_EQ(XQGetRebuildPercentage(0, 0, &percent), c.percent >= 0 ? 1 : 0);
        EXPECT_EQ(percent, c.percent >= 0 ? c.percent : 0xEE);
    }
    // A RAID port the controller refuses leaves the percentage unwritten as well.
    uint8_t percent = 0xEE;
    EXPECT_EQ(XQGetRebuildPercentage(0, 6, &percent), 0);
    EXPECT_EQ(percent, 0xEE);
}

TEST_F(VolumeSettingsTest, SpareRequestsUseTheSataFormOnEveryChip) {
    xqsim::Controller &controller = Place(CHIP_NVME_A);
    _SPARE_DISK spares[3] = {{0, 0x11, 2, 0x01020304, 0x100}, {1, 0x22, 3, 5, 6}, {7, 0, 4, 0, 0x100}};
    ASSERT_EQ(XQAddSpareDisk(slot, 3, 0, spares), 1);
    const std::vector<uint8_t> add = LastSent(0x03, 0x04);
    const uint8_t expected[48] = {
        0x92, 0, 15, 0, 2, 0x11, 2, 0, 4, 3, 2, 1, 0x00, 0x01, 0, 0,  // value and capacity as two 32-bit fields
        0x93, 0, 15, 0, 3, 0x22, 3, 0, 5, 0, 0, 0, 6,    0,    0, 0,  // spare type 1
        0x92, 0, 15, 0, 4, 0,    2, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0,  // beyond the two NVMe entries
    };
    EXPECT_TRUE(std::equal(expected, expected + 48, add.begin() + 16));
    EXPECT_TRUE(Zero(add, 12, 16));
    EXPECT_TRUE(Zero(add, 64, 506));
    EXPECT_EQ(controller.volumes[0].spares.size(), 3u);
    EXPECT_EQ(controller.chipId, 0);  // a spare change is no configuration change

    ASSERT_EQ(XQDeleteSpareDisk(slot, 2, 0, spares + 1), 1);
    const std::vector<uint8_t> remove = LastSent(0x03, 0x04);
    EXPECT_EQ(remove[16], 0xC9);
    EXPECT_EQ(remove[32], 0xC8);
    EXPECT_EQ(controller.volumes[0].spares, (std::vector<xqsim::VolumeSpare>{{2, 0}}));
    _DISK_PORT disk;
    ASSERT_EQ(XQGetDiskPortInfo(slot, 3, &disk), 1);
    EXPECT_EQ(disk.PortState, 1);

    // Refused by the controller: a volume that does not exist, a member as a spare.
    EXPECT_EQ(XQAddSpareDisk(slot, 1, 4, spares + 1), 0);
    EXPECT_EQ(LastSent(0x03, 0x04)[17], 4);
    _SPARE_DISK member = {0, 0, 1, 0, 0};
    EXPECT_EQ(XQAddSpareDisk(slot, 1, 0, &member), 0);
    // A count of 0 sends a request without entries.
    ASSERT_EQ(XQAddSpareDisk(slot, 0, 0, nullptr), 1);
    EXPECT_TRUE(Zero(LastSent(0x03, 0x04), 12, 506));
}

TEST_F(VolumeSettingsTest, BadInputIsRefusedBeforeAnyIO) {
    Place(CHIP_SATA_A);
    std::vector<_SPARE_DISK> many(17, _SPARE_DISK{0, 0, 4, 0, 0});
    EXPECT_EQ(XQAddSpareDisk(0, 17, 0, many.data()), 0);
    EXPECT_EQ(XQDeleteSpareDisk(0, 17, 0, many.data()), 0);
    EXPECT_EQ(XQAddSpareDisk(0, 1, 0, nullptr), 0);
    EXPECT_EQ(XQDeleteSpareDisk(0, 1, 0, nullptr), 0);
    EXPECT_EQ(XQAddSpareDisk(8, 1, 0, many.data()), 0);
    EXPECT_EQ(XQAddSpareDisk(1, 1, 0, many.data()), 0);
    EXPECT_EQ(XQGetRebuildPercentage(0, 0, nullptr), 0);
    uint8_t percent = 0;
    EXPECT_EQ(XQGetRebuildPercentage(8, 0, &percent), 0);
    EXPECT_EQ(XQGetRebuildPercentage(1, 0, &percent), 0);
    EXPECT_EQ(XQSetRebuildPriority(8, 0, 3), 0);
    EXPECT_EQ(XQSetRebuildPriority(1, 0, 3), 0);
    EXPECT_EQ(XQSetStandbyTimer(1, 0, 3), 0);
    EXPECT_TRUE(NoIO());
}

// A member fails, a spare takes its place, and the rebuild runs on the simulated clock to 100 percent
// at the pace of the priority set for it.
TEST_F(VolumeSettingsTest, RebuildRisesToOneHundredPercentOnTheSimulatedClock) {
    xqsim::Controller &controller = Place(CHIP_SATA_A);
    uint8_t percent = 0xEE;
    ASSERT_EQ(XQGetRebuildPercentage(0, 0, &percent), 1);
    EXPECT_EQ(percent, 0);
    _SPARE_DISK spare = {0, 0, 4, 0, static_cast<uint32_t>(kDiskSectors >> 16)};
    ASSERT_EQ(XQAddSpareDisk(0, 1, 0, &spare), 1);
    ASSERT_EQ(XQSetRebuildPriority(0, 0, 1), 1);  // 2^20 sectors a second: 16 seconds for the volume
    ASSERT_TRUE(controller.FailMember(0, 1));

    _RAID_PORT port;
    ASSERT_EQ(XQGetRAIDPortInfo(0, 0, &port), 1);
    EXPECT_EQ(+port.RAIDPortState, 3);
    EXPECT_EQ(port.Member[1].MemberByte0, 4);
    EXPECT_EQ(port.Member[1].MemberByte7, 2);
    _DISK_PORT disk;
    ASSERT_EQ(XQGetDiskPortInfo(0, 1, &disk), 1);
    EXPECT_EQ(disk.PortState, 4);

    std::vector<int> seen;
    for (int step = 0; step < 6; ++step) {
        platform.AdvanceClock(4 * kSecond);
        ASSERT_EQ(XQGetRebuildPercentage(0, 0, &percent), 1);
        seen.push_back(percent);
    }
    // Each reading also costs the frame's own few milliseconds of simulated waiting.
    EXPECT_EQ(seen.front(), 25);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 100);
    ASSERT_EQ(XQGetRAIDPortInfo(0, 0, &port), 1);
    EXPECT_EQ(+port.RAIDPortState, 1);
    EXPECT_EQ(port.Member[1].MemberByte7, 0);

    // A higher priority rebuilds faster: level 5 takes the next rebuild in one second.
    _SPARE_DISK second = {0, 0, 1, 0, 0};
    controller.ReplaceDisk(1, xqsim::Disk{});
    controller.disks[1].capacitySectors = kDiskSectors;
    ASSERT_EQ(XQAddSpareDisk(0, 1, 0, &second), 1);
    ASSERT_EQ(XQSetRebuildPriority(0, 0, 5), 1);
    ASSERT_TRUE(controller.FailMember(0, 0));
    platform.AdvanceClock(kSecond);
    ASSERT_EQ(XQGetRebuildPercentage(0, 0, &percent), 1);
    EXPECT_EQ(percent, 100);
}

}  // namespace
