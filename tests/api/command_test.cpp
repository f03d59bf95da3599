// Controller commands as the controller sees them: the request bytes, the decoded status sector, and
// the opening and closing of the vendor channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "chip_commands.h"
#include "command_exchange.h"
#include "port_commands.h"
#include "raid_config_commands.h"
#include "sim_fixture.h"

namespace {

// A controller in slot 0 whose drive is open and registered, as inside the frame.
class ChannelTest : public SimMachineTest {
protected:
    // Opens the drive and registers its handle for slot 0, but leaves the vendor channel closed,
    // so that the tests can watch the handshakes themselves.
    void SetUp() override {
        SimMachineTest::SetUp();
        AddController("ctl", CHIP_SATA_A);
        PlaceInSlot(0, "ctl", CHIP_SATA_A);
        registered = std::make_unique<RegisteredHandle>("ctl", 0);
        ASSERT_TRUE(registered->Opened());
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the handle is released while the simulated machine it belongs
        // to still stands.
        registered.reset();
        SimMachineTest::TearDown();
    }
    std::unique_ptr<RegisteredHandle> registered;
};

// The same with the vendor channel open.
class CommandTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        ASSERT_EQ(LockHandshake("ctl", false), 1);
        // Drops the handshakes and commands of the lock, so that LastCommand finds only what the
        // test sent.
        platform.ClearTrace();
    }
    std::vector<uint8_t> LastCommand() {
        auto commands = CommandsTo("ctl");
        // A function that returns a value cannot use ASSERT, so an empty list is reported here and
        // a zeroed sector returned, which callers can index without running past the end.
        EXPECT_FALSE(commands.empty());
        return commands.empty() ? std::vector<uint8_t>(512) : commands.back();
    }
    // Covers from up to but not including to.
    static bool ZeroRange(const std::vector<uint8_t> &sector, size_t from, size_t to) {
        return std::all_of(sector.begin() + from, sector.begin() + to, [](uint8_t b) { return b == 0; });
    }
    _STATUS_SECTOR status;
};

// Codes stand in bytes 9 and 10 and the payload starts at byte 12. Checking that the rest is zero
// up to byte 505 shows that no leftover memory goes out with a request.
TEST_F(CommandTest, RequestsCarryCodesAndPayloadAndNothingElse) {
    ASSERT_EQ(GetSATAPortInfo("ctl", 3, &status, false, false), 1);
    std::vector<uint8_t> request = LastCommand();
    EXPECT_EQ(request[9], 0x02);
    EXPECT_EQ(request[10], 0x02);
    EXPECT_EQ(request[11], 0xFF);
    EXPECT_EQ(request[12], 3);
    EXPECT_TRUE(ZeroRange(request, 13, 506));

    ASSERT_EQ(SetChipID("ctl", 0x1234, &status, false, false), 1);
    request = LastCommand();
    EXPECT_EQ(request[9], 0x01);
    EXPECT_EQ(request[10], 0x02);
    // The ID goes out low byte first: 0x1234 becomes 34 12.
    EXPECT_EQ(request[12], 0x34);
    EXPECT_EQ(request[13], 0x12);
    EXPECT_TRUE(ZeroRange(request, 14, 506));

    const uint8_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(ClearChipNotification("ctl", block, &status, false, false), 1);
    request = LastCommand();
    EXPECT_EQ(request[10], 0x03);
    // This payload starts at byte 16, so the four bytes before it must stay zero; its ten bytes
    // end at 25.
    EXPECT_TRUE(ZeroRange(request, 12, 16));
    EXPECT_EQ(0, std::memcmp(request.data() + 16, block, 10));
    EXPECT_TRUE(ZeroRange(request, 26, 506));
}

TEST_F(CommandTest, BothRaidPortDecodersSendTheSameRequest) {
    ASSERT_EQ(GetSATARAIDPortInfo("ctl", 2, &status, false, false), 1);
    std::vector<uint8_t> sata = LastCommand();
    // The NVMe decoder's request to a SATA controller is refused, but it goes out all the same.
    GetNVMeRAIDPortInfo("ctl", 2, &status, false, false);
    std::vector<uint8_t> nvme = LastCommand();
    ASSERT_EQ(sata.size(), nvme.size());
    // The last four bytes of the sector are not compared, and neither is the sequence ID, which
    // differs between two commands.
    for (size_t i = 0; i < 508; ++i) {
        if (i >= 4 && i < 8) continue;  // sequence ID
        EXPECT_EQ(sata[i], nvme[i]) << "byte " << i;
    }
}

