/*
 * Copies the command line into strings without the program's name; argc must be at least 1.
 */
#include "bench/this_process.h"

namespace vantu::bench {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace vantu::bench
