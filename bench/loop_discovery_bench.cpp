// Discovery and `xqraid list` through the kernel, over many drives: the simulated machine that
// xqraid-sim serves as loop devices over FUSE files, probed by the library's posix backend. The floor is
// the waits the same discovery asks for, as the same machine run in-process tells them (its simulated
// drives answer as the daemon's do); a discovery through the kernel adds every sector's trip through
// the loop device, FUSE and the daemon, and the preparation of every drive (open, sector size, free
// sector, lock, recovery journal), and the figure is its wall time over that floor, for the first 3,
// 66 and 120 devices. `xqraid list` over all the devices is set against `list` over the first one.
//
// It also times one round of a sector written and read back on every device three ways, so that the
// way the library makes a round's transfers is chosen by measurement: one after another, with a
// thread per device, and all at once through the backend's set of transfers (an io_uring).
//
// Every device must be a loop device whose file lies in the folder given with --mount (the daemon's
// mount point), given in the machine's drive order: the program touches no other device, and probes
// exactly those.
//
// Reproduce with (as root, with the daemon serving FILE.json on MOUNT, devices in drive order):
//   build/bin/loop_discovery_bench --mount MOUNT --machine FILE.json --devices /dev/loopA,/dev/loopB,...
//       [--runs 5] [--sizes 3,66,120] [--xqraid build/bin/xqraid]
// or, with the daemon started and stopped around it, bench/run-all.sh --only loop-discovery.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_util.h"
#include "codehelp.h"
#include "machine.h"
#include "platform.h"
#include "sim_platform.h"
#include <xqraidapi.h>

extern char **environ;

namespace {

// Raw transfers go to this LBA of every device, plain storage far from any channel sector.
constexpr uint64_t kRawLBA = 4000;

std::string SysValue(const std::string &device, const std::string &entry) {
    const std::string name = device.substr(device.rfind('/') + 1);
    std::ifstream file("/sys/block/" + name + "/" + entry);
    std::string line;
    std::getline(file, line);
    return line;
}

std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> items;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

// The waits a discovery of the machine's first drives asks for, in seconds: its second discovery
// in-process (the first gives the new controllers their chip IDs, which the daemon's already hold).
double FloorSeconds(const std::string &machineJson, size_t drives) {
    xqsim::SimPlatform platform(false);
    std::string error;
    if (!xqsim::LoadMachine(machineJson, platform, &error)) {
        std::fprintf(stderr, "loop_discovery_bench: %s\n", error.c_str());
        return 0;
    }
    platform.Install();
    std::vector<std::string> names = platform.DriveNames();
    names.resize(std::min(drives, names.size()));
    bench::DiscoverOnly(names);
    _CONTROLLER controllers[8] = {};
    XQGetControllerList(controllers);
    const uint64_t before = platform.SleptNanoseconds();
    XQGetControllerList(controllers);
    const double waits = static_cast<double>(platform.SleptNanoseconds() - before) * 1e-9;
    platform.Uninstall();
    XQSetCandidateDriveList(nullptr, 0);
    return waits;
}

double DiscoverySeconds(const std::vector<std::string> &devices, int *found) {
    bench::DiscoverOnly(devices);
    _CONTROLLER controllers[8] = {};
    const double start = bench::Now();
    *found = XQGetControllerList(controllers);
    const double wall = bench::Now() - start;
    XQSetCandidateDriveList(nullptr, 0);
    return wall;
}

// One round: a sector written to every device, then read back from every one.
struct Round {
    std::vector<int> fds;
    std::vector<uint8_t *> buffers;
    uint32_t size = 512;
};

double SerialRound(const Round &round) {
    const double start = bench::Now();
    for (int write = 1; write >= 0; --write)
        for (size_t i = 0; i < round.fds.size(); ++i)
            if ((write ? pwrite(round.fds[i], round.buffers[i], round.size, kRawLBA * round.size)
                       : pread(round.fds[i], round.buffers[i], round.size, kRawLBA * round.size)) < 0)
                return -1;
    return bench::Now() - start;
}

double ThreadRound(const Round &round) {
    const double start = bench::Now();
    for (int write = 1; write >= 0; --write) {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < round.fds.size(); ++i)
            threads.emplace_back([&round, i, write] {
                if (write)
                    (void)!pwrite(round.fds[i], round.buffers[i], round.size, kRawLBA * round.size);
                else
                    (void)!pread(round.fds[i], round.buffers[i], round.size, kRawLBA * round.size);
            });
        for (std::thread &thread : threads) thread.join();
    }
    return bench::Now() - start;
}

