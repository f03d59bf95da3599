// The time and the peak memory of `xqraid list`, which discovers the controllers of every chip family,
// over machines of 1 and of 16 ordinary drives with the same 2 controllers (one SATA_A, one NVMe_A). The
// tool runs as a child on the simulator in its own process, on the host's real clock
// (`--simulate=FILE --real-time`), so it reaches no drive but the machine's; the program
// reports its wall time, the ratio of the two, and its peak resident memory (ru_maxrss from wait4);
// both as the library discovers by default (drives side by side) and one drive after another
// (XQRAIDAPI_SEQUENTIAL_DISCOVERY=1 in the tool's environment).
//
// Reproduce with: build/bin/list_bench [--runs 5] [--xqraid build/bin/xqraid]
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_util.h"

extern char **environ;

namespace {

std::string MachineJson(int ordinaryDrives) {
    std::ostringstream json;
    json << "{\"drives\": [{\"name\": \"sim0\", \"sectors\": 2097152, \"controller\": {\"chip\": \"CHIP_SATA_A\", "
            "\"controllerNumber\": 1}}, {\"name\": \"sim1\", \"sectors\": 2097152, \"controller\": {\"chip\": "
            "\"CHIP_NVME_A\", \"controllerNumber\": 2}}";
    for (int d = 0; d < ordinaryDrives; ++d) json << ", {\"name\": \"disk" << d << "\", \"sectors\": 2097152}";
    json << "]}";
    return json.str();
}

struct Run {
    double wall = 0;
    long maxResidentKiB = 0;
};

bool RunList(const std::string &xqraid, const std::string &machine, Run *run) {
    return bench::RunQuietly({xqraid, "--simulate=" + machine, "--real-time", "list"}, &run->wall,
                             &run->maxResidentKiB);
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = bench::Runs(argc, argv);
    std::string self = argv[0];
    const std::string folder = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
    const std::string xqraid = bench::Option(argc, argv, "--xqraid", folder + "/xqraid");
    char temporary[] = "/tmp/xqraid-list-bench.XXXXXX";
    if (mkdtemp(temporary) == nullptr) return 1;
    const std::string command = bench::CommandLine(argc, argv);
    int status = 0;
    for (bool oneByOne : {false, true}) {
        const std::string way = bench::UseDiscoveryWay(oneByOne);
        double oneDrive = 0;
        for (int drives : {1, 16}) {
            if (status != 0) break;
            const std::string machine = std::string(temporary) + "/machine-" + std::to_string(drives) + ".json";
            FILE *file = std::fopen(machine.c_str(), "we");
            if (file == nullptr) return 1;
            std::fputs(MachineJson(drives).c_str(), file);
            std::fclose(file);
            std::vector<double> walls, memory;
            for (int r = 0; r < runs && status == 0; ++r) {
                Run run;
                if (!RunList(xqraid, machine, &run)) {
                    std::fprintf(stderr, "list_bench: %s --simulate=%s --real-time list failed\n", xqraid.c_str(),
                                 machine.c_str());
                    status = 1;
                    break;
                }
                walls.push_back(run.wall);
                memory.push_back(static_cast<double>(run.maxResidentKiB));
            }
            unlink(machine.c_str());
            if (status != 0) break;
            const bench::Spread wall = bench::SpreadOf(walls);
            std::string figure = bench::Format(wall, 3, walls.size()) + " s";
            if (drives == 1) {
                oneDrive = wall.median;
            } else {
                char ratio[64];
                std::snprintf(ratio, sizeof ratio, "; / list over 1 drive = %.2f", wall.median / oneDrive);
                figure += ratio;
            }
            const std::string what = "`xqraid list`, " + std::to_string(drives) + " ordinary drive" +
                                     (drives == 1 ? "" : "s") + " + 2 controllers";
            bench::Row(what + way, figure, drives == 1 || oneByOne ? "-" : "<= 1.5 x list over 1 drive", command);
            bench::Row("peak memory of " + what + way + " (ru_maxrss)",
                       bench::Format(bench::SpreadOf(memory), 0, memory.size()) + " KiB", "-", command);
        }
    }
    rmdir(temporary);
    return status;
}
