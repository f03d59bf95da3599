// RAID volumes through the exported API: the exact configuration requests the controller receives
// (read back from the trace), the limits and bad input refused before any I/O, the controller's
// refusals coming back as 0, and round trips on the simulated controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "raid_volume.h"
#include "sim_fixture.h"

namespace {

constexpr uint64_t kDiskSectors = 1ull << 24;

struct Bytes {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

// Payload bytes 12 to 505 of a request compared with an all-zero image carrying the given bytes.
void ExpectPayload(const std::vector<uint8_t> &request, const std::vector<Bytes> &fields) {
    std::vector<uint8_t> expected(512, 0);
    for (const Bytes &field : fields)
        std::copy(field.bytes.begin(), field.bytes.end(), expected.begin() + field.offset);
    int mismatches = 0;
    for (uint32_t i = 12; i < 506 && mismatches < 8; ++i) {
        if (request[i] != expected[i]) {
            ADD_FAILURE() << "byte " << i << ": got 0x" << std::hex << int(request[i]) << ", expected 0x"
                          << int(expected[i]);
            ++mismatches;
        }
    }
}

_RAID_VOLUME Volume(uint8_t level, std::vector<uint8_t> ports) {
    _RAID_VOLUME volume;
    std::memset(&volume, 0, sizeof(volume));
    volume.RAIDLevel = level;
    volume.MemberCount = static_cast<uint8_t>(ports.size());
    for (size_t k = 0; k < ports.size() && k < 5; ++k) {
        volume.MemberPort[k] = ports[k];
        volume.MemberCapacityHigh[k] = static_cast<uint32_t>(kDiskSectors >> 16);
    }
    return volume;
}

// One controller in slot 0, found by discovery, with a free disk on every port.
class RaidVolumeTest : public SimMachineTest {
protected:
    void Discover(_XQChipType chip) {
        XQSetChipType(chip);
        xqsim::Controller &controller = AddController("ctl", chip);
        for (xqsim::Disk &disk : controller.disks) {
            disk.kind = chip == CHIP_NVME_A ? xqsim::DiskKind::Nvme : xqsim::DiskKind::Sata;
            disk.capacitySectors = kDiskSectors;
            disk.portState = 1;
        }
        Rediscover();
    }
    void Rediscover() {
        NarrowDiscovery();
        std::memset(list, 0, sizeof(list));
        ASSERT_EQ(XQGetControllerList(list), static_cast<int>(controllers.size()));
        platform.ClearTrace();
        platform.counters = {};
    }
    // The model behind "ctl", the last controller added.
    xqsim::Controller &Model() { return *controllers.back(); }
    // The descriptors of the configuration and page-name commands sent since the last ClearTrace.
    std::vector<std::vector<uint8_t>> Sent(uint8_t code, uint8_t subCode) {
        std::vector<std::vector<uint8_t>> out;
        for (auto &command : CommandsTo("ctl"))
            if (command[9] == code && command[10] == subCode) out.push_back(command);
        return out;
    }
    std::vector<std::vector<uint8_t>> Configs() { return Sent(0x03, 0x04); }
    bool NoIO() const {
        return platform.counters.opens + platform.counters.openFailures == 0 && platform.counters.writes == 0;
    }

