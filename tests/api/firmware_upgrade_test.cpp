// The firmware upgrade against a simulated controller and its serial flash, on the virtual clock: the
// header checks and their order, the banks written, chunking and progress, verification and retries,
// the busy limit, and progress read from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "firmware_upgrade.h"
#include "flash.h"
#include "machine.h"
#include "sim_fixture.h"

namespace {

using xqsim::FlashEvent;

constexpr uint8_t kWRSR = 0x01, kPP = 0x02, kREAD = 0x03, kRDSR = 0x05, kCE = 0xC7;
constexpr uint32_t kOldVersion = 0x10, kNewVersion = 0x20;

uint8_t Progress() {
    uint8_t value = 0xEE;
    EXPECT_EQ(XQGetUpgradeFirmwarePercentage(&value), 1);
    return value;
}

// A flash instruction with the progress as it stood when the instruction reached the flash.
struct Seen {
    FlashEvent event;
    uint8_t progress;
};

class UpgradeTest : public SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        AddController("ctl", CHIP_SATA_A);
        PlaceInSlot(0, "ctl", CHIP_SATA_A);
        NewController();
    }

    // A fresh controller model behind the slot's drive, its flash erased, and a fitting 600-byte image.
    void NewController() {
        ctl = &platform.FindDrive("ctl")->AttachController(xqsim::Controller(CHIP_SATA_A));
        ctl->chipInfoWord = 0x000451C3;
        ctl->chipFlagWord = 0x0006;  // bits 0 and 1: 2
        ctl->chipValue = kOldVersion;
        seen.clear();
        image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(*ctl, 600, kNewVersion));
        ctl->flash.observer = [this](const FlashEvent &event) { seen.push_back({event, Progress()}); };
    }

    uint8_t Upgrade(uint8_t bankCount) {
        return XQUpgradeFirmware(0, bankCount, static_cast<uint32_t>(image.size()), image.data());
    }
    size_t Executed(const char *command) const {
        xqsim::CommandKey key;
        EXPECT_TRUE(xqsim::Controller::CommandByName(command, &key));
        size_t count = 0;
        for (const xqsim::CommandLogEntry &entry : ctl->log)
            if (entry.code == key.first && entry.subCode == key.second) ++count;
        return count;
    }
    std::vector<Seen> Seen_(uint8_t instruction) const {
        std::vector<Seen> out;
        for (const Seen &s : seen)
            if (s.event.instruction == instruction) out.push_back(s);
        return out;
    }
    // The bank of every erase, in order: one per attempt that got as far.
    std::vector<uint8_t> ErasedBanks() const {
        std::vector<uint8_t> banks;
        for (const Seen &s : Seen_(kCE)) banks.push_back(s.event.bank);
        return banks;
    }
    std::vector<uint8_t> Bank(uint8_t bank) const {
        return ctl->flash.Bytes(bank, 0, static_cast<uint32_t>(image.size()));
    }
    uint32_t ReportedVersion() {
        _FIRMWARE_INFO info{};
        EXPECT_EQ(XQGetFirmwareInfo(0, &info), 1);
        return info.ChipValue;
    }

    xqsim::Controller *ctl = nullptr;
    std::vector<uint8_t> image;
    std::vector<Seen> seen;
};

