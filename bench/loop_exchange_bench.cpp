// The cost of one command exchange through the kernel: the library's posix backend against a simulated
// controller that xqraid-sim serves as a loop device over a FUSE file. Beside the 6 ms an exchange
// waits by design, every sector it moves goes through the loop device, FUSE and the daemon; the
// program therefore also times, on the same device, the same number of bare pread and pwrite calls of
// the same size from an aligned buffer (at a sector away from the controller's channel), back to back
// and each after a pause as an exchange makes them, and reports wall time per exchange divided by the
// waits alone and by the waits plus those bare transfers; and the CPU of an exchange beside the CPU of
// its two sleeps and its bare transfers alone, the rest being the library's own.
//
// The device must be a loop device whose file lies in the folder given with --mount (the daemon's
// mount point): the program touches no other device.
//
// Reproduce with (as root, with the daemon serving a machine with SATA_A controllers on MOUNT):
//   build/bin/loop_exchange_bench --mount MOUNT --device /dev/loopN [--runs 5] [--exchanges 200]
// or, with the daemon started and stopped around it, bench/run-all.sh --only loop (--command TEXT
// names that in the table instead of the program's own command line).
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "chip_table.h"
#include "codehelp.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "drive_access.h"
#include "handshake.h"
#include "platform.h"
#include "platform_layers.h"
#include <xqraidapi.h>

