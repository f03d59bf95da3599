// The reasons the library gives through its log callback: every drive skipped, every controller left
// out, every exchange that ran out of attempts and every refused call has its own line, at its level;
// the threshold filters; the log is silent until a callback is set; and no line carries the password.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log.h"
#include "chip_commands.h"
#include "free_sector.h"
#include "log_capture.h"
#include "sim_fixture.h"

namespace {

// Read before any test runs: the log as the library comes up when it is loaded.
const uint8_t kLevelAtLoad = g_LogMaxLevel;

class LogTest : public SimMachineTest {
public:
    // A drive that is no controller and has no partition table.
    xqsim::Drive &Plain(const std::string &name) { return platform.AddDrive(name, 1u << 16); }
    xqsim::Drive &FullGpt(const std::string &name) { return AddFullGptDisk(name); }
    xqsim::Controller &Ctl(const std::string &name, uint16_t chipId = 0, _XQChipType chipType = CHIP_SATA_A) {
        xqsim::Controller &controller = AddController(name, chipType);
        controller.chipId = chipId;
        return controller;
    }
    xqsim::SimPlatform &Platform() { return platform; }

    int Discover() {
        NarrowDiscovery();
        _CONTROLLER list[8] = {};
        return XQGetControllerList(list);
    }

    // Runs one discovery as a rehearsal and counts the reads and writes of the platform up to and
    // including the last read before the first write (the backup of the free sector), and all writes
    // (the last of which restores it on a drive that is no controller). The library's state after the
    // rehearsal is as before it for a machine without controllers.
    struct Rehearsal {
        uint64_t backupRead = 0;
        uint64_t writes = 0;
    };
    Rehearsal Rehearse() {
        platform.ClearTrace();
        Discover();
        Rehearsal r;
        uint64_t reads = 0;
        bool written = false;
        for (const xqsim::TraceEntry &entry : platform.trace) {
            if (entry.write) {
                written = true;
                ++r.writes;
            } else if (!written) {
                r.backupRead = ++reads;
            }
        }
        return r;
    }
};

struct ReasonCase {
    const char *name;
    std::function<void(LogTest &)> arrange;
    uint8_t level;
    std::vector<std::string> parts;  // all of them in one line
    size_t lines = 1;                // how many such lines: one per event
};

// The kind of record each case's line comes with (code -1: none, a line that is no reason), with the
// system's error number and the controller's status byte where the kind carries one.
struct ReasonKind {
    int code;
    int32_t systemError = 0;
    int status = -1;
};

ReasonKind KindOf(const std::string &name) {
    static const std::map<std::string, ReasonKind> kinds = {
        {"CannotBeOpened", {XQ_REASON_CANNOT_OPEN, xqsim::kOpenRefused}},
        {"SectorSizeNotProbed", {XQ_REASON_SECTOR_SIZE}},
        {"NoFreeSector", {XQ_REASON_NO_FREE_SECTOR}},
        {"BackupFailed", {XQ_REASON_BACKUP_FAILED}},
        {"NoChipSignatureRow", {XQ_REASON_UNSUPPORTED}},
        {"NoHandshakeAnswer", {XQ_REASON_NOT_A_CONTROLLER}},
        {"OtherFamilyGivesNoHandshakeAnswer", {XQ_REASON_NOT_A_CONTROLLER}},
        {"SetChipIdOneFailed", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"SectorNotRestored", {XQ_REASON_SECTOR_NOT_RESTORED}},
        {"ChipIdTwoToNine", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"ChipIdAboveSeventeen", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"ChipIdHeldByAnother", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"NinthController", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"SlotChipIdNotTaken", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"SlotChipIdNotTakenOnce", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"ChipInformationUnreadable", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"PortsUnreadable", {XQ_REASON_CONTROLLER_LEFT_OUT}},
        {"ExcludedSataCVariant", {XQ_REASON_UNSUPPORTED}},
        {"Found", {-1}},
        {"Refused", {XQ_REASON_FIRMWARE_REFUSED, 0, 0x44}},
        {"Unusable", {XQ_REASON_TIMED_OUT}},
        {"NoTransfer", {XQ_REASON_TRANSFER_FAILED, xqsim::kTransferFailed}},
    };
    const auto found = kinds.find(name);
    EXPECT_NE(found, kinds.end()) << name << " has no kind of reason";
    return found != kinds.end() ? found->second : ReasonKind{-1};
}

class DiscoveryReasonTest : public LogTest, public testing::WithParamInterface<ReasonCase> {};

// Each reason is reported once per event, at its level, in a line that names the drive as the
// candidate list named it.
TEST_P(DiscoveryReasonTest, IsReportedInOneLine) {
    const ReasonCase &c = GetParam();
    c.arrange(*this);
    LogCapture capture;
    ReasonCapture reasons;
    Discover();
    const std::vector<LogLine> found = capture.Matching(c.parts);
    ASSERT_EQ(found.size(), c.lines) << capture.Dump();
    for (const LogLine &line : found) EXPECT_EQ(line.level, c.level) << line.text;
    // Each skip or refusal reaches the reason callback too, as one record with the same line and level,
    // its kind, and the drive and the details the kind carries.
    const ReasonKind kind = KindOf(c.name);
    for (const LogLine &line : found) {
        const std::vector<_XQ_REASON> records = reasons.WithText(line.text);
        if (kind.code < 0) {
            EXPECT_TRUE(records.empty()) << line.text;
            continue;
        }
        // One record per line: a line repeated (one per pass) comes with as many records.
        const auto sameLines = std::count_if(capture.lines.begin(), capture.lines.end(),
                                             [&](const LogLine &other) { return other.text == line.text; });
        ASSERT_EQ(records.size(), static_cast<size_t>(sameLines)) << line.text;
        const _XQ_REASON &record = records[0];
        EXPECT_EQ(record.Code, kind.code) << line.text;
        EXPECT_EQ(record.Level, line.level);
        EXPECT_NE(line.text.find("\"" + std::string(record.Drive) + "\""), std::string::npos) << record.Drive;
        EXPECT_EQ(record.SystemError, kind.systemError) << line.text;
        EXPECT_EQ(record.HasFirmwareStatus, kind.status >= 0 ? 1 : 0) << line.text;
        if (kind.status >= 0) {
            EXPECT_EQ(record.FirmwareStatus, kind.status);
        }
    }
}

const ReasonCase kDiscoveryReasons[] = {
    // Drives skipped in the probe pass.
    {"CannotBeOpened",
     [](LogTest &t) {
         t.Plain("/dev/xq plain");
         t.Platform().FailNth(xqsim::Op::Open, 1);
     },
     kLogWarning,
     {"drive \"/dev/xq plain\" skipped: cannot be opened"}},
    {"SectorSizeNotProbed",
     [](LogTest &t) {
         t.Plain("plain");
         t.Platform().FailNth(xqsim::Op::Read, 1);
         t.Platform().FailNth(xqsim::Op::Read, 2);
     },
     kLogWarning,
     {"drive \"plain\" skipped: sector size not probed"}},
    {"NoFreeSector", [](LogTest &t) { t.FullGpt("full"); }, kLogWarning, {"drive \"full\" skipped: no free sector"}},
    {"BackupFailed",
     [](LogTest &t) {
         t.Plain("plain");
         const LogTest::Rehearsal r = t.Rehearse();
         t.Platform().FailNth(xqsim::Op::Read, r.backupRead);
     },
     kLogWarning,
     {"drive \"plain\" skipped: backup of sector", "failed"}},
    {"NoChipSignatureRow",
     [](LogTest &t) {
         t.Plain("plain");
         XQSetChipType(CHIP_UNSET);
     },
     kLogWarning,
     {"drive \"plain\" skipped: the selected chip type CHIP_UNSET (4) has no chip signature row"}},
    {"NoHandshakeAnswer",
     [](LogTest &t) { t.Plain("plain"); },
     kLogInformation,
     {"drive \"plain\" skipped: no handshake answer"}},
    {"OtherFamilyGivesNoHandshakeAnswer",
     [](LogTest &t) { t.Ctl("nvme", 0, CHIP_NVME_A); },
     kLogInformation,
     {"drive \"nvme\" skipped: no handshake answer (no controller of chip type CHIP_SATA_A (0))"}},
    {"SetChipIdOneFailed",
     [](LogTest &t) {
         t.Ctl("ctl").FailCommand({0x01, 0x02}, xqsim::CommandFault{0, 1});
     },
     kLogWarning,
     {"drive \"ctl\" skipped: it answered the handshake, but SetChipID 1 failed"}},
    {"SectorNotRestored",
     [](LogTest &t) {
         t.Plain("plain");
         const LogTest::Rehearsal r = t.Rehearse();
         // Every attempt of the restore fails.
         for (uint64_t n = r.writes; n < r.writes + kLeastRestoreAttempts; ++n)
             t.Platform().FailNth(xqsim::Op::Write, n);
     },
     kLogError,
     {"drive \"plain\": sector", "could not be restored", "journal entry stays"}},
    // Controllers left out or dropped.
    {"ChipIdTwoToNine",
     [](LogTest &t) { t.Ctl("ctl", 5); },
     kLogWarning,
     {"controller on drive \"ctl\" left out: it reports chip ID 5, which names no slot"}},
    {"ChipIdAboveSeventeen",
     [](LogTest &t) { t.Ctl("ctl", 18); },
     kLogWarning,
     {"controller on drive \"ctl\" left out: it reports chip ID 18, which names no slot"}},
    {"ChipIdHeldByAnother",
     [](LogTest &t) {
         t.Ctl("first", 12);
         t.Ctl("second", 12);
     },
     kLogWarning,
     {"controller on drive \"second\" left out: chip ID 12 (slot 2) is held by the controller on drive \"first\""}},
    {"NinthController",
     [](LogTest &t) {
         for (int i = 0; i < 9; ++i) t.Ctl("c" + std::to_string(i));
     },
     kLogWarning,
     {"controller on drive \"c8\" left out: no free slot"}},
    {"SlotChipIdNotTaken",
     [](LogTest &t) {
         t.Ctl("ctl").FailCommand({0x01, 0x02}, xqsim::CommandFault{1, 1});
     },
     kLogWarning,
     {"controller on drive \"ctl\" left out: SetChipID 10 for slot 0 failed"}},
    // The slot it would have had is reported no further: no line speaks of a drive without a name.
    {"SlotChipIdNotTakenOnce",
     [](LogTest &t) {
         t.Ctl("ctl").FailCommand({0x01, 0x02}, xqsim::CommandFault{1, 1});
     },
     kLogWarning,
     {"controller on drive \"\""},
     0},
    {"ChipInformationUnreadable",
     [](LogTest &t) {
         t.Ctl("ctl").FailCommand({0x01, 0x01}, xqsim::CommandFault{1, 1});
     },
     kLogWarning,
     {"controller on drive \"ctl\" left out: GetChipInfo failed"}},
    {"PortsUnreadable",
     [](LogTest &t) {
         t.Ctl("ctl").FailCommand({0x03, 0x02});
     },
     kLogWarning,
     {"controller on drive \"ctl\" dropped from slot 0: its disk and RAID ports could not be read completely"}},
    {"ExcludedSataCVariant",
     [](LogTest &t) {
         XQSetChipType(CHIP_SATA_C);
         t.Ctl("ctl", 0, CHIP_SATA_C).chipFlagWord = 0x0018;
     },
     kLogWarning,
     {"controller on drive \"ctl\" left out: chip flag word 0x0018 marks a CHIP_SATA_C variant"}},
    {"Found",
     [](LogTest &t) { t.Ctl("ctl", 13); },
     kLogInformation,
     {"controller on drive \"ctl\" is controller 3 (chip ID 13)"}},
    // Exchanges that ran out of attempts.
    {"Refused",
     [](LogTest &t) {
         t.Ctl("ctl").FailCommand({0x03, 0x02}, xqsim::CommandFault{0, 1, 0x44});
     },
     kLogWarning,
     {"drive \"ctl\": command 0x03/0x02 refused with status 0x44"}},
    {"Unusable",
     [](LogTest &t) {
         t.Ctl("ctl");
         t.Platform().FindDrive("ctl")->GetFirmware()->knobs.busyReads = 150;
     },
     // Every pass of the channel opening runs out of time on its own.
     kLogWarning,
     {"drive \"ctl\": command 0x01/0x01: no usable answer within 6 seconds"},
     kHandshakePasses},
    {"NoTransfer",
     [](LogTest &t) {
         t.Ctl("ctl");
         // The four sectors of the opening sequence, then the first command.
         t.Platform().FailNth(xqsim::Op::Write, 5);
     },
     kLogWarning,
     {"drive \"ctl\": command 0x01/0x01: no transfer"}},
};

INSTANTIATE_TEST_SUITE_P(Discovery, DiscoveryReasonTest, testing::ValuesIn(kDiscoveryReasons),
                         [](const testing::TestParamInfo<ReasonCase> &info) { return std::string(info.param.name); });

// The exchanges of an ordinary disk's probe are unanswered, which is what a drive that is no
// controller does: a detail, delivered only at the debug level.
TEST_F(LogTest, UnansweredExchangesAreDebugDetails) {
    Plain("plain");
    LogCapture capture;
    Discover();
    const std::vector<LogLine> unanswered = capture.Matching({"drive \"plain\": command 0x01/0x01 unanswered"});
    ASSERT_FALSE(unanswered.empty()) << capture.Dump();
    for (const LogLine &line : unanswered) EXPECT_EQ(line.level, kLogDebug);
}

// A refusal of bad input names the function and the reason, and touches no drive.
TEST_F(LogTest, RefusedCallsSayWhy) {
    Ctl("ctl");
    ASSERT_EQ(Discover(), 1);
    struct Case {
        const char *call;
        std::function<uint8_t()> run;
        std::string expected;
    };
    _FIRMWARE_INFO info;
    _DISK_PORT disk;
    _RAID_PORT raid;
    const std::string tooLong(300, 'x');
    const char *longName = tooLong.c_str();
    const char *withNull[] = {"ctl", nullptr};
    const uint8_t sixth[] = {6};
    _RAID_VOLUME volumes[6] = {};
    _SPARE_DISK spares[17] = {};
    _CONTROLLER record = {};
    record.UsedFlag = 1;
    const Case cases[] = {
        {"index 8", [&] { return XQGetFirmwareInfo(8, &info); },
         "XQGetFirmwareInfo: refused: controller index 8 is above 7"},
        {"index 255", [&] { return XQGetRAIDPortInfo(255, 0, &raid); },
         "XQGetRAIDPortInfo: refused: controller index 255 is above 7"},
        {"unused slot", [&] { return XQGetDiskPortInfo(4, 0, &disk); },
         "XQGetDiskPortInfo: refused: controller index 4 names no discovered controller"},
        {"unused slot", [&] { return XQGetFirmwareInfo(1, &info); },
         "XQGetFirmwareInfo: refused: controller index 1 names no discovered controller"},
        {"disk port 5", [&] { return XQGetDiskPortInfo(0, 5, &disk); },
         "XQGetDiskPortInfo: refused: disk port 5 is above 4"},
        {"candidate name null", [&] { return XQSetCandidateDriveList(withNull, 2); },
         "XQSetCandidateDriveList: refused: name 1 is a null pointer"},
        {"candidate name too long", [&] { return XQSetCandidateDriveList(&longName, 1); },
         "XQSetCandidateDriveList: refused: name 0 is longer than 255 bytes"},
        {"too many candidates", [&] { return XQSetCandidateDriveList(withNull, 121); },
         "XQSetCandidateDriveList: refused: 121 names, at most 120 are probed"},
        {"RAID port 5", [&] { return XQSetStandbyTimer(0, 5, 30); },
         "XQSetStandbyTimer: refused: RAID port 5 is above 4"},
        {"LED of port 6", [&] { return XQIdentifyDisk(0, sixth, 1, true); },
         "XQIdentifyDisk: refused: port 6 has no LED (ports 0 to 5)"},
        {"six volumes", [&] { return XQCreateRAID(0, 6, volumes, &record); },
         "XQCreateRAID: refused: 6 volumes do not fit into one configuration request"},
        {"seventeen spares", [&] { return XQAddSpareDisk(0, 17, 0, spares); },
         "XQAddSpareDisk: refused: 17 spares do not fit into one request (at most 16)"},
        {"unused slot", [&] { return XQSetRebuildPriority(3, 0, 1); },
         "XQSetRebuildPriority: refused: controller index 3 names no discovered controller"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        platform.ClearTrace();
        const xqsim::OpCounters before = platform.counters;
        LogCapture capture;
        ReasonCapture reasons;
        EXPECT_EQ(c.run(), 0);
        const std::vector<LogLine> found = capture.Matching({c.expected});
        ASSERT_EQ(found.size(), 1u) << capture.Dump();
        EXPECT_EQ(found[0].level, kLogError);
        // Refused for its arguments, or for naming no discovered controller, and said so as a record.
        const std::vector<_XQ_REASON> records = reasons.WithText(found[0].text);
        ASSERT_EQ(records.size(), 1u) << found[0].text;
        EXPECT_EQ(records[0].Code, found[0].text.find("names no discovered controller") != std::string::npos
                                       ? XQ_REASON_NOT_DISCOVERED
                                       : XQ_REASON_BAD_ARGUMENT);
        EXPECT_TRUE(platform.trace.empty());
        EXPECT_EQ(platform.counters.opens, before.opens);
        EXPECT_EQ(platform.counters.openFailures, before.openFailures);
    }
}

// The threshold delivers exactly the lines at or below it, of the same run.
TEST_F(LogTest, ThresholdDeliversTheLinesAtOrBelowIt) {
    Plain("plain");
    FullGpt("full");
    Ctl("odd", 5);
    Ctl("ctl");
    _FIRMWARE_INFO info;
    auto run = [&] {
        XQInitAPISettings();
        controllers[1]->chipId = 0;
        Discover();
        XQGetFirmwareInfo(9, &info);
        XQGetFirmwareInfo(0, &info);
    };
    std::vector<LogLine> all;
    {
        LogCapture capture(XQ_LOG_ALL);
        run();
        all = capture.lines;
    }
    for (uint8_t level : {kLogError, kLogWarning, kLogInformation, kLogDebug})
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const LogLine &l) { return l.level == level; }))
            << "no line at level " << int(level);
    for (uint8_t threshold : {0, 1, 2, 3, 4, 5, 255}) {
        SCOPED_TRACE(testing::Message() << "threshold " << int(threshold));
        LogCapture capture(threshold);
        run();
        std::vector<LogLine> expected;
        std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                     [&](const LogLine &l) { return l.level <= threshold; });
        EXPECT_EQ(capture.lines, expected);
    }
}

