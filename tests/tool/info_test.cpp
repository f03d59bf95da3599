// The information commands and the tool's frame, run as a user runs them: JSON shapes, tables, where
// global options may stand, refusals with their exit codes and one line on standard error, narrowing
// with --drive, the password never shown, and the simulated machine's state kept between runs.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <cstdio>

#include <sys/stat.h>

#include "machines.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;

// The fatal assertion ends only this helper, not the calling test, so a caller goes on to its next
// check after a wrong type. Keys beyond the listed ones pass: a new field in the output breaks
// nothing here, a removed or renamed one does.
void ExpectKeys(const json &object, const std::vector<std::string> &keys, const std::string &what) {
    ASSERT_TRUE(object.is_object()) << what;
    for (const std::string &key : keys) EXPECT_TRUE(object.contains(key)) << what << " lacks " << key;
}

const std::vector<std::string> kDiskKeys = {"port",   "present",           "state",       "state_code", "model",
                                            "serial", "firmware_revision", "sector_size", "sectors",    "bytes"};
const std::vector<std::string> kVolumeKeys = {"raid_port",       "present",          "state",         "state_code",
                                              "level",           "level_code",       "mode",          "model",
                                              "serial",          "sectors",          "bytes",         "rebuilt_sectors",
                                              "rebuild_percent", "rebuild_priority", "standby_timer", "members"};
const std::vector<std::string> kControllerKeys = {
    "name",        "family",       "chip",         "index", "interface", "drive", "chip_id", "controller_number",
    "sector_size", "password_set", "aes_power_on", "disks", "volumes"};

TEST(ToolList, JsonShapeOfTheBuiltInMachine) {
    const ToolRun run = RunTool({"--simulate", "list", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const json out = run.Json();
    // Fatal, because the lines below index the array: on a const json, operator[] with a position
    // or key that does not exist is undefined behaviour rather than a failed check. The same goes
    // for the size checks on disks and volumes.
    ASSERT_EQ(out["controllers"].size(), 2u);
    const json &sata = out["controllers"][0];
    const json &nvme = out["controllers"][1];
    ExpectKeys(sata, kControllerKeys, "controller");
    EXPECT_EQ(sata["name"], "sata-a:0");
    EXPECT_EQ(nvme["name"], "nvme-a:0");
    EXPECT_EQ(sata["interface"], "sata");
    EXPECT_EQ(nvme["interface"], "nvme");
    EXPECT_EQ(sata["drive"], "sim0");
    EXPECT_TRUE(sata["chip_id"].is_number_unsigned());
    ASSERT_EQ(sata["disks"].size(), 5u);
    for (const json &disk : sata["disks"]) ExpectKeys(disk, kDiskKeys, "disk");
    EXPECT_EQ(sata["disks"][0]["state"], "member");
    EXPECT_EQ(sata["disks"][2]["state"], "free");
    EXPECT_EQ(sata["disks"][4]["present"], false);
    EXPECT_EQ(sata["disks"][4]["state"], "empty");
    // 4096-byte sectors count in bytes with their own size.
    EXPECT_EQ(sata["disks"][3]["sector_size"], 4096);
    // The ull suffix keeps the product in 64 bits: 976754646 * 4096 is 4000787030016, far beyond
    // an int. Counted with 512-byte sectors the disk would come out eight times too small.
    EXPECT_EQ(sata["disks"][3]["bytes"], 976754646ull * 4096);
    ASSERT_EQ(sata["volumes"].size(), 1u);
    ExpectKeys(sata["volumes"][0], kVolumeKeys, "volume");
    EXPECT_EQ(sata["volumes"][0]["level"], "raid1");
    EXPECT_EQ(sata["volumes"][0]["members"].size(), 2u);
    EXPECT_EQ(nvme["volumes"].size(), 0u);
}

// The form of the output is chosen once, from --json: every command prints its result as one JSON
// document (a stream as one object per line) and nothing for people beside it, or, without --json,
// only what people read; either way it ends with the same exit code.
TEST(ToolOutput, EveryCommandPrintsTheOneFormThatJsonChose) {
    struct Case {
        std::vector<std::string> args;
        bool stream;
    };
    const std::vector<Case> cases = {
        {{"list"}, false},
        {{"show", "sata-a:0"}, false},
        {{"disk", "sata-a:0", "1"}, false},
        {{"volume", "sata-a:0", "0"}, false},
        {{"firmware", "nvme-a:0"}, false},
        {{"smart", "sata-a:0", "0"}, false},
        {{"smart", "nvme-a:0", "0"}, false},
        {{"metrics"}, false},
        {{"monitor", "--oneshot"}, true},
        {{"monitor", "--count", "2", "--interval", "1"}, true},
        {{"rebuild", "progress", "sata-a:0", "0"}, false},
        {{"rebuild", "progress", "sata-a:0", "0", "--watch", "--interval", "30"}, true},
        {{"rebuild", "priority", "sata-a:0", "0", "3"}, false},
        {{"standby", "sata-a:0", "0", "10"}, false},
        {{"alarm", "mute", "sata-a:0"}, false},
        {{"identify", "sata-a:0", "1", "--seconds", "1"}, false},
        {{"create", "sata-a:0", "--level", "raid1", "--ports", "2,3", "-y"}, false},
        {{"delete", "sata-a:0", "0", "-y"}, false},
        {{"spare", "add", "sata-a:0", "2"}, false},
        {{"recover"}, false},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.args));
        int codes[2] = {-1, -1};
        for (bool json : {false, true}) {
            const TempFolder folder;
            std::vector<std::string> args = {"--simulate", "--simulate-state", folder.Path() + "/state.json"};
            if (json) args.push_back("--json");
            args.insert(args.end(), each.args.begin(), each.args.end());
            const ToolRun run = RunTool(args);
            codes[json] = run.code;
            ASSERT_FALSE(run.out.empty()) << run.err;
            if (!json) {
                EXPECT_NE(run.out.front(), '{') << run.out;
                EXPECT_FALSE(json::accept(run.out)) << run.out;
            } else if (each.stream) {
                std::istringstream lines(run.out);
                for (std::string line; std::getline(lines, line);) EXPECT_TRUE(json::accept(line)) << line;
            } else {
                EXPECT_TRUE(json::accept(run.out)) << run.out;
            }
        }
        EXPECT_EQ(codes[0], codes[1]);
    }
}

