/*
 * Sends one request at a time and waits for the reply that carries its id, then files the outcome
 * as right, wrong or missing in a shared tally. The looping methods differ in when they stop and
 * whether they keep times, but each goes through Request and then Count. Request itself leaves the
 * tally alone, so a direct caller's requests go uncounted. Connect must succeed first, as it
 * starts the IPC layer that the destructor shuts down.
 */
#include "bench/bench_app.h"

#include <string_view>
#include <thread>
#include <utility>

#include "sim/ipc/packet_info.h"

namespace vantu::bench {
namespace {

// Long enough that only a lost reply runs it out, short enough that an app
// whose host went away soon looks at its stop flag again.
constexpr std::chrono::milliseconds kReplyTimeout{500};

}  // namespace

std::unique_ptr<BenchApp> BenchApp::Connect(const std::string& appName, std::string url, std::string expected) {
    if (!IPCStartup(appName.c_str())) {
        return nullptr;
    }
    // From here a failure has to undo IPCStartup, since no BenchApp exists yet whose destructor
    // would do it.
    HCHANNEL channel = ChannelCreate(kRequestChannelType);
    if (channel == nullptr) {
        (void)IPCTryCleanup();  // nothing else is open
        return nullptr;
    }
    return std::unique_ptr<BenchApp>(new BenchApp(channel, std::move(url), std::move(expected)));
}

BenchApp::BenchApp(HCHANNEL channel, std::string url, std::string expected) noexcept
    : channel_(channel), url_(std::move(url)), expected_(std::move(expected)) {}

// Undoes Connect in reverse: the channel is closed, then destroyed, and only then is the IPC layer
// cleaned up.
BenchApp::~BenchApp() {
    ChannelClose(channel_);
    ChannelDestroy(channel_);
    (void)IPCTryCleanup();  // the process ends next
}

std::optional<std::string> BenchApp::Request(const std::string& host) {
    const std::string_view rawPrefix(kRawAddressPrefix);
    if (host.compare(0, rawPrefix.size(), rawPrefix) == 0) {
        return raw_.Request(host.substr(rawPrefix.size()), url_, kReplyTimeout);
    }
    // Fixed once, before the send, so that unrelated events shorten the remaining wait instead of
    // restarting it.
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    const std::int32_t id =
        ChannelSend(channel_, host.c_str(), url_.data(), static_cast<std::uint32_t>(url_.size()));
    if (id == 0) {
        return std::nullopt;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.6 ms left counts as 0 and ends the wait. The check also
        // keeps a negative count from turning into a huge unsigned timeout below.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        const std::int32_t event = ChannelWaitForEvent(channel_, static_cast<std::uint32_t>(left.count()));
        if (event == kChannelEventDisconnect) {
            DisconnectInfo info;
            (void)ChannelGetDisconnect(channel_, &info);  // fetched only to clear it
        } else if (event == kChannelEventPacket) {
            SharePacket* packet = ChannelGetRecvPacket(channel_);
            if (packet == nullptr) {
                continue;
            }
            std::optional<std::string> reply;
            // A reply to an earlier request that timed out can still arrive here; its id differs,
            // so it is destroyed and the wait goes on.
            if (IPCPacketIsResponse(packet) && IPCPacketRespondsTo(packet) == id) {
                // Copied out before the packet that holds the payload is destroyed.
                reply.emplace(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
            }
            DestroySharePacket(packet);
            if (reply) {
                return reply;
            }
        }
    }
}

void BenchApp::Count(const std::optional<std::string>& reply) {
    if (!reply) {
        ++tally_.missing;
    } else if (*reply != expected_) {
        ++tally_.wrong;
    } else {
        ++tally_.replies;
    }
}

std::vector<std::vector<std::int64_t>> BenchApp::Time(const std::vector<std::string>& hosts, std::size_t count) {
    std::vector<std::vector<std::int64_t>> samples(hosts.size());
    for (auto& host : samples) {
        host.reserve(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t turn = 0; turn < hosts.size(); ++turn) {
            // With three hosts, round 0 asks 0, 1, 2 and round 1 asks 1, 2, 0.
            const std::size_t which = (turn + i) % hosts.size();
            const auto start = std::chrono::steady_clock::now();
            const std::optional<std::string> reply = Request(hosts[which]);
            const auto took = std::chrono::steady_clock::now() - start;
            Count(reply);
            // Wrong and missing replies are sampled too, so a lost reply shows up as roughly the
            // whole timeout.
            samples[which].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        }
    }
    return samples;
}

// The clock is read only between requests, so the last one may run past the end by up to its
// timeout.
void BenchApp::RunFor(const std::string& host, std::chrono::nanoseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        Count(Request(host));
    }
}

std::vector<std::int64_t> BenchApp::TimeFor(const std::string& host, std::chrono::nanoseconds duration) {
    std::vector<std::int64_t> samples;
    const auto end = std::chrono::steady_clock::now() + duration;
    for (auto start = std::chrono::steady_clock::now(); start < end;) {
        Count(Request(host));
        const auto now = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
        // One clock reading ends this trip and starts the next, so the samples leave no gaps and
        // include the time spent counting.
        start = now;
    }
    return samples;
}

void BenchApp::RunUntil(const std::string& host, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        const std::optional<std::string> reply = Request(host);
        if (!reply) {
            // The host may be gone; do not spin on refused sends.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Count(reply);
    }
}

}  // namespace vantu::bench
