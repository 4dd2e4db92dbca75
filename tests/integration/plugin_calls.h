// What the lifecycle and out-of-memory tests play against the plug-in: one
// app, a request of it that the plug-in serves, and the count of the
// plug-in's IPC calls of one kind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tests/support/plugin_harness.h"

namespace plugin_calls {

constexpr const char* kApp = "1000_weather";
constexpr const char* kServedRequest = "app://host/demo/getnickname.fun?uin=10001";

// Threading: the test's thread, while the plug-in makes no IPC call.
inline std::size_t Count(vantu::ipc::test::Operation operation) {
    using vantu::ipc::test::CallRecord;
    const std::vector<CallRecord> log = vantu::ipc::test::CallLog();
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const CallRecord& record) { return record.operation == operation; }));
}

}  // namespace plugin_calls
