// The commands that change a controller, run as a user runs them, and the saved state that carries
// their changes from one run to the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <cstdio>
#include <iterator>
#include <string>

#include "machines.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;

// A session on the built-in machine whose state lives in a folder of the test's own.
class StatefulSession {
public:
    // Taking args by value lets each call add its options to a copy. The call only reads m_Folder,
    // so several threads may use one session at once. Every call on the same object names the same
    // state file, so one run's changes reach the next.
    ToolRun operator()(std::vector<std::string> args) const {
        // The options go in front of the command: {"list"} is run as --simulate --simulate-state
        // <folder>/state.json list.
        args.insert(args.begin(), {"--simulate", "--simulate-state", m_Folder.Path() + "/state.json"});
        return RunTool(args);
    }

private:
    TempFolder m_Folder;
};

// Each step is a separate run of the tool, so only the state file can carry the new volume from
// create to show, delete and disk.
TEST(ToolRaid, CreateIsSeenByALaterRunAndDeleteAsksFirst) {
    StatefulSession xqraid;
    const ToolRun created =
        xqraid({"--json", "create", "sata-a:0", "--level", "0", "--ports", "2,3", "--name", "fast"});
    ASSERT_EQ(created.code, 0) << created.err;
    // The answer to create lists all the volumes of the controller, not just the new one: index 0
    // is the volume the built-in machine starts with, index 1 the one made here.
    const json volumes = created.Json()["volumes"];
    // This has to be an ASSERT: the lines below read index 1, and reading past the end of a const
    // JSON array is undefined.
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[1]["raid_port"], 1);
    EXPECT_EQ(volumes[1]["level"], "raid0");
    EXPECT_EQ(volumes[1]["model"], "fast");
    EXPECT_EQ(volumes[1]["members"].size(), 2u);

    // The option --json stands after the command here and before it in the create above; the tool
    // takes both.
    const ToolRun shown = xqraid({"show", "sata-a:0", "--json"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const json controller = shown.Json()["controllers"][0];
    EXPECT_EQ(controller["volumes"].size(), 2u);
    // Disk port 2 was one of the two given to create, so a later run must show it as taken.
    EXPECT_EQ(controller["disks"][2]["state"], "member");

    // Without a terminal and without --yes nothing is deleted.
    const ToolRun refused = xqraid({"delete", "sata-a:0", "1"});
    // Exit code 4 means that a confirmation was missing. The other codes in these tests are 1 for
    // an operation that failed, 2 for arguments the tool refuses and 5 for a problem found on the
    // hardware.
    EXPECT_EQ(refused.code, 4) << refused.err;
    // The question and the refusal share one line, so the two searches below look into the same
    // line.
    ASSERT_EQ(refused.ErrorLines().size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("not confirmed: standard input is not a terminal (give --yes)"), std::string::npos);
    // The question names what would be lost: the volume's level, name and size.
    EXPECT_EQ(refused.err.find("xqraid: delete RAID port 1 of sata-a:0 (raid0 \"fast\", 3.6 TiB; its data is lost)"),
              0u)
        << refused.err;
    // Both volumes are still there in a new run, so the refusal came before any change was saved.
    EXPECT_EQ(xqraid({"--json", "list"}).Json()["controllers"][0]["volumes"].size(), 2u);

    // With --yes no question is asked. "deleted" is an array even for a single port, and "volumes"
    // holds what is left.
    const ToolRun deleted = xqraid({"delete", "sata-a:0", "1", "--yes", "--json"});
    ASSERT_EQ(deleted.code, 0) << deleted.err;
    EXPECT_EQ(deleted.Json()["deleted"], json::array({1}));
    EXPECT_EQ(deleted.Json()["volumes"].size(), 1u);
    // Deleting the volume must also release its disks, or port 2 could not be used for another
    // one.
    EXPECT_EQ(xqraid({"--json", "disk", "sata-a:0", "2"}).Json()["disk"]["state"], "free");
}

// Runs of the tool at the same time on one saved state take turns: each starts from the state the one
// before it saved, so no run's change is lost.
TEST(ToolState, RunsAtTheSameTimeOnOneStateLoseNoChange) {
    StatefulSession xqraid;
    ASSERT_EQ(xqraid({"list"}).code, 0);
    // The three changes touch different things: a new volume on RAID port 1, and the priority and
    // the timer of the volume on port 0. The end state is therefore the same in whatever order the
    // threads get their turn, and a lost change shows as one missing value.
    const std::vector<std::vector<std::string>> changes = {
        {"create", "sata-a:0", "--level", "0", "--ports", "2,3", "--name", "fast"},
        {"rebuild", "priority", "sata-a:0", "0", "4"},
        {"standby", "sata-a:0", "0", "77"},
    };
    // The vector gets its full size before the threads start. Each thread then writes an element
    // of its own and nothing moves in memory, so no lock is needed.
    std::vector<ToolRun> runs(changes.size());
    std::vector<std::thread> threads;
    // The index is captured by copy because the loop goes on changing it while the threads run.
    // The rest is captured by reference and outlives the threads, which are joined below.
    for (size_t i = 0; i < changes.size(); ++i) threads.emplace_back([&, i] { runs[i] = xqraid(changes[i]); });
    // The join must come before runs is read, and before the vector of threads goes away:
    // destroying a thread that is still joinable ends the program.
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].code, 0) << changes[i][0] << ": " << runs[i].err;
    const json controllers = xqraid({"--json", "list"}).Json()["controllers"];
    ASSERT_EQ(controllers.size(), 2u);
    const json &sata = controllers[0];
    ASSERT_EQ(sata["volumes"].size(), 2u) << sata.dump();
    EXPECT_EQ(sata["volumes"][1]["model"], "fast");
    EXPECT_EQ(sata["volumes"][0]["rebuild_priority"], 4);
    EXPECT_EQ(sata["volumes"][0]["standby_timer"], 77);
}

