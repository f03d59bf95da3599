// The command exchange against the simulated firmware: framing, sequence IDs, the settings of probe and
// slot mode, every exchange result, the busy polling, the retry window on the seam's clock, and the
// opening and closing sequences around an exchange.
#include "command_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "firmware_constants.h"
#include "handshake.h"
#include "unit/transport_fixture.h"

namespace {

class CommandExchangeTest : public TransportTest {
protected:
    // A controller of chipType in slot 0 at free sector 2047, its channel open. A table of cases gives
    // each case a drive of its own, so that no firmware state carries over.
    void SetUpController(_XQChipType chipType, uint32_t sectorSize = 512, xqsim::CommandHandler handler = {},
                         const std::string &driveName = "ctl") {
        XQSetChipType(chipType);
        name = driveName;
        xqsim::Drive &drive = AddController(name, chipType, sectorSize, std::move(handler));
        firmware = drive.GetFirmware();
        SlotDrive(0, name, chipType, sectorSize);
        SendOpeningSequence(name.c_str(), false);
        ASSERT_TRUE(firmware->ChannelOpen());
        request.assign(4096, 0);
        request[kCommandCodeOffset] = 0x01;
        request[kCommandSubCodeOffset] = 0x06;
        for (uint32_t k = kCommandPayloadOffset; k < 506; ++k) request[k] = static_cast<uint8_t>(k * 7);
        response.assign(4096, 0xA5);
        ResetCounts();
    }

    // The command sectors written to the controller since ResetCounts, descrambled.
    std::vector<std::vector<uint8_t>> Commands() const {
        std::vector<std::vector<uint8_t>> commands;
        for (const xqsim::TraceEntry &entry : WritesTo(name)) {
            if (firmware->HandshakeStep(entry.data.data(), static_cast<uint32_t>(entry.data.size()), entry.lba) >= 0)
                continue;
            std::vector<uint8_t> sector(entry.data.size());
            ScrambleData(entry.data.data(), sector.data(), static_cast<uint32_t>(sector.size()));
            commands.push_back(sector);
        }
        return commands;
    }

    // For each sector written since ResetCounts: the handshake step, or -1 for a command.
    std::vector<int> WriteKinds() const {
        std::vector<int> kinds;
        for (const xqsim::TraceEntry &entry : WritesTo(name))
            kinds.push_back(
                firmware->HandshakeStep(entry.data.data(), static_cast<uint32_t>(entry.data.size()), entry.lba));
        return kinds;
    }

    bool ResponseUntouched() const {
        for (uint8_t b : response)
            if (b != 0xA5) return false;
        return true;
    }