    _CONTROLLER list[8];
};

TEST_F(RaidVolumeTest, SataCreationRequestCarriesEveryFieldAtItsPlace) {
    Discover(CHIP_SATA_A);
    _CONTROLLER record = list[0];
    record.AESPowerOnState = 1;
    _RAID_VOLUME volumes[2] = {Volume(6, {0, 1, 2}), Volume(4, {3, 4})};
    volumes[0].CapacityHigh = 0x00010002;
    volumes[0].CapacityLow = 0x1234;  // not sent: volume 0 is not in mode 1
    volumes[0].MemberPortAux[0] = 0xA0;
    volumes[0].MemberValue[1] = 0x01020304;
    volumes[0].MemberType[2] = 2;
    volumes[0].Param1 = 0x11223344;
    volumes[0].Param2 = 0x55667788;
    volumes[1].RAIDMode = 1;
    volumes[1].MemberType[1] = 2;
    volumes[1].CapacityHigh = 0x100;
    volumes[1].CapacityLow = 0xBEEF;
    std::memcpy(volumes[1].PageName, "SPAN", 5);
    XQCreateRAID(0, 2, volumes, &record);
    ASSERT_EQ(Sent(0x02, 0x04).size(), 1u);
    ASSERT_EQ(Configs().size(), 1u);
    const uint8_t cap = static_cast<uint8_t>(kDiskSectors >> 16 >> 8);  // 0x01: capacity high 0x100
    ExpectPayload(Configs()[0],
                  {
                      // Entries: action, volume, slot, 0, port, aux, role, value, capacity high.
                      {16, {0xF4, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0x00, cap, 0, 0}},
                      {32, {0xF4, 0, 1, 0, 1, 0, 0, 0, 4, 3, 2, 1, 0x00, cap, 0, 0}},
                      {48, {0x04, 0, 15, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0x00, cap, 0, 0}},
                      {64, {0xB5, 1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0x00, cap, 0, 0}},
                      {80, {0xB5, 1, 15, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0x00, cap, 0, 0}},
                      // Descriptors: valid, level (6 sent as 1), members, mode, first port and aux, flags (AES bit),
                      // capacity low (mode 1 only) and high, parameters.
                      {336, {1, 1, 3, 0, 0, 0xA0, 0x04, 0, 0, 0, 0, 0, 0x02, 0x00, 0x01, 0x00}},
                      {360, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
                      {368, {1, 4, 2, 1, 3, 0, 0xA5, 0, 0xEF, 0xBE, 0, 0, 0x00, 0x01, 0, 0}},
                  });
    ExpectPayload(Sent(0x02, 0x04)[0], {{12, {3, 0, 'S', 'P', 'A', 'N'}}});
}

TEST_F(RaidVolumeTest, NvmeCreationCarriesCapacitiesInEveryModeAndNoSataFields) {
    Discover(CHIP_NVME_A);
    _RAID_VOLUME volume = Volume(0, {3, 1});
    volume.CapacityHigh = 0x00000100;
    volume.CapacityLow = 0x5678;
    volume.MemberValue[0] = 0xDEADBEEF;
    volume.MemberPortAux[0] = 0x77;
    volume.Param1 = 9;
    std::memcpy(volume.PageName, "NAME", 5);
    ASSERT_EQ(XQCreateRAID(0, 1, &volume, &list[0]), 1);
    EXPECT_TRUE(Sent(0x02, 0x04).empty());
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0],
                  {
                      // The capacity of each member is its high part times 65536, in 64 bits.
                      {16, {0xF4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}},
                      {32, {0xF4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}},
                      // No first port; the volume's capacity is high times 65536 plus low, also outside mode 1.
                      {336, {1, 0, 2, 0, 0, 0, 0, 0, 0x78, 0x56, 0x00, 0x01, 0, 0, 0, 0}},
                      {360, {9, 0, 0, 0}},
                  });
    EXPECT_EQ(Model().volumes[0].capacitySectors, 0x1005678ull);
}

TEST_F(RaidVolumeTest, PortEntriesFollowTheControllerRecord) {
    Discover(CHIP_SATA_A);
    _CONTROLLER record = list[0];
    record.RAIDPort[0].RAIDPortState = 0x0181;  // only the low byte counts
    record.DiskPort[0].PortState = 2;
    record.DiskPort[1].PortState = 0;
    record.DiskPort[4].PortState = 3;
    // Members on ports 2 and 3: ports 0 (state 2) gets a port entry; 1 (empty) and 4 (state 3) do not.
    _RAID_VOLUME volume = Volume(1, {2, 3});
    XQCreateRAID(0, 1, &volume, &record);
    ASSERT_EQ(Configs().size(), 1u);
    EXPECT_EQ(Configs()[0][48], 0x90);
    EXPECT_EQ(Configs()[0][48 + 4], 0);
    EXPECT_EQ(Configs()[0][64], 0);

    // Deletion: with no more RAID ports in state 1 than volumes deleted, every free disk is named.
    platform.ClearTrace();
    record = list[0];
    record.RAIDPort[0].RAIDPortState = 1;
    record.DiskPort[2].PortState = 0;
    XQDeleteRAID(0, 1, &volume, &record);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0], {
                                    {16, {0x98, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0}},
                                    {32, {0x98, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0}},
                                    {48, {0x90, 0, 0, 0, 0}},
                                    {64, {0x90, 0, 0, 0, 1}},
                                    {80, {0x90, 0, 0, 0, 3}},
                                    {96, {0x90, 0, 0, 0, 4}},
                                });
    // Two RAID ports in state 1 and one deleted: no port entries, and the remaining flag stays home.
    platform.ClearTrace();
    record.RAIDPort[3].RAIDPortState = 0x0201;
    XQDeleteRAID(0, 1, &volume, &record);
    EXPECT_EQ(Configs()[0][12], 0);
    EXPECT_EQ(Configs()[0][48], 0);
}

