// The figures and habits an administrator relies on, each held against a machine that shows the fault:
// ports without a disk or a volume, sizes on 4096-byte sectors, wide NVMe counters, a rebuild that does
// not advance, names the controller cannot keep, a state that cannot be saved, wrong drive paths, and
// the LEDs an identify must give back.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "machines.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The LED values of the first controller of a saved state.
json SavedLeds(const std::string &state) { return json::parse(ReadAll(state))["drives"][0]["controller"]["leds"]; }

TEST(ToolFigures, PresenceFollowsTheState) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("leftovers.json", kLeftoversMachine);
    const ToolRun list = RunTool({machine, "--json", "list"});
    ASSERT_EQ(list.code, 0) << list.err;
    const json controller = list.Json()["controllers"][0];
    const json ghost = controller["disks"][2];
    EXPECT_EQ(ghost["present"], false) << ghost.dump();
    EXPECT_EQ(ghost["model"], "") << "no disk, no model: " << ghost.dump();
    EXPECT_EQ(ghost["sectors"], 0) << ghost.dump();
    ASSERT_EQ(controller["volumes"].size(), 1u) << "RAID port 1 holds no volume: " << controller["volumes"].dump();
    EXPECT_EQ(controller["volumes"][0]["raid_port"], 0);

    const ToolRun table = RunTool({machine, "list"});
    ASSERT_EQ(table.code, 0) << table.err;
    std::istringstream row(table.out.substr(table.out.find("\nsata-a:0")));
    std::vector<std::string> cells{std::istream_iterator<std::string>(row), std::istream_iterator<std::string>()};
    ASSERT_GE(cells.size(), 6u) << table.out;
    EXPECT_EQ(cells[4], "3") << "disks: " << table.out;
    EXPECT_EQ(cells[5], "1") << "volumes: " << table.out;
    const ToolRun show = RunTool({machine, "show", "sata-a:0"});
    EXPECT_EQ(show.out.find("LEFTOVER"), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("GHOST"), std::string::npos) << show.out;

    // No health read is tried on a port without a disk, so none is reported failed.
    const ToolRun metrics = RunTool({machine, "metrics"});
    ASSERT_EQ(metrics.code, 0) << metrics.err;
    EXPECT_NE(metrics.out.find("xqraid_disk_present{controller=\"sata-a/0\",port=\"2\"} 0\n"), std::string::npos);
    EXPECT_EQ(metrics.out.find("xqraid_disk_health_read{controller=\"sata-a/0\",port=\"2\"}"), std::string::npos)
        << metrics.out;
}

// Members of a controller of 4096-byte sectors count in those sectors, in list and show as in volume.
TEST(ToolFigures, MemberSizesInTheControllersSectors) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("leftovers.json", kLeftoversMachine);
    const json listed = RunTool({machine, "--json", "list"}).Json()["controllers"][0]["volumes"][0]["members"];
    const json shown =
        RunTool({machine, "--json", "show", "sata-a:0"}).Json()["controllers"][0]["volumes"][0]["members"];
    const json queried = RunTool({machine, "--json", "volume", "sata-a:0", "0"}).Json()["volume"]["members"];
    for (const json *members : {&listed, &shown, &queried}) {
        ASSERT_EQ(members->size(), 2u) << members->dump();
        for (const json &member : *members) {
            EXPECT_EQ(member["sectors"], 819200) << members->dump();
            EXPECT_EQ(member["bytes"], 819200ull * 4096) << members->dump();
        }
    }
}

TEST(ToolFigures, WideNvmeCountersAreNotCapped) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("wide.json", kWideCountersMachine);
    const ToolRun metrics = RunTool({machine, "--json", "metrics"});
    ASSERT_EQ(metrics.code, 0) << metrics.err;
    double read = 0, cycles = 0;
    const json samples = metrics.Json()["metrics"];
    for (const json &sample : samples) {
        if (sample["name"] == "xqraid_nvme_data_read_bytes_total") read = sample["value"];
        if (sample["name"] == "xqraid_nvme_power_cycles_total") cycles = sample["value"];
    }
    // 2^64 + 5 units of 512000 bytes, and 2^65 power cycles, as far as a double carries them.
    EXPECT_DOUBLE_EQ(read, 18446744073709551616.0 * 512000);
    EXPECT_DOUBLE_EQ(cycles, 36893488147419103232.0);
    const json log = RunTool({machine, "--json", "smart", "nvme-a:0", "0"}).Json()["smart_log"];
    EXPECT_DOUBLE_EQ(log["power_cycles"].get<double>(), cycles) << "metrics agree with smart";
}