    std::string name;
    xqsim::Firmware *firmware = nullptr;
    std::vector<uint8_t> request;
    std::vector<uint8_t> response;
};

TEST_F(CommandExchangeTest, ADoneExchangeFramesTheRequestAndHandsBackTheAnswer) {
    SetUpController(CHIP_SATA_A, 512, [](const uint8_t *, uint8_t *answer, uint32_t, uint64_t) {
        answer[12] = 0x5C;
        return uint8_t{0};
    });
    request[8] = 0x33;  // the frame overwrites what the command function left in the header
    request[506] = 0x44;
    g_SeqID = 41;
    ASSERT_TRUE(RAIDCommand("ctl", request.data(), response.data(), false, false));

    auto commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    const std::vector<uint8_t> &sent = commands[0];
    EXPECT_EQ(WritesTo("ctl")[0].lba, 2047u);
    EXPECT_EQ(LEDataToDWORD(&sent[0]), firmware->Signature());
    EXPECT_EQ(LEDataToDWORD(&sent[4]), 41u);
    EXPECT_EQ(sent[8], 0);
    EXPECT_EQ(sent[9], 0x01);
    EXPECT_EQ(sent[10], 0x06);
    EXPECT_EQ(sent[11], 0xFF);
    EXPECT_EQ(LEDataToWORD(&sent[506]), 0);
    EXPECT_TRUE(std::equal(&sent[12], &sent[506], &request[12]));
    EXPECT_EQ(LEDataToDWORD(&sent[508]), ComputeSectorCRC(sent.data()));
    EXPECT_EQ(g_SeqID, 42u);

    EXPECT_EQ(LEDataToDWORD(&response[4]), 41u);
    EXPECT_EQ(response[11], kStatusDone);
    EXPECT_EQ(response[12], 0x5C);
    EXPECT_EQ(response[512], 0xA5) << "only sector-size bytes are handed back";
    // 1 ms before the attempt and 5 ms before the one read; nothing else.
    EXPECT_EQ(SleptMilliseconds(), 6u);
    EXPECT_EQ(platform.counters.reads, 1u);
}

TEST_F(CommandExchangeTest, SequenceIDsCycleThroughOneToTheLastID) {
    SetUpController(CHIP_SATA_A);
    g_SeqID = kLastSequenceID;
    ASSERT_TRUE(RAIDCommand("ctl", request.data(), response.data(), false, false));
    ASSERT_TRUE(RAIDCommand("ctl", request.data(), response.data(), false, false));
    auto commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(LEDataToDWORD(&commands[0][4]), kLastSequenceID);
    EXPECT_EQ(LEDataToDWORD(&commands[1][4]), 1u);
    EXPECT_EQ(g_SeqID, 2u);
    g_SeqID = 0xFFFFFFF0u;  // beyond the range: the next one starts again at 1
    ASSERT_TRUE(RAIDCommand("ctl", request.data(), response.data(), false, false));
    EXPECT_EQ(g_SeqID, 1u);
}

// Every refusal before the transfer leaves the drives, the clock and the response alone; a refusal
// after the null checks uses up a sequence ID.
TEST_F(CommandExchangeTest, BadInputIsRefusedWithoutIO) {
    SetUpController(CHIP_SATA_C);
    struct Case {
        const char *what;
        const char *name;
        bool nullRequest, nullResponse;
        void (*spoil)();
        bool usesID;
    } cases[] = {
        {"null request", "ctl", true, false, [] {}, false},
        {"null response", "ctl", false, true, [] {}, false},
        {"null name", nullptr, false, false, [] {}, false},
        {"no slot for the name", "other", false, false, [] {}, true},
        {"slot not in use", "ctl", false, false, [] { g_ControllerInfo[0].UsedFlag = 0; }, true},
        {"chip signature 0", "ctl", false, false, [] { g_ControllerInfo[0].VendorID = 0; }, true},
        {"sector size 511", "ctl", false, false, [] { g_ControllerInfo[0].SectorSize = 511; }, true},
        {"sector size above the buffer", "ctl", false, false, [] { g_ControllerInfo[0].SectorSize = 8192; }, true},
        {"retry count 0", "ctl", false, false, [] { g_ControllerInfo[0].DiskAccessRetryCount = 0; }, true},
        {"retry wait 0", "ctl", false, false, [] { g_ControllerInfo[0].DiskAccessRetryWaitTime = 0; }, true},
    };
    const _CONTROLLER_INFO good = g_ControllerInfo[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_ControllerInfo[0] = good;
        c.spoil();
        g_SeqID = 100;
        ResetCounts();
        EXPECT_FALSE(RAIDCommand(c.name, c.nullRequest ? nullptr : request.data(),
                                 c.nullResponse ? nullptr : response.data(), false, true));
        EXPECT_TRUE(NoIO());
        EXPECT_EQ(Sleeps(), 0u);
        EXPECT_EQ(g_SeqID, c.usesID ? 101u : 100u);
        EXPECT_TRUE(ResponseUntouched());
    }
}

// A free sector of 9 is out of reach: neither the handshake nor the command is written, even with the
// handshake flag set, and nothing is read.
TEST_F(CommandExchangeTest, AFreeSectorBelowTenIsNeverWritten) {
    SetUpController(CHIP_NVME_A);
    g_ControllerInfo[0].FreeSector = 9;
    EXPECT_FALSE(RAIDCommand("ctl", request.data(), response.data(), false, true));
    EXPECT_EQ(platform.counters.writes, 0u);
    EXPECT_EQ(platform.counters.reads, 0u);
    EXPECT_TRUE(ResponseUntouched());
}

// In probe mode every setting comes from the user-defined setting, even for a name that a used slot
// holds: the drive under probe gets the command, at its free sector, with its signature.
TEST_F(CommandExchangeTest, ProbeModeTakesEverySettingFromTheUserDefinedSetting) {
    SetUpController(CHIP_SATA_A);
    AddController("probe", CHIP_SATA_B, 4096);
    ProbeDrive("probe", 4096, 777, XQProtocol::ChipSignatureOf(CHIP_SATA_B));
    SendOpeningSequence("ctl", true);
    ResetCounts();
    ASSERT_TRUE(RAIDCommand("ctl", request.data(), response.data(), true, false));
    EXPECT_TRUE(WritesTo("ctl").empty());
    auto writes = WritesTo("probe");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].lba, 777u);
    EXPECT_EQ(writes[0].data.size(), 4096u);
    std::vector<uint8_t> sent(4096);
    ScrambleData(writes[0].data.data(), sent.data(), 4096);
    EXPECT_EQ(LEDataToDWORD(&sent[0]), XQProtocol::ChipSignatureOf(CHIP_SATA_B));
}