// The header is judged field by field in its order: maker and first format byte before the chip
// information is asked for, the rest after it; any mismatch ends the upgrade without a flash command.
TEST_F(UpgradeTest, HeaderChecksInOrderAndNoFlashCommandAfterAMismatch) {
    struct Case {
        uint32_t offset;
        bool chipInfoAsked;
    };
    const Case cases[] = {{0, false}, {1, false}, {3, false}, {2, true}, {4, true},  {92, true}, {93, true}, {94, true},
                          {95, true}, {5, true},  {6, true},  {7, true}, {11, true}, {14, true}, {15, true}};
    const std::vector<uint8_t> good = image;
    for (const Case &c : cases) {
        SCOPED_TRACE("header byte " + std::to_string(c.offset));
        image = good;
        image[c.offset] ^= 0x10;
        ctl->log.clear();
        EXPECT_EQ(Upgrade(1), 0);
        // One chip information command opens the channel; the header check may ask a second one.
        EXPECT_EQ(Executed("GetChipInfo"), c.chipInfoAsked ? 2u : 1u);
        EXPECT_EQ(Executed("GetFlashLoadIndex"), 0u);
        EXPECT_EQ(Executed("FlashInstruction"), 0u);
        EXPECT_EQ(Progress(), 0);
    }
    // The fields left to the image's maker are not judged.
    image = good;
    for (uint32_t offset : {8u, 10u, 12u, 13u, 16u, 91u}) image[offset] ^= 0x10;
    EXPECT_EQ(Upgrade(1), 1);
}

TEST_F(UpgradeTest, FailedChipInformationEndsTheUpgradeBeforeTheFlash) {
    xqsim::CommandKey key;
    ASSERT_TRUE(xqsim::Controller::CommandByName("GetChipInfo", &key));
    ctl->FailCommand(key, {1});  // the channel opens, then the controller stops answering it
    EXPECT_EQ(Upgrade(1), 0);
    EXPECT_EQ(Executed("GetFlashLoadIndex"), 0u);
    EXPECT_EQ(Executed("FlashInstruction"), 0u);
}

TEST_F(UpgradeTest, BankCountOtherThanOneOrTwoReadsTheLoadIndexOnly) {
    for (uint8_t bankCount : {0, 3, 255}) {
        SCOPED_TRACE(bankCount);
        ctl->log.clear();
        EXPECT_EQ(Upgrade(bankCount), 0);
        EXPECT_EQ(Executed("GetFlashLoadIndex"), 1u);
        EXPECT_EQ(Executed("FlashInstruction"), 0u);
    }
    EXPECT_EQ(ctl->flash.lastLoadIndexQuery, (std::array<uint8_t, 4>{0x00, 0x00, 0xD7, 0xFC}));
}

// 600 bytes go out as 256, 256 and 88 and are read back in the same chunks; the progress after the
// six chunks is 21, 42, 50, 71, 92 and 100.
TEST_F(UpgradeTest, ChunksAndProgressSteps) {
    ASSERT_EQ(Upgrade(1), 1);
    const std::vector<Seen> programs = Seen_(kPP), reads = Seen_(kREAD);
    ASSERT_EQ(programs.size(), 3u);
    ASSERT_EQ(reads.size(), 3u);
    const uint32_t addresses[] = {0, 256, 512};
    const uint16_t lengths[] = {256, 256, 88};
    const uint8_t progressBeforeProgram[] = {0, 21, 42}, progressBeforeRead[] = {50, 71, 92};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(programs[i].event.address, addresses[i]);
        EXPECT_EQ(programs[i].event.length, lengths[i]);
        EXPECT_EQ(programs[i].event.bank, 0);
        EXPECT_EQ(programs[i].progress, progressBeforeProgram[i]);
        EXPECT_EQ(reads[i].event.address, addresses[i]);
        EXPECT_EQ(reads[i].event.length, lengths[i]);
        EXPECT_EQ(reads[i].progress, progressBeforeRead[i]);
    }
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(g_UpgradePercentage, 100);
    EXPECT_EQ(Bank(0), image);
    // The order of one attempt: clear status, status, erase, status while busy, then program and status.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].event.instruction, kWRSR);
    EXPECT_EQ(seen[1].event.instruction, kRDSR);
    EXPECT_EQ(seen[2].event.instruction, kCE);
    EXPECT_EQ(seen[3].event.instruction, kRDSR);
    EXPECT_EQ(ReportedVersion(), kNewVersion);
}