double SetRound(const Round &round) {
    const XQ_PLATFORM *host = HostPlatform();
    std::vector<XQ_TRANSFER> set(round.fds.size());
    const double start = bench::Now();
    for (int write = 1; write >= 0; --write) {
        for (size_t i = 0; i < round.fds.size(); ++i)
            set[i] = {round.fds[i], kRawLBA * round.size, round.buffers[i], round.size, write != 0, false, 0, 0};
        host->Transfers(host->Context, set.data(), static_cast<uint32_t>(set.size()));
        for (const XQ_TRANSFER &transfer : set)
            if (!transfer.Answered) return -1;
    }
    return bench::Now() - start;
}

// The four discoveries `xqraid list` makes, one for each chip family in turn, in this process.
double FamiliesSeconds(const std::vector<std::string> &devices) {
    double wall = 0;
    for (_XQChipType family : {CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C, CHIP_NVME_A}) {
        bench::DiscoverOnly(devices);
        XQSetChipType(family);
        XQInitAPISettings();
        _CONTROLLER controllers[8] = {};
        const double start = bench::Now();
        XQGetControllerList(controllers);
        wall += bench::Now() - start;
        XQSetCandidateDriveList(nullptr, 0);
    }
    return wall;
}

bool RunList(const std::string &xqraid, const std::vector<std::string> &devices, double *wall) {
    std::vector<std::string> words = {xqraid};
    for (const std::string &device : devices) {
        words.push_back("--drive");
        words.push_back(device);
    }
    words.push_back("list");
    return bench::RunQuietly(std::move(words), wall);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mount = bench::Option(argc, argv, "--mount", "");
    const std::string machineFile = bench::Option(argc, argv, "--machine", "");
    const std::vector<std::string> devices = Split(bench::Option(argc, argv, "--devices", ""));
    const int runs = bench::Runs(argc, argv);
    const std::string xqraid = bench::Option(argc, argv, "--xqraid", "");
    const std::string command = bench::Option(argc, argv, "--command", bench::CommandLine(argc, argv));
    for (const std::string &device : devices) {
        const std::string backing = SysValue(device, "loop/backing_file");
        if (mount.empty() || device.rfind("/dev/loop", 0) != 0 || backing.rfind(mount + "/", 0) != 0) {
            std::fprintf(stderr, "loop_discovery_bench: %s is not a loop device whose file is in --mount\n",
                         device.c_str());
            return 2;
        }
    }
    std::ifstream file(machineFile);
    std::stringstream machine;
    machine << file.rdbuf();
    if (devices.empty() || machine.str().empty()) {
        std::fprintf(stderr, "loop_discovery_bench: --machine FILE and --devices are needed\n");
        return 2;
    }

    // A round of transfers, three ways.
    Round round;
    std::vector<uint8_t *> memory;
    for (const std::string &device : devices) {
        const int fd = open(device.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
        if (fd < 0) return 1;
        round.fds.push_back(fd);
        memory.push_back(MemoryAllocationAlignment(4096, 4096));
        round.buffers.push_back(MemoryAddressAlignment(memory.back(), 4096));
    }
    std::vector<double> serial, threads, set;
    for (int r = 0; r < runs; ++r) {
        serial.push_back(SerialRound(round));
        threads.push_back(ThreadRound(round));
        set.push_back(SetRound(round));
    }
    for (size_t i = 0; i < round.fds.size(); ++i) {
        close(round.fds[i]);
        MemoryFree(memory[i]);
    }
    const std::string what = "one round through " + std::to_string(devices.size()) +
                             " loop devices (a sector written to each, then read back)";
    for (std::vector<double> *values : {&serial, &threads, &set})
        for (double &value : *values) value *= 1e3;
    const double serialMedian = bench::SpreadOf(serial).median;
    auto figure = [&](const std::vector<double> &values) {
        char text[64];
        std::snprintf(text, sizeof text, " ms; / one after another = %.2f",
                      bench::SpreadOf(values).median / serialMedian);
        return bench::Format(bench::SpreadOf(values), 2, runs) + text;
    };
    bench::Row(what + ", one after another", bench::Format(bench::SpreadOf(serial), 2, runs) + " ms", "-", command);
    bench::Row(what + ", a thread per device", figure(threads), "-", command);
    bench::Row(what + ", at once (io_uring, the library's way)", figure(set), "-", command);

    for (const std::string &size : Split(bench::Option(argc, argv, "--sizes", "3,66,120"))) {
        const size_t count = std::min(devices.size(), static_cast<size_t>(std::atoi(size.c_str())));
        const std::vector<std::string> subset(devices.begin(), devices.begin() + static_cast<long>(count));
        const double floor = FloorSeconds(machine.str(), count);
        std::vector<double> walls, ratios;
        int found = 0;
        for (int r = 0; r < runs; ++r) {
            const double wall = DiscoverySeconds(subset, &found);
            walls.push_back(wall);
            ratios.push_back(wall / floor);
        }
        const bench::Spread ratio = bench::SpreadOf(ratios);
        char figure[200];
        std::snprintf(figure, sizeof figure, "%s (%.3f s over %.3f s of waits asked; %d controllers)",
                      bench::Format(ratio, 3, runs).c_str(), bench::SpreadOf(walls).median, floor, found);
        bench::Row("discovery through " + std::to_string(count) + " loop devices: wall / its waits", figure,
                   count >= 100 ? bench::Limit(ratio.median, 1.2, "") : "-", command);
    }

    if (!xqraid.empty()) {
        std::vector<double> one, all, families;
        for (int r = 0; r < runs; ++r) {
            double wall = 0;
            if (!RunList(xqraid, {devices.front()}, &wall)) {
                std::fprintf(stderr, "loop_discovery_bench: %s --drive %s list failed\n", xqraid.c_str(),
                             devices.front().c_str());
                return 1;
            }
            one.push_back(wall);
            if (!RunList(xqraid, devices, &wall)) {
                std::fprintf(stderr, "loop_discovery_bench: %s list over %zu devices failed\n", xqraid.c_str(),
                             devices.size());
                return 1;
            }
            all.push_back(wall);
            families.push_back(FamiliesSeconds(devices));
        }
        const double ratio = bench::SpreadOf(all).median / bench::SpreadOf(one).median;
        char figure[160];
        std::snprintf(figure, sizeof figure, "%s s; over 1 device %s s; ratio %.2f",
                      bench::Format(bench::SpreadOf(all), 3, runs).c_str(),
                      bench::Format(bench::SpreadOf(one), 3, runs).c_str(), ratio);
        bench::Row("`xqraid list` over " + std::to_string(devices.size()) + " loop devices / over 1", figure,
                   bench::Limit(ratio, 1.3, " x list over 1"), command);
        // What the tool adds to the discoveries it asks for: its own work per drive and per controller.
        char beyond[160];
        std::snprintf(beyond, sizeof beyond, "%.3f (the four discoveries %s s)",
                      bench::SpreadOf(all).median / bench::SpreadOf(families).median,
                      bench::Format(bench::SpreadOf(families), 3, runs).c_str());
        bench::Row("`xqraid list` over " + std::to_string(devices.size()) +
                       " loop devices / its four discoveries (one a chip family) in-process",
                   beyond, "-", command);
    }
    return 0;
}
