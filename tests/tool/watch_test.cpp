// metrics and monitor, run as a user or cron runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "machines.h"
#include "tool_runner.h"

namespace {

// promtool comes with Debian's prometheus package, which the setup script installs. Where it is
// missing the format check is skipped with a message, except under CI, where that is a broken setup.
bool HavePromtool() { return std::system("command -v promtool >/dev/null 2>&1") == 0; }

TEST(ToolMetrics, PromtoolAcceptsTheExposition) {
    TempFolder folder;
    // Each machine, and how its series name its controllers: by family and controller number, the slot
    // (the order discovery found them in) on the info series alone; two that report one number by
    // their slots, the only names that tell them apart.
    std::string sameNumber = kTwoSataMachine;
    sameNumber.replace(sameNumber.find("\"controllerNumber\": 8"), 21, "\"controllerNumber\": 7");
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> machines = {
        {"--simulate", {{"sata-a/1", "sata-a:0"}, {"nvme-a/2", "nvme-a:0"}}},
        {"--simulate=" + folder.File("two.json", kTwoSataMachine),
         {{"sata-a/7", "sata-a:0"}, {"sata-a/8", "sata-a:1"}}},
        {"--simulate=" + folder.File("same.json", sameNumber), {{"sata-a:0", "sata-a:0"}, {"sata-a:1", "sata-a:1"}}},
    };
    for (const auto &[machine, controllers] : machines) {
        const ToolRun run = RunTool({machine, "metrics"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("xqraid_controllers{family=\"sata-a\"}"), std::string::npos) << run.out;
        for (const auto &[identity, slot] : controllers) {
            EXPECT_NE(run.out.find("xqraid_controller_info{controller=\"" + identity + "\""), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("slot=\"" + slot + "\"} 1\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("xqraid_disk_present{controller=\"" + identity + "\",port=\"0\"}"),
                      std::string::npos);
        }
        if (controllers.front().first != controllers.front().second) {
            EXPECT_EQ(run.out.find("controller=\"sata-a:"), std::string::npos) << "a series named by its slot";
        }
        if (!HavePromtool()) {
            if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") FAIL() << "promtool is missing under CI";
            GTEST_SKIP() << "promtool (Debian package prometheus) is not installed; the format is not checked";
        }
        const std::string file = folder.File("metrics.prom", run.out);
        const std::string command = "promtool check metrics < " + file + " > " + file + ".out 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream report(file + ".out");
        const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(text, "") << "promtool's lint findings";
    }
}

TEST(ToolMetrics, SamplesOfTheBuiltInMachine) {
    const ToolRun run = RunTool({"--simulate", "metrics"});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char *sample : {
             "xqraid_controllers{family=\"nvme-a\"} 1",
             "xqraid_controllers{family=\"sata-b\"} 0",
             "xqraid_disk_present{controller=\"sata-a/1\",port=\"4\"} 0",
             "xqraid_disk_size_bytes{controller=\"sata-a/1\",port=\"3\"} 4000787030016",
             "xqraid_volume_degraded{controller=\"sata-a/1\",raid_port=\"0\"} 0",
             "xqraid_alarm_condition{controller=\"sata-a/1\"} 0",
         })
        EXPECT_NE(run.out.find(std::string(sample) + "\n"), std::string::npos) << sample << "\n" << run.out;
    const ToolRun json = RunTool({"--simulate", "metrics", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto metrics = json.Json()["metrics"];
    ASSERT_FALSE(metrics.empty());
    EXPECT_TRUE(metrics[0]["value"].is_number());
    EXPECT_TRUE(metrics[0]["labels"].is_object());
}

// Cron mails whatever a job prints, so quiet means empty standard output as well as exit code 0.
// The last two runs pin the other exit codes: 3 when the run is narrowed to drive sim2, and 2 for
// an interval of 0.
TEST(ToolMonitor, HealthyMachineIsQuiet) {
    TempFolder folder;
    const std::string machine = "--simulate=" + folder.File("two.json", kTwoSataMachine);
    const ToolRun oneshot = RunTool({machine, "monitor", "--oneshot"});
    EXPECT_EQ(oneshot.code, 0) << oneshot.err;
    EXPECT_EQ(oneshot.out, "");
    const ToolRun watching = RunTool({machine, "monitor", "--interval", "60", "--count", "3"});
    EXPECT_EQ(watching.code, 0) << watching.err;
    EXPECT_EQ(watching.out, "");
    const ToolRun nothing = RunTool({"--simulate", "--drive", "sim2", "monitor", "--oneshot"});
    EXPECT_EQ(nothing.code, 3) << nothing.err;
    const ToolRun badInterval = RunTool({"--simulate", "monitor", "--interval", "0"});
    EXPECT_EQ(badInterval.code, 2) << badInterval.err;
}

}  // namespace