// The membership test of a later volume looks at the request's first entries, counted from its start,
// not at the volume's own members: ports 3 and 4 of the second volume get port entries beside their
// member entries, and ports 0 and 1 (entries 0 and 1) do not.
TEST_F(RaidVolumeTest, PortEntriesOfALaterVolumeAreJudgedByTheRequestsFirstEntries) {
    Discover(CHIP_SATA_A);
    _CONTROLLER record = list[0];
    record.RAIDPort[0].RAIDPortState = 0x81;
    _RAID_VOLUME volumes[2] = {Volume(4, {0}), Volume(1, {3, 4})};
    XQCreateRAID(0, 2, volumes, &record);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0], {
                                    {16, {0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0}},
                                    {32, {0x90, 0, 0, 0, 1}},
                                    {48, {0x90, 0, 0, 0, 2}},
                                    {64, {0x90, 0, 0, 0, 3}},
                                    {80, {0x90, 0, 0, 0, 4}},
                                    {96, {0xF4, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0}},
                                    {112, {0xF4, 1, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0}},
                                    {128, {0x90, 0, 0, 0, 2}},
                                    {144, {0x90, 0, 0, 0, 3}},
                                    {160, {0x90, 0, 0, 0, 4}},
                                    {336, {1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                    {368, {1, 1, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                });
}

// On NVMe a one-member volume in mode 1 with the AES power-on state: the port entry beside the member,
// the mode-1 flags with the AES bit, and the capacity with its low part.
TEST_F(RaidVolumeTest, NvmeModeOneVolumeWithAPortEntryAndTheAesBit) {
    Discover(CHIP_NVME_A);
    _CONTROLLER record = list[0];
    record.AESPowerOnState = 1;
    record.RAIDPort[0].RAIDPortState = 0x0281;
    for (uint8_t p = 0; p < 5; ++p) record.DiskPort[p].PortState = 0;
    record.DiskPort[0].PortState = 1;
    record.DiskPort[2].PortState = 2;
    _RAID_VOLUME volume = Volume(6, {0});
    volume.RAIDMode = 1;
    volume.MemberType[0] = 2;
    volume.CapacityHigh = 0x00020000;
    volume.CapacityLow = 0x00010001;  // a 32-bit field: added whole
    XQCreateRAID(0, 1, &volume, &record);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0], {
                                    {16, {0xB5, 0, 15, 0, 0, 0, 1, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}},
                                    {32, {0x90, 0, 0, 0, 2}},
                                    // 0x20000 * 65536 + 0x10001 = 0x2_0001_0001.
                                    {336, {1, 1, 1, 1, 0, 0, 0xA5, 0, 0x01, 0x00, 0x01, 0x00, 0x02, 0, 0, 0}},
                                });
}

// A controller whose RAID port 0 reports 0x81 makes the worker append port entries after the members.
// The NVMe form carries the first two entries only, so such entries cost nothing while the members
// lead the request; a member that they push beyond the second entry would be lost, and that is refused.
TEST_F(RaidVolumeTest, NvmePortEntriesBeyondTheSecondAreCutAndOnlyLostMembersRefuse) {
    Discover(CHIP_NVME_A);
    _CONTROLLER record = list[0];
    record.RAIDPort[0].RAIDPortState = 0x81;
    _RAID_VOLUME mirror = Volume(1, {0, 1});
    ASSERT_EQ(XQCreateRAID(0, 1, &mirror, &record), 1);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0], {
                                    {16, {0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}},
                                    {32, {0xF4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}},
                                    {336, {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                });
    EXPECT_TRUE(Model().volumes[0].present);

    // Two one-member volumes: the port entries of the first push the second one's member to entry 5.
    platform.counters = {};
    const _RAID_VOLUME two[2] = {Volume(4, {2}), Volume(4, {3})};
    EXPECT_EQ(XQCreateRAID(0, 2, two, &record), 0);
    EXPECT_TRUE(NoIO());
}

