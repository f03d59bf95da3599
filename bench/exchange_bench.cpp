// The cost of one command exchange beyond the waits it makes by design. A successful exchange against
// an answering controller waits 1 ms before its attempt and 5 ms before its read; everything else
// (framing, CRC, scrambling twice, the transfers, the sleeps' own overshoot) is overhead. The program
// runs exchanges against a simulated drive on the host's real clock and reports wall time per exchange
// divided by those 6 ms, with the CPU time per exchange. Our goal is a ratio of at most 1.03; the
// program reports the figure and gates nothing.
//
// Each sleep also overshoots by the kernel's timer slack (50 us by default on Linux), which is the
// host's and not the library's; every figure is therefore given twice, with the default slack that an
// application has and with a 1 us slack that shows what is left of the library's own cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "chip_table.h"
#include "codehelp.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "drive_access.h"
#include "firmware.h"
#include "handshake.h"
#include "sim_platform.h"
#include <xqraidapi.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

constexpr double kDesignedWaitSeconds = (kAttemptPauseMilliseconds + kResponseWaitMilliseconds) / 1000.0;

double ThreadCPUSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Sets the calling thread's timer slack; 0 restores the default. Returns false where it cannot be set.
bool SetTimerSlack(unsigned long nanoseconds) {
#ifdef __linux__
    return prctl(PR_SET_TIMERSLACK, nanoseconds, 0, 0, 0) == 0;
#else
    (void)nanoseconds;
    return false;
#endif
}

struct Figures {
    double ratio = 0;
    double cpuMicroseconds = 0;
};
std::map<std::pair<uint32_t, bool>, Figures> g_Figures;

void BM_SuccessfulExchange(benchmark::State &state) {
    const uint32_t sectorSize = static_cast<uint32_t>(state.range(0));
    const bool fineSlack = state.range(1) != 0;
    if (fineSlack && !SetTimerSlack(1000)) {
        state.SkipWithError("the timer slack cannot be set on this host");
        return;
    }
    xqsim::SimPlatform platform(true);
    platform.Install();
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();

    xqsim::Drive &drive = platform.AddDrive("controller", 1u << 20, sectorSize);
    drive.AttachFirmware(std::make_unique<xqsim::Firmware>(CHIP_SATA_A, xqsim::CommandHandler{}));
    XQDriveHandle handle = -1;
    if (!CreateDeviceHandle("controller", &handle)) {
        state.SkipWithError("the simulated drive does not open");
        return;
    }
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

    double wall = 0, cpu = 0;
    uint64_t exchanges = 0;
    for (auto _ : state) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCPUSeconds();
        bool done = RAIDCommand("controller", request.data(), response.data(), false, false);
        cpu += ThreadCPUSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        ++exchanges;
        if (!done) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }

    SetDeviceHandleToControllerInfoTable(0, nullptr);
    CloseDeviceHandle(&handle);
    platform.Uninstall();
    if (fineSlack) SetTimerSlack(0);
    if (exchanges == 0) return;
    Figures figures;
    figures.ratio = wall / static_cast<double>(exchanges) / kDesignedWaitSeconds;
    figures.cpuMicroseconds = cpu / static_cast<double>(exchanges) * 1e6;
    g_Figures[{sectorSize, fineSlack}] = figures;
    state.counters["wall_per_designed_wait"] = figures.ratio;
    state.counters["cpu_us_per_exchange"] = figures.cpuMicroseconds;
}

BENCHMARK(BM_SuccessfulExchange)
    ->ArgNames({"sector", "fine_slack"})
    ->ArgsProduct({{512, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto &[key, figures] : g_Figures)
        std::printf("exchange, %u-byte sectors, %s timer slack: wall time / designed 6 ms wait = %.3f "
                    "(goal <= 1.03), CPU %.1f us per exchange\n",
                    key.first, key.second ? "1 us" : "default", figures.ratio, figures.cpuMicroseconds);
    return 0;
}