TEST(ToolRaid, SparesPriorityAndStandby) {
    StatefulSession xqraid;
    const ToolRun added = xqraid({"spare", "add", "sata-a:0", "2", "--json"});
    ASSERT_EQ(added.code, 0) << added.err;
    // No --volume was given, so the answer tells which volume got the spare: RAID port 0, the only
    // one on this controller.
    EXPECT_EQ(added.Json()["volume"], 0);
    // Index 0 here is the disk named in the command, port 2, and not disk port 0, which is a
    // member of the volume.
    EXPECT_EQ(added.Json()["disks"][0]["state"], "spare");
    // Taking a spare away needs a confirmation too. The refused run leaves the spare in place,
    // which is why the next one can still remove it.
    EXPECT_EQ(xqraid({"spare", "delete", "sata-a:0", "2"}).code, 4);
    const ToolRun removed = xqraid({"--yes", "spare", "delete", "sata-a:0", "2", "--json"});
    ASSERT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(removed.Json()["disks"][0]["state"], "free");

    const ToolRun priority = xqraid({"rebuild", "priority", "sata-a:0", "0", "5", "--json"});
    ASSERT_EQ(priority.code, 0) << priority.err;
    EXPECT_EQ(priority.Json()["rebuild_priority"], 5);
    EXPECT_EQ(xqraid({"--json", "volume", "sata-a:0", "0"}).Json()["volume"]["rebuild_priority"], 5);

    const ToolRun standby = xqraid({"standby", "nvme-a:0", "0", "30", "--json"});
    // The arguments are well formed but RAID port 0 of this controller holds no volume, which
    // counts as a refused argument (2) and not as a failed operation (1).
    EXPECT_EQ(standby.code, 2) << "no volume on the NVMe controller: " << standby.err;
    // 65535 is the largest timer accepted; the next test has 65536 refused.
    const ToolRun set = xqraid({"standby", "sata-a:0", "0", "65535", "--json"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(xqraid({"--json", "volume", "sata-a:0", "0"}).Json()["volume"]["standby_timer"], 65535);
    // People read the timer with its unit, and 0 as what it means.
    EXPECT_EQ(xqraid({"standby", "sata-a:0", "0", "1"}).out, "sata-a:0 RAID port 0: standby timer 1 minute\n");
    const ToolRun shown = xqraid({"volume", "sata-a:0", "0"});
    EXPECT_NE(shown.out.find("standby timer     1 minute\n"), std::string::npos) << shown.out;
    EXPECT_EQ(xqraid({"standby", "sata-a:0", "0", "0"}).out,
              "sata-a:0 RAID port 0: standby timer off (the disks never stand by)\n");
    // The two spaces before and the line end after "off" tie the match to the last column of a
    // table row, so the word elsewhere in the text does not count.
    EXPECT_NE(xqraid({"show", "sata-a:0"}).out.find("  off\n"), std::string::npos);
}

// The limits are tried just past their edge: 33 characters against 32, port 5 against 0 to 4,
// priorities 0 and 6 around 1 to 5. A timer of 65536 cut to 16 bits would become 0, which means
// that the disks never stand by, so it must be refused and not shortened.
TEST(ToolRaid, ValuesTheLibraryWouldCutOrWrapAreRefused) {
    StatefulSession xqraid;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"create", "sata-a:0", "--level", "6", "--ports", "2,3"}, "--level 6: not a level this controller builds"},
        {{"create", "sata-a:0", "--level", "1", "--ports", "2,5"}, "disk port 5: out of range (0 to 4)"},
        {{"create", "sata-a:0", "--level", "1", "--ports", "2,2"}, "disk port 2: named twice"},
        {{"create", "sata-a:0", "--level", "1", "--ports", "3,4"}, "disk port 4 of sata-a:0: no disk"},
        {{"create", "sata-a:0", "--level", "1", "--ports", "2,3", "--name", std::string(33, 'n')},
         "longer than the 32 the controller keeps"},
        {{"create", "nvme-a:0", "--level", "1", "--ports", "0,1", "--name", "x"}, "does not take volume names"},
        {{"create", "sata-a:0", "--level", "1", "--ports", "2,3", "--mode", "2"}, "--mode 2: out of range (0 or 1)"},
        {{"standby", "sata-a:0", "0", "65536"}, "standby minutes for sata-a:0 65536: out of range (0 to 65535)"},
        {{"standby", "sata-a:0", "5", "1"}, "RAID port 5: out of range (0 to 4)"},
        {{"rebuild", "priority", "sata-a:0", "0", "6"}, "rebuild priority level 6: out of range (1 to 5)"},
        {{"rebuild", "priority", "sata-a:0", "0", "0"}, "rebuild priority level 0: out of range (1 to 5)"},
        {{"rebuild", "priority", "sata-a:0", "3", "1"}, "RAID port 3 of sata-a:0: no volume"},
        {{"delete", "sata-a:0", "2", "--yes"}, "RAID port 2 of sata-a:0: no volume"},
    };
    // All cases share one session. A case that changed something in spite of its refusal would
    // show in the volume count after the loop.
    for (const auto &[args, says] : cases) {
        const ToolRun run = xqraid(args);
        EXPECT_EQ(run.code, 2) << says << ": " << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        // A single error line means that the tool gives one reason and stops, without adding its
        // usage text.
        EXPECT_EQ(run.ErrorLines().size(), 1u) << run.err;
    }
    // Nothing of it reached the controller.
    EXPECT_EQ(xqraid({"--json", "list"}).Json()["controllers"][0]["volumes"].size(), 1u);
}