TEST(ToolList, GlobalOptionsBeforeOrAfterTheSubcommand) {
    const std::vector<std::vector<std::string>> spellings = {{"--simulate", "--json", "list"},
                                                             {"list", "--simulate", "--json"},
                                                             {"--json", "list", "--simulate"},
                                                             {"--simulate", "list", "--chip", "nvme-a", "--json"}};
    const ToolRun first = RunTool(spellings[0]);
    ASSERT_EQ(first.code, 0) << first.err;
    for (size_t i = 1; i < 3; ++i) {
        const ToolRun run = RunTool(spellings[i]);
        EXPECT_EQ(run.code, 0) << i << ": " << run.err;
        EXPECT_EQ(run.out, first.out) << "spelling " << i;
    }
    const ToolRun only = RunTool(spellings[3]);
    ASSERT_EQ(only.code, 0) << only.err;
    ASSERT_EQ(only.Json()["controllers"].size(), 1u);
    EXPECT_EQ(only.Json()["controllers"][0]["name"], "nvme-a:0");
}

// Every line of a table puts the same column at the same place.
TEST(ToolList, TableColumnsAreAligned) {
    const ToolRun run = RunTool({"--simulate", "show", "sata-a:0"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines;
    // The disk table is found by the start of its header, leading spaces included, since show
    // prints other text as well. The assertion after it matters: substr from npos would throw.
    size_t header = run.out.find("  PORT  STATE");
    ASSERT_NE(header, std::string::npos) << run.out;
    size_t start = header;
    // Six lines are the header and one row for each of the five disk ports, so lines[i] is the row
    // of port i - 1.
    for (int i = 0; i < 6; ++i) {
        const size_t end = run.out.find('\n', start);
        lines.push_back(run.out.substr(start, end - start));
        start = end + 1;
    }
    // The header sets the column, and the model in rows 1 to 4 must start at the same offset. Row
    // 5 is the empty port 4, which has no model to find, so the loop stops before it.
    const size_t model = lines[0].find("MODEL");
    for (int i = 1; i < 5; ++i) EXPECT_EQ(lines[i].find("XQSIM"), model) << lines[i];
    // The two figures are one capacity: 1953525168 sectors of 512 bytes are 1000204886016 bytes,
    // and divided by 2^30 that is 931.5 GiB.
    EXPECT_NE(lines[1].find("931.5 GiB"), std::string::npos) << "human size beside the sector count: " << lines[1];
    EXPECT_NE(lines[1].find("1953525168"), std::string::npos) << lines[1];
    EXPECT_NE(lines[5].find("empty"), std::string::npos) << lines[5];
    EXPECT_NE(run.out.find("normal"), std::string::npos) << "volume state named";
}

TEST(ToolShow, JsonShapesOfShowDiskVolumeFirmware) {
    const ToolRun show = RunTool({"--simulate", "--json", "show", "sata-a:0"});
    ASSERT_EQ(show.code, 0) << show.err;
    const json controller = show.Json()["controllers"][0];
    ExpectKeys(controller, kControllerKeys, "show");
    ExpectKeys(controller["firmware"],
               {"chip_info", "chip_mode", "feature_flags", "easy_mode", "chip_header", "chip_value", "chip_data"},
               "firmware");
    EXPECT_EQ(controller["firmware"]["chip_info"], 0x132);

    const ToolRun disk = RunTool({"--simulate", "--json", "disk", "nvme-a:0", "1"});
    ASSERT_EQ(disk.code, 0) << disk.err;
    EXPECT_EQ(disk.Json()["controller"], "nvme-a:0");
    ExpectKeys(disk.Json()["disk"], kDiskKeys, "disk");
    EXPECT_EQ(disk.Json()["disk"]["serial"], "XQN00000002");

    const ToolRun volume = RunTool({"--simulate", "--json", "volume", "sata-a:0", "0"});
    ASSERT_EQ(volume.code, 0) << volume.err;
    ExpectKeys(volume.Json()["volume"], kVolumeKeys, "volume");
    EXPECT_EQ(volume.Json()["volume"]["members"][1]["port"], 1);

    const ToolRun firmware = RunTool({"--simulate", "--json", "firmware", "nvme-a:0"});
    ASSERT_EQ(firmware.code, 0) << firmware.err;
    EXPECT_EQ(firmware.Json()["controller"], "nvme-a:0");
    EXPECT_EQ(firmware.Json()["firmware"]["easy_mode"], false);
}

// One command line that must fail, the exit status it must give, and a piece of text its error
// line must contain. A piece is enough, so the temporary folder's path in a message does not
// matter.
struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string says;
};

TEST(ToolRefusals, ExitCodeAndOneLineNamingWhatFailed) {
    TempFolder folder;
    const std::vector<Refusal> cases = {
        {{"list"}, 2, "refusing to probe: discovery writes to every candidate drive"},
        {{"show", "sata-a:0"}, 2, "--drive PATH"},
        {{"--simulate", "disk", "sata-a:0", "5"}, 2, "disk port 5: out of range (0 to 4)"},
        {{"--simulate", "volume", "sata-a:0", "x"}, 2, "RAID port 'x': not a number"},
        {{"--simulate", "volume", "sata-a:0", "3"}, 3, "sata-a:0 RAID port 3: no volume there (state 0x0000)"},
        {{"--simulate", "--json", "volume", "nvme-a:0", "0"}, 3, "nvme-a:0 RAID port 0: no volume there"},
        {{"--simulate", "show", "sata-x:0"}, 2, "controller 'sata-x:0': not a controller name"},
        {{"--simulate", "show", "sata-a:3"}, 3, "controller sata-a:3: not found (found sata-a:0)"},
        {{"--simulate", "show", "sata-b:0"}, 3, "no sata-b controller found"},
        {{"--simulate", "list", "--chip", "sata-c"}, 3, "no sata-c controller found"},
        {{"--simulate", "list", "--chip", "scsi"}, 2, "--chip scsi: not a chip family"},
        {{"--simulate", "--drive", "nosuch", "list"}, 2, "--drive nosuch: the simulated machine has no such drive"},
        {{"--simulate", "--drive", "sim2", "show", "sata-a:0"}, 3, "controller sata-a:0: not found"},
        {{"--simulate=" + folder.Path() + "/missing.json", "list"}, 2, "missing.json: "},
        {{"--simulate=" + folder.File("bad.json", "{\"drives\": [{\"name\": \"x\"}]}"), "list"}, 2, "sectors"},
        {{"--simulate-state", folder.Path() + "/s.json", "list"}, 2, "--simulate-state applies to the simulator only"},
        {{"--real-time", "--drive", "/nonexistent", "list"}, 2, "--real-time applies to the simulator only"},
        {{"--simulate", "--frobnicate", "list"}, 2, "frobnicate"},
        {{"--simulate"}, 2, "subcommand"},
        {{"--simulate", "frob"}, 2, "unknown subcommand 'frob'"},
        {{"--drive", "x", "lsit"}, 2, "unknown subcommand 'lsit'"},
        {{"--simulate", "spare"}, 2, "spare: name a subcommand: add or delete"},
        // A program monitor could never run is refused before the first check, not at the first event.
        {{"--simulate", "monitor", "--exec", "xq-no-such-program"},
         2,
         "monitor --exec xq-no-such-program: not found on PATH"},
        {{"--simulate", "monitor", "--exec", folder.File("notify", "#!/bin/sh\n")}, 2, "/notify: not executable"},
        {{"--simulate", "monitor", "--exec", folder.Path()}, 2, ": a folder, not a program"},
    };
    for (const Refusal &refusal : cases) {
        const ToolRun run = RunTool(refusal.args);
        const std::string label = ::testing::PrintToString(refusal.args);
        EXPECT_EQ(run.code, refusal.code) << label << ": " << run.err;
        ASSERT_EQ(run.ErrorLines().size(), 1u) << label << ": " << run.err;
        EXPECT_EQ(run.err.rfind("xqraid: ", 0), 0u) << label << ": " << run.err;
        EXPECT_NE(run.err.find(refusal.says), std::string::npos) << label << ": " << run.err;
    }
}

// The exit statuses that --help lists are the ones the manual page's EXIT STATUS section lists, each
// with the same number; neither may name one the other lacks.
TEST(ToolHelp, ExitStatusesAgreeWithTheManualPage) {
    const ToolRun run = RunTool({"--help"});
    EXPECT_EQ(run.code, 0);
    std::set<int> inHelp;
    std::istringstream help(run.out.substr(run.out.find("Exit codes:")));
    for (std::string line; std::getline(help, line);) {
        int status = -1;
        char text[2];
        if (std::sscanf(line.c_str(), " %d %1s", &status, text) == 2) inHelp.insert(status);
    }
    std::ifstream manFile(std::string(XQRAID_SOURCE_DIR) + "/xqraid.1");
    const std::string man(std::istreambuf_iterator<char>(manFile), {});
    const size_t section = man.find(".SH EXIT STATUS");
    ASSERT_NE(section, std::string::npos);
    const std::string statuses = man.substr(section, man.find(".SH", section + 1) - section);
    std::set<int> inMan;
    std::istringstream manLines(statuses);
    for (std::string line; std::getline(manLines, line);) {
        int status = -1;
        if (std::sscanf(line.c_str(), ".B %d", &status) == 1) inMan.insert(status);
    }
    EXPECT_FALSE(inHelp.empty()) << run.out;
    EXPECT_EQ(inHelp, inMan);
}

TEST(ToolHelp, VersionOfTheToolAndTheLibrary) {
    const ToolRun run = RunTool({"--version"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Pins just the major version 0, for the tool here and the library below: a new minor version
    // passes, a step to 1 needs both texts changed.
    EXPECT_EQ(run.out.rfind("xqraid 0.", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("(XQ RAID management library v0."), std::string::npos) << run.out;
}

// The simulator's programs say who they are as the tool does: the daemon its version, the image maker
// its own name in its usage (not the name of the daemon's subcommand).
TEST(ToolHelp, TheSimulatorsProgramsNameThemselves) {
    TempFolder folder;
#if defined(XQRAID_SIM_PATH)
    const ToolRun version = RunProgram(XQRAID_SIM_PATH, {"--version"}, folder.Path());
    EXPECT_EQ(version.code, 0) << version.err;
    EXPECT_EQ(version.out.rfind("xqraid-sim 0.", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("(XQ RAID management library v0."), std::string::npos) << version.out;
    const ToolRun daemonUsage = RunProgram(XQRAID_SIM_PATH, {"make-image"}, folder.Path());
    EXPECT_EQ(daemonUsage.code, 2);
    EXPECT_EQ(daemonUsage.err, "xqraid-sim make-image: give --output and --size (see xqraid-sim make-image --help)\n");
#endif
#if defined(XQRAID_SIM_IMAGE_PATH)
    const ToolRun usage = RunProgram(XQRAID_SIM_IMAGE_PATH, {"--size", "10", "--output", "x.fw"}, folder.Path());
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err, "xqraid-sim-image: --size 10: smaller than the 96-byte image header\n");
    EXPECT_EQ(RunProgram(XQRAID_SIM_IMAGE_PATH, {"--frob"}, folder.Path()).err,
              "xqraid-sim-image: --frob is not an option (see xqraid-sim-image --help)\n");
    const ToolRun help = RunProgram(XQRAID_SIM_IMAGE_PATH, {"--help"}, folder.Path());
    EXPECT_EQ(help.out.rfind("usage: xqraid-sim-image --size BYTES --output FILE", 0), 0u) << help.out;
#endif
}

TEST(ToolMachine, DriveNarrowsDiscoveryAndThePasswordIsNeverShown) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("two.json", kTwoSataMachine);
    const ToolRun both = RunTool({machine, "--json", "list"});
    ASSERT_EQ(both.code, 0) << both.err;
    ASSERT_EQ(both.Json()["controllers"].size(), 2u);
    const ToolRun right = RunTool({machine, "--json", "--drive", "right", "list"});
    ASSERT_EQ(right.code, 0) << right.err;
    const json controllers = right.Json()["controllers"];
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0]["drive"], "right");
    EXPECT_EQ(controllers[0]["password_set"], true);
    EXPECT_EQ(controllers[0]["sector_size"], 4096);
    EXPECT_EQ(controllers[0]["disks"][2]["bytes"], 262144ull * 4096);
    const ToolRun left = RunTool({machine, "--json", "--drive", "left", "--drive", "plain", "list"});
    ASSERT_EQ(left.code, 0) << left.err;
    EXPECT_EQ(left.Json()["controllers"][0]["password_set"], false);

    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{machine, "--verbose", "list"},
                                               {machine, "--json", "list"},
                                               {machine, "show", "sata-a:1"},
                                               {machine, "--json", "show", "sata-a:1"},
                                               {machine, "metrics"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out.find("s3cr3tpw"), std::string::npos) << args.back();
        EXPECT_EQ(run.err.find("s3cr3tpw"), std::string::npos) << args.back();
        std::string lower = run.out;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.find("password"), std::string::npos) << "whether one is set is shown: " << args.back();
    }
}