void CountCall(uint8_t, const char *, void *context) { ++*static_cast<int *>(context); }

// Nothing is delivered before a callback is set, nor after a null one replaced it, whatever the level.
TEST_F(LogTest, OffWhenLoadedAndAfterANullCallback) {
    EXPECT_EQ(kLevelAtLoad, 0);
    Plain("plain");
    int calls = 0;
    XQSetLogCallback(&CountCall, &calls, XQ_LOG_ALL);
    Discover();
    EXPECT_GT(calls, 0);
    calls = 0;
    XQSetLogCallback(nullptr, &calls, XQ_LOG_ALL);
    Discover();
    XQGetFirmwareInfo(8, nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(XQLogEnabled(kLogError));
}

// The context reaches the callback unchanged, and a new callback replaces the old one at once.
TEST_F(LogTest, CallbackGetsItsOwnContext) {
    int first = 0, second = 0;
    XQSetLogCallback(&CountCall, &first, XQ_LOG_ALL);
    XQGetFirmwareInfo(8, nullptr);
    XQSetLogCallback(&CountCall, &second, kLogError);
    XQGetFirmwareInfo(8, nullptr);
    XQGetFirmwareInfo(9, nullptr);
    XQSetLogCallback(nullptr, nullptr, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

// The reason callback has its own context, a new call replaces it at once, registering it twice
// delivers each record once, and a cleared one gets nothing more; without one, calls fail as before.
TEST_F(LogTest, ReasonCallbackIsReplacedAndCleared) {
    struct Sink {
        std::vector<int> codes;
        static void Receive(const _XQ_REASON *reason, void *context) {
            static_cast<Sink *>(context)->codes.push_back(reason->Code);
        }
    } first, second;
    _FIRMWARE_INFO info;
    EXPECT_EQ(XQGetFirmwareInfo(8, &info), 0);  // no callback at all
    XQSetReasonCallback(&Sink::Receive, &first);
    EXPECT_EQ(XQGetFirmwareInfo(8, &info), 0);
    XQSetReasonCallback(&Sink::Receive, &second);
    XQSetReasonCallback(&Sink::Receive, &second);
    EXPECT_EQ(XQGetFirmwareInfo(1, &info), 0);
    XQSetReasonCallback(nullptr, &second);
    EXPECT_EQ(XQGetFirmwareInfo(9, &info), 0);
    EXPECT_EQ(first.codes, std::vector<int>{XQ_REASON_BAD_ARGUMENT});
    EXPECT_EQ(second.codes, std::vector<int>{XQ_REASON_NOT_DISCOVERED});
}

// A drive named at the longest the candidate list takes (255 bytes) comes whole in its record, and the
// record's text is the log's line, cut as the log cuts it.
TEST_F(LogTest, ReasonRecordsCarryTheLongestDriveNameWhole) {
    const std::string name(255, 'n');
    Plain(name);
    LogCapture capture;
    ReasonCapture reasons;
    Discover();
    ASSERT_FALSE(reasons.records.empty());
    for (const _XQ_REASON &record : reasons.records) {
        EXPECT_EQ(std::string(record.Drive), name);
        EXPECT_EQ(capture.Matching({record.Text}).size(), 1u) << record.Text;
    }
}

// A line longer than the formatting buffer is cut, not overrun.
TEST_F(LogTest, LongDriveNamesAreCutNotOverrun) {
    const std::string name(255, 'n');
    Plain(name);
    LogCapture capture;
    Discover();
    ASSERT_FALSE(capture.lines.empty());
    for (const LogLine &line : capture.lines) EXPECT_LT(line.text.size(), 640u);
    EXPECT_FALSE(capture.Matching({name + "\" skipped: no handshake answer"}).empty()) << capture.Dump();
}

// The super-user password is in no line, neither as the controller holds it, nor as the chip
// information carries it (inverted), nor as hexadecimal text of either, through a discovery that
// finds the controller, one that leaves it out and every query on it.
TEST_F(LogTest, NoLineCarriesThePassword) {
    const uint8_t password[8] = {'P', '4', 's', 's', 'w', '0', 'r', 'D'};
    xqsim::Controller &found = Ctl("ctl");
    xqsim::Controller &leftOut = Ctl("odd", 20);
    xqsim::Controller &dropped = Ctl("broken");
    for (xqsim::Controller *c : {&found, &leftOut, &dropped})
        std::copy(password, password + 8, c->superUserPassword.begin());
    dropped.FailCommand({0x03, 0x02}, xqsim::CommandFault{2});
    LogCapture capture;
    Discover();
    _FIRMWARE_INFO info;
    _DISK_PORT disk;
    _RAID_PORT raid;
    XQGetFirmwareInfo(0, &info);
    XQGetDiskPortInfo(0, 1, &disk);
    XQGetRAIDPortInfo(0, 7, &raid);
    XQGetRAIDPortInfo(1, 0, &raid);
    ASSERT_GT(capture.lines.size(), 10u) << capture.Dump();

    std::vector<std::string> forms;
    for (bool inverted : {false, true}) {
        std::string bytes, upper, lower, spaced;
        for (uint8_t b : password) {
            const uint8_t v = inverted ? static_cast<uint8_t>(~b) : b;
            char hex[4];
            bytes += static_cast<char>(v);
            std::snprintf(hex, sizeof(hex), "%02X", v);
            upper += hex;
            spaced += std::string(hex) + " ";
            std::snprintf(hex, sizeof(hex), "%02x", v);
            lower += hex;
        }
        // Half the password is already too much.
        for (const std::string &form : {bytes, upper, lower, spaced}) forms.push_back(form.substr(0, form.size() / 2));
    }
    for (const LogLine &line : capture.lines)
        for (const std::string &form : forms) EXPECT_EQ(line.text.find(form), std::string::npos) << line.text;
}

}  // namespace
