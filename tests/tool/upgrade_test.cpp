// The firmware upgrade's verdict, run in this process on the simulator's virtual clock so that a
// signal can be sent at an exact point of the upgrade: before its first write, while a bank is
// programmed, between the two banks, while a bank is read back. Whatever the point, the run ends with
// what each bank holds, what the controller loads at its next start and what to run next, and only
// then does the signal take effect.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "controller.h"
#include "flash.h"
#include "progress.h"
#include "session.h"
#include "sha256.h"
#include "sim_platform.h"
#include "upgrade.h"

namespace {

using xqraid::UpgradeOutcome;

constexpr uint8_t kPageProgram = 0x02, kReadData = 0x03, kChipErase = 0xC7;
constexpr uint32_t kImageBytes = 4096;
constexpr uint32_t kNewVersion = 0x00030001;

std::atomic<int> g_Delivered{0};
void CountDelivery(int) { g_Delivered.fetch_add(1); }

// SIGINT counted instead of ending the test, and blocked on this thread while a run is under way, so
// that the one the tool passes on after its verdict waits until the test looks for it.
class CountedInterrupt {
public:
    CountedInterrupt() {
        struct sigaction counting {};
        counting.sa_handler = CountDelivery;
        sigemptyset(&counting.sa_mask);
        sigaction(SIGINT, &counting, &m_Before);
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, &m_Mask);
        g_Delivered = 0;
    }
    // Lets a pending SIGINT through and says how many arrived.
    int Delivered() {
        pthread_sigmask(SIG_SETMASK, &m_Mask, nullptr);
        return g_Delivered.load();
    }
    ~CountedInterrupt() {
        pthread_sigmask(SIG_SETMASK, &m_Mask, nullptr);
        sigaction(SIGINT, &m_Before, nullptr);
    }

private:
    struct sigaction m_Before {};
    sigset_t m_Mask;
};

struct UpgradeRun {
    int code = -1;
    std::string out;
    std::vector<xqsim::FlashEvent> events;
    std::vector<uint8_t> banks[2];
    uint32_t versionAfter = 0;
};

// One upgrade of the built-in machine's SATA controller with two banks; sendAt, when set, is asked at
// every flash instruction whether SIGINT goes to the process now.
UpgradeRun Upgrade(const TempFolder &folder, const std::function<bool(const xqsim::FlashEvent &)> &sendAt,
                   bool beforeAll, bool badSecondBank = false, const char *banks = "2", uint8_t loadIndex = 0) {
    xqraid::GlobalOptions options;
    options.simulate = true;
    options.yes = true;
    options.stateFile = folder.Path() + "/state.json";
    UpgradeRun run;
    std::vector<uint8_t> image;
    {
        xqraid::Session session(options);
        xqsim::Controller &controller = *session.Simulator()->FindDrive("sim0")->GetController();
        image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(controller, kImageBytes, kNewVersion));
        std::ofstream(folder.Path() + "/new.fw", std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
        bool sent = false;
        controller.flash.observer = [&](const xqsim::FlashEvent &event) {
            run.events.push_back(event);
            if (!sent && sendAt && sendAt(event)) {
                sent = true;
                ::kill(::getpid(), SIGINT);
            }
        };
        // The bank the controller starts from (load index 0: bank 0) reads back wrong on every read.
        if (badSecondBank) controller.flash.badPage = {true, 0, 0, xqsim::BadFlashPage::kAlways};
        controller.flash.loadIndex = loadIndex;
        if (beforeAll) ::kill(::getpid(), SIGINT);
        testing::internal::CaptureStdout();
        try {
            run.code = xqraid::RunUpgrade(session, xqraid::Printer(xqraid::Printer::Form::People),
                                          {"sata-a:0", folder.Path() + "/new.fw", banks});
        } catch (const xqraid::ToolError &error) {
            run.code = error.code;
        }
        run.out = testing::internal::GetCapturedStdout();
        controller.flash.observer = nullptr;
        for (uint8_t bank = 0; bank < 2; ++bank) run.banks[bank] = controller.flash.Bytes(bank, 0, kImageBytes);
        run.versionAfter = controller.chipValue;
    }
    for (auto &bank : run.banks)
        if (bank == image) bank = {1};  // marks "holds the image"
    return run;
}

bool Holds(const UpgradeRun &run, uint8_t bank) { return run.banks[bank] == std::vector<uint8_t>{1}; }

std::string Command(const TempFolder &folder) {
    return "xqraid --simulate --simulate-state " + folder.Path() + "/state.json upgrade sata-a:0 " + folder.Path() +
           "/new.fw --banks 2";
}

TEST(ToolUpgradeVerdict, ASignalBeforeTheFirstWriteStopsTheUpgradeAndSaysSo) {
    TempFolder folder;
    CountedInterrupt interrupt;
    const UpgradeRun run = Upgrade(folder, nullptr, true);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.events.empty()) << "no flash instruction after the signal";
    EXPECT_EQ(run.out,
              "sata-a:0: SIGINT arrived before the first write: the upgrade stopped\n"
              "sata-a:0: nothing written: both flash banks hold what they held\n"
              "sata-a:0: at its next start the controller loads the firmware it runs now\n"
              "sata-a:0: to upgrade it: " +
                  Command(folder) + "\n");
    EXPECT_EQ(interrupt.Delivered(), 1) << "the signal takes effect after the verdict";
}

