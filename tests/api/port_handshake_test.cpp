// The sectors a controller receives while its ports are read: which commands go out with the opening
// handshake before them (the handshake flag), for the exported query and inside discovery, and the
// all-RAID-ports command that no operation of the library uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port_commands.h"
#include "port_info.h"
#include "sim_fixture.h"

namespace {

class PortConversationTest : public SimMachineTest {
protected:
    // Every sector written to the drive since the last ClearTrace, as a word: "H<step>" for a
    // handshake sector, "C<code>.<sub-code>" for a command sector, "?" for anything else.
    std::vector<std::string> Conversation(const std::string &name) {
        xqsim::Firmware &firmware = FirmwareOf(name);
        std::vector<std::string> words;
        for (const xqsim::TraceEntry &entry : platform.trace) {
            if (!entry.write || entry.drive != name) continue;
            const int step =
                firmware.HandshakeStep(entry.data.data(), static_cast<uint32_t>(entry.data.size()), entry.lba);
            if (step >= 0) {
                words.push_back("H" + std::to_string(step));
                continue;
            }
            std::vector<uint8_t> sector(entry.data.size());
            ScrambleData(entry.data.data(), sector.data(), static_cast<uint32_t>(sector.size()));
            words.push_back(LEDataToDWORD(sector.data()) == firmware.Signature()
                                ? "C" + std::to_string(sector[9]) + "." + std::to_string(sector[10])
                                : "?");
        }
        return words;
    }
    static std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }
    const std::vector<std::string> kOpening{"H2", "H3", "H0", "H1"};
    const std::vector<std::string> kClosing{"H2", "H3"};
    const std::vector<std::string> kChipInfo{"C1.1"};
};

// The exported disk port query sends the single SATA port command with the handshake flag set: each of
// its attempts reopens the channel, and on chip types above CHIP_SATA_B the closing sequence follows.
// The all-ports command goes without.
TEST_F(PortConversationTest, TheExportedQueryReopensTheChannelForTheSinglePortCommandOnly) {
    struct Case {
        _XQChipType chipType;
        std::vector<std::string> afterLock;  // between the frame's lock and its close
    };
    const std::vector<std::string> single{"C2.2"};
    const Case cases[] = {
        {CHIP_SATA_A, Join({{"C2.1"}, kOpening, single})},
        {CHIP_SATA_B, Join({{"C2.1"}, kOpening, single})},
        {CHIP_SATA_C, Join({{"C2.1"}, kOpening, single, kClosing})},
        {CHIP_NVME_A, {"C6.1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip type " << c.chipType);
        const std::string name = "ctl" + std::to_string(c.chipType);
        AddController(name, c.chipType).disks[1].kind = xqsim::DiskKind::Sata;
        PlaceInSlot(0, name, c.chipType);
        platform.ClearTrace();
        _DISK_PORT port{};
        ASSERT_EQ(XQGetDiskPortInfo(0, 1, &port), 1);
        EXPECT_EQ(Conversation(name), Join({kOpening, kChipInfo, c.afterLock, kClosing, kChipInfo}));
    }
}

// Inside discovery the channel is already open, and neither port command reopens it.
TEST_F(PortConversationTest, DiscoverySendsBothPortCommandsWithoutAHandshake) {
    AddController("ctl", CHIP_SATA_C);
    PlaceInSlot(0, "ctl", CHIP_SATA_C);
    RegisteredHandle registered("ctl", 0);
    ASSERT_TRUE(registered.Opened());
    ASSERT_EQ(LockHandshake("ctl", false), 1);
    platform.ClearTrace();
    _DISK_PORT port{};
    ASSERT_EQ(InternalGetDiskInfo(2, &port, INTERFACE_SATA, "ctl", false), 1);
    EXPECT_EQ(Conversation("ctl"), (std::vector<std::string>{"C2.1", "C2.2"}));
    platform.ClearTrace();
    ASSERT_EQ(InternalGetDiskInfo(2, &port, INTERFACE_SATA, "ctl", true), 1);
    EXPECT_EQ(Conversation("ctl"), Join({kOpening, {"C2.1"}, kClosing, kOpening, {"C2.2"}, kClosing}));
    CloseHandshake("ctl", false);
}

// The all-RAID-ports command: code 0x03, sub-code 0x01, no payload; five 96-byte port blocks whose
// numbers are read at 76, 92, 94, 96 and 100 + 96r.
TEST_F(PortConversationTest, AllRaidPortsCommandAsTheControllerAnswersIt) {
    xqsim::Controller &controller = AddController("ctl", CHIP_SATA_A);
    PlaceInSlot(0, "ctl", CHIP_SATA_A);
    for (uint32_t r : {1u, 4u}) {
        xqsim::Volume &volume = controller.volumes[r];
        volume.present = true;
        volume.capacitySectors = 0x0000123456789ABCull + r;
        volume.stateWord = static_cast<uint16_t>(0x0102 * (r + 1));
        volume.rebuiltSectors = 0x00000ABCDEF01234ull * r;
        volume.valueA = 0xA1B2C3D4u + r;
    }
    RegisteredHandle registered("ctl", 0);
    ASSERT_TRUE(registered.Opened());
    ASSERT_EQ(LockHandshake("ctl", false), 1);

    for (bool handshake : {false, true}) {
        SCOPED_TRACE(handshake ? "handshake flag set" : "handshake flag clear");
        platform.ClearTrace();
        _STATUS_SECTOR status;
        ASSERT_EQ(GetAllSATARAIDPortInfo("ctl", &status, false, handshake), 1);
        EXPECT_EQ(Conversation("ctl"), handshake ? Join({kOpening, {"C3.1"}}) : std::vector<std::string>{"C3.1"});
        const std::vector<uint8_t> request = CommandsTo("ctl").back();
        for (size_t i = 12; i < 506; ++i) ASSERT_EQ(request[i], 0) << "request byte " << i;

        for (uint32_t r = 0; r < 5; ++r) {
            SCOPED_TRACE(testing::Message() << "RAID port " << r);
            const xqsim::Volume &volume = controller.volumes[r];
            const uint32_t base = 96 * r;
            EXPECT_EQ(StatusHost32(status, 76 + base), volume.present ? volume.capacitySectors >> 16 : 0u);
            EXPECT_EQ(StatusHost16(status, 92 + base), volume.present ? volume.stateWord : 0);
            EXPECT_EQ(StatusHost16(status, 94 + base), volume.present ? (volume.capacitySectors & 0xFFFF) : 0u);
            EXPECT_EQ(StatusHost32(status, 96 + base), volume.present ? volume.rebuiltSectors >> 16 : 0u);
            EXPECT_EQ(StatusHost32(status, 100 + base), volume.present ? volume.valueA : 0u);
        }
    }
    CloseHandshake("ctl", false);
}

}  // namespace
