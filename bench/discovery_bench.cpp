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
// Reproduce with: build/bin/discovery_bench [--runs 5] [--drives 1,4,16,32]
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

// Two controllers first, then the ordinary drives, in candidate order.
std::string MachineJson(int ordinaryDrives) {
    std::ostringstream json;
    json << "{\"drives\": [";
    for (int c = 0; c < 2; ++c)
        json << "{\"name\": \"ctl" << c << "\", \"sectors\": 2097152, \"controller\": {\"chip\": \"CHIP_SATA_A\", "
             << "\"controllerNumber\": " << c + 1 << "}}, ";
    for (int d = 0; d < ordinaryDrives; ++d)
        json << (d == 0 ? "" : ", ") << "{\"name\": \"disk" << d << "\", \"sectors\": 2097152}";
    json << "]}";
    return json.str();
}

struct Run {
    double wall = 0, waits = 0;
    int found = 0;
};

bool MeasureRun(int ordinaryDrives, Run *run) {
    xqsim::SimPlatform platform(true);
    std::string error;
    if (!xqsim::LoadMachine(MachineJson(ordinaryDrives), platform, &error)) {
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
    return run->found == 2;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = bench::Runs(argc, argv);
    std::vector<int> sizes;
    std::stringstream list(bench::Option(argc, argv, "--drives", "1,4,16,32"));
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
    const std::string command = bench::CommandLine(argc, argv);
    for (bool oneByOne : {false, true}) {
        const std::string way = bench::UseDiscoveryWay(oneByOne);
        double oneDrive = 0;
        for (int drives : sizes) {
            std::vector<double> walls, ratios;
            double waits = 0;
            for (int r = 0; r < runs; ++r) {
                Run run;
                if (!MeasureRun(drives, &run)) {
                    std::fprintf(stderr, "discovery_bench: %d of 2 controllers found over %d drives\n", run.found, drives);
                    return 1;
                }
                walls.push_back(run.wall);
                ratios.push_back(run.wall / run.waits);
                waits = run.waits;
            }
            const bench::Spread wall = bench::SpreadOf(walls);
            if (drives == 1) oneDrive = wall.median;
            char figure[256];
            std::snprintf(figure, sizeof figure, "%s s; / %.3f s of waits asked = %.3f", bench::Format(wall, 3, runs).c_str(),
                          waits, bench::SpreadOf(ratios).median);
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