TEST(ToolRaid, ControllerRefusalIsAFailedOperationSaidInWords) {
    StatefulSession xqraid;
    // Disk port 2 becomes a spare of RAID port 0; removing it from the span on port 3 is what only the
    // controller can judge.
    ASSERT_EQ(xqraid({"spare", "add", "sata-a:0", "2"}).code, 0);
    // RAID port 0 is taken, so the span gets RAID port 1, the number given to --volume below.
    ASSERT_EQ(xqraid({"create", "sata-a:0", "--level", "span", "--ports", "3"}).code, 0);
    // Disk port 2 really is a spare, so the tool's own check passes and the command is sent. It
    // names volume 1 while the spare belongs to volume 0, and the controller refuses that.
    const ToolRun run = xqraid({"--yes", "spare", "delete", "sata-a:0", "2", "--volume", "1"});
    // Exit code 1, not 2: the request was sent and then failed.
    EXPECT_EQ(run.code, 1) << run.err;
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("delete spare disk port 2 from volume 1 of sata-a:0: failed: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("refused with status 0x08 (a disk port without a disk, or whose disk cannot serve so"),
              std::string::npos)
        << run.err;
}

// What the tool can judge itself it refuses before anything is sent, in the controller's terms.
TEST(ToolRaid, RefusalsInWordsBeforeAnythingIsSent) {
    StatefulSession xqraid;
    // This sets up all three kinds of disk for the cases below: port 0 is a member, port 2 is free
    // and port 3 is a spare.
    ASSERT_EQ(xqraid({"spare", "add", "sata-a:0", "3"}).code, 0);
    // Some cases have two things wrong and so fix the order of the checks. "0,1,2" for raid1 names
    // a member disk, yet the message is about the number of disks; raid3 on "2,3" names a spare,
    // yet the message is about the level.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"create", "sata-a:0", "--level", "raid5", "--ports", "2"}, "--ports 2: raid5 needs at least 3 disks"},
        {{"create", "sata-a:0", "--level", "1", "--ports", "0,1,2"}, "raid1 needs 2 disks, or an even number from 4"},
        {{"create", "sata-a:0", "--level", "raid0", "--ports", "0,2"},
         "disk port 0 of sata-a:0: a member of RAID port 0, not free"},
        {{"create", "sata-a:0", "--level", "raid0", "--ports", "2,3"}, "disk port 3 of sata-a:0: a spare, not free"},
        {{"--yes", "spare", "delete", "sata-a:0", "2"}, "disk port 2 of sata-a:0: free, not a spare"},
        {{"create", "sata-a:0", "--level", "4", "--ports", "2"},
         "level 4 is a span of the disks without parity; say --level span"},
        {{"create", "sata-a:0", "--level", "raid3", "--ports", "2,3"}, "(raid0, raid1, span or raid5)"},
        {{"create", "sata-a:0", "--level", "2", "--ports", "2,3"}, "--level 2: not a level this controller builds"},
    };
    for (const auto &[args, says] : cases) {
        const ToolRun run = xqraid(args);
        EXPECT_EQ(run.code, 2) << says << ": " << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(run.ErrorLines().size(), 1u) << run.err;
    }
    // Levels by name; the JSON marks the volume made.
    const ToolRun span = xqraid({"--json", "create", "sata-a:0", "--level", "span", "--ports", "2"});
    ASSERT_EQ(span.code, 0) << span.err;
    // At the top level "created" is the RAID port number of the new volume. Inside each volume the
    // same key is true or false, as the loop below checks.
    EXPECT_EQ(span.Json()["created"], 1);
    const json volumes = span.Json()["volumes"];
    for (const json &volume : volumes) EXPECT_EQ(volume["created"], volume["raid_port"] == 1) << volume.dump();
    EXPECT_EQ(span.Json()["volumes"][1]["level"], "span");
    // Port lists with commas, as everywhere else.
    const ToolRun deleted = xqraid({"--yes", "--json", "delete", "sata-a:0", "0,1"});
    ASSERT_EQ(deleted.code, 0) << deleted.err;
    // Both ports come from the one argument "0,1", and the answer keeps their order. The volume
    // the machine started with can be deleted like the one made here.
    EXPECT_EQ(deleted.Json()["deleted"], json::array({0, 1}));
}

