// The cost of one command exchange through the kernel: the library's posix backend against a simulated
// controller that xqraid-sim serves as a loop device over a FUSE file. Beside the 6 ms an exchange
// waits by design, every sector it moves goes through the loop device, FUSE and the daemon; the
// program therefore also times, on the same device, the same number of plain reads and writes of the
// same size (the backend's own transfers, at a sector away from the controller's channel), and reports
// wall time per exchange divided by the waits alone and by the waits plus those raw transfers.
//
// The device must be a loop device whose file lies in the folder given with --mount (the daemon's
// mount point): the program touches no other device.
//
// Reproduce with (as root, with the daemon serving a machine with SATA_A controllers on MOUNT):
//   build/bin/loop_exchange_bench --mount MOUNT --device /dev/loopN [--runs 5] [--exchanges 200]
// or, with the daemon started and stopped around it, bench/run-all.sh --only loop (--command TEXT
// names that in the table instead of the program's own command line).
#include <cstdio>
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
    double sleepRatio = 0;  // wall time of an exchange's two sleeps alone / 6 ms
};

bool MeasureRun(const std::string &device, uint32_t sectorSize, int exchanges, Run *run) {
    xqsim::CountingLayer counting(HostPlatform());
    counting.Install();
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
    SendOpeningSequence(device.c_str(), false);

    std::vector<uint8_t> request(4096, 0), response(4096, 0);
    request[kCommandCodeOffset] = 0x01;
    request[kCommandSubCodeOffset] = 0x01;
    const xqsim::OpCounters before = counting.counters;
    bool done = true;
    const double wallStart = bench::Now();
    const double cpuStart = bench::ThreadCPUSeconds();
    for (int i = 0; i < exchanges && done; ++i)
        done = RAIDCommand(device.c_str(), request.data(), response.data(), false, false);
    const double cpu = bench::ThreadCPUSeconds() - cpuStart;
    const double wall = bench::Now() - wallStart;
    const uint64_t reads = counting.counters.reads - before.reads;
    const uint64_t writes = counting.counters.writes - before.writes;
    SendClosingSequence(device.c_str(), false);

    // The same transfers, plain, on the same device through the same backend.
    const XQ_PLATFORM *host = HostPlatform();
    std::vector<uint8_t> sector(sectorSize, 0);
    uint32_t moved = 0;
    const double rawStart = bench::Now();
    const double rawCPUStart = bench::ThreadCPUSeconds();
    for (uint64_t i = 0; i < writes && done; ++i)
        done = host->Write(host->Context, handle, kRawLBA * sectorSize, sector.data(), sectorSize, &moved);
    for (uint64_t i = 0; i < reads && done; ++i)
        done = host->Read(host->Context, handle, kRawLBA * sectorSize, sector.data(), sectorSize, &moved);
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
    double paused = 0;
    for (uint64_t i = 0; i < reads + writes && done; ++i) {
        SleepInMilliSecond(kAttemptPauseMilliseconds);
        const double transferStart = bench::Now();
        done = i < writes ? host->Write(host->Context, handle, kRawLBA * sectorSize, sector.data(), sectorSize, &moved)
                          : host->Read(host->Context, handle, kRawLBA * sectorSize, sector.data(), sectorSize, &moved);
        paused += bench::Now() - transferStart;
    }

    SetDeviceHandleToControllerInfoTable(0, nullptr);
    SetUsedFlagToControllerInfoTable(0, false);
    CloseDeviceHandle(&handle);
    counting.Uninstall();
    const double waits = exchanges * kDesignedWaitSeconds;
    run->waitRatio = wall / waits;
    run->rawRatio = wall / (waits + raw);
    run->transfers = static_cast<double>(reads + writes) / exchanges;
    run->rawMicroseconds = raw / static_cast<double>(reads + writes) * 1e6;
    run->cpuMicroseconds = cpu / exchanges * 1e6;
    run->rawCPUMicroseconds = rawCPU / exchanges * 1e6;
    run->sleepCPUMicroseconds = sleepCPU / exchanges * 1e6;
    run->pausedRawMicroseconds = paused / static_cast<double>(reads + writes) * 1e6;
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
    std::vector<double> waitRatios, rawRatios, transfers, rawCosts, cpu, rawCPU, sleepCPU, pausedRaw, sleepRatios;
    for (int r = 0; r < runs; ++r) {
        Run run;
        if (!MeasureRun(device, sectorSize, exchanges, &run)) {
            std::fprintf(stderr, "loop_exchange_bench: an exchange or a transfer failed on %s\n", device.c_str());
            return 1;
        }
        waitRatios.push_back(run.waitRatio);
        rawRatios.push_back(run.rawRatio);
        transfers.push_back(run.transfers);
        rawCosts.push_back(run.rawMicroseconds);
        cpu.push_back(run.cpuMicroseconds);
        rawCPU.push_back(run.rawCPUMicroseconds);
        sleepCPU.push_back(run.sleepCPUMicroseconds);
        pausedRaw.push_back(run.pausedRawMicroseconds);
        sleepRatios.push_back(run.sleepRatio);
    }
    const std::string command = bench::Option(argc, argv, "--command", bench::CommandLine(argc, argv));
    const std::string what = "one exchange through the loop device (" + std::to_string(sectorSize) +
                             "-byte sectors, dio " + dio + ")";
    const bench::Spread raw = bench::SpreadOf(rawCosts);
    char note[200];
    std::snprintf(note, sizeof note, "; %.1f transfers per exchange, raw %.0f us each back to back, %.0f us after a pause",
                  bench::SpreadOf(transfers).median, raw.median, bench::SpreadOf(pausedRaw).median);
    bench::Row(what + ": wall / (waits + raw transfers)", bench::Format(bench::SpreadOf(rawRatios), 3, runs) + note,
               "<= 1.02", command);
    bench::Row(what + ": wall / waits alone", bench::Format(bench::SpreadOf(waitRatios), 3, runs), "-", command);
    bench::Row(what + ": its two sleeps alone, wall / 6 ms", bench::Format(bench::SpreadOf(sleepRatios), 3, runs), "-",
               command);
    const bench::Spread cpuSpread = bench::SpreadOf(cpu);
    char share[192];
    std::snprintf(share, sizeof share,
                  " us = %.2f%% of the wait (the raw transfers alone %.1f us, the two sleeps alone %.1f us)",
                  cpuSpread.median / 60.0, bench::SpreadOf(rawCPU).median,
                  bench::SpreadOf(sleepCPU).median);
    bench::Row("CPU per exchange through the kernel (library and system calls), " + std::to_string(sectorSize) +
                   "-byte sectors", bench::Format(cpuSpread, 1, runs) + share,
               "< 1% (60 us)", command);
    return 0;
}