// With 4096-byte sectors the whole sector is scrambled and written; the CRC still covers the first
// 508 bytes, and what the command function left past 512 travels unchanged.
TEST_F(CommandExchangeTest, A4096ByteSectorTravelsWhole) {
    SetUpController(CHIP_SATA_C, 4096);
    for (uint32_t k = 512; k < 4096; ++k) request[k] = static_cast<uint8_t>(k ^ 0x5A);
    ASSERT_TRUE(RAIDCommand("ctl", request.data(), response.data(), false, false));
    auto commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_EQ(commands[0].size(), 4096u);
    EXPECT_TRUE(std::equal(&commands[0][512], &commands[0][0] + 4096, &request[512]));
    EXPECT_EQ(LEDataToDWORD(&commands[0][508]), ComputeSectorCRC(commands[0].data()));
    EXPECT_NE(response[4095], 0xA5) << "the whole response sector is handed back";
}

// Each exchange result, made by the firmware or the platform, and what it leads to: only an unusable
// answer is tried again.
TEST_F(CommandExchangeTest, EachResultEndsOrRepeatsTheExchangeAsItShould) {
    struct Case {
        const char *what;
        void (*arrange)(xqsim::Firmware &, xqsim::SimPlatform &);
        bool result;
        uint64_t writes, reads;
    } cases[] = {
        {"unanswered: the channel is closed", [](xqsim::Firmware &f, xqsim::SimPlatform &) { f.knobs.noAnswer = true; },
         false, 1, 1},
        {"refused with status 3", [](xqsim::Firmware &f, xqsim::SimPlatform &) { f.knobs.refuseStatus = 3; }, false, 1,
         1},
        {"wrong echo twice, then done", [](xqsim::Firmware &f, xqsim::SimPlatform &) { f.knobs.wrongEchoWrites = 2; },
         true, 3, 3},
        {"busy for 3 reads, then done", [](xqsim::Firmware &f, xqsim::SimPlatform &) { f.knobs.busyReads = 3; }, true,
         1, 4},
        {"busy for 99 reads, then done at the last read",
         [](xqsim::Firmware &f, xqsim::SimPlatform &) { f.knobs.busyReads = 99; }, true, 1, 100},
        {"the read fails", [](xqsim::Firmware &, xqsim::SimPlatform &p) { p.FailNth(xqsim::Op::Read, 1); }, false, 1,
         1},
        {"the read comes up short",
         [](xqsim::Firmware &, xqsim::SimPlatform &p) { p.ShortNth(xqsim::Op::Read, 1, 508); }, false, 1, 1},
        {"the write fails", [](xqsim::Firmware &, xqsim::SimPlatform &p) { p.FailNth(xqsim::Op::Write, 1); }, false, 1,
         0},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUpController(CHIP_SATA_B, 512, {}, "ctl" + std::to_string(++number));
        c.arrange(*firmware, platform);
        EXPECT_EQ(RAIDCommand(name.c_str(), request.data(), response.data(), false, false), c.result);
        EXPECT_EQ(platform.counters.writes, c.writes);
        EXPECT_EQ(platform.counters.reads, c.reads);
        EXPECT_EQ(ResponseUntouched(), !c.result);
        if (c.result) {
            EXPECT_EQ(response[kCommandStatusOffset], kStatusDone);
        }
    }
}