// Two banks: first the bank the controller did not load from, then, only after that pass succeeded,
// the other one; success means both hold the image.
TEST_F(UpgradeTest, BankChoiceByLoadIndexAndBothBanksOnlyAfterAGoodFirstPass) {
    struct Case {
        uint8_t loadIndex;
        int badBank;  // -1: none; else every read of its last page comes back wrong
        uint8_t result;
        std::vector<uint8_t> erased;
        uint32_t version;
    };
    const Case cases[] = {
        {0, -1, 1, {1, 0}, kNewVersion},
        {1, -1, 1, {0, 1}, kNewVersion},
        {7, -1, 1, {0, 1}, kNewVersion},
        {0, 1, 0, {1, 1, 1, 1, 1}, kOldVersion},     // the running bank 0 is never touched
        {0, 0, 0, {1, 0, 0, 0, 0, 0}, kOldVersion},  // the second pass fails: 0 although bank 1 is good
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("load index " + std::to_string(c.loadIndex) + ", bad bank " + std::to_string(c.badBank));
        NewController();
        ctl->flash.loadIndex = c.loadIndex;
        if (c.badBank >= 0) ctl->flash.badPage = {true, static_cast<uint8_t>(c.badBank), 512};
        EXPECT_EQ(Upgrade(2), c.result);
        EXPECT_EQ(ErasedBanks(), c.erased);
        if (c.badBank == 1) {
            for (const Seen &s : seen) ASSERT_EQ(s.event.bank, 1) << "instruction " << int(s.event.instruction);
        }
        if (c.result == 1) {
            EXPECT_EQ(Bank(0), image);
            EXPECT_EQ(Bank(1), image);
            EXPECT_EQ(ReportedVersion(), c.version);
        }
    }
}

// A difference in the last verified chunk fails the attempt; the next one starts 2 seconds later with
// a new erase, programs from address 0 and counts its progress from 0 again.
TEST_F(UpgradeTest, VerifyMismatchInTheLastChunkRetriesFromAddressZero) {
    ctl->flash.badPage = {true, 0, 512, 1};
    ASSERT_EQ(Upgrade(1), 1);
    EXPECT_EQ(ErasedBanks(), (std::vector<uint8_t>{0, 0}));
    size_t failed = 0;
    while (failed < seen.size() && !(seen[failed].event.instruction == kREAD && seen[failed].event.address == 512))
        ++failed;
    ASSERT_LT(failed + 3, seen.size());
    const Seen &clear = seen[failed + 1];
    EXPECT_EQ(clear.event.instruction, kWRSR);
    EXPECT_GE(clear.event.nanoseconds - seen[failed].event.nanoseconds, 2000000000ull);
    EXPECT_LT(clear.event.nanoseconds - seen[failed].event.nanoseconds, 2100000000ull);
    EXPECT_EQ(clear.progress, 0);
    size_t program = failed + 1;
    while (seen[program].event.instruction != kPP) ++program;
    EXPECT_EQ(seen[program].event.address, 0u);
    EXPECT_EQ(seen[program].progress, 0);
    for (const Seen &s : seen) EXPECT_LE(s.progress, 100);
    EXPECT_EQ(Progress(), 100);
}

