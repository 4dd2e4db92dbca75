/*
 * Draws requests from seeded mixes and runs their payloads through the plug-in's own parser to see
 * that the planned outcomes fit. One test checks each request of a long run for size and method,
 * the other that 400 requests cover every method, outcome and size limit.
 */
#include "tests/load/request_mix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "host/ipc.h"
#include "request/request_parser.h"
#include "sim/ipc/ipc_limits.h"

namespace vantu::load {
namespace {

using Outcome = PlannedRequest::Outcome;

const std::set<std::string> kMethods = {"getinfo", "getnickname", "open_chatwin", "setappconfig", "getappconfig"};

// Wraps the payload in a packet as if an app had sent it. The method is returned as its own string
// because packet and record end with this call.
std::string MethodOf(const std::string& payload) {
    SharePacket packet{};
    std::strcpy(packet.senderName, "5000_test");
    packet.payloadLength = static_cast<std::uint32_t>(payload.size());
    packet.payload = reinterpret_cast<const std::uint8_t*>(payload.data());
    RequestRecord record;
    return std::string(ParseRequest(record, &packet, nullptr).method);
}

// The expectations are the run's oracle: a case filed under the wrong outcome
// would pass a faulty host or fail a sound one. Only the method is checked
// against the parser here; the bytes of each reply are checked by the run.
TEST(RequestMixTest, RepliesComeOnlyFromKnownMethodsAndUnknownOnesStaySilent) {
    RequestMix mix(3, 5003, 1);
    for (int i = 0; i < 5000; ++i) {
        const PlannedRequest request = mix.Next();
        SCOPED_TRACE(request.label);
        if (request.outcome == Outcome::kRefused) {
            EXPECT_GT(request.payload.size(), vantu::ipc::kMaxPayloadBytes);
            continue;
        }
        EXPECT_LE(request.payload.size(), vantu::ipc::kMaxPayloadBytes);
        const bool known = kMethods.count(MethodOf(request.payload)) == 1;
        if (request.outcome == Outcome::kReply) {
            // Checked in one direction only: a known method with refused parameters is silent too.
            EXPECT_TRUE(known) << MethodOf(request.payload);
        }
        if (request.label.rfind("unknown method", 0) == 0) {
            EXPECT_FALSE(known) << MethodOf(request.payload);
        }
    }
}

TEST(RequestMixTest, AShortRunHasEveryKindOfCase) {
    RequestMix mix(0, 5000, 1);
    std::set<std::string> methods;
    std::set<Outcome> outcomes;
    bool empty = false;
    bool atLimit = false;
    // Long enough to pass positions 50 and 100, where the refused payload and the one at the limit
    // come.
    for (int i = 0; i < 400; ++i) {
        const PlannedRequest request = mix.Next();
        outcomes.insert(request.outcome);
        // The method stands near the front, so cutting the text spares a copy of the padding.
        methods.insert(MethodOf(request.payload.substr(0, 200)));
        empty = empty || request.payload.empty();
        atLimit = atLimit || request.payload.size() == vantu::ipc::kMaxPayloadBytes;
    }
    for (const std::string& method : kMethods) {
        EXPECT_EQ(methods.count(method), 1u) << method;
    }
    EXPECT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(atLimit);
}

}  // namespace
}  // namespace vantu::load