// How many drive names discovery takes is the library's to judge: the tool passes on its refusal and
// its reason, and probes nothing.
TEST(ToolMachine, ADriveListTheLibraryRefusesIsAUsageErrorWithItsReason) {
    TempFolder folder;
    std::vector<std::string> args;
    for (int i = 0; i < 121; ++i) {
        args.push_back("--drive");
        args.push_back(folder.File("drive" + std::to_string(i), std::string(512, 'x')));
    }
    args.push_back("list");
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.code, 2) << run.err;
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("--drive: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("121 names"), std::string::npos) << "the library's reason: " << run.err;
}

TEST(ToolState, MachineStateIsKeptBetweenRunsWithoutThePassword) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("two.json", kTwoSataMachine);
    const std::string state = folder.Path() + "/state.json";
    const ToolRun first = RunTool({machine, "--simulate-state", state, "--json", "list"});
    ASSERT_EQ(first.code, 0) << first.err;
    // No file of the state holds the password: a secret is not copied into another file.
    for (const auto &entry : std::filesystem::directory_iterator(folder.Path())) {
        // The description itself holds the password and is the one file allowed to. The loop looks
        // at whatever else the run left in the folder, so files written beside state.json are
        // covered too.
        if (entry.path().filename() == "two.json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find("s3cr3tpw"), std::string::npos) << entry.path();
    }
    // The second run starts from the state and takes the password from the description again.
    const ToolRun second = RunTool({machine, "--simulate-state", state, "--json", "list"});
    ASSERT_EQ(second.code, 0) << second.err;
    // Equal output includes password_set, which the state cannot supply because the password is
    // not stored there.
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.Json()["controllers"][1]["password_set"], true);
    // Without the description the state is the whole machine, and it has no password.
    std::remove((folder.Path() + "/two.json").c_str());
    const ToolRun third = RunTool({"--simulate", "--simulate-state", state, "--json", "list"});
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_EQ(third.Json()["controllers"][1]["password_set"], false);
}