// A refused flash instruction fails the attempt wherever it comes; the next attempt succeeds.
TEST_F(UpgradeTest, FailingInstructionAfterSuccessesFailsOneAttempt) {
    struct Case {
        uint8_t instruction;
        uint32_t passes;
    };
    const Case cases[] = {{kWRSR, 0}, {kRDSR, 3}, {kCE, 0}, {kPP, 2}, {kREAD, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("instruction " + std::to_string(c.instruction));
        NewController();
        xqsim::CommandKey key;
        ASSERT_TRUE(xqsim::Controller::CommandByName("FlashInstruction", &key));
        ctl->FailCommand(key, {c.passes, 1, xqsim::kStatusRefused, {{18, c.instruction}}});
        EXPECT_EQ(Upgrade(1), 1);
        size_t refused = 0;
        for (const xqsim::CommandLogEntry &entry : ctl->log) refused += entry.status != 0 ? 1 : 0;
        EXPECT_EQ(refused, 1u);
        EXPECT_EQ(Bank(0), image);
        EXPECT_EQ(Progress(), 100);
    }
}

// A status that stays busy ends each attempt at its poll limit (the counter reaching 1000 on the
// 1001st poll, 200 ms apart), five attempts with 2-second pauses, and the call returns 0.
TEST_F(UpgradeTest, StatusStuckBusyGivesUpAfterThePollLimitInEachOfFiveAttempts) {
    ctl->flash.stuckBusy = true;
    EXPECT_EQ(Upgrade(1), 0);
    std::vector<size_t> starts;
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i].event.instruction == kWRSR) starts.push_back(i);
    ASSERT_EQ(starts.size(), 5u);
    starts.push_back(seen.size());
    for (size_t a = 0; a < 5; ++a) {
        SCOPED_TRACE("attempt " + std::to_string(a + 1));
        const size_t first = starts[a] + 1, last = starts[a + 1] - 1;
        EXPECT_EQ(last - first + 1, 1u + 1001u);  // the status read after the clear, then the polls
        for (size_t i = first; i <= last; ++i) ASSERT_EQ(seen[i].event.instruction, kRDSR);
        const uint64_t polling = seen[last].event.nanoseconds - seen[first].event.nanoseconds;
        EXPECT_GE(polling, 1001ull * 200000000ull);
        if (a > 0) {
            EXPECT_GE(seen[starts[a]].event.nanoseconds - seen[starts[a] - 1].event.nanoseconds, 2000000000ull);
        }
    }
    EXPECT_EQ(ErasedBanks(), std::vector<uint8_t>{});
}

// The waits of one clean attempt, on the virtual clock: the status is read at once after the clear and
// the erase and polled every 200 ms while the erase runs; after each page program the status read comes
// 100 ms later and the polls are 100 ms apart; every other instruction follows the one before at once.
TEST_F(UpgradeTest, WaitsBetweenTheInstructionsOfAnAttempt) {
    ctl->flash.erasePolls = 3;
    ctl->flash.programPolls = 2;
    ASSERT_EQ(Upgrade(1), 1);
    constexpr uint64_t kMs = 1000000ull;
    // An exchange costs a few milliseconds of its own; a missing or wrong wait shows far beyond that.
    constexpr uint64_t kExchangeSlack = 40 * kMs;
    bool programming = false;
    size_t pagePauses = 0, pagePolls = 0, erasePolls = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        const FlashEvent &before = seen[i - 1].event, &event = seen[i].event;
        SCOPED_TRACE("instruction " + std::to_string(i) + " (" + std::to_string(event.instruction) + ")");
        const uint64_t gap = event.nanoseconds - before.nanoseconds;
        uint64_t wait = 0;
        if (event.instruction == kRDSR && before.instruction == kPP) {
            wait = 100 * kMs;
            ++pagePauses;
        } else if (event.instruction == kRDSR && before.instruction == kRDSR) {
            wait = programming ? 100 * kMs : 200 * kMs;
            ++(programming ? pagePolls : erasePolls);
        }
        if (event.instruction == kPP) programming = true;
        EXPECT_GE(gap, wait);
        EXPECT_LT(gap, wait + kExchangeSlack);
    }
    EXPECT_EQ(pagePauses, 3u);
    EXPECT_GT(pagePolls, 0u);
    EXPECT_GT(erasePolls, 0u);
}

