// apply as a user runs it, on the simulator: the plan, the changes it makes and the second run that
// makes none, what FILE does not list left alone, --prune, a change failing halfway and the run that
// finishes the work, Ironic's target_raid_config, and files refused before any change. What a run did
// is read back through show --json, never from apply's own report.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tool_runner.h"

namespace {

using nlohmann::json;

// A SATA controller (number 3) with a mirror on ports 0 and 1 and three free disks, and an NVMe
// controller (number 4) with two free disks.
json Machine(const json &faults = json::array()) {
    // Sizes are in 512-byte sectors: 2097152 of them are 1 GiB and 4194304 are 2 GiB, so the
    // mirror is 1 GiB and two free disks striped give about 4 GiB. A disk's place in its list is
    // its port number, which is how SC comes to be port 2 and SE port 4. The tests count on these
    // sizes and places.
    json machine = json::parse(R"({"drives": [
      {"name": "box", "sectors": 4194304, "controller": {
        "chip": "CHIP_SATA_A", "controllerNumber": 3,
        "disks": [
          {"model": "DISK A", "serial": "SA", "sectors": 2097152, "portState": 2},
          {"model": "DISK B", "serial": "SB", "sectors": 2097152, "portState": 2},
          {"model": "DISK C", "serial": "SC", "sectors": 4194304},
          {"model": "DISK D", "serial": "SD", "sectors": 4194304},
          {"model": "DISK E", "serial": "SE", "sectors": 4194304}],
        "volumes": [{"model": "MIRROR", "serial": "V1", "sectors": 2097152, "state": 1, "level": 1,
          "members": [{"byte0": 0, "sectors": 2097152}, {"byte0": 1, "sectors": 2097152}]}]}},
      {"name": "fast", "sectors": 4194304, "controller": {
        "chip": "CHIP_NVME_A", "controllerNumber": 4,
        "disks": [
          {"model": "NVME A", "serial": "NA", "sectors": 4194304},
          {"model": "NVME B", "serial": "NB", "sectors": 4194304}]}}
    ]})");
    // Faults go to the first drive's controller alone, sata-a/3; the NVMe controller never gets
    // one from here. The default empty list leaves the machine without faults.
    machine["drives"][0]["controller"]["faults"] = faults;
    return machine;
}

// gtest builds a new fixture for each test, so each has a folder with its own machine and state
// file. Every Run is a separate tool run, and what one run changed reaches the next only through
// state.json in that folder.
class Apply : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a tool run reads it. A test that wants another machine must call this again before
    // its first Run, while no state has been saved yet.
    void SetUpMachine(const json &machine) { std::ofstream(m_Folder.Path() + "/machine.json") << machine.dump(); }
    void SetUp() override { SetUpMachine(Machine()); }

    // A second call with the same name overwrites the first file, so a test that needs two
    // different files at once must name them. The path returned is the same each time.
    std::string File(const std::string &text, const std::string &name = "desired.yaml") {
        const std::string path = m_Folder.Path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    ToolRun Run(std::vector<std::string> args) const {
        // The simulator options go in front of the caller's arguments, ahead of the command word.
        // The vector is taken by value, so the caller's own list stays as it was.
        args.insert(args.begin(), {"--simulate=" + m_Folder.Path() + "/machine.json", "--simulate-state",
                                   m_Folder.Path() + "/state.json"});
        return RunTool(args);
    }
    // The controller as show --json gives it.
    json Show(const std::string &name) const {
        // Tests name a controller by family and number, as "sata-a/3", while show is given the
        // name that list reports. Each family is therefore listed in turn until family and number
        // match, and the name found there is passed on.
        for (const std::string family : {"sata-a", "nvme-a"}) {
            const ToolRun listed = Run({"--json", "list", "--chip", family});
            // A gtest ASSERT can only stand in a function returning void, so this helper uses
            // EXPECT and carries on after a failure.
            EXPECT_EQ(listed.code, 0) << listed.err;
            // The parsed document is kept in a variable because the loop below walks a part of it;
            // looping over a part of a temporary would leave the loop with a dangling reference.
            // The other loops over changes keep a copy for the same reason.
            const json found = listed.Json();
            for (const json &controller : found["controllers"])
                if (family + "/" + std::to_string(controller["controller_number"].get<int>()) == name) {
                    const ToolRun shown = Run({"--json", "show", controller["name"]});
                    EXPECT_EQ(shown.code, 0) << shown.err;
                    return shown.Json()["controllers"][0];
                }
        }
        // The failure is recorded but does not stop the test, which goes on with a null document.
        ADD_FAILURE() << "no controller " << name;
        return json();
    }
    // Finds a volume by its member ports, compared in the order show lists them: {0, 1} does not
    // match a volume listed as 1, 0, nor one with a third member. The pointer leads into the
    // controller passed in, so that document must outlive it; nullptr means no such volume.
    static const json *VolumeOf(const json &controller, const std::vector<int> &members) {
        for (const json &volume : controller["volumes"]) {
            std::vector<int> ports;
            for (const json &member : volume["members"]) ports.push_back(member["port"]);
            if (ports == members) return &volume;
        }
        return nullptr;
    }

    TempFolder m_Folder;
};