// A state goes on with the description it was made from: another description named with it is refused
// in one line rather than silently ignored; the same one with another password, a bare --simulate, and
// a state without a record of its origin go on.
TEST(ToolState, AStateRefusesADescriptionItWasNotMadeFrom) {
    TempFolder folder;
    const std::string first = folder.File("first.json", kTwoSataMachine);
    std::string changed = kTwoSataMachine;
    changed.replace(changed.find("s3cr3tpw"), 8, "other-pw");
    const std::string samePasswordAside = folder.File("same.json", changed);
    const std::string other = folder.File("other.json", kTroubledMachine);
    const std::string state = folder.Path() + "/state.json";
    auto list = [&](const std::string &simulate) {
        return RunTool({simulate, "--simulate-state", state, "--json", "list"});
    };
    ASSERT_EQ(list("--simulate=" + first).code, 0);
    ASSERT_EQ(list("--simulate=" + first).code, 0);

    const ToolRun refused = list("--simulate=" + other);
    EXPECT_EQ(refused.code, 2) << refused.err;
    ASSERT_EQ(refused.ErrorLines().size(), 1u) << refused.err;
    EXPECT_NE(
        refused.err.find("simulated state " + state + " was made from --simulate=" + first + ", not from " + other),
        std::string::npos)
        << refused.err;
    EXPECT_EQ(list("--simulate=" + first).code, 0) << "the refusal changed nothing";

    EXPECT_EQ(list("--simulate=" + samePasswordAside).code, 0);
    // A bare --simulate runs the machine the state holds, and leaves its record of origin alone, also when
    // it changes the machine: the description it was made from is still the one that fits.
    EXPECT_EQ(list("--simulate").code, 0);
    EXPECT_EQ(RunTool({"--simulate", "--simulate-state", state, "alarm", "mute", "sata-a:0"}).code, 0);
    EXPECT_EQ(list("--simulate=" + first).code, 0) << "the bare --simulate recorded another origin";
    EXPECT_EQ(list("--simulate=" + other).code, 2);
    std::remove((state + ".machine").c_str());
    EXPECT_EQ(list("--simulate=" + other).code, 0) << "a state without a record of its origin";
}

