// The attacks the hostile-app test makes on a running vantu-host, one row
// each, and the figures every row must meet. Each figure is checked against
// the same host's idle figure, measured in the same run just before.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantu::hostile {

enum class Attack {
    kUnreadReplies,       // sends requests on one connection and never reads a reply
    kSilentConnections,   // connections that never say hello, reopened as they are dropped
    kIdleConnections,     // more idle connections than the host has descriptors
    kPartialMessages,     // many connections, each a 1 MiB message short of its last byte
    kLargeRequests,       // 1 MiB requests back to back on one connection
    kUnansweredFlood,     // small requests that get no reply, as fast as the host takes them
    kReleasedName,        // keeps its connections after it released its name to a new holder
    kForgedResponse,      // a third process sends response frames to a waiting app
    kResponseCarryingUrl, // response frames that carry a request's URL
    kHostKilled,          // the host dies while apps wait for replies
    kIntrudingNotifier,   // a third process sends notifications to a listening app
    kTwoConnections,      // two connections under one name, requests on the second
    kChatLinesUnread,     // chat windows asked for as fast as the host takes them; its stdout unread
    kChatLinesReaderGone, // the same, with the reader of the host's stdout gone after the ready line
    kTraceOnUnreadError,  // getinfo as fast as answered, to a host tracing to a stderr nobody reads
    kStoreGrowth,         // a setappconfig of 1 MiB of new fields, then many of 2,000, each answered
    kStoreWriteLocked,    // asks for writes while holding the store file's write lock itself
    kUnsafeLockFile,      // a FIFO as a name's lock file: a hello under it, and replies due to an app whose file became one
    kStaleLockFiles,      // thousands of lock files of names nobody holds, long left
    kFullChannel,         // processes that each hold their share of idle connections with a hello, filling the cap
    kHeldBudget,          // processes asking for large replies on every connection and never reading one
    kStoppedListener,     // a listener stopped while notifications pile up, then resumed
    kFloodOnConnections,  // getinfo requests kept queued on each of its connections, replies read
    kConnectChurn,        // connects, says hello and closes, over and over
};

// How the host's own outputs are read during a row; the rows that attack
// them leave one unread or gone.
enum class HostOutputs {
    kRead,
    kOutputUnread,      // standard output read to the ready line, then never again
    kOutputReaderGone,  // standard output closed after the ready line, as `| head -1` does
    kTraceOnUnreadError,  // --trace -, and standard error read to its first line, then never again
};

[[nodiscard]] constexpr HostOutputs HostOutputsOf(Attack attack) noexcept {
    switch (attack) {
        case Attack::kChatLinesUnread:
            return HostOutputs::kOutputUnread;
        case Attack::kChatLinesReaderGone:
            return HostOutputs::kOutputReaderGone;
        case Attack::kTraceOnUnreadError:
            return HostOutputs::kTraceOnUnreadError;
        default:
            return HostOutputs::kRead;
    }
}

// Attacks on the store file, which a build that keeps its store in memory
// does not have.
[[nodiscard]] constexpr bool NeedsStoreFile(Attack attack) noexcept { return attack == Attack::kStoreWriteLocked; }

// What a row checks beyond the figures that every row checks.
enum class RowCheck {
    kNone,
    // The name's next holder gets its reply and its notification; the
    // released connections get nothing.
    kRoutedToHolder,
    // The victim app reports no reply (exit 3) and prints no forged one,
    // though the forgeries reached it.
    kForgeryRefused,
    // The genuine request was answered and no response frame was.
    kResponseNotServed,
    // Apps waiting on the killed host fail at once with exit 4; the usual
    // figures do not apply, as there is no host left to measure.
    kWaitersFailFast,
    // The victim app prints the host's notification and none of the
    // intruder's, though they reached it, and tells of their drop.
    kNotificationRefused,
    // Every response came on the connection its request went on.
    kRepliedOnItsConnection,
    // Every setappconfig answered, the UI thread held by the largest for
    // less than kFigures.uiThreadHeld, and the app's stored fields end at
    // its quota.
    kStoreBounded,
    // Every write asked for while the attacker held the lock was answered,
    // as refused.
    kLockedWritesRefused,
    // Fresh apps find the host by its name in the folder themselves, and
    // vantu-app list ends with the host listed, each within its bound.
    kLookupsServed,
    // A notification to an app not yet connected reaches it.
    kNotifiesNewApp,
    // An app reading its large replies gets every one of them.
    kLargeRepliesServed,
    // Every notification to the stopped listener reached it or has its drop
    // line in the trace, and once resumed it hears later ones.
    kCutOffHeardAgain,
    // Two seconds after the attacker's processes ended, the host's CPU use
    // is back near idle: it is not still reading what they left queued.
    kIdleAfterHangUp,
};