// The runs here give a machine file but no state file, so each starts again from the description.
// That is why the rebuild is under way again in the --json watch, although the watch before it saw
// the rebuild end.
TEST(ToolRaid, RebuildProgressAndWatchUntilTheRebuildEnds) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("trouble.json", kTroubledMachine);
    const ToolRun once = RunTool({machine, "rebuild", "progress", "sata-a:0", "0", "--json"});
    ASSERT_EQ(once.code, 0) << once.err;
    EXPECT_EQ(once.Json()["state"], "rebuilding");
    EXPECT_EQ(once.Json()["rebuilding"], true);
    // The description has 524288 of 2097152 sectors rebuilt, which is 25 percent. The check is a
    // lower bound because simulated time may already have moved the rebuild on.
    EXPECT_GE(once.Json()["rebuild_percent"], 25);
    EXPECT_LT(once.Json()["rebuild_percent"], 100);

    // Not a terminal: one line per change instead of a bar, ending when the rebuild does.
    const ToolRun watched = RunTool({machine, "rebuild", "progress", "sata-a:0", "0", "--watch", "--interval", "0.1"});
    ASSERT_EQ(watched.code, 0) << watched.err;
    EXPECT_EQ(watched.out.find('\r'), std::string::npos) << "no bar without a terminal";
    // The rebuild moves on with the simulated clock that the waits advance: the percentages rise.
    std::vector<int> seen;
    // "rebuilding, " is 12 characters long, so at + 12 points at the first digit, and atoi stops
    // at the first character that is not one.
    for (size_t at = watched.out.find("rebuilding, "); at != std::string::npos;
         at = watched.out.find("rebuilding, ", at + 1))
        seen.push_back(std::atoi(watched.out.c_str() + at + 12));
    // With fewer than two readings the loop below would compare nothing and pass.
    ASSERT_GE(seen.size(), 2u) << watched.out;
    // The rise is strict because a line is printed only for a change: the same percentage twice in
    // a row would be a line too many.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << watched.out;
    EXPECT_NE(watched.out.find("sata-a:0 RAID port 0: normal, no rebuild under way\n"), std::string::npos)
        << watched.out;
    // With --json one object per line and change, the time left once a rate is known, the end last.
    const ToolRun json =
        RunTool({machine, "--json", "rebuild", "progress", "sata-a:0", "0", "--watch", "--interval", "0.1"});
    ASSERT_EQ(json.code, 0) << json.err;
    // The variable json declared just above hides the alias of the same name, so the type has to
    // be written out in full here.
    const std::vector<nlohmann::json> objects = json.JsonLines();
    // Three objects are the least that give a first one, one in between and a last one. With two,
    // the loop below would check nothing.
    ASSERT_GE(objects.size(), 3u) << json.out;
    EXPECT_TRUE(objects.front()["seconds_left"].is_null()) << "no rate from one reading";
    // The loop leaves out both ends: the first object has no rate yet, and the last one is no
    // longer rebuilding. From the second reading on there are two points to work out the time left
    // from.
    for (size_t i = 1; i + 1 < objects.size(); ++i) {
        EXPECT_EQ(objects[i]["state"], "rebuilding") << json.out;
        EXPECT_GT(objects[i]["rebuild_percent"], objects[i - 1]["rebuild_percent"]) << json.out;
        EXPECT_TRUE(objects[i]["seconds_left"].is_number()) << json.out;
    }
    EXPECT_EQ(objects.back()["state"], "normal");

    const ToolRun degraded = RunTool({machine, "rebuild", "progress", "sata-a:0", "1", "--watch"});
    // A degraded volume that is not rebuilding gives --watch nothing to wait for: it prints one
    // line and ends. The code is 0, since the command reports the progress and does not judge the
    // volume.
    ASSERT_EQ(degraded.code, 0) << degraded.err;
    EXPECT_EQ(degraded.out, "sata-a:0 RAID port 1: degraded, no rebuild under way\n");
}