// During the first bank's program, between the banks (the first instruction on the second), and while
// the second bank is read back: the upgrade goes on to its end, the verdict says both banks hold the
// image, and the signal takes effect once, afterwards.
TEST(ToolUpgradeVerdict, ASignalDuringTheUpgradeWaitsForBothBanksAndTheVerdict) {
    struct Case {
        const char *phase;
        std::function<bool(const xqsim::FlashEvent &)> at;
    };
    int programs = 0;
    const Case cases[] = {
        {"while the first bank is programmed",
         [&](const xqsim::FlashEvent &e) { return e.instruction == kPageProgram && ++programs == 3; }},
        {"between the banks", [](const xqsim::FlashEvent &e) { return e.bank == 0; }},
        {"while the second bank is read back",
         [](const xqsim::FlashEvent &e) { return e.bank == 0 && e.instruction == kReadData && e.address == 1024; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase);
        programs = 0;
        TempFolder folder;
        CountedInterrupt interrupt;
        const UpgradeRun run = Upgrade(folder, c.at, false);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(Holds(run, 0) && Holds(run, 1));
        EXPECT_EQ(run.versionAfter, kNewVersion);
        EXPECT_EQ(run.out, "sata-a:0: firmware image " + folder.Path() + "/new.fw: 4096 bytes, SHA-256 " +
                               run.out.substr(run.out.find("SHA-256 ") + 8, 64) + "\n" +
                               run.out.substr(run.out.find("sata-a:0: its header")));
        const std::string verdict = run.out.substr(run.out.find("sata-a:0: SIGINT"));
        EXPECT_EQ(verdict,
                  "sata-a:0: SIGINT arrived during the upgrade, which went on until its banks were written\n"
                  "sata-a:0: the bank the controller did not start from: written and read back: 4096 bytes match\n"
                  "sata-a:0: the bank it started from: written and read back: 4096 bytes match\n"
                  "sata-a:0: at its next start the controller loads this image, from either bank\n"
                  "sata-a:0: the controller reports firmware version 0x00030001 (before: 0x20260101)\n"
                  "sata-a:0: the upgrade is complete: nothing left to do\n");
        EXPECT_EQ(interrupt.Delivered(), 1);
    }
}

// The bank the controller starts from fails its read-back in every attempt: the verdict says the
// other bank holds the image, that this one holds none that was verified, and how to retry.
TEST(ToolUpgradeVerdict, AFailedSecondBankIsNamedWithTheRetry) {
    TempFolder folder;
    CountedInterrupt interrupt;
    const UpgradeRun run = Upgrade(
        folder, [](const xqsim::FlashEvent &e) { return e.instruction == kChipErase && e.bank == 0; }, false, true);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Holds(run, 1));
    const std::string verdict = run.out.substr(run.out.find("sata-a:0: SIGINT"));
    EXPECT_EQ(verdict,
              "sata-a:0: SIGINT arrived during the upgrade, which went on until its banks were written\n"
              "sata-a:0: the bank the controller did not start from: written and read back: 4096 bytes match\n"
              "sata-a:0: the bank it started from: erased and written through, but not read back as the "
              "image: it holds no verified image\n"
              "sata-a:0: at its next start the controller loads the bank it started from, which holds no "
              "verified image: it may not start: do not restart it before an upgrade succeeds\n"
              "sata-a:0: the controller reports firmware version 0x00030001 (before: 0x20260101)\n"
              "sata-a:0: to retry: " +
                  Command(folder) + "\n");
    EXPECT_EQ(interrupt.Delivered(), 1);
}

// A controller that starts from bank 1, upgraded on one bank: bank 0 holds the image, the controller
// goes on with its old firmware, and the verdict claims no more than that bank 0 was written.
TEST(ToolUpgradeVerdict, OneBankIsBankZeroWhicheverBankTheControllerStartsFrom) {
    TempFolder folder;
    const UpgradeRun run = Upgrade(folder, nullptr, false, false, "1", 1);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Holds(run, 0));
    EXPECT_FALSE(Holds(run, 1));
    EXPECT_EQ(run.versionAfter, 0x20260101u) << "the controller still runs what bank 1 holds";
    const std::string verdict = run.out.substr(run.out.find("sata-a:0: bank 0"));
    EXPECT_EQ(verdict,
              "sata-a:0: bank 0 written and read back: 4096 bytes match; bank 1 not written\n"
              "sata-a:0: at its next start the controller loads the bank it started from: this image if that "
              "is bank 0, the firmware it ran before if it is bank 1 (which one, only the controller knows; "
              "--banks 2 writes both)\n"
              "sata-a:0: the controller reports firmware version 0x20260101 (before: 0x20260101)\n"
              "sata-a:0: the upgrade is complete: nothing left to do\n");
}

