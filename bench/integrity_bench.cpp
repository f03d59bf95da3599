// Cost of the integrity work on a sector: the CRC, the checksum and the scrambler, over 512- and
// 4096-byte sectors. Every command exchange waits 6 ms by design, so the integrity work of one
// 4096-byte exchange (stamp the request's CRC, scramble it, descramble the response) is reported as a
// share of those 6 ms; it should stay under 1%. The program reports the ratio, it does not judge it.
#include "codehelp.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kExchangeWaitSeconds = 0.006;
const char *const kExchangeBenchmark = "BM_ExchangeIntegrity";

std::vector<uint8_t> Sector(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 29 + 5);
    return bytes;
}

void BM_StampSectorCRC(benchmark::State &state) {
    std::vector<uint8_t> sector = Sector(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        StampSectorCRC(sector.data());
        benchmark::ClobberMemory();
    }
    // The CRC covers the first 508 bytes of a sector of either size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 508);
}
BENCHMARK(BM_StampSectorCRC)->Arg(512)->Arg(4096);

// The engine over every word of a sector, for comparison with the 508 bytes a sector stamp covers.
void BM_CRCFast(benchmark::State &state) {
    const std::vector<uint8_t> sector = Sector(static_cast<size_t>(state.range(0)));
    std::vector<uint32_t> words(sector.size() / 4);
    for (size_t k = 0; k < words.size(); ++k) words[k] = LEDataToDWORD(sector.data() + 4 * k);
    for (auto _ : state)
        benchmark::DoNotOptimize(CRCFast(words.data(), static_cast<uint32_t>(words.size()), g_CRCTable));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRCFast)->Arg(512)->Arg(4096);

void BM_CalCheckSum(benchmark::State &state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> sector = Sector(size);
    for (auto _ : state) benchmark::DoNotOptimize(CalCheckSum(size, size, sector.data(), false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CalCheckSum)->Arg(512)->Arg(4096);

void BM_ScrambleData(benchmark::State &state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> sector = Sector(size);
    for (auto _ : state) {
        ScrambleData(sector.data(), sector.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScrambleData)->Arg(512)->Arg(4096);

// The integrity work of one exchange on a 4096-byte sector: the request gets its CRC and is
// scrambled, the response read back is descrambled.
void BM_ExchangeIntegrity(benchmark::State &state) {
    std::vector<uint8_t> request = Sector(4096);
    std::vector<uint8_t> wire(4096);
    std::vector<uint8_t> response(4096);
    for (auto _ : state) {
        StampSectorCRC(request.data());
        ScrambleData(request.data(), wire.data(), 4096);
        ScrambleData(wire.data(), response.data(), 4096);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ExchangeIntegrity);

// Shows the usual console report and keeps the time per iteration of the exchange case (its mean
// when the run is repeated).
class ExchangeTimeReporter : public benchmark::ConsoleReporter {
public:
    // Plain text without colour codes, so that the report reads the same in a log.
    ExchangeTimeReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_name.function_name != kExchangeBenchmark) continue;
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.run_type != Run::RT_Iteration && !mean) continue;
            if (mean || !haveMean_) {
                seconds_ = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                measured_ = true;
                haveMean_ = mean;
            }
        }
    }
    bool Measured() const { return measured_; }
    double Seconds() const { return seconds_; }

private:
    bool measured_ = false;
    bool haveMean_ = false;
    double seconds_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    InitCRC32Table();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ExchangeTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.Measured()) {
        std::printf("integrity/6ms ratio: not measured (%s was not run)\n", kExchangeBenchmark);
        return 0;
    }
    const double ratio = reporter.Seconds() / kExchangeWaitSeconds;
    std::printf("integrity/6ms ratio: %.6f (%.3f%% of the exchange wait; target below 1%%)\n", ratio, 100 * ratio);
    return 0;
}