TEST(ToolFigures, NvmeCriticalWarningInWordsAndAsAFailingVerdict) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("wide.json", kWideCountersMachine);
    const ToolRun json = RunTool({machine, "--json", "smart", "nvme-a:0", "0"});
    EXPECT_EQ(json.code, 5) << json.err;
    EXPECT_EQ(json.Json()["verdict"], "failing");
    EXPECT_EQ(json.Json()["smart_log"]["critical_warnings"],
              json::array({"available_spare_below_threshold", "reliability_degraded"}));
    const ToolRun table = RunTool({machine, "smart", "nvme-a:0", "0"});
    EXPECT_EQ(table.code, 5) << table.err;
    EXPECT_NE(table.out.find("0x5 (available_spare_below_threshold, reliability_degraded)"), std::string::npos)
        << table.out;
}

// A watch of a rebuild that never advances holds its memory flat however long it runs, and --timeout
// ends it with the code of a problem found.
TEST(ToolFigures, AHeldRebuildIsWatchedInConstantMemory) {
    TempFolder folder;
    // The troubled machine with its rebuild held: a rebuild count of 0 never advances it.
    std::string held = kTroubledMachine;
    const std::string count = "\"rebuildCount\": 4096";
    ASSERT_NE(held.find(count), std::string::npos);
    held.replace(held.find(count), count.size(), "\"rebuildCount\": 0");
    const std::string machine = "--simulate=" + folder.File("held.json", held);
    auto watch = [&](const std::string &seconds) {
        return RunTool(
            {machine, "rebuild", "progress", "sata-a:0", "0", "--watch", "--interval", "1", "--timeout", seconds});
    };
    const ToolRun shortWatch = watch("200");
    const ToolRun longWatch = watch("20000");
    for (const ToolRun *run : {&shortWatch, &longWatch}) {
        EXPECT_EQ(run->code, 5) << run->err;
        ASSERT_EQ(run->ErrorLines().size(), 1u) << run->err;
        EXPECT_NE(run->err.find("rebuild of RAID port 0 of sata-a:0: not finished after"), std::string::npos)
            << run->err;
        EXPECT_EQ(run->out, "sata-a:0 RAID port 0: rebuilding, 25%\n") << "one line, for the one percentage seen";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; the memory is compared without it";
#else
    // A hundred times the reads may not take more than a little memory more.
    EXPECT_LT(longWatch.maxResidentKiB, shortWatch.maxResidentKiB + 32 * 1024)
        << shortWatch.maxResidentKiB << " KiB after 200 reads, " << longWatch.maxResidentKiB << " KiB after 20000";
#endif
}

TEST(ToolFigures, NamesTheControllerCannotKeepAreRefusedBeforeAnythingIsSent) {
    TempFolder folder;
    const std::string state = folder.Path() + "/state.json";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x\nControllerGone sata-a:0 -",
         "--name 'x\\x0aControllerGone sata-a:0 -': the controller keeps only printable ASCII"},
        {"caf\xc3\xa9", "printable ASCII"},
        {std::string(33, 'n'), "33 characters, longer than the 32 the controller keeps"},
    };
    for (const auto &[name, says] : cases) {
        const ToolRun run = RunTool({"--simulate", "--simulate-state", state, "create", "sata-a:0", "--level", "0",
                                     "--ports", "2,3", "--name", name});
        EXPECT_EQ(run.code, 2) << run.err;
        ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
    const ToolRun after = RunTool({"--simulate", "--simulate-state", state, "--json", "list"});
    EXPECT_EQ(after.Json()["controllers"][0]["volumes"].size(), 1u) << "nothing was created";
}