TEST(ToolMonitor, ProblemsAndTheirEnd) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("trouble.json", kTroubledMachine);
    const ToolRun oneshot = RunTool({machine, "monitor", "--oneshot"});
    // The run itself worked; 5 says that it found problems.
    EXPECT_EQ(oneshot.code, 5) << oneshot.err;
    // A rebuild that was already running at the first look is reported as started. The match ends
    // at the space after the port, which leaves the rest of the line open.
    EXPECT_NE(oneshot.out.find("RebuildStarted sata-a:0 0 "), std::string::npos) << oneshot.out;
    EXPECT_NE(oneshot.out.find("VolumeDegraded sata-a:0 1 raid1 DEGRADED\n"), std::string::npos) << oneshot.out;

    // Watching the rebuild to its end, with a program run for every event.
    const std::string log = folder.Path() + "/events";
    // The script appends with >> because it is started once per event; a plain > would keep only
    // the last one. Of its arguments it logs the first three: event, controller and port.
    const std::string program = folder.File("hook.sh", "#!/bin/sh\necho \"$1 $2 $3\" >> " + log + "\n");
    // The script is started as a program, so it needs its execute bit before the monitor runs.
    ASSERT_EQ(std::system(("chmod +x " + program).c_str()), 0);
    // Twenty looks 60 seconds apart cover about twenty minutes of simulated time, which is enough
    // for the rebuild to end within this run.
    const ToolRun watched = RunTool({machine, "monitor", "--interval", "60", "--count", "20", "--exec", program});
    // Unlike --oneshot above, a watch that reaches its --count ends with 0 even though it reported
    // problems on the way.
    ASSERT_EQ(watched.code, 0) << watched.err;
    EXPECT_NE(watched.out.find("RebuildFinished sata-a:0 0 raid1 REBUILDING\n"), std::string::npos) << watched.out;
    // The end of one rebuild gives two events, RebuildFinished and VolumeRebuilt, and both are
    // expected.
    EXPECT_NE(watched.out.find("VolumeRebuilt sata-a:0 0 raid1 REBUILDING\n"), std::string::npos) << watched.out;
    std::ifstream in(log);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function and not a string.
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The logged line ends right after the port, while the monitor's own output goes on with the
    // level and the name.
    EXPECT_NE(lines.find("VolumeDegraded sata-a:0 1\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("RebuildFinished sata-a:0 0\n"), std::string::npos) << lines;

    // Without a state file this run starts from the description again, so RAID port 0 counts as
    // rebuilding once more.
    const ToolRun metrics = RunTool({machine, "metrics"});
    ASSERT_EQ(metrics.code, 0) << metrics.err;
    EXPECT_NE(metrics.out.find("xqraid_volume_degraded{controller=\"sata-a/0\",raid_port=\"1\"} 1\n"),
              std::string::npos);
    EXPECT_NE(metrics.out.find("xqraid_volume_rebuilding{controller=\"sata-a/0\",raid_port=\"0\"} 1\n"),
              std::string::npos);
    EXPECT_NE(metrics.out.find("xqraid_alarm_condition{controller=\"sata-a/0\"} 1\n"), std::string::npos);
}

TEST(ToolHealth, SataSmartWithNamesAndTheAttributeAtItsThreshold) {
    const ToolRun healthy = RunTool({"--simulate", "--json", "smart", "sata-a:0", "0"});
    ASSERT_EQ(healthy.code, 0) << healthy.err;
    const json out = healthy.Json();
    EXPECT_EQ(out["controller"], "sata-a:0");
    EXPECT_EQ(out["interface"], "sata");
    ASSERT_FALSE(out["attributes"].empty());
    for (const json &attribute : out["attributes"]) {
        // Every attribute must carry all eight keys, also when nothing is wrong with it, so that a
        // script can read them without testing for each.
        for (const char *key : {"id", "name", "flags", "value", "worst", "threshold", "raw", "failing"})
            EXPECT_TRUE(attribute.contains(key)) << key;
        EXPECT_EQ(attribute["failing"], false) << attribute.dump();
    }
    EXPECT_EQ(out["attributes"][0]["name"], "Raw_Read_Error_Rate");

    // The built-in machine's disk on port 2 has worn out its reallocation reserve.
    EXPECT_EQ(out["verdict"], "passed");
    const ToolRun failing = RunTool({"--simulate", "--json", "smart", "sata-a:0", "2"});
    // The code is not 0, but the JSON is complete and is read below: a script must not throw the
    // output away because of a 5.
    EXPECT_EQ(failing.code, 5) << "a failing disk is a problem found: " << failing.err;
    EXPECT_EQ(failing.Json()["verdict"], "failing");
    // Without this flag the test would pass if attribute 5 were missing from the list, since the
    // loop would then check nothing.
    bool found = false;
    const json attributes = failing.Json()["attributes"];
    for (const json &attribute : attributes)
        if (attribute["id"] == 5) {
            found = true;
            EXPECT_EQ(attribute["name"], "Reallocated_Sector_Ct");
            EXPECT_EQ(attribute["failing"], true);
            // SMART values count down as a disk wears, so an attribute fails when its value is at
            // or below the threshold, not above it.
            EXPECT_LE(attribute["value"], attribute["threshold"]);
        }
    EXPECT_TRUE(found) << failing.out;
    const ToolRun table = RunTool({"--simulate", "smart", "sata-a:0", "2"});
    ASSERT_EQ(table.code, 5) << table.err;
    // Calling rfind with position 0 can match only at the very start, so this tests what the
    // output begins with.
    EXPECT_EQ(table.out.rfind("sata-a:0 disk port 2: SMART overall: failing\n", 0), 0u)
        << "the verdict first: " << table.out;
    EXPECT_NE(table.out.find("Reallocated_Sector_Ct"), std::string::npos);
    EXPECT_NE(table.out.find("AT THRESHOLD"), std::string::npos) << table.out;

    const ToolRun empty = RunTool({"--simulate", "smart", "sata-a:0", "4"});
    EXPECT_EQ(empty.code, 2) << empty.err;
    EXPECT_NE(empty.err.find("disk port 4 of sata-a:0: no disk"), std::string::npos) << empty.err;
}

TEST(ToolHealth, NvmeHealthLogWithSmartLogNames) {
    const ToolRun run = RunTool({"--simulate", "--json", "smart", "nvme-a:0", "1"});
    ASSERT_EQ(run.code, 0) << run.err;
    const json log = run.Json()["smart_log"];
    for (const char *key : {"critical_warning", "temperature_kelvin", "temperature_celsius", "available_spare",
                            "available_spare_threshold", "percentage_used", "data_units_read", "data_units_read_bytes",
                            "data_units_written", "data_units_written_bytes", "host_read_commands",
                            "host_write_commands", "controller_busy_time", "power_cycles", "power_on_hours",
                            "unsafe_shutdowns", "media_errors", "num_err_log_entries"})
        EXPECT_TRUE(log.contains(key) && log[key].is_number()) << key;
    // The conversion is in whole degrees and takes off 273, not 273.15: 300 K becomes 27.
    EXPECT_EQ(log["temperature_celsius"].get<int64_t>(), log["temperature_kelvin"].get<int64_t>() - 273);
    // A data unit is 1000 blocks of 512 bytes, hence 512000: 3 units are 1536000 bytes.
    EXPECT_EQ(log["data_units_read_bytes"].get<uint64_t>(), log["data_units_read"].get<uint64_t>() * 512000);
    const ToolRun table = RunTool({"--simulate", "smart", "nvme-a:0", "1"});
    EXPECT_NE(table.out.find(" K)"), std::string::npos) << table.out;
}

TEST(ToolHealth, IdentifyAlarmAndTheFailingDiskInMonitorAndMetrics) {
    const ToolRun on = RunTool({"--simulate", "--json", "identify", "sata-a:0", "1", "2", "--seconds", "30"});
    ASSERT_EQ(on.code, 0) << on.err;
    EXPECT_EQ(on.Json()["ports"], json::array({1, 2}));
    // The command waits out the 30 seconds and then reports that the LEDs are back as they were.
    EXPECT_EQ(on.Json()["restored"], true);
    // Identify needs at least one port: there is no default of all disks.
    EXPECT_EQ(RunTool({"--simulate", "identify", "sata-a:0"}).code, 2);
    EXPECT_EQ(RunTool({"--simulate", "identify", "sata-a:0", "7", "--seconds", "1"}).code, 2);
    const ToolRun mute = RunTool({"--simulate", "alarm", "mute", "nvme-a:0", "--json"});
    ASSERT_EQ(mute.code, 0) << mute.err;
    EXPECT_EQ(mute.Json()["alarm"], "muted");

    const ToolRun oneshot = RunTool({"--simulate", "monitor", "--oneshot"});
    EXPECT_EQ(oneshot.code, 5) << oneshot.err;
    EXPECT_NE(oneshot.out.find("SmartThreshold sata-a:0 2 attribute 5 Reallocated_Sector_Ct"), std::string::npos)
        << oneshot.out;
    const ToolRun metrics = RunTool({"--simulate", "metrics"});
    // The number in this label is not the one used on the command line: the controller called
    // sata-a:0 there is sata-a/1 here. Anyone matching metrics to commands has to allow for that.
    EXPECT_NE(metrics.out.find("xqraid_smart_attribute_at_threshold{controller=\"sata-a/1\",port=\"2\",id=\"5\","
                               "name=\"Reallocated_Sector_Ct\"} 1\n"),
              std::string::npos)
        << metrics.out;
    // Only the name and the labels are searched for, so the test does not depend on the
    // temperature itself.
    EXPECT_NE(metrics.out.find("xqraid_nvme_temperature_celsius{controller=\"nvme-a/2\",port=\"0\"}"),
              std::string::npos);
}

#if defined(XQRAID_SIM_IMAGE_PATH)

// An image made for the built-in machine's SATA controller by the simulator's image maker.
std::string MakeImage(const TempFolder &folder, const std::string &size, const std::string &version) {
    // The file name is fixed, so a second image made in the same folder would replace the first.
    const std::string path = folder.Path() + "/sim0.fw";
    // The words are joined without quotes and go through a shell, so the folder's path must not
    // contain spaces. Only standard output is dropped; error messages still show up in the test's
    // log.
    const std::string command = std::string(XQRAID_SIM_IMAGE_PATH) + " --drive sim0 --size " + size + " --version " +
                                version + " --output " + path + " >/dev/null";
    // This is EXPECT and not ASSERT because the function returns a value, and the ASSERT macros
    // work only in functions that return void.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

TEST(ToolFirmware, UpgradeAsksThenWritesAndTheControllerRunsTheNewVersion) {
    TempFolder folder;
    const std::string image = MakeImage(folder, "4096", "0x00020001");
    // These are the options StatefulSession adds, written out here so that the state and the image
    // share one folder.
    const std::vector<std::string> state = {"--simulate", "--simulate-state", folder.Path() + "/state.json"};
    auto xqraid = [&](std::vector<std::string> args) {
        args.insert(args.begin(), state.begin(), state.end());
        return RunTool(args);
    };
    const ToolRun refused = xqraid({"upgrade", "sata-a:0", image});
    EXPECT_EQ(refused.code, 4) << refused.err;
    EXPECT_NE(refused.err.find("not confirmed"), std::string::npos) << refused.err;

    const ToolRun upgraded = xqraid({"upgrade", "sata-a:0", image, "--yes", "--banks", "2"});
    ASSERT_EQ(upgraded.code, 0) << upgraded.err;
    EXPECT_EQ(upgraded.out.find('\r'), std::string::npos) << "no bar without a terminal";
    // Before anything is asked: what the tool read, for the person to compare with the published image.
    const std::string sha256 = upgraded.out.substr(upgraded.out.find("SHA-256 ") + 8, 64);
    EXPECT_EQ(sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << upgraded.out;
    // The whole text is compared, so a new, missing or moved line fails here; only the image's
    // path and digest are filled in. The order of the banks matters: the one the controller did
    // not start from is written and read back first, so the bank it started from stays untouched
    // until a good copy exists.
    EXPECT_EQ(
        upgraded.out,
        "sata-a:0: firmware image " + image + ": 4096 bytes, SHA-256 " + sha256 +
            "\n"
            "sata-a:0: its header: maker 0x1D17, chip information byte 0x32, format bytes 0x58 0x41 0x51 0xA5, chip "
            "signature 0x1D179235\n"
            "sata-a:0: the header holds no length or checksum: compare the size and the SHA-256 with those "
            "published for the image\n"
            "sata-a:0: the controller reports firmware version 0x20260101\n"
            "sata-a:0: the bank the controller did not start from: written and read back: 4096 bytes match\n"
            "sata-a:0: the bank it started from: written and read back: 4096 bytes match\n"
            "sata-a:0: at its next start the controller loads this image, from either bank\n"
            "sata-a:0: the controller reports firmware version 0x00020001 (before: 0x20260101)\n"
            "sata-a:0: the upgrade is complete: nothing left to do\n");
    EXPECT_EQ(upgraded.out.find("runs the new image"), std::string::npos);
    // Without a terminal the progress comes as lines on standard error, as many as readings fell on
    // another tenth, the last one at the end.
    const std::vector<std::string> lines = upgraded.ErrorLines();
    // This must stop the test when there are no lines: the loop would pass without checking
    // anything, and back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) EXPECT_EQ(line.rfind("sata-a:0 upgrade: ", 0), 0u) << line;
    EXPECT_EQ(lines.back().rfind("sata-a:0 upgrade: 100%, ", 0), 0u) << lines.back();
    // A later run reads the version from the saved state, so the upgrade outlasts the run that
    // made it.
    EXPECT_EQ(xqraid({"--json", "firmware", "sata-a:0"}).Json()["firmware"]["chip_value"], 0x00020001);

    const ToolRun json = xqraid({"--json", "--yes", "upgrade", "sata-a:0", image});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.Json()["percent"], 100);
    EXPECT_EQ(json.Json()["bytes"], 4096);
    // Without --banks only one bank is written, and the verdict below says that bank 1 was left
    // alone.
    EXPECT_EQ(json.Json()["banks"], 1);
    // Before and after are equal because the upgrade above already put this same image on the
    // controller.
    EXPECT_EQ(json.Json()["version_before"], 0x00020001);
    EXPECT_EQ(json.Json()["version_after"], 0x00020001);
    EXPECT_EQ(json.Json()["sha256"], sha256);
    EXPECT_EQ(json.Json()["verified"], true);
    EXPECT_EQ(json.Json()["verdict"][0], "bank 0 written and read back: 4096 bytes match; bank 1 not written");
}

// Whatever an operation makes the simulated machine hold, the next run reads back: each operation the
// tool offers, on a state of its own, followed by a run that loads that state. Volume names that are not
// printable ASCII, and the name an NVMe controller gives a volume, are among what the machine holds.
TEST(ToolState, EveryOperationLeavesAStateTheNextRunLoads) {
    TempFolder images;
    const std::string image = MakeImage(images, "4096", "0x00020001");
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // The number is the exit code expected from the first run. Refused commands are in the table
    // as well, because they too must leave a state that loads.
    const std::vector<Case> cases = {
        {{"list"}, 0},
        {{"show", "sata-a:0"}, 0},
        {{"disk", "sata-a:0", "2"}, 0},
        {{"volume", "sata-a:0", "0"}, 0},
        {{"firmware", "nvme-a:0"}, 0},
        // Names the controller cannot keep are refused before anything is sent; the state stays as it was.
        {{"create", "sata-a:0", "--level", "1", "--ports", "2,3", "--name", "h\xc3\xa9llo"}, 2},
        {{"create", "sata-a:0", "--level", "4", "--ports", "2", "--name", "tab\there"}, 2},
        {{"create", "sata-a:0", "--level", "4", "--ports", "3", "--name", "line\nbreak"}, 2},
        {{"create", "sata-a:0", "--level", "0", "--ports", "2,3"}, 0},
        {{"create", "nvme-a:0", "--level", "1", "--ports", "0,1"}, 0},
        {{"--yes", "delete", "sata-a:0", "0"}, 0},
        {{"spare", "add", "sata-a:0", "2"}, 0},
        {{"rebuild", "priority", "sata-a:0", "0", "5"}, 0},
        {{"rebuild", "progress", "sata-a:0", "0"}, 0},
        {{"standby", "sata-a:0", "0", "30"}, 0},
        {{"smart", "sata-a:0", "0"}, 0},
        {{"smart", "nvme-a:0", "1"}, 0},
        {{"identify", "sata-a:0", "1", "--seconds", "2"}, 0},
        {{"alarm", "mute", "sata-a:0"}, 0},
        {{"--yes", "upgrade", "sata-a:0", image}, 0},
        {{"metrics"}, 0},
        {{"monitor", "--count", "2", "--interval", "1"}, 0},
        {{"monitor", "--oneshot"}, 5},  // the built-in machine's failing disk
    };
    // Each case gets a new session, so none depends on the one before it. In a shared one, the
    // delete of volume 0 would leave the spare, priority and standby cases without their volume.
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &arg : c.args) what += " " + arg;
        // The trace adds the command line to every failure message inside this round; without it a
        // failed check would not tell which case it was.
        SCOPED_TRACE(what);
        StatefulSession xqraid;
        const ToolRun run = xqraid(c.args);
        ASSERT_EQ(run.code, c.code) << run.err;
        const ToolRun next = xqraid({"--json", "list"});
        ASSERT_EQ(next.code, 0) << next.err;
        EXPECT_EQ(next.Json()["controllers"].size(), 2u) << next.out;
        // Listing a second time shows that loading and listing do not alter the state: the two
        // outputs must be the same to the byte.
        EXPECT_EQ(xqraid({"--json", "list"}).out, next.out) << "the state read back is the state saved";
    }
}