TEST_F(RaidVolumeTest, DeletionActionCodesFollowLevelModeAndMemberCount) {
    struct Case {
        uint8_t level;
        uint8_t mode;
        std::vector<uint8_t> ports;
        uint8_t action;
    };
    const Case cases[] = {{1, 0, {0, 1}, 0x98},    {1, 0, {0, 1, 2}, 0xD8}, {4, 0, {0}, 0x98}, {0, 0, {0, 1}, 0xD8},
                          {5, 0, {0, 1, 2}, 0xD8}, {1, 1, {0, 1}, 0x99},    {4, 1, {0}, 0x99}};
    Discover(CHIP_NVME_A);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int(c.level) << " mode " << int(c.mode) << ", " << c.ports.size()
                                        << " members");
        platform.ClearTrace();
        _RAID_VOLUME volume = Volume(c.level, c.ports);
        volume.RAIDMode = c.mode;
        volume.MemberValue[0] = 0x5A5A5A5A;
        volume.MemberPortAux[0] = 0x33;
        volume.MemberType[1] = 2;  // a deletion names a type-2 member by its slot, as an ordinary one
        // The SATA form, and then the NVMe form (which takes two members at most).
        SetInterfaceTypeToControllerInfoTable(0, INTERFACE_SATA);
        XQDeleteRAID(0, 1, &volume, &list[0]);
        ASSERT_EQ(Configs().size(), 1u);
        for (size_t k = 0; k < c.ports.size(); ++k) {
            EXPECT_EQ(Configs()[0][16 + 16 * k], c.action);
            EXPECT_EQ(Configs()[0][16 + 16 * k + 2], k);
            EXPECT_EQ(Configs()[0][16 + 16 * k + 4], c.ports[k]);
        }
        EXPECT_EQ(Configs()[0][16 + 5], 0x33);
        SetInterfaceTypeToControllerInfoTable(0, INTERFACE_NVME);
        if (c.ports.size() > 2) continue;
        platform.ClearTrace();
        XQDeleteRAID(0, 1, &volume, &list[0]);
        ASSERT_EQ(Configs().size(), 1u);
        std::vector<Bytes> expected;
        for (size_t k = 0; k < c.ports.size(); ++k)
            expected.push_back({uint32_t(16 + 16 * k), {c.action, 0, uint8_t(k), 0, c.ports[k]}});
        ExpectPayload(Configs()[0], expected);
    }
}

TEST_F(RaidVolumeTest, AFailedPageNameKeepsTheConfigurationBackButNamesTheRest) {
    Discover(CHIP_SATA_A);
    _RAID_VOLUME volumes[2] = {Volume(1, {0, 1}), Volume(1, {2, 3})};
    std::memcpy(volumes[0].PageName, "first", 6);
    std::memcpy(volumes[1].PageName, "second", 7);
    Model().FailCommand({0x02, 0x04}, {0, xqsim::CommandFault::kForever, 0x04, {{12, 0}}});
    EXPECT_EQ(XQCreateRAID(0, 2, volumes, &list[0]), 0);
    EXPECT_EQ(Sent(0x02, 0x04).size(), 2u);
    EXPECT_TRUE(Configs().empty());
    EXPECT_EQ(Model().disks[2].pageName, "second");
    EXPECT_FALSE(Model().volumes[0].present);
    // The slot was marked before the names went out, and stays marked.
    EXPECT_TRUE(GetConfigRAIDFlagFromControllerInfoTable(0));
}