TEST(ToolFigures, SuccessIsPrintedOnlyOnceTheChangeIsSaved) {
    TempFolder folder;
    // A state file whose folder is a file: it can never be written, even by root.
    const std::string state = folder.File("not-a-folder", "x") + "/state.json";
    const std::vector<std::vector<std::string>> changes = {
        {"create", "sata-a:0", "--level", "0", "--ports", "2,3"},
        {"--yes", "delete", "sata-a:0", "0"},
        {"spare", "add", "sata-a:0", "2"},
        {"rebuild", "priority", "sata-a:0", "0", "3"},
        {"standby", "sata-a:0", "0", "10"},
        {"alarm", "mute", "sata-a:0"},
    };
    for (std::vector<std::string> args : changes) {
        args.insert(args.begin(), {"--simulate", "--simulate-state", state});
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_EQ(run.out, "") << "no success before the state is saved";
        ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find("simulated state " + state), std::string::npos) << run.err;
    }
}

TEST(ToolFigures, AWrongDrivePathIsNamedWithItsReason) {
    TempFolder folder;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder.Path() + "/missing", ": No such file or directory"},
        {folder.Path(), ": Is a directory"},
    };
    for (const auto &[path, reason] : cases) {
        const ToolRun run = RunTool({"--drive", path, "list"});
        EXPECT_EQ(run.code, 2) << run.err;
        ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find("--drive " + path + reason), std::string::npos) << run.err;
    }
    // A drive of our own without a controller: --verbose says so in a few lines, the retries counted.
    const std::string plain = folder.File("plain.img", std::string(1 << 20, '\0'));
    // Its probe's recovery journal is kept with it.
    std::filesystem::create_directory(folder.Path() + "/journal");
    setenv("XQRAIDAPI_JOURNAL_DIR", (folder.Path() + "/journal").c_str(), 1);
    const ToolRun verbose = RunTool({"--drive", plain, "--verbose", "list"});
    unsetenv("XQRAIDAPI_JOURNAL_DIR");
    EXPECT_EQ(verbose.code, 3) << verbose.err;
    EXPECT_LE(Count(verbose.err, "unanswered"), 4u) << "one line per drive and family: " << verbose.err;
    EXPECT_NE(verbose.err.find("unanswered ("), std::string::npos) << verbose.err;
    EXPECT_LT(verbose.ErrorLines().size(), 30u) << verbose.err;
}

// What is wrong is said where it is seen: failed and rebuilding members in the table, the volume a
// spare serves, a failed disk in monitor, whose JSON gives ports as numbers.
TEST(ToolFigures, TablesAndMonitorSayWhatIsWrong) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("trouble.json", kTroubledMachine);
    const ToolRun show = RunTool({machine, "show", "sata-a:0"});
    EXPECT_NE(show.out.find(" 0,1 (rebuilding: 1) "), std::string::npos) << show.out;
    EXPECT_NE(show.out.find(" 2,3 (failed: 3) "), std::string::npos) << show.out;
    const ToolRun oneshot = RunTool({machine, "monitor", "--oneshot"});
    EXPECT_EQ(oneshot.code, 5);
    EXPECT_NE(oneshot.out.find("DiskFailed sata-a:0 3 DISK D D\n"), std::string::npos) << oneshot.out;
    const ToolRun events = RunTool({machine, "--json", "monitor", "--oneshot"});
    for (const json &event : events.JsonLines()) EXPECT_TRUE(event["port"].is_number_unsigned()) << event.dump();

    const std::string state = folder.Path() + "/state.json";
    ASSERT_EQ(RunTool({"--simulate", "--simulate-state", state, "spare", "add", "sata-a:0", "2"}).code, 0);
    const ToolRun spare = RunTool({"--simulate", "--simulate-state", state, "show", "sata-a:0"});
    EXPECT_NE(spare.out.find("     2  spare of RPORT 0  "), std::string::npos) << spare.out;
    const ToolRun listed = RunTool({"--simulate", "--simulate-state", state, "--json", "list"});
    EXPECT_EQ(listed.Json()["controllers"][0]["disks"][2]["spare_for"], 0);
    EXPECT_TRUE(listed.Json()["controllers"][0]["disks"][3]["spare_for"].is_null());
}