// A file cut to 30,000 bytes of a 65,536-byte image fits the header check: the tool says what it
// wrote and read back, with the size and SHA-256 to compare before, and never that the controller runs
// a new image (this one does not: the image it loads is incomplete).
TEST(ToolFirmware, ACutImageIsReportedAsWhatWasWrittenNoMore) {
    TempFolder folder;
    const std::string whole = MakeImage(folder, "65536", "0x00020001");
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cut is far behind the 96-byte header, so the header is whole and the header check has
    // nothing to object to.
    const std::string cut = folder.File("cut.fw", bytes.substr(0, 30000));
    const ToolRun run = RunTool({"--simulate", "--yes", "upgrade", "sata-a:0", cut});
    // The code is 0 because the bytes given were written and read back. The tool has no way to see
    // from the header that the file is too short.
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("sata-a:0: firmware image " + cut + ": 30000 bytes, SHA-256 "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("sata-a:0: bank 0 written and read back: 30000 bytes match; bank 1 not written\n"),
              std::string::npos)
        << run.out;
    // The version is the same before and after, which is the sign to the reader that the
    // controller did not take up the image.
    EXPECT_NE(run.out.find("the controller reports firmware version 0x20260101 (before: 0x20260101)"),
              std::string::npos)
        << run.out;
    for (const char *claim : {"runs the new image", "upgraded and verified", "verified"})
        EXPECT_EQ(run.out.find(claim), std::string::npos) << claim;
}