TEST_F(RaidVolumeTest, EmptyRequestsGoOutWithoutEntries) {
    Discover(CHIP_SATA_A);
    EXPECT_EQ(XQCreateRAID(0, 0, nullptr, &list[0]), 1);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0], {});
    EXPECT_TRUE(GetConfigRAIDFlagFromControllerInfoTable(0));

    // An empty SATA deletion names every free disk while no RAID port holds a normal volume, and
    // nothing once one does; an NVMe deletion never names a disk. The controller's verdict on these
    // does not matter here.
    _CONTROLLER record = list[0];
    record.DiskPort[3].PortState = 2;
    platform.ClearTrace();
    XQDeleteRAID(0, 0, nullptr, &record);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(
        Configs()[0],
        {{16, {0x90, 0, 0, 0, 0}}, {32, {0x90, 0, 0, 0, 1}}, {48, {0x90, 0, 0, 0, 2}}, {64, {0x90, 0, 0, 0, 4}}});
    record.RAIDPort[2].RAIDPortState = 0x0301;
    platform.ClearTrace();
    XQDeleteRAID(0, 0, nullptr, &record);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0], {});
    record.RAIDPort[2].RAIDPortState = 0;
    SetInterfaceTypeToControllerInfoTable(0, INTERFACE_NVME);
    platform.ClearTrace();
    XQDeleteRAID(0, 0, nullptr, &record);
    ASSERT_EQ(Configs().size(), 1u);
    ExpectPayload(Configs()[0], {});
}

// Requests the configuration record cannot carry, and bad input: 0, and not one sector written.
TEST_F(RaidVolumeTest, RequestsBeyondTheRecordAndBadInputAreRefusedBeforeAnyIO) {
    struct Case {
        const char *what;
        _XQChipType chip;
        bool deletion;
        std::vector<_RAID_VOLUME> volumes;
        bool nullVolumes = false;
        bool nullController = false;
        uint8_t index = 0;
    };
    const _RAID_VOLUME one = Volume(4, {0});
    const _RAID_VOLUME five = Volume(0, {0, 1, 2, 3, 4});
    _RAID_VOLUME six = five;
    six.MemberCount = 6;
    const std::vector<Case> cases = {
        {"six volumes", CHIP_SATA_A, false, std::vector<_RAID_VOLUME>(6, one)},
        {"six volumes to delete", CHIP_SATA_A, true, std::vector<_RAID_VOLUME>(6, one)},
        {"six members", CHIP_SATA_A, false, {six}},
        {"six members to delete", CHIP_SATA_A, true, {six}},
        {"seventeen entries", CHIP_SATA_A, false, {five, five, five, Volume(0, {0, 1})}},
        {"seventeen entries to delete", CHIP_SATA_A, true, {five, five, five, Volume(0, {0, 1})}},
        {"three members on NVMe", CHIP_NVME_A, false, {Volume(5, {0, 1, 2})}},
        {"two volumes of two members on NVMe", CHIP_NVME_A, false, {Volume(1, {0, 1}), Volume(1, {2, 3})}},
        {"three volumes on NVMe", CHIP_NVME_A, false, {one, one, one}},
        {"deletion of three members on NVMe", CHIP_NVME_A, true, {Volume(0, {0, 1}), one}},
        {"null volumes", CHIP_SATA_A, false, {one}, true},
        {"null controller", CHIP_SATA_A, true, {one}, false, true},
        {"index 8", CHIP_SATA_A, false, {one}, false, false, 8},
        {"slot not in use", CHIP_SATA_A, false, {one}, false, false, 1},
    };
    Discover(CHIP_SATA_A);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetInterfaceTypeToControllerInfoTable(0, c.chip == CHIP_NVME_A ? INTERFACE_NVME : INTERFACE_SATA);
        auto call = c.deletion ? XQDeleteRAID : XQCreateRAID;
        platform.counters = {};
        EXPECT_EQ(call(c.index, static_cast<uint8_t>(c.volumes.size()), c.nullVolumes ? nullptr : c.volumes.data(),
                       c.nullController ? nullptr : &list[0]),
                  0);
        EXPECT_TRUE(NoIO());
        EXPECT_FALSE(GetConfigRAIDFlagFromControllerInfoTable(0));
    }
    // On NVMe two volumes of one member each still fit.
    SetInterfaceTypeToControllerInfoTable(0, INTERFACE_NVME);
    _CSP_RAID_CONFIG_INFO_NVME config;
    const _RAID_VOLUME two[2] = {one, one};
    EXPECT_TRUE(BuildCreateRequestNVMe(2, two, &list[0], &config));
}

