// What the lifecycle and out-of-memory tests play against the plug-in: the
// stand-in libraries' controls under short names, one app, a request of it
// that the plug-in serves, and the count of the plug-in's IPC calls of one
// kind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/posix/test_controls.h"
#include "tests/support/plugin_harness.h"

namespace plugin_calls {

namespace ipc = vantu::ipc::test;
namespace host = vantu::services::test;
namespace win32 = vantu::win32_test;

constexpr const char* kApp = "1000_weather";
constexpr const char* kServedRequest = "app://host/demo/getnickname.fun?uin=10001";

// Threading: the test's thread, while the plug-in makes no IPC call.
inline std::size_t Count(ipc::Operation operation) {
    const std::vector<ipc::CallRecord> log = ipc::CallLog();
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const ipc::CallRecord& record) { return record.operation == operation; }));
}

}  // namespace plugin_calls