TEST(ToolFirmware, ImagesAndBankCountsRefused) {
    TempFolder folder;
    const std::string image = MakeImage(folder, "4096", "0x00020001");
    // 95 bytes is one short of the header, the longest file that must still be refused for its
    // size.
    const std::string shortImage = folder.File("short.fw", std::string(95, 'x'));
    // Each case holds the arguments, then the exit code with a piece of the message. What the tool
    // refuses itself gives 2; the image refused only once the upgrade was begun gives 1.
    const std::vector<std::pair<std::vector<std::string>, std::pair<int, std::string>>> cases = {
        {{"upgrade", "sata-a:0", shortImage}, {2, "95 bytes, shorter than its 96-byte header"}},
        {{"upgrade", "sata-a:0", folder.Path() + "/none.fw"}, {2, "none.fw: No such file or directory"}},
        {{"upgrade", "sata-a:0", image, "--banks", "3"}, {2, "--banks 3: out of range (1 or 2)"}},
        {{"upgrade", "sata-a:0", image, "--banks", "0"}, {2, "--banks 0: out of range (1 or 2)"}},
        // The header fits the SATA controller only: the NVMe controller's library check refuses it.
        {{"upgrade", "nvme-a:0", image}, {1, "firmware upgrade of nvme-a:0 (reached 0%): failed"}},
    };
    for (const auto &[args, expected] : cases) {
        std::vector<std::string> full = {"--simulate", "--yes"};
        full.insert(full.end(), args.begin(), args.end());
        const ToolRun run = RunTool(full);
        EXPECT_EQ(run.code, expected.first) << run.err;
        EXPECT_NE(run.err.find(expected.second), std::string::npos) << run.err;
        EXPECT_EQ(run.ErrorLines().size(), 1u) << run.err;
    }
}

