// What the round-trip benchmark needs of its own process beyond what the
// tests' (tests/support/this_process.h) give: its arguments, as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace vantu::bench {

// The program's arguments after its name.
[[nodiscard]] std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace vantu::bench
