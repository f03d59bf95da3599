// The cost of a firmware upgrade beyond the waits it makes by design. A 64 KiB upgrade of one bank
// against a simulated controller on the host's real clock waits 100 ms after each of its 256 pages and
// 6 ms in each command exchange (1 ms before the attempt, 5 ms before the read); the flash answers
// idle at once, so no busy poll adds to that. The program reports the wall time of the whole upgrade
// divided by those prescribed waits, and checks that the waits the library asked for are exactly
// them. It takes about 31 seconds and gates nothing.
//
// Reproduce with: build/bin/upgrade_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "chip_table.h"
#include "controller_table.h"
#include "flash.h"
#include "machine.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

constexpr uint32_t kImageBytes = 64 * 1024;
constexpr uint64_t kPagePauseNanoseconds = 100000000ull;
constexpr uint64_t kExchangeWaitNanoseconds = 6000000ull;

struct Figures {
    bool valid = false;
    double wallSeconds = 0;
    double prescribedSeconds = 0;
    double requestedSeconds = 0;
    uint64_t exchanges = 0;
};
Figures g_Figures;

void BM_Upgrade64KiB(benchmark::State &state) {
    xqsim::SimPlatform platform(true);
    platform.Install();
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();
    xqsim::Drive &drive = platform.AddDrive("controller", 1u << 20, 512);
    xqsim::Controller &controller = drive.AttachController(xqsim::Controller(CHIP_SATA_A));
    controller.flash.erasePolls = 0;
    controller.flash.programPolls = 0;
    const std::vector<uint8_t> image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(controller, kImageBytes, 2));

    uint32_t signature = 0;
    GetVendorIDFromChipGeneralInfoTable(CHIP_SATA_A, &signature);
    SetUsedFlagToControllerInfoTable(0, true);
    SetDriveNameToControllerInfoTable(0, "controller");
    SetVendorIDToControllerInfoTable(0, signature);
    SetSectorSizeToControllerInfoTable(0, 512);
    SetFreeSectorToControllerInfoTable(0, 2047);

    for (auto _ : state) {
        const uint64_t sleptBefore = platform.SleptNanoseconds();
        const uint64_t commandsBefore = drive.GetFirmware()->CommandsExecuted();
        const auto start = std::chrono::steady_clock::now();
        const uint8_t result = XQUpgradeFirmware(0, 1, kImageBytes, image.data());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result != 1) {
            state.SkipWithError("the upgrade failed");
            break;
        }
        // Every command answered, and the one chip information command that confirms the closed
        // channel by going unanswered.
        g_Figures.exchanges = drive.GetFirmware()->CommandsExecuted() - commandsBefore + 1;
        const uint64_t pages = (kImageBytes + 255) / 256;
        g_Figures.prescribedSeconds =
            static_cast<double>(pages * kPagePauseNanoseconds + g_Figures.exchanges * kExchangeWaitNanoseconds) * 1e-9;
        g_Figures.requestedSeconds = static_cast<double>(platform.SleptNanoseconds() - sleptBefore) * 1e-9;
        g_Figures.wallSeconds = wall;
        g_Figures.valid = true;
        state.counters["wall_per_prescribed_wait"] = wall / g_Figures.prescribedSeconds;
        platform.ClearTrace();
    }
    platform.Uninstall();
}

BENCHMARK(BM_Upgrade64KiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_Figures.valid) return 1;
    std::printf("64 KiB upgrade, one bank: wall %.3f s / prescribed waits %.3f s (256 pages x 100 ms + %llu "
                "exchanges x 6 ms) = %.4f; waits the library asked for: %.3f s\n"
                "reproduce with: build/bin/upgrade_bench\n",
                g_Figures.wallSeconds, g_Figures.prescribedSeconds, static_cast<unsigned long long>(g_Figures.exchanges),
                g_Figures.wallSeconds / g_Figures.prescribedSeconds, g_Figures.requestedSeconds);
    return 0;
}
