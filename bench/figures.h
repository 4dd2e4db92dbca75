// The sums the benchmarks that run apps as processes of their own make of
// what they measured, and how they read their children's lines.
//
// Threading: the functions are pure, for any thread; a FigureAndBaseline
// belongs to the thread that adds to it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace vantu::bench {

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The sample at the fraction of the sorted samples, nearest rank; there must
// be one at least.
inline std::int64_t Percentile(std::vector<std::int64_t> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[index];
}

// The line split at blanks.
inline std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// A figure and its baseline, measured side by side once a round, so that
// load on the machine falls on both alike: the median of each over the
// rounds, and the median of the rounds' ratios, which is what is judged.
class FigureAndBaseline {
public:
    void Add(double figure, double baseline) {
        figures_.push_back(figure);
        baselines_.push_back(baseline);
        ratios_.push_back(figure / baseline);
    }

    [[nodiscard]] double MedianFigure() const { return Median(figures_); }
    [[nodiscard]] double MedianBaseline() const { return Median(baselines_); }
    [[nodiscard]] double MedianRatio() const { return Median(ratios_); }
    // Each round's figure, in the order measured.
    [[nodiscard]] const std::vector<double>& figures() const noexcept { return figures_; }

private:
    std::vector<double> figures_;
    std::vector<double> baselines_;
    std::vector<double> ratios_;
};

}  // namespace vantu::bench
