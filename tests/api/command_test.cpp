// Controller commands as the controller sees them: the request bytes, the decoded status sector, and
// the opening and closing of the vendor channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "chip_commands.h"
#include "command_exchange.h"
#include "port_commands.h"
#include "sim_fixture.h"

namespace {

// A controller in slot 0 whose drive is open and registered, as inside the frame.
class ChannelTest : public SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        AddController("ctl", CHIP_SATA_A);
        PlaceInSlot(0, "ctl", CHIP_SATA_A);
        registered = std::make_unique<RegisteredHandle>("ctl", 0);
        ASSERT_TRUE(registered->Opened());
    }
    void TearDown() override {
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
        platform.ClearTrace();
    }
    std::vector<uint8_t> LastCommand() {
        auto commands = CommandsTo("ctl");
        EXPECT_FALSE(commands.empty());
        return commands.empty() ? std::vector<uint8_t>(512) : commands.back();
    }
    static bool ZeroRange(const std::vector<uint8_t> &sector, size_t from, size_t to) {
        return std::all_of(sector.begin() + from, sector.begin() + to, [](uint8_t b) { return b == 0; });
    }
    _STATUS_SECTOR status;
};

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
    EXPECT_EQ(request[12], 0x34);
    EXPECT_EQ(request[13], 0x12);
    EXPECT_TRUE(ZeroRange(request, 14, 506));

    const uint8_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(ClearChipNotification("ctl", block, &status, false, false), 1);
    request = LastCommand();
    EXPECT_EQ(request[10], 0x03);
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
    for (size_t i = 0; i < 508; ++i) {
        if (i >= 4 && i < 8) continue;  // sequence ID
        EXPECT_EQ(sata[i], nvme[i]) << "byte " << i;
    }
}

TEST_F(CommandTest, FailedExchangeLeavesTheStatusSectorAlone) {
    std::memset(status.Bytes, 0xA5, sizeof(status.Bytes));
    controllers[0]->FailCommand({0x01, 0x01});
    EXPECT_EQ(GetChipInfo("ctl", &status, false, false), 0);
    for (uint8_t b : status.Bytes) ASSERT_EQ(b, 0xA5);
}

TEST_F(CommandTest, ChipInformationIsDecodedToHostOrder) {
    xqsim::Controller &controller = *controllers[0];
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
    EXPECT_EQ(HandshakesTo("ctl"), 4u);
    platform.ClearTrace();
    EXPECT_EQ(CloseHandshake("ctl", false), 1);
    EXPECT_FALSE(FirmwareOf("ctl").ChannelOpen());
    EXPECT_EQ(HandshakesTo("ctl"), 2u);
    EXPECT_EQ(CommandsTo("ctl").size(), 1u);
}

TEST_F(ChannelTest, LockGivesUpAfterTwentyPassesWhenTheChannelNeverOpens) {
    FirmwareOf("ctl").knobs.neverOpens = true;
    EXPECT_EQ(LockHandshake("ctl", false), 0);
    EXPECT_EQ(HandshakesTo("ctl"), 80u);
    EXPECT_EQ(CommandsTo("ctl").size(), 20u);
}

TEST_F(ChannelTest, CloseGivesUpAfterTwentyPassesWhenTheChannelStaysOpen) {
    ASSERT_EQ(LockHandshake("ctl", false), 1);
    FirmwareOf("ctl").knobs.neverCloses = true;
    platform.ClearTrace();
    EXPECT_EQ(CloseHandshake("ctl", false), 0);
    EXPECT_EQ(HandshakesTo("ctl"), 40u);
    EXPECT_EQ(CommandsTo("ctl").size(), 20u);
}

TEST_F(ChannelTest, UnreachableDriveFailsLockAndClosesAtOnce) {
    SetDeviceHandleToControllerInfoTable(0, nullptr);
    SetUsedFlagToControllerInfoTable(0, false);
    EXPECT_EQ(LockHandshake("ctl", false), 0);
    EXPECT_EQ(CloseHandshake("ctl", false), 1);
    EXPECT_EQ(platform.counters.writes, 0u);
    SetDeviceHandleToControllerInfoTable(0, registered->Handle());
}

}  // namespace
