// The flash commands as the controller receives them: every request byte of each command, the length
// cuts, and what a failed command leaves in the caller's variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "chip_commands.h"
#include "flash_commands.h"
#include "sim_fixture.h"

namespace {

// These tests send single flash commands to one simulated controller in slot 0 and compare the
// recorded request byte by byte, or look at the data that comes back. SetUp registers the drive's
// handle and runs the lock handshake before any flash call. Each test then passes the shared
// status sector to its calls and picks up the newest request through LastCommand. Refusals are
// switched on in the controller model, so failure is tested through the same calls as success.
class FlashCommandTest : public SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        controller = &AddController("ctl", CHIP_SATA_A);
        PlaceInSlot(0, "ctl", CHIP_SATA_A);
        registered = std::make_unique<RegisteredHandle>("ctl", 0);
        ASSERT_TRUE(registered->Opened());
        ASSERT_EQ(LockHandshake("ctl", false), 1);
        // Clearing comes after the handshake, so the trace starts with the test's own commands.
        platform.ClearTrace();
    }
    void TearDown() override {
        // The handle goes first, while the simulated platform of the base fixture is still up.
        registered.reset();
        SimMachineTest::TearDown();
    }
    std::vector<uint8_t> LastCommand() {
        auto commands = CommandsTo("ctl");
        EXPECT_FALSE(commands.empty());
        // The expectation above does not stop the test, so an empty trace yields 512 zero bytes
        // that callers can still index.
        return commands.empty() ? std::vector<uint8_t>(512) : commands.back();
    }
    // Refuses every flash instruction from now on.
    void RefuseFlash() {
        xqsim::CommandKey key;
        ASSERT_TRUE(xqsim::Controller::CommandByName("FlashInstruction", &key));
        controller->FailCommand(key);
        // The load index has a command code of its own, so refusing the flash instruction alone
        // would let it through.
        ASSERT_TRUE(xqsim::Controller::CommandByName("GetFlashLoadIndex", &key));
        controller->FailCommand(key);
    }

    xqsim::Controller *controller = nullptr;
    std::unique_ptr<RegisteredHandle> registered;
    _STATUS_SECTOR status;
};