// What a row's probe and fresh-app figures are held to besides the host's
// own idle figures. The bare echo (a host of the IPC library alone) meets
// the same attack in the same try first; it shares every cost of the attack
// and of the machine's load with the host, so what is left is the host's own
// work on the attack.
enum class Baseline {
    kIdle,
    // In the long form on pipes the echo's p99 and fresh median under the
    // attack raise the host's limits by the same factors as its idle ones:
    // under wine every pipe message and new process goes through the one
    // wine server, which such an attack keeps busy past the idle limits
    // whoever the host is.
    kEchoOnPipes,
    // As kEchoOnPipes, and on every transport the probe's median under
    // attack may pass the echo's only by the median's factor or slack. For
    // attacks whose messages cost the host next to nothing, so that a stall
    // on them is what shows; the host's work on a 1 MiB request grows with
    // the machine's load.
    kEchoMedian,
};

struct AttackRow {
    std::string_view name;
    Attack attack;
    RowCheck check;
    // Connections the attacker keeps open, in the short and the long form.
    unsigned connections;
    unsigned longConnections;
    Baseline baseline;
    std::string_view what;
    // Attacking processes at once, each with the connections above.
    unsigned processes = 1;
    // False where wine's pipes cannot carry the attack at all: every pipe
    // message goes through the one wine server, and under the attack the
    // bare echo misses the probe's rounds and the stop time as the host does.
    bool onPipes = true;
};

inline constexpr AttackRow kAttackRows[] = {
    {"unread-replies", Attack::kUnreadReplies, RowCheck::kNone, 1, 1, Baseline::kIdle,
     "requests on one connection, 1000 a second, replies never read"},
    {"silent-connections", Attack::kSilentConnections, RowCheck::kNone, 300, 1000, Baseline::kIdle,
     "connections that never say hello, reopened as the host drops them"},
    {"idle-connections", Attack::kIdleConnections, RowCheck::kNone, 1100, 1100, Baseline::kIdle,
     "idle connections past the host's 1024 descriptors, reopened as dropped"},
    {"partial-messages", Attack::kPartialMessages, RowCheck::kNone, 300, 600, Baseline::kEchoMedian,
     "1 MiB messages stopped one byte short (on pipes: sent whole at once)"},
    {"large-requests", Attack::kLargeRequests, RowCheck::kNone, 1, 1, Baseline::kEchoOnPipes,
     "1 MiB requests back to back, replies read"},
    {"unanswered-flood", Attack::kUnansweredFlood, RowCheck::kNone, 1, 1, Baseline::kEchoMedian,
     "requests that get no reply, as fast as the host takes them"},
    {"released-name", Attack::kReleasedName, RowCheck::kRoutedToHolder, 2, 2, Baseline::kIdle,
     "connections kept after their process released its name to a new holder"},
    {"forged-response", Attack::kForgedResponse, RowCheck::kForgeryRefused, 1, 1, Baseline::kIdle,
     "a third process sends response frames to an app waiting for a reply"},
    {"response-with-url", Attack::kResponseCarryingUrl, RowCheck::kResponseNotServed, 1, 1, Baseline::kIdle,
     "response frames to the host that carry a getinfo URL"},
    {"host-killed", Attack::kHostKilled, RowCheck::kWaitersFailFast, 4, 16, Baseline::kIdle,
     "the host is killed while apps wait for replies"},
    {"intruding-notifier", Attack::kIntrudingNotifier, RowCheck::kNotificationRefused, 1, 1, Baseline::kIdle,
     "a third process sends notifications to an app listening for its host's"},
    {"two-connections", Attack::kTwoConnections, RowCheck::kRepliedOnItsConnection, 2, 2, Baseline::kIdle,
     "two connections under one name, requests on the second"},
    {"chat-stdout-unread", Attack::kChatLinesUnread, RowCheck::kNone, 1, 1, Baseline::kEchoMedian,
     "open_chatwin as fast as the host takes them, the host's stdout never read"},
    {"chat-stdout-gone", Attack::kChatLinesReaderGone, RowCheck::kNone, 1, 1, Baseline::kEchoMedian,
     "open_chatwin as fast as the host takes them, the host's stdout reader gone"},
    {"trace-stderr-unread", Attack::kTraceOnUnreadError, RowCheck::kNone, 1, 1, Baseline::kEchoMedian,
     "getinfo as fast as answered, the host tracing to a stderr never read"},
    {"store-growth", Attack::kStoreGrowth, RowCheck::kStoreBounded, 1, 1, Baseline::kIdle,
     "a setappconfig of 1 MiB of new fields, then of 2,000 at a time, each answered"},
    {"store-write-lock", Attack::kStoreWriteLocked, RowCheck::kLockedWritesRefused, 1, 1, Baseline::kIdle,
     "setappconfig requests while the attacker holds the store file's write lock"},
    {"fifo-lock-file", Attack::kUnsafeLockFile, RowCheck::kLookupsServed, 1, 1, Baseline::kIdle,
     "a FIFO as a lock file, a hello under its name, replies due to an app whose file became one (pipes: a folder)"},
    {"stale-lock-files", Attack::kStaleLockFiles, RowCheck::kLookupsServed, 1, 1, Baseline::kIdle,
     "15,000 lock files (1,500 on pipes) of names nobody holds, left past the grace; apps look the host up"},
    {"full-channel", Attack::kFullChannel, RowCheck::kNotifiesNewApp, 320, 320, Baseline::kIdle,
     "20 processes x 16 idle connections with a hello on each channel fill the host's 320"},
    {"held-budget", Attack::kHeldBudget, RowCheck::kLargeRepliesServed, 26, 26, Baseline::kIdle,
     "2 processes x 13 connections ask for a 900 KB reply each and never read, holding the 16 MiB outbound budget"},
    {"stopped-listener", Attack::kStoppedListener, RowCheck::kCutOffHeardAgain, 1, 1, Baseline::kIdle,
     "a listener stopped during 700 notifications of 4 KB, then resumed"},
    {"flood-1x16", Attack::kFloodOnConnections, RowCheck::kIdleAfterHangUp, 16, 16, Baseline::kIdle,
     "getinfo flooded on 16 connections of one process", 1},
    {"flood-4x16", Attack::kFloodOnConnections, RowCheck::kIdleAfterHangUp, 16, 16, Baseline::kIdle,
     "getinfo flooded on 16 connections each of 4 processes", 4},
    {"flood-19x16", Attack::kFloodOnConnections, RowCheck::kIdleAfterHangUp, 16, 16, Baseline::kIdle,
     "getinfo flooded on 16 connections each of 19 processes", 19, false},
    {"connect-churn", Attack::kConnectChurn, RowCheck::kNone, 1, 1, Baseline::kIdle,
     "8 processes connecting, saying hello and closing in a loop", 8},
};