// Little-endian image of a value at a sector offset, for the expected requests below.
void PutLE(std::vector<uint8_t> &sector, size_t offset, uint64_t value, size_t width) {
    // The lowest byte comes first: 0x0300 with width 2 is stored as 00 03.
    for (size_t i = 0; i < width; ++i) sector[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Compares only the payload, bytes 12 to 505; the tests check the command codes themselves. EXPECT
// rather than ASSERT lists every differing byte at once.
void ExpectRequest(const std::vector<uint8_t> &request, const std::vector<uint8_t> &expected) {
    for (size_t i = 12; i < 506; ++i) EXPECT_EQ(request[i], expected[i]) << "byte " << i;
}

// Every record byte the command does not send is filled, so that a copy of the record as a whole, or
// of entries the NVMe controller never receives, shows in the request.
TEST_F(CommandTest, ConfigurationRequestsCarryTheirFieldsAndNothingOfTheRest) {
    _CSP_RAID_CONFIG_INFO_SATA sata;
    _CSP_RAID_CONFIG_INFO_NVME nvme;
    // With both records filled with 0xA5, any byte that the test does not set but the command
    // copies shows up against an expected zero.
    std::memset(&sata, 0xA5, sizeof(sata));
    std::memset(&nvme, 0xA5, sizeof(nvme));
    std::vector<uint8_t> expectSata(512, 0), expectNVMe(512, 0);
    for (uint8_t i = 0; i < 16; ++i) {
        // Entries are 16 bytes long from byte 16 on: entry 1 starts at 32 and entry 15 ends at
        // 271.
        const size_t at = 16 + 16u * i;
        // Sets the fields that both record types share by name. Byte 3 of an entry has no value
        // here and is expected as zero, although the record holds 0xA5 there.
        auto head = [i](auto &entry) {
            entry.Action = static_cast<uint8_t>(0x90 + i);
            entry.VolumeNumber = i;
            entry.MemberSlot = 15;
            entry.Port = static_cast<uint8_t>(i % 5);
            entry.PortAux = 0x40;
            entry.Role = static_cast<uint16_t>(0x0300 + i);
        };
        head(sata.MemberAction[i]);
        head(nvme.MemberAction[i]);
        sata.MemberAction[i].MemberValue = 0x01020304u + i;
        sata.MemberAction[i].CapacityHigh = 0x0A0B0C0Du;
        nvme.MemberAction[i].Capacity = 0x0102030405060708ull + i;
        for (auto *expected : {&expectSata, &expectNVMe}) {
            // The NVMe form sends only the first two entries; the others are filled in the record
            // but must be zero in the request.
            if (expected == &expectNVMe && i >= 2) continue;
            (*expected)[at] = static_cast<uint8_t>(0x90 + i);
            (*expected)[at + 1] = i;
            (*expected)[at + 2] = 15;
            (*expected)[at + 4] = static_cast<uint8_t>(i % 5);
            (*expected)[at + 5] = 0x40;
            PutLE(*expected, at + 6, 0x0300u + i, 2);
        }
        // The forms differ from byte 8 of the entry on: two 4-byte values for SATA, one 8-byte
        // capacity for NVMe.
        PutLE(expectSata, at + 8, 0x01020304u + i, 4);
        PutLE(expectSata, at + 12, 0x0A0B0C0Du, 4);
        if (i < 2) PutLE(expectNVMe, at + 8, 0x0102030405060708ull + i, 8);
    }
    for (uint8_t d = 0; d < 5; ++d) {
        // Volumes are 32 bytes long from byte 336 on, so the fifth ends at 495. Bytes 16 to 23 of
        // each are expected as zero.
        const size_t at = 336 + 32u * d;
        auto head = [d](auto &volume) {
            // Gives each field of each volume a different value, so that swapped fields or volumes
            // are noticed. Volume 2 starts at 0x21 and its first six bytes run to 0x26, which the
            // loop over b below computes again.
            const uint8_t base = static_cast<uint8_t>(0x10 * d + 1);
            volume.Valid = base;
            volume.RAIDLevel = static_cast<uint8_t>(base + 1);
            volume.MemberCount = static_cast<uint8_t>(base + 2);
            volume.ModeFlag = static_cast<uint8_t>(base + 3);
            volume.FirstPort = static_cast<uint8_t>(base + 4);
            volume.FirstPortAux = static_cast<uint8_t>(base + 5);
            volume.Flags = static_cast<uint16_t>(0xA100 + d);
        };
        head(sata.VolumeInfo[d]);
        head(nvme.VolumeInfo[d]);
        sata.VolumeInfo[d].CapacityLow = 0x00001234u + d;
        sata.VolumeInfo[d].CapacityHigh = 0x11223344u;
        nvme.VolumeInfo[d].Capacity = 0x1122334455667788ull + d;
        sata.VolumeInfo[d].Param1 = nvme.VolumeInfo[d].Param1 = 0x99AABBCCu + d;
        sata.VolumeInfo[d].Param2 = nvme.VolumeInfo[d].Param2 = 0xDDEEFF00u + d;
        for (auto *expected : {&expectSata, &expectNVMe}) {
            // As with the members, only the first two volumes go out in the NVMe form.
            if (expected == &expectNVMe && d >= 2) continue;
            for (uint8_t b = 0; b < 6; ++b) (*expected)[at + b] = static_cast<uint8_t>(0x10 * d + b + 1);
            PutLE(*expected, at + 6, 0xA100u + d, 2);
            PutLE(*expected, at + 24, 0x99AABBCCu + d, 4);
            PutLE(*expected, at + 28, 0xDDEEFF00u + d, 4);
        }
        PutLE(expectSata, at + 8, 0x00001234u + d, 4);
        PutLE(expectSata, at + 12, 0x11223344u, 4);
        if (d < 2) PutLE(expectNVMe, at + 8, 0x1122334455667788ull + d, 8);
    }
    // The controller may refuse such a request; what matters is what went out.
    SetRAIDConfigSATA("ctl", &sata, &status, false, false);
    std::vector<uint8_t> request = LastCommand();
    EXPECT_EQ(request[9], 0x03);
    EXPECT_EQ(request[10], 0x04);
    {
        SCOPED_TRACE("SATA form");
        ExpectRequest(request, expectSata);
    }
    SetRAIDConfigNVMe("ctl", &nvme, &status, false, false);
    request = LastCommand();
    EXPECT_EQ(request[10], 0x04);
    {
        SCOPED_TRACE("NVMe form");
        ExpectRequest(request, expectNVMe);
    }
}

TEST_F(CommandTest, ModifyAndPageNameRequestsCarryTheirFieldsAndNothingOfTheRest) {
    _CSP_RAID_MODIFY_SATA sata;
    _CSP_RAID_MODIFY_NVME nvme;
    std::memset(&sata, 0xA5, sizeof(sata));
    std::memset(&nvme, 0xA5, sizeof(nvme));
    sata.RAIDPort = nvme.RAIDPort = 3;
    sata.ModifyItem = nvme.ModifyItem = 8;
    sata.RebuildCount = 0x1234;
    sata.StandbyTime = 0x5678;
    nvme.RebuildCount = 0x01020304u;
    nvme.StandbyTime = 0x05060708u;
    std::vector<uint8_t> expected(512, 0);
    // The modify request carries the port and the item in bytes 12 and 13 and then nothing up to
    // byte 88.
    expected[12] = 3;
    expected[13] = 8;
    PutLE(expected, 88, 0x1234, 2);
    PutLE(expected, 90, 0x5678, 2);
    RAIDModifySATA("ctl", &sata, &status, false, false);
    std::vector<uint8_t> request = LastCommand();
    EXPECT_EQ(request[9], 0x03);
    EXPECT_EQ(request[10], 0x06);
    {
        SCOPED_TRACE("SATA modify");
        ExpectRequest(request, expected);
    }
    // The NVMe counters are 4 bytes wide. Writing the first at 88 replaces both 2-byte SATA
    // values, so the same expected sector can be used again.
    PutLE(expected, 88, 0x01020304u, 4);
    PutLE(expected, 92, 0x05060708u, 4);
    RAIDModifyNVMe("ctl", &nvme, &status, false, false);
    {
        SCOPED_TRACE("NVMe modify");
        ExpectRequest(LastCommand(), expected);
    }

    // A name of all 32 bytes goes out whole; a shorter one with whatever its buffer holds after the NUL.
    struct Case {
        const char *what;
        // One byte more than the 32 sent, since a string literal of 32 characters needs room for
        // its NUL.
        char name[33];
    };
    const Case cases[] = {{"32 bytes, no terminator", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
                          {"short name", "disk\0tail after the terminator"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetDiskPageName("ctl", 2, 0x81, reinterpret_cast<const uint8_t *>(c.name), &status, false, false);
        request = LastCommand();
        EXPECT_EQ(request[9], 0x02);
        EXPECT_EQ(request[10], 0x04);
        std::vector<uint8_t> name(512, 0);
        name[12] = 2;
        name[13] = 0x81;
        // Copies all 32 bytes regardless of a NUL, because the tail of the short name is expected
        // in the request too.
        std::memcpy(name.data() + 14, c.name, 32);
        ExpectRequest(request, name);
    }
}

TEST_F(CommandTest, FailedExchangeLeavesTheStatusSectorAlone) {
    // A pattern instead of zeros, so that clearing the sector would be noticed as well as filling
    // it.
    std::memset(status.Bytes, 0xA5, sizeof(status.Bytes));
    controllers[0]->FailCommand({0x01, 0x01});
    EXPECT_EQ(GetChipInfo("ctl", &status, false, false), 0);
    for (uint8_t b : status.Bytes) ASSERT_EQ(b, 0xA5);
}

TEST_F(CommandTest, ChipInformationIsDecodedToHostOrder) {
    xqsim::Controller &controller = *controllers[0];
    // All four bytes differ, so a value left in the wrong byte order cannot pass.
    controller.controllerNumber = 0x01020304;
    controller.chipFlagWord = 0x0A0B;
    controller.chipId = 13;
    ASSERT_EQ(GetChipInfo("ctl", &status, false, false), 1);
    EXPECT_EQ(StatusHost32(status, kChipControllerNumber), 0x01020304u);
    EXPECT_EQ(StatusHost16(status, kChipFlagWord), 0x0A0B);
    EXPECT_EQ(StatusHost16(status, kCommandTrailerOffset), 13);
    EXPECT_EQ(status.Bytes[kCommandCodeOffset], 0x01);
    EXPECT_EQ(status.Bytes[kCommandStatusOffset], 0);
}

TEST_F(SimMachineTest, StatusSectorHoldsOnly512BytesOfA4096ByteResponse) {
    AddController("big", CHIP_SATA_A, 4096);
    PlaceInSlot(0, "big", CHIP_SATA_A, 4096);
    RegisteredHandle registered("big", 0);
    ASSERT_TRUE(registered.Opened());
    ASSERT_EQ(LockHandshake("big", false), 1);
    struct {
        // The guard directly follows the status sector, so copying more than 512 bytes of the
        // response would overwrite it.
        _STATUS_SECTOR status;
        uint8_t guard[64];
    } out;
    std::memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(GetChipInfo("big", &out.status, false, false), 1);
    for (uint8_t b : out.guard) ASSERT_EQ(b, 0x5A);
    EXPECT_EQ(out.status.Bytes[kCommandCodeOffset], 0x01);
}

TEST_F(ChannelTest, LockOpensWithOnePassAndCloseConfirmsWithOneUnansweredCommand) {
    EXPECT_EQ(LockHandshake("ctl", false), 1);
    EXPECT_TRUE(FirmwareOf("ctl").ChannelOpen());
    // One lock pass writes 4 handshake sectors and one close pass writes 2; the tests below
    // multiply these by the number of passes.
    EXPECT_EQ(HandshakesTo("ctl"), 4u);
    platform.ClearTrace();
    EXPECT_EQ(CloseHandshake("ctl", false), 1);
    EXPECT_FALSE(FirmwareOf("ctl").ChannelOpen());
    EXPECT_EQ(HandshakesTo("ctl"), 2u);
    // The closing side proves its success by a command that gets no answer.
    EXPECT_EQ(CommandsTo("ctl").size(), 1u);
}

TEST_F(ChannelTest, LockGivesUpAfterTwentyPassesWhenTheChannelNeverOpens) {
    FirmwareOf("ctl").knobs.neverOpens = true;
    EXPECT_EQ(LockHandshake("ctl", false), 0);
    // 20 passes of 4 handshakes each, with one command per pass to try the channel.
    EXPECT_EQ(HandshakesTo("ctl"), 80u);
    EXPECT_EQ(CommandsTo("ctl").size(), 20u);
}

TEST_F(ChannelTest, CloseGivesUpAfterTwentyPassesWhenTheChannelStaysOpen) {
    ASSERT_EQ(LockHandshake("ctl", false), 1);
    FirmwareOf("ctl").knobs.neverCloses = true;
    platform.ClearTrace();
    EXPECT_EQ(CloseHandshake("ctl", false), 0);
    // 20 passes of 2 handshakes each. The channel stays open, so the command in each pass does not
    // confirm the close.
    EXPECT_EQ(HandshakesTo("ctl"), 40u);
    EXPECT_EQ(CommandsTo("ctl").size(), 20u);
}

TEST_F(ChannelTest, UnreachableDriveFailsLockAndClosesAtOnce) {
    // Clearing the handle and the used flag leaves the name without a way to the drive, although
    // the simulated drive itself still exists.
    SetDeviceHandleToControllerInfoTable(0, nullptr);
    SetUsedFlagToControllerInfoTable(0, false);
    EXPECT_EQ(LockHandshake("ctl", false), 0);
    // With no drive to reach there is nothing to close, so this counts as success, while the lock
    // above fails.
    EXPECT_EQ(CloseHandshake("ctl", false), 1);
    EXPECT_EQ(platform.counters.writes, 0u);
    // Puts the handle back so that TearDown releases the registration as SetUp made it.
    SetDeviceHandleToControllerInfoTable(0, registered->Handle());
}

}  // namespace
