// An app that asks hosts for a nickname over and over and checks every reply
// against the bytes expected. It speaks the IPC library's C API directly, so
// that one app can time several hosts in turn under the same conditions; a
// host named by a raw server's address it asks over the bare transport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/raw_echo.h"
#include "host/ipc.h"

namespace vantu::bench {

struct AppTally {
    std::uint64_t replies = 0;
    // Replies that differed from the bytes expected, and requests that got
    // none within the timeout.
    std::uint64_t wrong = 0;
    std::uint64_t missing = 0;
};

// Threading: made, run and destroyed on one thread; RunUntil's flag is set by
// another. A process holds one app, since the IPC layer is one per process.
class BenchApp {
public:
    // Null when the IPC layer cannot start under the name or the request
    // channel cannot be opened.
    [[nodiscard]] static std::unique_ptr<BenchApp> Connect(const std::string& appName, std::string url,
                                                           std::string expected);
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;
    ~BenchApp();

    // One request to the host, an endpoint name or a raw server's address,
    // and its reply's bytes; nullopt when none came.
    [[nodiscard]] std::optional<std::string> Request(const std::string& host);
    // count round trips to each host, taking turns and changing who goes
    // first each time; the nanoseconds of each, per host.
    [[nodiscard]] std::vector<std::vector<std::int64_t>> Time(const std::vector<std::string>& hosts,
                                                              std::size_t count);
    // Requests one after another until the time is up.
    void RunFor(const std::string& host, std::chrono::nanoseconds duration);
    // The same, with the nanoseconds of each round trip.
    [[nodiscard]] std::vector<std::int64_t> TimeFor(const std::string& host, std::chrono::nanoseconds duration);
    // Requests one after another until stop is set.
    void RunUntil(const std::string& host, const std::atomic<bool>& stop);

    [[nodiscard]] const AppTally& tally() const noexcept { return tally_; }
    void ClearTally() noexcept { tally_ = AppTally(); }

private:
    BenchApp(HCHANNEL channel, std::string url, std::string expected) noexcept;
    void Count(const std::optional<std::string>& reply);

    HCHANNEL channel_;
    RawClient raw_;
    const std::string url_;
    const std::string expected_;
    AppTally tally_;
};

}  // namespace vantu::bench
