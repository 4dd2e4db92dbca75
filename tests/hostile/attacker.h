// The attacking process of one row: it holds an endpoint name of its own,
// speaks raw frames to the host (or to a victim app), prints "attacking" once
// its attack is set up, keeps it up until its input says "stop" or ends, and
// then prints "result" with its counts as key=value words.
#pragma once

#include <string>

#include "tests/hostile/attack_table.h"

namespace vantu::hostile {

struct AttackerOptions {
    const AttackRow* row = nullptr;
    std::string host;    // the host's endpoint
    std::string name;    // the name to hold; empty: one of its own
    std::string target;  // the victim app's endpoint, for a forged response
    std::string store;   // the host's store file, for its write lock
    bool longForm = false;
    // One of the processes of a row that attacks from several, started by
    // the row's first.
    bool member = false;
};

// Runs on the process's main thread; returns its exit status.
[[nodiscard]] int RunAttacker(const AttackerOptions& options);

}  // namespace vantu::hostile