// When nothing is found on the drives the user named, each gets one line saying why, from the
// library's reason records: an ordinary disk gives no answer, a controller that refused a command is
// left out with the refusal's meaning; then the one line of the verdict.
TEST(ToolNothingFound, OneLinePerNamedDriveSayingWhy) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("two.json", R"({"drives": [
        {"name": "plain", "sectors": 65536},
        {"name": "refusing", "sectors": 65536, "controller": {"chip": "CHIP_SATA_A",
         "faults": [{"command": "GetChipInfo", "passes": 1, "status": 9}]}}]})");
    const ToolRun run = RunTool({machine, "--drive", "plain", "--drive", "refusing", "list"});
    EXPECT_EQ(run.code, 3) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0],
              "xqraid: plain: no answer from a controller (an ordinary drive, or no controller of these "
              "families)");
    EXPECT_NE(lines[1].find("\"refusing\" left out: GetChipInfo failed"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("refused with status 0x09 ("), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "xqraid: no controller found");
    // Without --drive the user named no drive: the verdict alone.
    const ToolRun unnamed = RunTool({machine, "list"});
    EXPECT_EQ(unnamed.ErrorLines().size(), 1u) << unnamed.err;
}

TEST(ToolVerbose, TheLibrarysReasonsOnlyWithVerbose) {
    TempFolder folder;
    // The only controller of this machine has a fault set on GetChipInfo, so discovery ends
    // without one and both runs exit with 3. --verbose adds the library's lines on standard error
    // but leaves the result unchanged.
    const std::string machine = "--simulate=" + folder.File("refusing.json", R"({"drives": [{"name": "d0",
        "sectors": 65536, "controller": {"chip": "CHIP_SATA_A", "faults": [{"command": "GetChipInfo", "passes": 1}]}}]})");
    const ToolRun quiet = RunTool({machine, "list"});
    EXPECT_EQ(quiet.code, 3);
    EXPECT_EQ(quiet.ErrorLines().size(), 1u) << quiet.err;
    const ToolRun verbose = RunTool({machine, "list", "--verbose"});
    EXPECT_EQ(verbose.code, 3);
    EXPECT_GT(verbose.ErrorLines().size(), 1u);
    EXPECT_NE(verbose.err.find("xqraid: library: "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("GetChipInfo"), std::string::npos) << verbose.err;
}

}  // namespace
