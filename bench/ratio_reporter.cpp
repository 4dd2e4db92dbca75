/*
 * Prints the usual benchmark table while keeping each successful run's wall time, then prints
 * ratios between named pairs. ReportRuns fills the two maps during the run, and PrintRatio reads
 * them through Nanoseconds, so ratios come only after the benchmarks have finished.
 */
#include "bench/ratio_reporter.h"

#include <cstdio>

namespace vantu::bench {

RatioReporter::RatioReporter() : ConsoleReporter(OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        // Adjusted times are in the run's own unit.
        const double nanoseconds = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // For a repeated benchmark each repetition overwrites the last here, and the median is
        // kept apart under the same run name. A time of 2.5 in microseconds is stored as 2.5 * 1e9
        // / 1e6 = 2500.
        if (run.run_type == Run::RT_Iteration) {
            single_[run.run_name.str()] = nanoseconds;
        } else if (run.aggregate_name == "median") {
            median_[run.run_name.str()] = nanoseconds;
        }
    }
}

std::optional<double> RatioReporter::Nanoseconds(const std::string& name) const {
    if (const auto median = median_.find(name); median != median_.end()) {
        return median->second;
    }
    if (const auto single = single_.find(name); single != single_.end()) {
        return single->second;
    }
    return std::nullopt;
}

void RatioReporter::PrintRatio(const std::string& figure, const std::string& baseline) const {
    const std::optional<double> f = Nanoseconds(figure);
    const std::optional<double> b = Nanoseconds(baseline);
    // A benchmark that was filtered out or failed has no time, so its pair prints nothing.
    if (f && b) {
        std::printf("ratio %s %.1fns %s %.1fns %.2f\n", figure.c_str(), *f, baseline.c_str(), *b, *f / *b);
    }
}

int RunBenchmarksWithRatios(int argc, char** argv,
                            const std::vector<std::pair<std::string, std::string>>& figuresAndBaselines) {
    // Initialize takes the flags it knows out of argv, so what the next check finds is
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto& [figure, baseline] : figuresAndBaselines) {
        reporter.PrintRatio(figure, baseline);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace vantu::bench