// The upgrade does not depend on the channel's opening: a lock that gave up before the controller
// answered still lets the header check, the flash commands and the verification through.
TEST_F(UpgradeTest, UpgradeRunsAfterTheChannelOpeningFailed) {
    xqsim::CommandKey chipInfo;
    ASSERT_TRUE(xqsim::Controller::CommandByName("GetChipInfo", &chipInfo));
    ctl->FailCommand(chipInfo, {.times = 20});
    ctl->log.clear();
    EXPECT_EQ(Upgrade(1), 1);
    EXPECT_EQ(Bank(0), image);
    EXPECT_EQ(Progress(), 100);
    // The lock's twenty passes were all refused before the header check asked again.
    size_t refused = 0;
    for (const xqsim::CommandLogEntry &entry : ctl->log)
        refused += entry.code == chipInfo.first && entry.subCode == chipInfo.second && entry.status != 0;
    EXPECT_EQ(refused, 20u);
}

TEST_F(UpgradeTest, RefusalsBeforeTheFrameAndProgressBookkeeping) {
    // An index above 7 leaves the progress as it was.
    g_UpgradePercentage = 55;
    EXPECT_EQ(XQUpgradeFirmware(8, 1, static_cast<uint32_t>(image.size()), image.data()), 0);
    EXPECT_EQ(Progress(), 55);
    // An unused slot, a null image or one shorter than its header: 0, progress 0, nothing written.
    struct Case {
        const char *what;
        uint8_t index;
        const uint8_t *data;
        uint32_t length;
    };
    const Case cases[] = {
        {"unused slot", 1, image.data(), 600},
        {"null image", 0, nullptr, 600},
        {"empty image", 0, image.data(), 0},
        {"95 bytes", 0, image.data(), 95},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_UpgradePercentage = 55;
        platform.ClearTrace();
        EXPECT_EQ(XQUpgradeFirmware(c.index, 1, c.length, c.data), 0);
        EXPECT_EQ(Progress(), 0);
        EXPECT_EQ(WritesTo("ctl"), 0u);
        EXPECT_EQ(platform.counters.opens, 0u);
    }
    // A failed upgrade keeps the value it reached: 600 bytes whose last chunk never verifies get as
    // far as 92 (two chunks verified) in every attempt.
    ctl->flash.badPage = {true, 0, 512};
    EXPECT_EQ(Upgrade(1), 0);
    EXPECT_EQ(Progress(), 92);
    EXPECT_EQ(XQGetUpgradeFirmwarePercentage(nullptr), 0);
    // An image of exactly its header is an upgrade of one chunk.
    image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(*ctl, 96, kNewVersion));
    ctl->flash.badPage.armed = false;
    EXPECT_EQ(Upgrade(1), 1);
    EXPECT_EQ(ReportedVersion(), kNewVersion);
}

