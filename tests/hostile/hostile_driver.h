// The hostile-app run: for each row of the attack table, a vantu-host of its
// own in a private folder, a probe app and fresh vantu-app runs measured
// idle, then under the row's attack, then after it, and the host stopped
// while the attack goes on. A row marked for it meets the bare echo the same
// way first, as a baseline. A row that misses a figure is run once more
// before it fails, since the machine may be shared. The verdict of each row
// that failed is printed last.
#pragma once

#include <string>
#include <vector>

namespace vantu::hostile {

struct DriverOptions {
    bool longForm = false;
    // Rows to run, by name; empty: all.
    std::vector<std::string> rows;
    // Rows left out, by name.
    std::vector<std::string> skip;
    std::string selfProgram;
    std::string hostProgram;
    std::string appProgram;
    std::string pluginPath;
};

// Runs on the main thread, prints every figure and a table; true when every
// row that ran passed. Names that are no row are refused before anything runs.
[[nodiscard]] bool RunHostileTest(const DriverOptions& options);

}  // namespace vantu::hostile