// Each way of writing a thing is used once: a controller as text and as a mapping, a level as
// raid1 and as 1, members by serial number, by port and by both. SA and SB are the mirror already
// there, so only its priority differs. The 3GiB asked for is less than the 4 GiB that ports 2 and
// 3 offer, so the size has to be honoured, not just filled up.
constexpr const char *kDesired = R"(controllers:
  - controller: sata-a/3
    volumes:
      - {level: raid1, members: [SA, SB], rebuild_priority: 5}
      - name: data
        level: raid0
        members: [2, {port: 3, serial: SD}]
        size: 3GiB
        spares: [SE]
        standby_timer: 30
  - controller: {family: nvme-a, controller_number: 4}
    volumes:
      - {level: 1, members: [0, 1], rebuild_priority: 2}
)";

TEST_F(Apply, PlansThenMakesTheStateAndASecondRunChangesNothing) {
    const json before = Show("sata-a/3");
    const ToolRun plan = Run({"apply", "--plan", "--json", File(kDesired)});
    // A plan exits with 5 when changes are pending and with 0 when there are none, so a script can
    // tell the two apart without reading the output.
    ASSERT_EQ(plan.code, 5) << plan.err;
    std::vector<std::string> actions;
    const json planned = plan.Json();
    for (const json &change : planned["changes"])
        actions.push_back(change["controller"].get<std::string>() + " " + change["action"].get<std::string>());
    // In FILE's order: the changes of each volume as it is listed, a new one's after its creation.
    EXPECT_EQ(actions, (std::vector<std::string>{"sata-a/3 set_rebuild_priority", "sata-a/3 create_volume",
                                                 "sata-a/3 add_spare", "sata-a/3 set_standby_timer",
                                                 "nvme-a/4 create_volume", "nvme-a/4 set_rebuild_priority"}));
    EXPECT_EQ(Show("sata-a/3"), before) << "the plan changed something";
    const ToolRun table = Run({"apply", "--plan", File(kDesired)});
    EXPECT_EQ(table.code, 5);
    EXPECT_NE(table.out.find("6 changes pending"), std::string::npos) << table.out;

    const ToolRun applied = Run({"apply", File(kDesired)});
    ASSERT_EQ(applied.code, 0) << applied.err << applied.out;
    EXPECT_NE(applied.out.find("6 changes made"), std::string::npos) << applied.out;
    const json sata = Show("sata-a/3");
    const json *data = VolumeOf(sata, {2, 3});
    // Stops the test here if the volume is missing, as the lines below dereference the pointer.
    ASSERT_NE(data, nullptr) << sata.dump();
    EXPECT_EQ((*data)["level"], "raid0");
    EXPECT_EQ((*data)["model"], "data");
    EXPECT_EQ((*data)["standby_timer"], 30);
    // The volume may come out larger than asked but not smaller. The ull suffix matters: 3 << 30
    // is 3221225472, too large for a 32-bit int.
    EXPECT_GE((*data)["bytes"].get<uint64_t>(), 3ull << 30);
    EXPECT_EQ(sata["disks"][4]["state"], "spare");
    EXPECT_EQ((*VolumeOf(sata, {0, 1}))["rebuild_priority"], 5);
    // V1 is the serial number the machine file gave the mirror; still finding it shows the volume
    // was altered in place, not deleted and created again.
    EXPECT_EQ((*VolumeOf(sata, {0, 1}))["serial"], "V1") << "the mirror was made anew";
    const json nvme = Show("nvme-a/4");
    ASSERT_NE(VolumeOf(nvme, {0, 1}), nullptr) << nvme.dump();
    EXPECT_EQ((*VolumeOf(nvme, {0, 1}))["rebuild_priority"], 2);

    const json after = Show("sata-a/3");
    // Both File calls happen before the loop starts and write the same text to the same path, so
    // the two runs read the same file.
    for (const std::vector<std::string> &again : {std::vector<std::string>{"apply", File(kDesired)},
                                                  std::vector<std::string>{"apply", "--plan", File(kDesired)}}) {
        const ToolRun run = Run(again);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("nothing to change"), std::string::npos) << run.out;
    }
    // From here on the name json means this run and hides the type, so the snapshot it is compared
    // with has to be declared above.
    const ToolRun json = Run({"--json", "apply", File(kDesired)});
    EXPECT_EQ(json.Json()["changed"], false);
    EXPECT_EQ(json.Json()["changes"].size(), 0u);
    EXPECT_EQ(Show("sata-a/3"), after);
}