// The upgrading thread waits at every chunk until the reader has seen the current value, so the reader
// sees every step; each read is a whole value of the steps, never decreasing within the attempt.
TEST_F(UpgradeTest, ProgressReadFromAnotherThread) {
    std::atomic<int> lastRead{-1};
    std::atomic<bool> finished{false};
    std::vector<uint8_t> reads;
    std::thread reader([&] {
        while (true) {
            const bool last = finished.load();
            uint8_t value = 0;
            XQGetUpgradeFirmwarePercentage(&value);
            if (reads.empty() || reads.back() != value) reads.push_back(value);
            lastRead.store(value);
            if (last) break;
            std::this_thread::yield();
        }
    });
    auto waitForReader = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (lastRead.load() != Progress() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    ctl->flash.observer = [&](const FlashEvent &event) {
        if (event.instruction == kPP || event.instruction == kREAD) waitForReader();
    };
    const uint8_t result = Upgrade(2);
    waitForReader();
    finished.store(true);
    reader.join();
    EXPECT_EQ(result, 1);
    const std::vector<uint8_t> steps = {0, 10, 21, 25, 35, 46, 50, 60, 71, 75, 85, 96, 100};
    // A value from before the upgrade may come first.
    if (!reads.empty() && reads.front() != 0) reads.erase(reads.begin());
    EXPECT_EQ(reads, steps);
}

TEST(UpgradeProgress, SixtyFourBitCountNeverPassesAHundred) {
    struct Case {
        uint64_t done, total;
        uint8_t percent;
    };
    const Case cases[] = {
        {0, 1200, 0},
        {600, 1200, 50},
        {1199, 1200, 99},
        {1200, 1200, 100},
        {2400, 1200, 100},             // more than the total never shows above 100
        {50000000, 100000000, 50},     // 32 bits would overflow done * 100
        {2ull << 30, 4ull << 30, 50},  // 1 GiB on two banks: a 32-bit total would be 0
        {(4ull << 30) - 1, 4ull << 30, 99},
        {5, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpgradeProgressPercentage(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

}  // namespace

namespace {

// An image made for a controller of the default machine upgrades it after discovery, and the firmware
// information then reports the image's version.
using DefaultMachineUpgradeTest = SimMachineTest;
TEST_F(DefaultMachineUpgradeTest, ImageMadeForADescribedControllerUpgradesItAfterDiscovery) {
    xqsim::BuildDefaultMachine(platform);
    NarrowDiscovery();
    for (const auto &[chip, drive] : {std::pair{CHIP_SATA_A, "sim0"}, std::pair{CHIP_NVME_A, "sim1"}}) {
        SCOPED_TRACE(drive);
        XQSetChipType(chip);
        XQInitAPISettings();
        _CONTROLLER list[8] = {};
        ASSERT_EQ(XQGetControllerList(list), 1);
        uint8_t index = 0;
        while (index < 8 && std::string(list[index].DriveName) != drive) ++index;
        ASSERT_LT(index, 8);
        const xqsim::Controller *model = xqsim::ControllerOf(platform, drive);
        const uint32_t version = model->chipValue + 1;
        const std::vector<uint8_t> image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(*model, 4000, version));
        EXPECT_EQ(XQUpgradeFirmware(index, 2, static_cast<uint32_t>(image.size()), image.data()), 1);
        _FIRMWARE_INFO info{};
        ASSERT_EQ(XQGetFirmwareInfo(index, &info), 1);
        EXPECT_EQ(+info.ChipValue, version);
    }
}

}  // namespace

namespace {

void KeepLine(uint8_t level, const char *message, void *context) {
    static_cast<std::vector<std::pair<uint8_t, std::string>> *>(context)->push_back({level, message});
}

// Each way the upgrade ends in 0 says why, in one line that names what failed.
TEST_F(UpgradeTest, ReasonsOfAFailedUpgrade) {
    std::vector<std::pair<uint8_t, std::string>> lines;
    XQSetLogCallback(KeepLine, &lines, XQ_LOG_WARNING);
    struct Case {
        const char *what;
        std::function<uint8_t()> run;
        const char *says;
    };
    const std::vector<uint8_t> good = image;
    const Case cases[] = {
        {"short image", [&] { return XQUpgradeFirmware(0, 1, 95, good.data()); }, "shorter than its 96-byte header"},
        {"header",
         [&] {
             image = good;
             image[7] ^= 1;
             return Upgrade(1);
         },
         "second image format byte (byte 7)"},
        {"bank count",
         [&] {
             image = good;
             return Upgrade(3);
         },
         "bank count 3"},
        {"bad bank",
         [&] {
             ctl->flash.badPage = {true, 0, 0};
             return Upgrade(1);
         },
         "bank 0 failed in all 5 attempts"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        EXPECT_EQ(c.run(), 0);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().first, XQ_LOG_ERROR);
        EXPECT_NE(lines.back().second.find(c.says), std::string::npos) << lines.back().second;
        EXPECT_EQ(lines.back().second.rfind("XQUpgradeFirmware: ", 0), 0u) << lines.back().second;
    }
    // Each failed attempt is a warning of its own, with what failed in it.
    size_t attempts = 0;
    for (const auto &[level, line] : lines)
        attempts += level == XQ_LOG_WARNING && line.find("verification: the flash differs") != std::string::npos;
    EXPECT_EQ(attempts, 5u);
    XQSetLogCallback(nullptr, nullptr, 0);
}

}  // namespace
