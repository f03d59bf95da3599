// The cost of a firmware upgrade beyond the waits it makes by design. An upgrade of one bank against a
// simulated controller on the host's real clock waits 100 ms after each of its 256-byte pages and 6 ms
// in each command exchange (1 ms before the attempt, 5 ms before the read); the flash answers idle at
// once, so no busy poll adds to that. The program reports the wall time of the whole upgrade divided by
// those prescribed waits, and checks that the waits the library asked for are exactly them. A 4 KiB
// upgrade takes about 2 s, 64 KiB about 31 s, 1 MiB about 8 minutes.
//
// Reproduce with: build/bin/upgrade_bench [--runs 5] [--sizes 4096,65536,1048576]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "chip_table.h"
#include "controller_table.h"
#include "flash.h"
#include "machine.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

constexpr uint64_t kPagePauseNanoseconds = 100000000ull;
constexpr uint64_t kExchangeWaitNanoseconds = 6000000ull;

struct Run {
    double wall = 0, prescribed = 0, requested = 0;
};

bool MeasureRun(uint32_t imageBytes, Run *run) {
    xqsim::SimPlatform platform(true);
    platform.Install();
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();
    xqsim::Drive &drive = platform.AddDrive("controller", 1u << 20, 512);
    xqsim::Controller &controller = drive.AttachController(xqsim::Controller(CHIP_SATA_A));
    controller.flash.erasePolls = 0;
    controller.flash.programPolls = 0;
    const std::vector<uint8_t> image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(controller, imageBytes, 2));

    uint32_t signature = 0;
    GetVendorIDFromChipGeneralInfoTable(CHIP_SATA_A, &signature);
    SetUsedFlagToControllerInfoTable(0, true);
    SetDriveNameToControllerInfoTable(0, "controller");
    SetVendorIDToControllerInfoTable(0, signature);
    SetSectorSizeToControllerInfoTable(0, 512);
    SetFreeSectorToControllerInfoTable(0, 2047);

    const uint64_t sleptBefore = platform.SleptNanoseconds();
    const uint64_t commandsBefore = drive.GetFirmware()->CommandsExecuted();
    const double start = bench::Now();
    const uint8_t result = XQUpgradeFirmware(0, 1, imageBytes, image.data());
    run->wall = bench::Now() - start;
    // Every command answered, and the one chip information command that confirms the closed channel
    // by going unanswered.
    const uint64_t exchanges = drive.GetFirmware()->CommandsExecuted() - commandsBefore + 1;
    const uint64_t pages = (imageBytes + 255) / 256;
    run->prescribed = static_cast<double>(pages * kPagePauseNanoseconds + exchanges * kExchangeWaitNanoseconds) * 1e-9;
    run->requested = static_cast<double>(platform.SleptNanoseconds() - sleptBefore) * 1e-9;
    SetUsedFlagToControllerInfoTable(0, false);
    platform.Uninstall();
    return result == 1;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = bench::Runs(argc, argv);
    std::vector<uint32_t> sizes;
    std::stringstream list(bench::Option(argc, argv, "--sizes", "4096,65536"));
    for (std::string item; std::getline(list, item, ',');)
        sizes.push_back(static_cast<uint32_t>(std::atol(item.c_str())));
    const std::string command = bench::CommandLine(argc, argv);
    for (uint32_t size : sizes) {
        std::vector<double> ratios;
        Run run;
        for (int r = 0; r < runs; ++r) {
            if (!MeasureRun(size, &run)) {
                std::fprintf(stderr, "upgrade_bench: the %u-byte upgrade failed\n", size);
                return 1;
            }
            ratios.push_back(run.wall / run.prescribed);
        }
        char figure[160];
        std::snprintf(figure, sizeof figure, "; prescribed %.3f s, asked %.3f s", run.prescribed, run.requested);
        std::string text = bench::Format(bench::SpreadOf(ratios), 4, ratios.size()) + figure;
        if (std::fabs(run.requested - run.prescribed) > 1e-9) text += " (asked differs from prescribed!)";
        const std::string what =
            size >= 1048576 ? std::to_string(size / 1048576) + " MiB" : std::to_string(size / 1024) + " KiB";
        bench::Row("firmware upgrade, " + what + ", one bank: wall / prescribed waits", text, "<= 1.01", command);
    }
    return 0;
}