TEST_F(Apply, LeavesWhatFileDoesNotListAloneAndPrunesOnlyWhenAskedAndConfirmed) {
    // Only SC is listed, as a span of one disk. The mirror and the whole NVMe controller go
    // unmentioned, and both must come through untouched.
    const std::string file = File(R"({"controllers": [{"controller": "sata-a/3", "volumes": [
        {"level": "span", "members": ["SC"], "rebuild_priority": 4}]}]})",
                                  "desired.json");
    const ToolRun applied = Run({"apply", file});
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_NE(applied.out.find("RAID port 0 (raid1 'MIRROR' of disk ports 0,1, 1.0 GiB) is not in FILE: left alone"),
              std::string::npos)
        << applied.out;
    json sata = Show("sata-a/3");
    ASSERT_NE(VolumeOf(sata, {0, 1}), nullptr);
    EXPECT_EQ((*VolumeOf(sata, {0, 1}))["rebuild_priority"], 0) << "a volume FILE does not list was touched";
    EXPECT_EQ((*VolumeOf(sata, {2}))["rebuild_priority"], 4);
    EXPECT_EQ(Show("nvme-a/4")["volumes"].size(), 0u);

    // Without a terminal --prune asks and refuses unless --yes; nothing is changed then.
    const ToolRun plan = Run({"--json", "apply", "--plan", "--prune", file});
    ASSERT_EQ(plan.code, 5) << plan.err;
    // The span was made by the run above, so deleting the mirror is the only change left.
    ASSERT_EQ(plan.Json()["changes"].size(), 1u);
    EXPECT_EQ(plan.Json()["changes"][0]["action"], "delete_volume");
    EXPECT_EQ(plan.Json()["changes"][0]["raid_port"], 0);
    const ToolRun declined = Run({"apply", "--prune", file});
    // Exit code 4 marks a run that was not confirmed, distinct from a refused file (2) and a
    // failed change (1).
    EXPECT_EQ(declined.code, 4) << declined.err;
    EXPECT_EQ(Show("sata-a/3"), sata);
    const ToolRun pruned = Run({"apply", "--prune", "--yes", file});
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    sata = Show("sata-a/3");
    EXPECT_EQ(VolumeOf(sata, {0, 1}), nullptr);
    EXPECT_EQ(sata["disks"][0]["state"], "free");
    ASSERT_NE(VolumeOf(sata, {2}), nullptr) << "a listed volume was pruned";
    // No --yes this time, yet the run succeeds: the unlisted volume is gone, so there is nothing
    // to delete and nothing to confirm.
    EXPECT_EQ(Run({"apply", "--prune", file}).code, 0);
}