// A member's disk port is its byte 0, whatever slot it has and whatever its other bytes hold: shown so,
// and deleted so.
TEST(ToolFigures, MembersAreTheirByteZerosPorts) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("other.json", kOtherMembersMachine);
    const std::string state = folder.Path() + "/state.json";
    const json volume = RunTool({machine, "--json", "volume", "sata-a:0", "0"}).Json()["volume"];
    ASSERT_EQ(volume["members"].size(), 2u) << volume.dump();
    EXPECT_EQ(volume["members"][0]["port"], 3);
    EXPECT_EQ(volume["members"][1]["port"], 1);
    const ToolRun show = RunTool({machine, "show", "sata-a:0"});
    EXPECT_NE(show.out.find(" 3,1 "), std::string::npos) << show.out;
    const ToolRun deleted = RunTool({machine, "--simulate-state", state, "--yes", "delete", "sata-a:0", "0"});
    ASSERT_EQ(deleted.code, 0) << deleted.err;
    const json disks =
        RunTool({"--simulate", "--simulate-state", state, "--json", "list"}).Json()["controllers"][0]["disks"];
    for (int port : {1, 3}) EXPECT_EQ(disks[port]["state"], "free") << disks.dump();
}

// The library keeps the LED values it saved in the process's memory: the identify lasts in one run,
// which puts back exactly what it saved (here a fault LED), and an --off of another run writes nothing.
TEST(ToolFigures, IdentifyGivesBackTheLedsItFound) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("leftovers.json", kLeftoversMachine);
    const std::string state = folder.Path() + "/state.json";
    const json before = json::array({0, 0, 0, 5, 0, 0});
    const ToolRun identify =
        RunTool({machine, "--simulate-state", state, "identify", "sata-a:0", "1", "--seconds", "60"});
    ASSERT_EQ(identify.code, 0) << identify.err;
    EXPECT_EQ(identify.out,
              "identify disk port 1 of sata-a:0: LEDs lit for 60 seconds\n"
              "sata-a:0: LEDs put back as they were\n");
    EXPECT_EQ(SavedLeds(state), before);

    const ToolRun off = RunTool({machine, "--simulate-state", state, "identify", "sata-a:0", "--off"});
    EXPECT_EQ(off.code, 2) << off.err;
    EXPECT_NE(off.err.find("only the run that lit the LEDs knows what they showed before"), std::string::npos)
        << off.err;
    EXPECT_EQ(SavedLeds(state), before) << "the fault LED is still lit";

    const ToolRun forever = RunTool({machine, "identify", "sata-a:0", "1"});
    EXPECT_EQ(forever.code, 2) << "without a terminal nothing would end it: " << forever.err;
}

}  // namespace

// metrics --textfile puts in the collector's folder what metrics prints, as xqraid.prom alone (the
// temporary name it was written under is gone), and replaces the file of an earlier run whole; a name
// that is no folder, or --json beside it, is refused before anything is read.
TEST(ToolFigures, MetricsTextfileIsWhatMetricsPrints) {
    TempFolder folder;
    const std::string collector = folder.Path() + "/collector";
    std::filesystem::create_directory(collector);
    { std::ofstream(collector + "/xqraid.prom") << "stale\n"; }
    const ToolRun printed = RunTool({"--simulate", "metrics"});
    ASSERT_EQ(printed.code, 0) << printed.err;
    const ToolRun written = RunTool({"--simulate", "metrics", "--textfile", collector});
    ASSERT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(ReadAll(collector + "/xqraid.prom"), printed.out);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(collector)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"xqraid.prom"});

    const struct {
        std::vector<std::string> args;
        std::string line;
    } refused[] = {
        {{"--simulate", "metrics", "--textfile", folder.Path() + "/none"},
         "xqraid: metrics --textfile " + folder.Path() + "/none: not a folder\n"},
        {{"--simulate", "--json", "metrics", "--textfile", collector},
         "xqraid: metrics: --textfile writes the text format; leave out --json\n"},
    };
    for (const auto &each : refused) {
        const ToolRun run = RunTool(each.args);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_EQ(run.err, each.line);
    }
}
