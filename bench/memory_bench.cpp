// Memory stays flat however long a process uses the library: 10,000 calls in one process (discovery
// every 500th call, the firmware, disk port and RAID port reads in between) against the simulator's
// built-in machine on its virtual clock, so that waits take no time. The program reports the growth of
// the heap in use (mallinfo2) and of the resident memory over the second half of the calls; in the
// first half the simulated controller's command log fills up to its bound (the newest 4096 commands).
//
// Reproduce with: build/bin/memory_bench [--calls 10000]
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

#include "bench_util.h"
#include "machine.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

long HeapInUseBytes() { return static_cast<long>(mallinfo2().uordblks); }

}  // namespace

int main(int argc, char **argv) {
    const int calls = std::max(2000, std::atoi(bench::Option(argc, argv, "--calls", "10000").c_str()));
    xqsim::SimPlatform platform;
    xqsim::BuildDefaultMachine(platform);
    platform.Install();
    bench::DiscoverOnly(platform.DriveNames());

    long heapAtWarm = 0, residentAtWarm = 0;
    int failures = 0;
    for (int call = 0; call < calls; ++call) {
        if (call == calls / 2) {
            heapAtWarm = HeapInUseBytes();
            residentAtWarm = bench::ResidentKiB();
        }
        bool ok = true;
        switch (call % 500 == 0 ? 0 : 1 + call % 3) {
        case 0: {
            _CONTROLLER controllers[8] = {};
            ok = XQGetControllerList(controllers) == 1;
            break;
        }
        case 1: {
            _FIRMWARE_INFO info = {};
            ok = XQGetFirmwareInfo(0, &info) == 1;
            break;
        }
        case 2: {
            _DISK_PORT port = {};
            ok = XQGetDiskPortInfo(0, static_cast<uint8_t>(call % 5), &port) == 1;
            break;
        }
        default: {
            _RAID_PORT port = {};
            ok = XQGetRAIDPortInfo(0, static_cast<uint8_t>(call % 5), &port) == 1;
            break;
        }
        }
        if (!ok) ++failures;
    }
    const long heapGrowth = HeapInUseBytes() - heapAtWarm;
    const long residentGrowth = bench::ResidentKiB() - residentAtWarm;
    platform.Uninstall();
    if (failures != 0) {
        std::fprintf(stderr, "memory_bench: %d of %d calls failed\n", failures, calls);
        return 1;
    }
    char figure[160];
    std::snprintf(figure, sizeof figure, "heap %+ld bytes, resident %+ld KiB from call %d to call %d", heapGrowth,
                  residentGrowth, calls / 2, calls);
    bench::Row("memory over " + std::to_string(calls) + " calls in one process", figure, "flat",
               bench::CommandLine(argc, argv));
    return 0;
}