// The verdict from what the library reports: banks, success and the progress reached.
TEST(ToolUpgradeVerdict, EachEndSaysWhatTheBanksHold) {
    struct Case {
        UpgradeOutcome outcome;
        std::vector<std::string> lines;
    };
    const std::string retry = "to retry: xqraid upgrade c i";
    const Case cases[] = {
        {{1, true, true, 100, 600, 0},
         {"bank 0 written and read back: 600 bytes match; bank 1 not written",
          "at its next start the controller loads the bank it started from: this image if that is bank 0, the firmware "
          "it ran before if it is bank 1 (which one, only the controller knows; --banks 2 writes both)",
          "the upgrade is complete: nothing left to do"}},
        {{1, true, false, 0, 600, 0},
         {"bank 0 not programmed: it holds what it held, or nothing if its erase ran",
          "at its next start the controller loads the bank it started from: if that is bank 0, it may not start: do "
          "not "
          "restart it before an upgrade succeeds",
          retry}},
        {{1, true, false, 71, 600, 0},
         {"bank 0 erased and written through, but not read back as the image: it holds no verified image",
          "at its next start the controller loads the bank it started from: if that is bank 0, it may not start: do "
          "not "
          "restart it before an upgrade succeeds",
          retry}},
        {{2, true, false, 12, 600, 0},
         {"the bank the controller did not start from: erased and written in part, but not read back as the image: it "
          "holds no verified image",
          "the bank it started from: not written",
          "at its next start the controller loads the firmware it runs now (version 0x00000010), from the bank it "
          "started from",
          retry}},
        {{2, true, false, 50, 600, 0},
         {"the bank the controller did not start from: written and read back: 600 bytes match",
          "the bank it started from: not programmed: it holds what it held, or nothing if its erase ran",
          "at its next start the controller loads the bank it started from, which holds no verified image: it may not "
          "start: do not restart it before an upgrade succeeds",
          retry}},
        {{2, false, false, 0, 600, SIGTERM},
         {"SIGTERM arrived before the first write: the upgrade stopped",
          "nothing written: both flash banks hold what they held",
          "at its next start the controller loads the firmware it runs now (version 0x00000010)",
          "to upgrade it: xqraid upgrade c i"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.front());
        EXPECT_EQ(xqraid::UpgradeVerdict(c.outcome, "0x00000010", "xqraid upgrade c i"), c.lines);
    }
}

TEST(ToolUpgradeVerdict, TheCommandToRunAgainReachesTheSameController) {
    xqraid::GlobalOptions options;
    options.drives = {"/dev/loop7", "/dev/disk/by-id/usb-X Y"};
    EXPECT_EQ(xqraid::UpgradeCommand(options, {"sata-a:0", "it's.fw", "1"}),
              "xqraid --drive /dev/loop7 --drive '/dev/disk/by-id/usb-X Y' upgrade sata-a:0 'it'\\''s.fw'");
    options = {};
    options.simulate = true;
    options.machineFile = "examples/degraded.json";
    options.realTime = true;
    EXPECT_EQ(xqraid::UpgradeCommand(options, {"nvme-a:0", "a.fw", "2"}),
              "xqraid --simulate=examples/degraded.json --real-time upgrade nvme-a:0 a.fw --banks 2");
}

TEST(ToolUpgradeImage, Sha256MatchesTheStandardsDigests) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto &[text, digest] : cases)
        EXPECT_EQ(xqraid::Sha256Hex(reinterpret_cast<const uint8_t *>(text.data()), text.size()), digest) << text;
    // Lengths around the block and its padding (55, 56, 63, 64 and 65 bytes), against Python's hashlib.
    const std::pair<size_t, std::string> lengths[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {1000, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
    };
    for (const auto &[length, digest] : lengths) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        EXPECT_EQ(xqraid::Sha256Hex(bytes.data(), bytes.size()), digest) << length;
    }
}

// Without a terminal: a line at each tenth reached, with the time left once the pace is known.
TEST(ToolUpgradeProgress, LinesAtEachTenthWithTheTimeLeft) {
    xqraid::ProgressLines lines("sata-a:0 upgrade");
    std::vector<std::string> said;
    const std::pair<int, double> readings[] = {{0, 0},  {4, 2},     {10, 5},  {12, 6},
                                               {19, 9}, {25, 12.5}, {50, 25}, {100, 50}};
    for (const auto &[percent, seconds] : readings)
        if (auto line = lines.Reading(percent, seconds)) said.push_back(*line);
    EXPECT_EQ(said, (std::vector<std::string>{"sata-a:0 upgrade: 10%, 00:05 elapsed, about 00:45 left",
                                              "sata-a:0 upgrade: 25%, 00:13 elapsed, about 00:38 left",
                                              "sata-a:0 upgrade: 50%, 00:25 elapsed, about 00:25 left",
                                              "sata-a:0 upgrade: 100%, 00:50 elapsed"}));
    EXPECT_FALSE(xqraid::SecondsLeft(0, 10));
    EXPECT_EQ(*xqraid::SecondsLeft(20, 10), 40);
}

}  // namespace