TEST_F(Apply, AChangeFailingHalfwayStopsAndTheNextRunFinishes) {
    // The controller takes the first configuration request (the new volume) and refuses the second
    // (its spare); the refusal is used up, as a transient one is.
    SetUpMachine(Machine(json::parse(R"([{"command": "SetRAIDConfig", "passes": 1, "times": 1}])")));
    const std::string file = File(kDesired);
    const ToolRun failed = Run({"--json", "apply", file});
    ASSERT_EQ(failed.code, 1) << failed.err;
    std::vector<std::string> statuses;
    const json failedJson = failed.Json();
    for (const json &change : failedJson["changes"]) statuses.push_back(change["status"]);
    // The six changes in plan order: the mirror's priority and the new volume are done, the spare
    // fails, and the standby timer and both NVMe changes are never tried. The priority change did
    // not use up the one request let through, or the creation would have failed instead.
    EXPECT_EQ(statuses, (std::vector<std::string>{"done", "done", "failed", "not done", "not done", "not done"}));
    // A failed run still reports a change, since two were made and are not rolled back.
    EXPECT_EQ(failed.Json()["changed"], true);
    ASSERT_EQ(failed.ErrorLines().size(), 1u) << failed.err;
    EXPECT_NE(failed.err.find("add spare of disk port 4 (SE) on sata-a/3 failed after 2 changes"), std::string::npos)
        << failed.err;
    json sata = Show("sata-a/3");
    ASSERT_NE(VolumeOf(sata, {2, 3}), nullptr);
    EXPECT_EQ(sata["disks"][4]["state"], "free");
    EXPECT_EQ((*VolumeOf(sata, {0, 1}))["rebuild_priority"], 5);
    // The timer comes after the spare in the plan, so it still has its initial value.
    EXPECT_EQ((*VolumeOf(sata, {2, 3}))["standby_timer"], 0);
    EXPECT_EQ(Show("nvme-a/4")["volumes"].size(), 0u);

    const ToolRun finished = Run({"--json", "apply", file});
    ASSERT_EQ(finished.code, 0) << finished.err;
    std::vector<std::string> actions;
    const json finishedJson = finished.Json();
    for (const json &change : finishedJson["changes"]) actions.push_back(change["action"]);
    // The second run plans from the machine as it now stands, so the two finished changes drop out
    // and four of the six remain, in the same order.
    EXPECT_EQ(actions,
              (std::vector<std::string>{"add_spare", "set_standby_timer", "create_volume", "set_rebuild_priority"}));
    sata = Show("sata-a/3");
    EXPECT_EQ(sata["disks"][4]["state"], "spare");
    EXPECT_EQ((*VolumeOf(sata, {2, 3}))["standby_timer"], 30);
    EXPECT_EQ((*VolumeOf(sata, {0, 1}))["rebuild_priority"], 5);
    EXPECT_EQ(Show("nvme-a/4")["volumes"].size(), 1u);
    EXPECT_EQ(Run({"apply", "--plan", file}).code, 0);
}

