// The console table of Google Benchmark, and afterwards lines that set each
// figure beside its baseline from the same run:
//   ratio FIGURE <ns>ns BASELINE <ns>ns RATIO
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantu::bench {

// Keeps the wall time per iteration of each benchmark, in nanoseconds: the
// median of its repetitions when it was repeated, else its one run.
//
// Threading: Google Benchmark calls it on the thread that runs the benchmarks.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // No colour codes: the table is read from logs as often as from a terminal.
    RatioReporter();

    void ReportRuns(const std::vector<Run>& runs) override;

    [[nodiscard]] std::optional<double> Nanoseconds(const std::string& name) const;
    // Prints the ratio line when both figures were measured.
    void PrintRatio(const std::string& figure, const std::string& baseline) const;

private:
    std::map<std::string, double> single_;
    std::map<std::string, double> median_;
};

// The main of a benchmark program: runs the benchmarks its arguments select,
// reported as above, then prints each (figure, baseline) pair's ratio line.
// Returns the program's exit status.
int RunBenchmarksWithRatios(int argc, char** argv,
                            const std::vector<std::pair<std::string, std::string>>& figuresAndBaselines);

}  // namespace vantu::bench