TEST_F(RaidVolumeTest, LevelsPortsAndVolumesGoUnjudgedAndTheControllersRefusalIsZero) {
    Discover(CHIP_SATA_A);
    const std::string before = xqsim::DescribeController(Model());
    struct Case {
        const char *what;
        bool deletion;
        _RAID_VOLUME volume;
    };
    const Case cases[] = {{"level 5 of two members", false, Volume(5, {0, 1})},
                          {"level 9", false, Volume(9, {0, 1})},
                          {"port 7", false, Volume(4, {7})},
                          {"no such volume", true, Volume(1, {0, 1})}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform.ClearTrace();
        EXPECT_EQ((c.deletion ? XQDeleteRAID : XQCreateRAID)(0, 1, &c.volume, &list[0]), 0);
        ASSERT_EQ(Configs().size(), 1u);
        EXPECT_EQ(Configs()[0][16 + 4], c.volume.MemberPort[0]);
        EXPECT_EQ(xqsim::DescribeController(Model()), before);
        EXPECT_TRUE(GetConfigRAIDFlagFromControllerInfoTable(0));
    }
}

TEST_F(RaidVolumeTest, CreatedVolumeReadsBackAndKeepsItsControllersSlotAcrossDiscovery) {
    XQSetChipType(CHIP_SATA_A);
    // Another controller first, which keeps slot 0.
    xqsim::Controller &other = AddController("other", CHIP_SATA_A);
    other.chipId = 10;
    Discover(CHIP_SATA_A);
    ASSERT_EQ(GetControllerIndexByDriveName("ctl"), 1);
    _RAID_VOLUME volume = Volume(1, {2, 3});
    std::memcpy(volume.PageName, "Round Trip Mirror", 18);
    ASSERT_EQ(XQCreateRAID(1, 1, &volume, &list[1]), 1);
    EXPECT_TRUE(GetConfigRAIDFlagFromControllerInfoTable(1));
    EXPECT_EQ(Model().chipId, 1);  // the controller forgot its slot

    _RAID_PORT port;
    ASSERT_EQ(XQGetRAIDPortInfo(1, 0, &port), 1);
    EXPECT_EQ(std::string(port.ModelNumber, 17), "Round Trip Mirror");
    EXPECT_EQ(port.RAIDLevel, 1);
    EXPECT_EQ(+port.RAIDPortState, 1);
    // The whole mirror: a disk less the controller's metadata, in whole 32 MiB units (one unit less here).
    EXPECT_EQ(+port.CapacityHigh, (kDiskSectors >> 16) - 1);
    EXPECT_EQ(port.Member[1].MemberByte0, 3);
    _DISK_PORT disk;
    ASSERT_EQ(XQGetDiskPortInfo(1, 3, &disk), 1);
    EXPECT_EQ(disk.PortState, 2);

    Rediscover();
    EXPECT_EQ(GetControllerIndexByDriveName("ctl"), 1);
    EXPECT_EQ(Model().chipId, 11);
    EXPECT_EQ(list[1].RAIDPort[0].RAIDLevel, 1);
    EXPECT_EQ(list[1].DiskPort[2].PortState, 2);

    ASSERT_EQ(XQDeleteRAID(1, 1, &volume, &list[1]), 1);
    Rediscover();
    EXPECT_EQ(GetControllerIndexByDriveName("ctl"), 1);
    EXPECT_EQ(+list[1].RAIDPort[0].RAIDPortState, 0);
    EXPECT_EQ(list[1].DiskPort[2].PortState, 1);
}

TEST_F(RaidVolumeTest, NvmeVolumesComeAndGoToo) {
    Discover(CHIP_NVME_A);
    _RAID_VOLUME volume = Volume(1, {0, 1});
    volume.RAIDMode = 1;
    ASSERT_EQ(XQCreateRAID(0, 1, &volume, &list[0]), 1);
    Rediscover();
    EXPECT_EQ(list[0].RAIDPort[0].RAIDMode, 1);
    EXPECT_EQ(list[0].RAIDPort[0].RAIDLevel, 1);
    ASSERT_EQ(XQDeleteRAID(0, 1, &volume, &list[0]), 1);
    EXPECT_FALSE(Model().volumes[0].present);
}

}  // namespace