[[nodiscard]] inline const AttackRow* FindAttackRow(std::string_view name) noexcept {
    for (const AttackRow& row : kAttackRows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// The figures. Both forms judge what a stall of the host moves and the
// load of a shared machine does not: replies lost, fresh runs failed, the
// probe's rounds and its median beside the echo's, memory and stop time.
// The long form also holds the probe's p99 and the fresh median to their
// idle figures, which a busy machine can pass; scripts/bench shows them as
// ratios.
struct RowFigures {
    // The probe's median under attack within this factor of the echo's under
    // the same attack, or the echo's plus the slack, whichever is larger. A
    // host that stalls 15 ms on each request it leaves unanswered keeps the
    // probe's median about two stalls behind the echo's on either transport;
    // under wine on busy cores the host's own work has kept it 7 ms behind.
    double p50Factor = 2.0;
    std::chrono::milliseconds p50Slack{12};
    // The probe asks once a period; under attack it completes at least this
    // share of the rounds the phase had time for. A host that holds its UI
    // thread for whole periods takes the rounds away.
    double probeRoundShare = 0.25;
    // Long form: the probe's p99 within this factor of idle, or idle plus
    // the slack, whichever is larger; the fresh median within its factor.
    double p99Factor = 3.0;
    std::chrono::milliseconds p99Slack{10};
    double freshMedianFactor = 2.0;
    // The host's memory during the attack, and once it ended.
    std::uint64_t memoryDuringKib = 64 * 1024;
    std::uint64_t memoryAfterKib = 16 * 1024;
    // Long form: the longest the probe waits for a UI thread that one
    // request holds (a setappconfig of 1 MiB).
    std::chrono::milliseconds uiThreadHeld{1000};
    // SIGTERM or quit during the attack stops the host within this time; the
    // same bound holds for apps waiting on a killed host.
    std::chrono::milliseconds stop{1000};
    // This long after the attacking processes ended, the host's CPU use over
    // the next second passes its idle rate by at most this share of a core.
    // Busy past it, the host is still reading what they left queued, which
    // takes it a whole core; its CPU time does not grow with the machine's
    // load.
    std::chrono::milliseconds hangUpGrace{2000};
    double cpuAfterHangUp = 0.25;
};

inline constexpr RowFigures kFigures{};

}  // namespace vantu::hostile