TEST_F(CommandExchangeTest, TheSameRequestIsWrittenOnEveryAttempt) {
    SetUpController(CHIP_SATA_A);
    firmware->knobs.wrongEchoWrites = 3;
    ASSERT_TRUE(RAIDCommand("ctl", request.data(), response.data(), false, false));
    auto writes = WritesTo("ctl");
    ASSERT_EQ(writes.size(), 4u);
    for (const auto &write : writes) EXPECT_EQ(write.data, writes[0].data);
}

// The controller stays busy for ever: each attempt reads 100 times, 5 ms apart, and attempts keep
// starting until the clock reads 6 whole seconds more than at the start. The virtual clock starts on a
// whole second, and an attempt takes 1 + 5 + 100 x 5 = 506 ms, so the 12th attempt is the last.
TEST_F(CommandExchangeTest, ABusyControllerIsRetriedForSixClockSeconds) {
    SetUpController(CHIP_SATA_A, 512, [](const uint8_t *, uint8_t *, uint32_t, uint64_t) { return kStatusBusy; });
    ASSERT_EQ(platform.NowNanoseconds() % 1000000000u, 0u);
    const uint64_t start = platform.NowNanoseconds();
    EXPECT_FALSE(RAIDCommand("ctl", request.data(), response.data(), false, false));
    EXPECT_EQ(platform.counters.writes, 12u);
    EXPECT_EQ(platform.counters.reads, 1200u);
    EXPECT_EQ(platform.NowNanoseconds() - start, 12ull * 506ull * 1000000ull);
    EXPECT_TRUE(ResponseUntouched());
}

// The window counts whole seconds: started 0.9 s into a second, it closes once 5.1 s have passed.
TEST_F(CommandExchangeTest, TheRetryWindowCountsWholeSeconds) {
    SetUpController(CHIP_SATA_A, 512, [](const uint8_t *, uint8_t *, uint32_t, uint64_t) { return kStatusBusy; });
    platform.AdvanceClock(900000000u);
    EXPECT_FALSE(RAIDCommand("ctl", request.data(), response.data(), false, false));
    EXPECT_EQ(platform.counters.writes, 11u);
}

// A platform that passes everything to the simulator but reads its monotonic clock from a script, so
// that the test decides when the window closes.
struct ScriptedClock {
    static inline std::vector<uint64_t> readings;
    static inline size_t next = 0;
    static uint64_t Read(void *) {
        uint64_t value = next < readings.size() ? readings[next] : readings.back();
        ++next;
        return value;
    }
};

