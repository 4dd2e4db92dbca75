/*
 * Matches the requests an app sends with the replies that come back, and keeps counts, fault lines
 * and latencies. Sent files an entry in sending order; Received finds it by id and has ApplyLocked
 * judge the bytes, or parks them until Sent catches up. m_settled is how many entries from the
 * front are no longer waited for, and WaitForRoom and Settle block until it has moved far enough.
 * One mutex guards all of this, and the methods ending in Locked expect it to be held.
 */
#include "tests/load/reply_ledger.h"

#include <algorithm>

namespace vantu::load {
namespace {

// Enough to show what went wrong without flooding the output of a long run.
constexpr std::size_t kMaxFaultLines = 40;

// The backslash is escaped too, as \x5c, so an escape in the output can't be mistaken for the
// reply's own text. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable, and a NUL shows
// as \x00.
std::string Printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes.substr(0, 160)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f && byte != '\\') {
            text.push_back(c);
        } else {
            text += "\\x";
            text.push_back(kHex[byte >> 4]);
            text.push_back(kHex[byte & 0xf]);
        }
    }
    if (bytes.size() > 160) {
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return text;
}

}  // namespace

void ReplyLedger::Sent(std::int32_t requestId, std::string label, std::optional<std::string> expectedReply,
                       std::string method, Clock::time_point sentAt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.sent;
    if (expectedReply) {
        ++m_counts.expectingReply;
    }
    const std::size_t index = m_entries.size();
    // On a repeated id the first entry keeps it and no second one is added, though the request
    // still counts as sent.
    if (!m_byId.emplace(requestId, index).second) {
        FaultLocked("the library gave request id " + std::to_string(requestId) + " twice");
        return;
    }
    m_entries.push_back({std::move(label), std::move(expectedReply), std::move(method), sentAt});
    // The reply may come in before the sender has recorded the request.
    const auto early = m_early.find(requestId);
    if (early != m_early.end()) {
        for (const std::string& bytes : early->second) {
            ApplyLocked(index, bytes);
        }
        m_early.erase(early);
    }
}

void ReplyLedger::Received(std::int32_t requestId, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.replies;
    const auto found = m_byId.find(requestId);
    if (found == m_byId.end()) {
        m_early[requestId].emplace_back(bytes);
        return;
    }
    ApplyLocked(found->second, bytes);
}

void ReplyLedger::ApplyLocked(std::size_t index, std::string_view bytes) {
    Entry& entry = m_entries[index];
    ++entry.replies;
    if (!entry.expected) {
        ++m_counts.unwanted;
        FaultLocked(entry.label + ": got a reply, wanted none: " + Printable(bytes));
    } else if (entry.replies > 1) {
        ++m_counts.duplicates;
        FaultLocked(entry.label + ": reply number " + std::to_string(entry.replies));
    } else if (bytes != *entry.expected) {
        ++m_counts.wrongBytes;
        FaultLocked(entry.label + ": got " + Printable(bytes) + ", wanted " + Printable(*entry.expected));
    } else if (!entry.method.empty()) {
        const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - entry.sentAt);
        m_latencies[entry.method].Record(static_cast<std::uint64_t>(std::max<std::int64_t>(0, latency.count())));
    }
    // Settling jumps over older entries: with m_settled at 3, a first reply for index 5 sets it to
    // 6, and 3 and 4 are no longer waited for. Their replies are still checked if they come later,
    // and the index test keeps m_settled from moving back.
    if (entry.expected && entry.replies == 1 && index >= m_settled) {
        m_settled = index + 1;
    }
    m_changed.notify_all();
}

void ReplyLedger::WaitForRoom(std::size_t maxInFlight, std::chrono::milliseconds replyTimeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The request about to be sent needs a place too, so a limit of 8 waits for at most 7
    // unsettled ones, unless only silent ones are left. A limit of 0 works like 1.
    SettleLocked(lock, maxInFlight > 0 ? maxInFlight - 1 : 0, replyTimeout);
}

void ReplyLedger::Settle(std::chrono::milliseconds replyTimeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    SettleLocked(lock, 0, replyTimeout);
}

void ReplyLedger::SettleLocked(std::unique_lock<std::mutex>& lock, std::size_t remaining,
                               std::chrono::milliseconds replyTimeout) {
    while (m_entries.size() - m_settled > remaining) {
        // The oldest unsettled request that waits for a reply decides; silent
        // ones before it settle with it.
        std::size_t next = m_settled;
        while (next < m_entries.size() && !m_entries[next].expected) {
            ++next;
        }
        if (next == m_entries.size()) {
            // Only silent requests are left, and nothing shows whether the
            // host took them yet. The caller sends a request with a reply
            // behind them when it needs to know.
            return;
        }
        // Counted from the sending time, not from now, so a request that is already overdue is
        // given up without a further wait.
        const Clock::time_point deadline = m_entries[next].sentAt + replyTimeout;
        const std::size_t waitingFor = next;
        // The wait releases the lock, so Sent may add entries meanwhile; the index stays valid,
        // and the entry is looked up again afterwards.
        if (!m_changed.wait_until(lock, deadline, [&] { return m_settled > waitingFor; })) {
            Entry& entry = m_entries[waitingFor];
            entry.reportedMissing = true;
            FaultLocked(entry.label + ": no reply within " + std::to_string(replyTimeout.count()) + " ms");
            m_settled = waitingFor + 1;
        }
    }
}

LedgerCounts ReplyLedger::Counts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerCounts counts = m_counts;
    // Missing replies are worked out here rather than tallied at a timeout, so a late reply takes
    // its request off the figure again. Entries from m_settled on are still pending and don't
    // count.
    for (std::size_t i = 0; i < m_settled; ++i) {
        if (m_entries[i].expected && m_entries[i].replies == 0) {
            ++counts.missing;
        }
    }
    // A parked reply counts as a stray until Sent records its id, so this figure is final only
    // once sending is over.
    for (const auto& early : m_early) {
        counts.strays += early.second.size();
    }
    return counts;
}

std::vector<std::string> ReplyLedger::Faults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> faults = m_faults;
    // A reply still missing that no wait timed out on: a later request's
    // reply settled it.
    for (std::size_t i = 0; i < m_settled && faults.size() < kMaxFaultLines; ++i) {
        const Entry& entry = m_entries[i];
        // A request that timed out already has its own line from SettleLocked and is not listed
        // twice.
        if (entry.expected && entry.replies == 0 && !entry.reportedMissing) {
            faults.push_back(entry.label + ": no reply, though a later request was answered");
        }
    }
    for (const auto& early : m_early) {
        if (faults.size() >= kMaxFaultLines) {
            break;
        }
        faults.push_back(std::to_string(early.second.size()) + " replies to request id " +
                         std::to_string(early.first) + ", which this app never sent, first " +
                         Printable(early.second.front()));
    }
    return faults;
}

std::map<std::string, LatencyHistogram> ReplyLedger::Latencies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_latencies;
}

void ReplyLedger::FaultLocked(std::string line) {
    if (m_faults.size() < kMaxFaultLines) {
        m_faults.push_back(std::move(line));
    }
}

}  // namespace vantu::load
