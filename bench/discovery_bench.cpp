// The time of one discovery over ordinary drives and controllers, against the waits it makes by design.
// Every ordinary drive costs its probe's 20 attempts (1 ms before each, 5 ms before each read: 120 ms),
// every controller its handshake, chip information and port reads. The program builds machines of 1,
// 4, 16 and 32 ordinary drives and 2 SATA_A controllers in-process on the host's real clock, narrows
// discovery to exactly their drives, and reports the wall time of XQGetControllerList, that time
// divided by the sum of the waits the library asked for, and that time divided by the time over one
// ordinary drive (a discovery that probes drives side by side stays near 1 there). Every figure is
// given both ways: as discovery runs by default (drives side by side), and one drive after another as
// XQRAIDAPI_SEQUENTIAL_DISCOVERY=1 makes it.
//
// It also builds machines of 1, 8 and 120 SATA_A controllers and no ordinary drive, and reports each
// discovery's time against the time over one controller: after the handshake every controller's
// exchanges go out round by round, side by side, so that 8 cost about what 1 does.
//
// Reproduce with: build/bin/discovery_bench [--runs 5] [--drives 1,4,16,32] [--controllers 1,8,120]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "machine.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

// The controllers first, then the ordinary drives, in candidate order.
std::string MachineJson(int ordinaryDrives, int controllers = 2) {
    std::ostringstream json;
    json << "{\"drives\": [";
    for (int c = 0; c < controllers; ++c)
        json << (c == 0 ? "" : ", ") << "{\"name\": \"ctl" << c << "\", \"sectors\": 2097152, \"controller\": "
             << "{\"chip\": \"CHIP_SATA_A\", \"controllerNumber\": " << c + 1 << "}}";
    for (int d = 0; d < ordinaryDrives; ++d) json << ", {\"name\": \"disk" << d << "\", \"sectors\": 2097152}";
    json << "]}";
    return json.str();
}

struct Run {
    double wall = 0, waits = 0;
    int found = 0;
};

bool MeasureRun(int ordinaryDrives, Run *run, int controllerCount = 2) {
    xqsim::SimPlatform platform(true);
    std::string error;
    if (!xqsim::LoadMachine(MachineJson(ordinaryDrives, controllerCount), platform, &error)) {
        std::fprintf(stderr, "discovery_bench: %s\n", error.c_str());
        return false;
    }
    platform.Install();
    bench::DiscoverOnly(platform.DriveNames());
    _CONTROLLER controllers[8] = {};
    const uint64_t slept = platform.SleptNanoseconds();
    const double start = bench::Now();
    run->found = XQGetControllerList(controllers);
    run->wall = bench::Now() - start;
    run->waits = static_cast<double>(platform.SleptNanoseconds() - slept) * 1e-9;
    platform.Uninstall();
    return run->found == std::min(controllerCount, 8);
}

// Machines of controllers only (at most 8 get a slot; the others are reported and left out): the
// time of each discovery against the time over one controller.
bool ControllerRows(const std::vector<int> &counts, int runs, const std::string &command) {
    for (bool oneByOne : {false, true}) {
        const std::string way = bench::UseDiscoveryWay(oneByOne);
        double one = 0;
        for (int controllers : counts) {
            std::vector<double> walls, ratios;
            double waits = 0;
            for (int r = 0; r < runs; ++r) {
                Run run;
                if (!MeasureRun(0, &run, controllers)) {
                    std::fprintf(stderr, "discovery_bench: %d controllers found of %d\n", run.found, controllers);
                    return false;
                }
                walls.push_back(run.wall);
                ratios.push_back(run.wall / run.waits);
                waits = run.waits;
            }
            const bench::Spread wall = bench::SpreadOf(walls);
            if (controllers == 1) one = wall.median;
            char figure[256];
            std::snprintf(figure, sizeof figure, "%s s; / %.3f s of waits asked = %.3f",
                          bench::Format(wall, 3, runs).c_str(), waits, bench::SpreadOf(ratios).median);
            std::string text = figure, target = "-";
            if (one > 0 && controllers != 1) {
                const double ratio = wall.median / one;
                std::snprintf(figure, sizeof figure, "; / 1 controller's time = %.2f", ratio);
                text += figure;
                if (!oneByOne) target = bench::Limit(ratio, controllers <= 8 ? 1.2 : 1.5, " x 1 controller's time");
            }
            bench::Row("discovery, " + std::to_string(controllers) + " controller" + (controllers == 1 ? "" : "s") +
                           " and no ordinary drive" + way,
                       text, target, command);
        }
    }
    unsetenv("XQRAIDAPI_SEQUENTIAL_DISCOVERY");
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = bench::Runs(argc, argv);
    std::vector<int> sizes;
    std::stringstream list(bench::Option(argc, argv, "--drives", "1,4,16,32"));
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
    const std::string command = bench::CommandLine(argc, argv);
    std::vector<int> controllerCounts;
    std::stringstream controllerList(bench::Option(argc, argv, "--controllers", "1,8,120"));
    for (std::string item; std::getline(controllerList, item, ',');)
        controllerCounts.push_back(std::atoi(item.c_str()));
    if (!ControllerRows(controllerCounts, runs, command)) return 1;
    for (bool oneByOne : {false, true}) {
        const std::string way = bench::UseDiscoveryWay(oneByOne);
        double oneDrive = 0;
        for (int drives : sizes) {
            std::vector<double> walls, ratios;
            double waits = 0;
            for (int r = 0; r < runs; ++r) {
                Run run;
                if (!MeasureRun(drives, &run)) {
                    std::fprintf(stderr, "discovery_bench: %d of 2 controllers found over %d drives\n", run.found,
                                 drives);
                    return 1;
                }
                walls.push_back(run.wall);
                ratios.push_back(run.wall / run.waits);
                waits = run.waits;
            }
            const bench::Spread wall = bench::SpreadOf(walls);
            if (drives == 1) oneDrive = wall.median;
            char figure[256];
            std::snprintf(figure, sizeof figure, "%s s; / %.3f s of waits asked = %.3f",
                          bench::Format(wall, 3, runs).c_str(), waits, bench::SpreadOf(ratios).median);
            std::string text = figure;
            if (oneDrive > 0 && drives != 1) {
                std::snprintf(figure, sizeof figure, "; / 1 drive's time = %.2f", wall.median / oneDrive);
                text += figure;
            }
            bench::Row("discovery, " + std::to_string(drives) + " ordinary drive" + (drives == 1 ? "" : "s") +
                           " + 2 controllers" + way,
                       text, drives == 1 || oneByOne ? "-" : "about 1 drive's time", command);
        }
    }
    unsetenv("XQRAIDAPI_SEQUENTIAL_DISCOVERY");
    return 0;
}