#endif

// recover runs no discovery: on the simulator there is nothing to put back; on the host, a journal
// that cannot be read fails the command with the reason, and the image named is not written.
TEST(ToolRecover, SaysWhatItPutBackAndFailsWithoutAJournal) {
    const ToolRun simulated = RunTool({"--simulate", "recover"});
    // Having nothing to put back is a success: the counts are all 0 and so is the exit code.
    EXPECT_EQ(simulated.code, 0) << simulated.err;
    EXPECT_NE(simulated.out.find("0 sectors put back, 0 journal entries kept aside, 0 entries ignored"),
              std::string::npos)
        << simulated.out;
    const ToolRun json = RunTool({"--simulate", "--json", "recover"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.Json()["repaired"], 0);
    EXPECT_EQ(json.Json()["left_alone"], 0);

    // mkdtemp writes the real name over the six X characters, so this has to be an array that can
    // be changed and not a pointer to a literal.
    char folder[] = "/tmp/xqraid-recover-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string image = std::string(folder) + "/disk.img";
    // The stream is a temporary that closes at the end of the statement, so all 65536 bytes are in
    // the file before the tool starts.
    std::ofstream(image, std::ios::binary) << std::string(1 << 16, 'x');
    // The folder "missing" is not created, so the journal cannot be read. The variable is set for
    // the one run below and removed right after it, so that later tests do not inherit it.
    setenv("XQRAIDAPI_JOURNAL_DIR", (std::string(folder) + "/missing").c_str(), 1);
    const ToolRun failed = RunTool({"--drive", image, "recover"});
    unsetenv("XQRAIDAPI_JOURNAL_DIR");
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("journal"), std::string::npos) << failed.err;
    std::ifstream in(image, std::ios::binary);
    // The image must still be the same 65536 characters: the failed command did not write to the
    // drive it was given.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              std::string(1 << 16, 'x'));
    // The image has to go first, because rmdir removes only an empty folder.
    std::remove(image.c_str());
    rmdir(folder);
}

}  // namespace