namespace {

constexpr double kDesignedWaitSeconds = (kAttemptPauseMilliseconds + kResponseWaitMilliseconds) / 1000.0;
// Raw transfers go to this LBA, plain storage of the simulated drive far from its channel sector.
constexpr uint64_t kRawLBA = 4000;
constexpr uint64_t kChannelLBA = 2047;

std::string SysValue(const std::string &device, const std::string &entry) {
    const std::string name = device.substr(device.rfind('/') + 1);
    std::ifstream file("/sys/block/" + name + "/" + entry);
    std::string line;
    std::getline(file, line);
    return line;
}

struct Run {
    double waitRatio = 0, rawRatio = 0, transfers = 0, rawMicroseconds = 0, cpuMicroseconds = 0;
    // The CPU of the same raw transfers, and of an exchange's two sleeps alone, per exchange.
    double rawCPUMicroseconds = 0, sleepCPUMicroseconds = 0;
    // A raw transfer that follows a pause, as every transfer of an exchange follows a sleep: the
    // device, the daemon and the processor under them have gone idle meanwhile.
    double pausedRawMicroseconds = 0;
    double sleepRatio = 0;   // wall time of an exchange's two sleeps alone / 6 ms
    double pausedRatio = 0;  // wall / (waits + the bare transfers each after a pause)
};

bool MeasureRun(const std::string &device, uint32_t sectorSize, int exchanges, Run *run) {
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();
    XQDriveHandle handle = -1;
    if (!CreateDeviceHandle(device.c_str(), &handle)) return false;
    uint32_t signature = 0;
    GetVendorIDFromChipGeneralInfoTable(CHIP_SATA_A, &signature);
    SetUsedFlagToControllerInfoTable(0, true);
    SetDriveNameToControllerInfoTable(0, device.c_str());
    SetVendorIDToControllerInfoTable(0, signature);
    SetSectorSizeToControllerInfoTable(0, sectorSize);
    SetFreeSectorToControllerInfoTable(0, kChannelLBA);
    SetDeviceHandleToControllerInfoTable(0, &handle);
    // The channel as an operation of the library has it: found once from the slot, with its window.
    _CHANNEL channel;
    ChannelOfSlot(0, false, &channel);
    SectorWindow window(GetSystemPageSize());
    channel.Window = window.Data();
    SendOpeningSequenceOn(&channel);

    std::vector<uint8_t> request(4096, 0), response(4096, 0);
    request[kCommandCodeOffset] = 0x01;
    request[kCommandSubCodeOffset] = 0x01;
    // One exchange through a counting layer tells the transfers an exchange makes; the timed ones go
    // straight to the backend.
    xqsim::CountingLayer counting(HostPlatform());
    counting.Install();
    bool done = RAIDCommandOn(&channel, request.data(), response.data());
    counting.Uninstall();
    const uint64_t reads = counting.counters.reads, writes = counting.counters.writes;
    const double wallStart = bench::Now();
    const double cpuStart = bench::ThreadCPUSeconds();
    for (int i = 0; i < exchanges && done; ++i) done = RAIDCommandOn(&channel, request.data(), response.data());
    const double cpu = bench::ThreadCPUSeconds() - cpuStart;
    const double wall = bench::Now() - wallStart;
    SendClosingSequenceOn(&channel);

    // The same transfers as bare pread and pwrite on the same device, from an aligned buffer.
    const int fd = static_cast<int>(handle);
    uint8_t *sector = window.Data();
    std::memset(sector, 0, sectorSize);
    const off_t rawOffset = static_cast<off_t>(kRawLBA * sectorSize);
    auto bare = [&](bool write) {
        return (write ? pwrite(fd, sector, sectorSize, rawOffset) : pread(fd, sector, sectorSize, rawOffset)) ==
               static_cast<ssize_t>(sectorSize);
    };
    const uint64_t transfers = static_cast<uint64_t>(exchanges) * (reads + writes);
    const double rawStart = bench::Now();
    const double rawCPUStart = bench::ThreadCPUSeconds();
    for (uint64_t i = 0; i < transfers && done; ++i) done = bare(i % (reads + writes) < writes);
    const double rawCPU = bench::ThreadCPUSeconds() - rawCPUStart;
    const double raw = bench::Now() - rawStart;
    const double sleepCPUStart = bench::ThreadCPUSeconds();
    const double sleepWallStart = bench::Now();
    for (int i = 0; i < exchanges; ++i) {
        SleepInMilliSecond(kAttemptPauseMilliseconds);
        SleepInMilliSecond(kResponseWaitMilliseconds);
    }
    run->sleepRatio = (bench::Now() - sleepWallStart) / exchanges / kDesignedWaitSeconds;
    const double sleepCPU = bench::ThreadCPUSeconds() - sleepCPUStart;
    // Each transfer of an exchange follows a sleep: the same pair, each after a pause, as bare calls.
    double paused = 0;
    for (uint64_t i = 0; i < transfers && done; ++i) {
        SleepInMilliSecond(kAttemptPauseMilliseconds);
        const double transferStart = bench::Now();
        done = bare(i % (reads + writes) < writes);
        paused += bench::Now() - transferStart;
    }

    SetDeviceHandleToControllerInfoTable(0, nullptr);
    SetUsedFlagToControllerInfoTable(0, false);
    CloseDeviceHandle(&handle);
    const double waits = exchanges * kDesignedWaitSeconds;
    run->waitRatio = wall / waits;
    run->rawRatio = wall / (waits + raw);
    run->pausedRatio = wall / (waits + paused);
    run->transfers = static_cast<double>(reads + writes);
    run->rawMicroseconds = raw / static_cast<double>(transfers) * 1e6;
    run->cpuMicroseconds = cpu / exchanges * 1e6;
    run->rawCPUMicroseconds = rawCPU / exchanges * 1e6;
    run->sleepCPUMicroseconds = sleepCPU / exchanges * 1e6;
    run->pausedRawMicroseconds = paused / static_cast<double>(transfers) * 1e6;
    return done;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mount = bench::Option(argc, argv, "--mount", "");
    const std::string device = bench::Option(argc, argv, "--device", "");
    const int runs = bench::Runs(argc, argv);
    const int exchanges = std::max(1, std::atoi(bench::Option(argc, argv, "--exchanges", "200").c_str()));
    const std::string backing = device.empty() ? "" : SysValue(device, "loop/backing_file");
    if (mount.empty() || device.rfind("/dev/loop", 0) != 0 || backing.rfind(mount + "/", 0) != 0) {
        std::fprintf(stderr, "loop_exchange_bench: --device must be a loop device whose file is in --mount\n");
        return 2;
    }
    const uint32_t sectorSize = static_cast<uint32_t>(std::atoi(SysValue(device, "queue/logical_block_size").c_str()));
    const std::string dio = SysValue(device, "loop/dio");
    std::vector<double> waitRatios, rawRatios, pausedRatios, transfers, rawCosts, cpu, rawCPU, sleepCPU, pausedRaw,
        sleepRatios, ownCPU;
    for (int r = 0; r < runs; ++r) {
        Run run;
        if (!MeasureRun(device, sectorSize, exchanges, &run)) {
            std::fprintf(stderr, "loop_exchange_bench: an exchange or a transfer failed on %s\n", device.c_str());
            return 1;
        }
        waitRatios.push_back(run.waitRatio);
        rawRatios.push_back(run.rawRatio);
        pausedRatios.push_back(run.pausedRatio);
        ownCPU.push_back(run.cpuMicroseconds - run.rawCPUMicroseconds - run.sleepCPUMicroseconds);
        transfers.push_back(run.transfers);
        rawCosts.push_back(run.rawMicroseconds);
        cpu.push_back(run.cpuMicroseconds);
        rawCPU.push_back(run.rawCPUMicroseconds);
        sleepCPU.push_back(run.sleepCPUMicroseconds);
        pausedRaw.push_back(run.pausedRawMicroseconds);
        sleepRatios.push_back(run.sleepRatio);
    }
    const std::string command = bench::Option(argc, argv, "--command", bench::CommandLine(argc, argv));
    const std::string what =
        "one exchange through the loop device (" + std::to_string(sectorSize) + "-byte sectors, dio " + dio + ")";
    const bench::Spread raw = bench::SpreadOf(rawCosts);
    char note[240];
    std::snprintf(
        note, sizeof note,
        "; %.0f transfers per exchange; a bare pread/pwrite on the device %.0f us back to back, %.0f us after "
        "a pause",
        bench::SpreadOf(transfers).median, raw.median, bench::SpreadOf(pausedRaw).median);
    bench::Row(what + ": wall / (waits + bare transfers back to back)",
               bench::Format(bench::SpreadOf(rawRatios), 3, runs) + note,
               bench::Limit(bench::SpreadOf(rawRatios).median, 1.02, ""), command);
    bench::Row(what + ": wall / (waits + bare transfers each after a pause, as an exchange makes them)",
               bench::Format(bench::SpreadOf(pausedRatios), 3, runs), "-", command);
    bench::Row(what + ": wall / waits alone", bench::Format(bench::SpreadOf(waitRatios), 3, runs), "-", command);
    bench::Row(what + ": its two sleeps alone, wall / 6 ms", bench::Format(bench::SpreadOf(sleepRatios), 3, runs), "-",
               command);
    const bench::Spread cpuSpread = bench::SpreadOf(cpu);
    char share[240];
    std::snprintf(share, sizeof share,
                  " us = %.2f%% of the wait (the bare transfers alone %.1f us, the two sleeps alone %.1f us: the "
                  "library's own %.1f us)",
                  cpuSpread.median / 60.0, bench::SpreadOf(rawCPU).median, bench::SpreadOf(sleepCPU).median,
                  bench::SpreadOf(ownCPU).median);
    bench::Row("CPU per exchange through the kernel (library and system calls), " + std::to_string(sectorSize) +
                   "-byte sectors",
               bench::Format(cpuSpread, 1, runs) + share, "< 1% (60 us)", command);
    return 0;
}
