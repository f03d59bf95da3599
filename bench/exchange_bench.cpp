// The cost of one command exchange beyond the waits it makes by design. A successful exchange against
// an answering controller waits 1 ms before its attempt and 5 ms before its read; everything else
// (framing, CRC, scrambling, the transfers, the sleeps' own overshoot) is overhead. The program runs
// exchanges against a simulated drive in-process, on the host's real clock (the simulator's sleeps are
// the host backend's, timer slack included), and reports wall time per exchange divided by those 6 ms,
// and the CPU time of an exchange (getrusage of the calling thread; in-process that includes the
// simulated firmware's own work: descrambling the request, answering, scrambling the answer).
//
// Reproduce with: build/bin/exchange_bench [--runs 5] [--exchanges 200]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_util.h"
#include "chip_table.h"
#include "codehelp.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "drive_access.h"
#include "firmware.h"
#include "handshake.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

constexpr double kDesignedWaitSeconds = (kAttemptPauseMilliseconds + kResponseWaitMilliseconds) / 1000.0;

struct Run {
    double ratio = 0;
    double cpuSeconds = 0;       // per exchange
    double sleepCPUSeconds = 0;  // per exchange, of its two sleeps alone
    double sleepRatio = 0;       // wall time of the two sleeps alone / 6 ms
};

bool MeasureRun(uint32_t sectorSize, int exchanges, Run *run) {
    xqsim::SimPlatform platform(true);
    platform.Install();
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();
    xqsim::Drive &drive = platform.AddDrive("controller", 1u << 20, sectorSize);
    drive.AttachFirmware(std::make_unique<xqsim::Firmware>(CHIP_SATA_A, xqsim::CommandHandler{}));
    XQDriveHandle handle = -1;
    if (!CreateDeviceHandle("controller", &handle)) return false;
    uint32_t signature = 0;
    GetVendorIDFromChipGeneralInfoTable(CHIP_SATA_A, &signature);
    SetUsedFlagToControllerInfoTable(0, true);
    SetDriveNameToControllerInfoTable(0, "controller");
    SetVendorIDToControllerInfoTable(0, signature);
    SetSectorSizeToControllerInfoTable(0, sectorSize);
    SetFreeSectorToControllerInfoTable(0, 2047);
    SetDeviceHandleToControllerInfoTable(0, &handle);
    SendOpeningSequence("controller", false);

    std::vector<uint8_t> request(4096, 0), response(4096, 0);
    request[kCommandCodeOffset] = 0x01;
    request[kCommandSubCodeOffset] = 0x01;
    bool done = true;
    const double wallStart = bench::Now();
    const double cpuStart = bench::ThreadCPUSeconds();
    for (int i = 0; i < exchanges && done; ++i)
        done = RAIDCommand("controller", request.data(), response.data(), false, false);
    const double cpu = bench::ThreadCPUSeconds() - cpuStart;
    const double wall = bench::Now() - wallStart;

    // The sleeps of as many exchanges, alone: what the host charges a thread for going to sleep and
    // waking up, which no work of the library's can lower.
    const double sleepStart = bench::ThreadCPUSeconds();
    const double sleepWallStart = bench::Now();
    for (int i = 0; i < exchanges; ++i) {
        SleepInMilliSecond(kAttemptPauseMilliseconds);
        SleepInMilliSecond(kResponseWaitMilliseconds);
    }
    run->sleepRatio = (bench::Now() - sleepWallStart) / exchanges / kDesignedWaitSeconds;
    run->sleepCPUSeconds = (bench::ThreadCPUSeconds() - sleepStart) / exchanges;

    SetDeviceHandleToControllerInfoTable(0, nullptr);
    CloseDeviceHandle(&handle);
    platform.Uninstall();
    run->ratio = wall / exchanges / kDesignedWaitSeconds;
    run->cpuSeconds = cpu / exchanges;
    return done;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = bench::Runs(argc, argv);
    const int exchanges = std::max(1, std::atoi(bench::Option(argc, argv, "--exchanges", "200").c_str()));
    const std::string command = bench::CommandLine(argc, argv);
    for (uint32_t sectorSize : {512u, 4096u}) {
        std::vector<double> ratios, cpu, sleepCPU, sleepRatios;
        for (int r = 0; r < runs; ++r) {
            Run run;
            if (!MeasureRun(sectorSize, exchanges, &run)) {
                std::fprintf(stderr, "exchange_bench: an exchange failed\n");
                return 1;
            }
            ratios.push_back(run.ratio);
            cpu.push_back(run.cpuSeconds * 1e6);
            sleepCPU.push_back(run.sleepCPUSeconds * 1e6);
            sleepRatios.push_back(run.sleepRatio);
        }
        const std::string sector = std::to_string(sectorSize) + "-byte sectors";
        bench::Row("one exchange in-process, " + sector + ": wall / 6 ms of waits",
                   bench::Format(bench::SpreadOf(ratios), 3, ratios.size()), "<= 1.02", command);
        bench::Row("the two sleeps of an exchange alone (" + sector + " run): wall / 6 ms",
                   bench::Format(bench::SpreadOf(sleepRatios), 3, sleepRatios.size()), "-", command);
        const bench::Spread spread = bench::SpreadOf(cpu);
        char share[128];
        std::snprintf(share, sizeof share, " us = %.2f%% of the wait (the two sleeps alone %.1f us)",
                      spread.median / 60.0, bench::SpreadOf(sleepCPU).median);
        bench::Row("CPU per exchange in-process (library + simulated firmware), " + sector,
                   bench::Format(spread, 1, cpu.size()) + share, "< 1% (60 us)", command);
    }
    return 0;
}