TEST_F(Apply, TakesIronicsTargetRaidConfigAndRefusesLevelsTheChipLacks) {
    // Ironic's shape: a RAID 1 root volume (the mirror there is) and a RAID 0 "MAX" data volume.
    const std::string ironic = File(R"({"logical_disks": [
        {"size_gb": 1, "raid_level": "1", "is_root_volume": true, "controller": "sata-a/3",
         "physical_disks": ["SA", "SB"]},
        {"size_gb": "MAX", "raid_level": "0", "controller": "sata-a/3", "physical_disks": ["2", "SD"],
         "volume_name": "scratch"}]})",
                                    "ironic.json");
    const ToolRun plan = Run({"--json", "apply", "--plan", ironic});
    ASSERT_EQ(plan.code, 5) << plan.err;
    const json changes = plan.Json()["changes"];
    // The first logical disk matches the mirror by its members SA and SB, so only the second asks
    // for anything.
    ASSERT_EQ(changes.size(), 1u) << plan.out;
    EXPECT_EQ(changes[0]["action"], "create_volume");
    EXPECT_EQ(changes[0]["level"], "raid0");
    // Ironic gives disks as text: "2" is taken as a port number and "SD" as a serial number, which
    // sits on port 3.
    EXPECT_EQ(changes[0]["members"], json::array({2, 3}));
    EXPECT_EQ(changes[0]["volume_name"], "scratch");
    ASSERT_EQ(plan.Json()["notes"].size(), 1u);
    EXPECT_NE(plan.Json()["notes"][0]["note"].get<std::string>().find("root volume"), std::string::npos);
    ASSERT_EQ(Run({"apply", ironic}).code, 0);
    // VolumeOf points into a temporary here; that is allowed because the temporary lives until the
    // comparison is finished.
    EXPECT_EQ((*VolumeOf(Show("sata-a/3"), {2, 3}))["model"], "scratch");
    // "MAX" has to match the volume it produced, or every later run would see a difference.
    EXPECT_EQ(Run({"apply", "--plan", ironic}).code, 0);

    const struct {
        const char *level;
        const char *reason;
    } refused[] = {{"1+0", "no level 1+0"}, {"JBOD", "no JBOD level"}, {"6", "no level 6"}, {"5+0", "no level 5+0"}};
    for (const auto &each : refused) {
        // nlohmann turns a braced list of pairs that begin with a string into an object. The
        // additional pair of braces around the four fields makes logical_disks a list holding one
        // such object.
        const std::string file = File(json{{"logical_disks",
                                            {{{"size_gb", "MAX"},
                                              {"raid_level", each.level},
                                              {"controller", "sata-a/3"},
                                              {"physical_disks", {"SC", "SD", "SE", "2"}}}}}}
                                          .dump(),
                                      "refused.json");
        const ToolRun run = Run({"apply", "--plan", file});
        EXPECT_EQ(run.code, 2) << each.level;
        EXPECT_NE(run.err.find(std::string("$.logical_disks[0].raid_level: ") + each.level + ": the controller has " +
                               each.reason),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(Apply, RefusesABadFileBeforeAnyChangeWithThePathOfTheField) {
    const json before = Show("sata-a/3");
    // Each row is a file, the path its problem must be reported at and a part of the reason.
    // Problems of the whole document are at "$". The rows lean on the machine: SD is port 3, so it
    // clashes with a volume on [2, 3] and contradicts port 2, and two 2 GiB disks cannot hold
    // 1TiB.
    const struct {
        const char *text;
        const char *path;
        const char *what;
    } cases[] = {
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid0, members: [2, 3], colour: red}]}]",
         "$.controllers[0].volumes[0].colour", "unknown field"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid0, members: '2,3'}]}]",
         "$.controllers[0].volumes[0].members", "a text, where a list belongs"},
        {R"({"controllers": [{"controller": "sata-a/3", "volumes": [{"level": "raid0", "members": [2, 3], "rebuild_priority": "high"}]}]})",
         "$.controllers[0].volumes[0].rebuild_priority", "a text, where a whole number belongs"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid7, members: [2, 3]}]}]",
         "$.controllers[0].volumes[0].level", "not a level this controller builds"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid5, members: [2, 3]}]}]",
         "$.controllers[0].volumes[0].members", "raid5 needs at least 3 disks"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid0, members: [2, 3], size: 1TiB}]}]",
         "$.controllers[0].volumes[0].size", "too small"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid0, members: [2, 3]}, {level: span, members: [SD, "
         "SE]}]}]",
         "$.controllers[0].volumes[1].members[0]",
         "disk port 3 (SD) is claimed already at $.controllers[0].volumes[0].members[1]"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid0, members: [{port: 2, serial: SD}, 4]}]}]",
         "$.controllers[0].volumes[0].members[0]", "port 2 and serial number SD disagree"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid0, members: [0, 4]}]}]",
         "$.controllers[0].volumes[0].members[0]",
         "disk port 0 (SA) is a member of RAID port 0, which FILE does not list: apply --prune deletes that volume "
         "first"},
        {"controllers: [{controller: sata-a/3, volumes: [{level: raid0, members: [2, XX9]}]}]",
         "$.controllers[0].volumes[0].members[1]", "no disk with serial number XX9"},
        {"controllers: [{controller: nvme-a/4, volumes: [{level: raid0, members: [0, 1], name: fast}]}]",
         "$.controllers[0].volumes[0].name", "an NVMe controller does not take volume names"},
        {"controllers: [{controller: sata-a:0}]", "$.controllers[0].controller", "is a discovery slot"},
        {"controllers: [{controller: sata-a/9}]", "$.controllers[0].controller",
         "no controller sata-a/9 (found sata-a/3 on box, nvme-a/4 on fast)"},
        {"controllers: []\nlogical_disks: []", "$.controllers", "an empty list"},
        {"", "$", "is empty: it describes nothing to apply"},
        {"# nothing but a comment\n", "$", "is empty"},
        {"controllers: [{controller: sata-a/3\n", "$", "is neither JSON nor YAML"},
        {"{\"controllers\": [}", "$", "is not JSON: parse error at line 1"},
        {"just some words", "$", "is not a JSON object or a YAML mapping"},
        {"controllers: []\ncontrollers: []", "$.controllers", "given twice"},
    };
    for (const auto &each : cases) {
        // JSON rows are written to desired.yaml too, so the format has to be told from the text
        // and not from the file name.
        const ToolRun run = Run({"apply", "--plan", File(each.text)});
        EXPECT_EQ(run.code, 2) << each.text << "\n" << run.err;
        // The colon pins down the exact field: a problem reported at members[0] does not pass for
        // one at members.
        EXPECT_NE(run.err.find(std::string(each.path) + ": "), std::string::npos) << each.text << "\n" << run.err;
        EXPECT_NE(run.err.find(each.what), std::string::npos) << each.text << "\n" << run.err;
        EXPECT_NE(run.err.find("refused, nothing was changed"), std::string::npos) << run.err;
        // And the same without --plan changes nothing either.
        EXPECT_EQ(Run({"apply", "--yes", File(each.text)}).code, 2) << each.text;
    }
    // With --json the problems come as a list as well.
    const ToolRun json =
        Run({"--json", "apply", File("controllers: [{controller: sata-a/3, volumes: [{level: x, members: [9]}]}]")});
    EXPECT_EQ(json.code, 2);
    // Port 9 is beyond the five disks, and that is the one problem listed, although x is no level
    // either.
    ASSERT_EQ(json.Json()["refused"].size(), 1u) << json.out;
    EXPECT_EQ(json.Json()["refused"][0]["path"], "$.controllers[0].volumes[0].members[0]");
    // Nothing restores the machine between rows, so this one comparison covers every refused run
    // above, with and without --plan.
    EXPECT_EQ(Show("sata-a/3"), before);
}

}  // namespace
