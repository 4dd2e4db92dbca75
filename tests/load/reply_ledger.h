// Which requests an app sent and what came back for each, by request id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tests/load/latency_histogram.h"

namespace vantu::load {

struct LedgerCounts {
    std::uint64_t sent = 0;
    std::uint64_t expectingReply = 0;
    std::uint64_t replies = 0;
    std::uint64_t wrongBytes = 0;
    std::uint64_t duplicates = 0;
    // Replies to requests that must get none.
    std::uint64_t unwanted = 0;
    // Replies whose id names no request this app sent (so far).
    std::uint64_t strays = 0;
    std::uint64_t missing = 0;

    [[nodiscard]] std::uint64_t Faults() const noexcept {
        return wrongBytes + duplicates + unwanted + strays + missing;
    }
};

// The host answers one sender's requests in the order they were sent, so a
// reply to a request shows that every earlier one was handled: those still
// unanswered then are settled as unanswered, and a reply to them later is
// still caught, by id, until the ledger is read. That lets an app keep several
// requests in flight without a timeout for each silent one.
//
// Threading: the app's sending thread calls Sent, WaitForRoom and Settle; its
// receiving thread calls Received. One lock guards everything.
class ReplyLedger {
public:
    using Clock = std::chrono::steady_clock;

    // expectedReply: the exact bytes, or nullopt for a request that must get
    // no reply. A request with a method and its send time adds the time to
    // its right reply to the method's latencies.
    void Sent(std::int32_t requestId, std::string label, std::optional<std::string> expectedReply,
              std::string method = {}, Clock::time_point sentAt = Clock::now());
    void Received(std::int32_t requestId, std::string_view bytes);

    // Waits until fewer than maxInFlight requests are unsettled. A reply that
    // is not in within replyTimeout of its send is counted missing, and the
    // requests up to it are settled, so a lost reply cannot stall the app.
    void WaitForRoom(std::size_t maxInFlight, std::chrono::milliseconds replyTimeout);
    // Waits until every request is settled, as WaitForRoom does.
    void Settle(std::chrono::milliseconds replyTimeout);

    // A request still in flight counts as missing only once settled.
    [[nodiscard]] LedgerCounts Counts() const;
    // One line per fault, oldest first; the first few of each run.
    [[nodiscard]] std::vector<std::string> Faults() const;
    // The reply latencies by method.
    [[nodiscard]] std::map<std::string, LatencyHistogram> Latencies() const;

private:
    struct Entry {
        std::string label;
        std::optional<std::string> expected;
        std::string method;
        Clock::time_point sentAt;
        unsigned replies = 0;
        bool reportedMissing = false;
    };

    // Settles requests until at most `remaining` are unsettled; lock held.
    void SettleLocked(std::unique_lock<std::mutex>& lock, std::size_t remaining,
                      std::chrono::milliseconds replyTimeout);
    void ApplyLocked(std::size_t index, std::string_view bytes);
    void FaultLocked(std::string line);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
    std::unordered_map<std::int32_t, std::size_t> m_byId;
    // Replies to ids not (yet) sent: strays unless Sent names them later.
    std::unordered_map<std::int32_t, std::vector<std::string>> m_early;
    // Requests before this index are settled.
    std::size_t m_settled = 0;
    LedgerCounts m_counts;
    std::vector<std::string> m_faults;
    std::map<std::string, LatencyHistogram> m_latencies;
};

}  // namespace vantu::load