// The window is measured by the seam's monotonic clock and nothing else: while that clock stands
// still the attempts go on, however much time the sleeps take, and they end as soon as it says 6
// seconds have passed. A clock that seems to go back ends the exchange instead of keeping it open.
TEST_F(CommandExchangeTest, TheRetryWindowFollowsTheMonotonicClockOfTheSeam) {
    SetUpController(CHIP_SATA_A);
    XQ_PLATFORM scripted = *platform.Table();
    scripted.MonotonicSeconds = ScriptedClock::Read;
    InstallPlatform(&scripted);

    struct Case {
        const char *what;
        std::vector<uint64_t> readings;
        uint64_t attempts;
    } cases[] = {
        {"still for 29 readings, then 6 s on",
         [] {
             std::vector<uint64_t> r(30, 50);
             r.push_back(56);
             return r;
         }(),
         30},
        {"5 s on is not yet the end", {50, 55, 55, 56}, 3},
        {"goes back", {50, 50, 49}, 2},
        {"jumps far ahead", {50, 1000000}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedClock::readings = c.readings;
        ScriptedClock::next = 0;
        firmware->knobs.wrongEchoWrites = 1000;
        ResetCounts();
        EXPECT_FALSE(RAIDCommand("ctl", request.data(), response.data(), false, false));
        EXPECT_EQ(platform.counters.writes, c.attempts);
        EXPECT_EQ(ScriptedClock::next, c.attempts + 1) << "one reading at the start and one per unusable answer";
    }
    platform.Install();
}

// With the handshake flag the opening sequence precedes every attempt; the closing sequence follows
// the exchange, after success and failure alike, on the chips whose chip type is above CHIP_SATA_B.
TEST_F(CommandExchangeTest, TheHandshakeFlagWrapsEveryAttemptInTheSequences) {
    struct Case {
        _XQChipType chipType;
        bool succeed;
        std::vector<int> kinds;
    } cases[] = {
        {CHIP_SATA_A, true, {2, 3, 0, 1, -1, 2, 3, 0, 1, -1}},
        {CHIP_SATA_B, false, {2, 3, 0, 1, -1}},
        {CHIP_SATA_C, true, {2, 3, 0, 1, -1, 2, 3, 0, 1, -1, 2, 3}},
        {CHIP_NVME_A, false, {2, 3, 0, 1, -1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip type " << c.chipType << (c.succeed ? ", done" : ", refused"));
        SetUpController(c.chipType, 512, {}, "ctl" + std::to_string(c.chipType));
        if (c.succeed)
            firmware->knobs.wrongEchoWrites = 1;
        else
            firmware->knobs.refuseStatus = 0x21;
        EXPECT_EQ(RAIDCommand(name.c_str(), request.data(), response.data(), false, true), c.succeed);
        EXPECT_EQ(WriteKinds(), c.kinds);
        EXPECT_EQ(firmware->ChannelOpen(), c.chipType <= CHIP_SATA_B);
    }
}

TEST_F(CommandExchangeTest, OneAttemptRefusesWhatItCannotCarry) {
    SetUpController(CHIP_SATA_A);
    std::vector<uint8_t> framed(4096, 0);
    struct Case {
        const char *what;
        const char *name;
        uint64_t lba;
        uint32_t sectorSize;
        bool nullRequest, nullResponse;
    } cases[] = {
        {"LBA 9", "ctl", 9, 512, false, false},
        {"LBA 0", "ctl", 0, 512, false, false},
        {"sector size 256", "ctl", 2047, 256, false, false},
        {"sector size above the buffer", "ctl", 2047, 4100, false, false},
        {"null name", nullptr, 2047, 512, false, false},
        {"null request", "ctl", 2047, 512, true, false},
        {"null response", "ctl", 2047, 512, false, true},
        {"no slot for the name", "other", 2047, 512, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetCounts();
        EXPECT_EQ(WriteRaidCommand(c.name, c.lba, c.sectorSize, c.nullRequest ? nullptr : framed.data(),
                                   c.nullResponse ? nullptr : response.data(), false),
                  kExchangeNoTransfer);
        EXPECT_TRUE(NoIO());
    }
    // LBA 10 is the first one written; the channel sector is elsewhere, so the sector comes back as it
    // was written.
    ResetCounts();
    EXPECT_EQ(WriteRaidCommand("ctl", 10, 512, framed.data(), response.data(), false), kExchangeUnanswered);
    ASSERT_EQ(WritesTo("ctl").size(), 1u);
    EXPECT_EQ(WritesTo("ctl")[0].lba, 10u);
}

}  // namespace