// The payload bytes 12 to 31 of each instruction, written out from the command table.
TEST_F(FlashCommandTest, EachInstructionCarriesItsOwnRequest) {
    const uint8_t one = 0xA5;
    volatile uint8_t flashStatus = 0;
    ASSERT_EQ(FlashClearStatus("ctl", 1, &status, false, false), 1);
    // payload: request bytes 12 to 31; firstData: request byte 32.
    auto take = [&](const char *what, uint8_t firstData, std::vector<uint8_t> payload) {
        const std::vector<uint8_t> request = LastCommand();
        EXPECT_EQ(request[9], 0x04) << what;
        EXPECT_EQ(request[10], 0x01) << what;
        EXPECT_EQ(std::vector<uint8_t>(request.begin() + 12, request.begin() + 32), payload) << what;
        EXPECT_EQ(request[32], firstData) << what;
        // Bytes 506 to 511 are not judged here.
        EXPECT_TRUE(std::all_of(request.begin() + 33, request.begin() + 506, [](uint8_t b) { return b == 0; })) << what;
    };
    take("clear status", 0x00, {0, 0, 0, 0, 0x31, 0x04, 0x01, 1, 0x01, 0, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    ASSERT_EQ(FlashReadStatus("ctl", 0, &flashStatus, &status, false, false), 1);
    take("read status", 0x00, {0, 0, 0, 0, 0x31, 0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(FlashErase("ctl", 1, &status, false, false), 1);
    take("chip erase", 0x00, {0x01, 0, 0, 0, 0x31, 0x00, 0xC7, 1, 0x01, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(FlashReadData("ctl", 0, 200, 0x12345678, &status, false, false), 1);
    // Length and address go low byte first, so 0x12345678 is sent as 78 56 34 12.
    take("read data", 0x00, {0, 0, 0, 0, 0x33, 0xE9, 0x03, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0x78, 0x56, 0x34, 0x12});
    ASSERT_EQ(FlashWriteData("ctl", 1, 1, 0x300, &one, &status, false, false), 1);
    take("page program", 0xA5, {0, 0, 0, 0, 0x33, 0xE5, 0x02, 1, 0x01, 0, 0x06, 0, 0, 0, 1, 0, 0x00, 0x03, 0, 0});
}

TEST_F(FlashCommandTest, LengthsAreCutToTheirLimits) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        const char *what;
        bool write;
        uint16_t length;
        uint16_t sent;
    };
    const Case cases[] = {
        {"read 1000", false, 1000, 464}, {"read 464", false, 464, 464}, {"write 300", true, 300, 256},
        {"write 3", true, 3, 3},         {"write 0", true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t ok = c.write ? FlashWriteData("ctl", 0, c.length, 0, data.data(), &status, false, false)
                                   : FlashReadData("ctl", 0, c.length, 0, &status, false, false);
        ASSERT_EQ(ok, 1);
        const std::vector<uint8_t> request = LastCommand();
        EXPECT_EQ(request[18], c.write ? 0x02 : 0x03);
        EXPECT_EQ(LEDataToWORD(request.data() + 26), c.sent);
        const size_t copied = c.write ? c.sent : 0;
        EXPECT_TRUE(std::equal(request.begin() + 32, request.begin() + 32 + copied, data.begin()));
        EXPECT_TRUE(
            std::all_of(request.begin() + 32 + copied, request.begin() + 506, [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(FlashCommandTest, ReadDataAndStatusArriveInTheStatusSector) {
    controller->flash.erasePolls = 0;
    // 0xEE has bit 0 clear, so the busy bit seen below must come from the command.
    volatile uint8_t flashStatus = 0xEE;
    ASSERT_EQ(FlashErase("ctl", 0, &status, false, false), 1);
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(FlashWriteData("ctl", 0, 4, 0x102, bytes, &status, false, false), 1);
    ASSERT_EQ(FlashReadStatus("ctl", 0, &flashStatus, &status, false, false), 1);
    EXPECT_EQ(flashStatus & 0x01, 0x01);  // the program still runs for one poll
    EXPECT_EQ(status.Bytes[32], flashStatus);
    // Starting one byte before the four written at 0x102 and ending one after them shows erased
    // 0xFF on both sides.
    ASSERT_EQ(FlashReadData("ctl", 0, 6, 0x101, &status, false, false), 1);
    EXPECT_EQ(std::vector<uint8_t>(status.Bytes + 32, status.Bytes + 38),
              (std::vector<uint8_t>{0xFF, 0x11, 0x22, 0x33, 0x44, 0xFF}));

    controller->flash.loadIndex = 1;
    uint8_t loadIndex = 0;
    ASSERT_EQ(GetFlashLoadIndex("ctl", 0, 0xFCD7, &loadIndex, &status, false, false), 1);
    EXPECT_EQ(loadIndex, 1);
    const std::vector<uint8_t> request = LastCommand();
    EXPECT_EQ(request[9], 0x01);
    EXPECT_EQ(request[10], 0x04);
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 12, request.begin() + 16),
              (std::vector<uint8_t>{0x00, 0x00, 0xD7, 0xFC}));
}

TEST_F(FlashCommandTest, FailedCommandsLeaveTheCallersValues) {
    RefuseFlash();
    volatile uint8_t flashStatus = 0x5A;
    // The fill pattern makes any write to the sector by a failed command visible.
    std::memset(status.Bytes, 0x6B, sizeof(status.Bytes));
    EXPECT_EQ(FlashReadStatus("ctl", 0, &flashStatus, &status, false, false), 0);
    EXPECT_EQ(flashStatus, 0x5A);
    uint8_t loadIndex = 3;
    EXPECT_EQ(GetFlashLoadIndex("ctl", 0, 0xFCD7, &loadIndex, &status, false, false), 0);
    // Unlike the flash status, the load index does not keep the caller's 3: a failed query leaves
    // 0x7F.
    EXPECT_EQ(loadIndex, 0x7F);
    EXPECT_EQ(FlashErase("ctl", 0, &status, false, false), 0);
    EXPECT_TRUE(std::all_of(status.Bytes, status.Bytes + 512, [](uint8_t b) { return b == 0x6B; }));
}

}  // namespace
