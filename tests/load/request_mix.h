// The requests one load app sends, each with the answer the plug-in must give.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace vantu::load {

struct PlannedRequest {
    enum class Outcome {
        kReply,    // answered exactly once with `reply`
        kSilent,   // taken by the IPC library, never answered
        kRefused,  // refused by ChannelSend at the sender
    };
    // Names the case in error messages.
    std::string label;
    std::string payload;
    Outcome outcome = Outcome::kSilent;
    std::string reply;
    // The chat window the host must be asked for, if any.
    std::optional<std::uint32_t> chatUin;
};

// A seeded, repeatable stream of mixed requests for one app: the five
// methods with valid and refused parameters, letter-case variants and other
// unknown methods, malformed URLs, empty and oversized payloads. It keeps a
// model of the values this app stored, so every configuration read knows its
// answer; values carry the app's index, so a value of another app never
// matches. Never more than three requests in a row go unanswered, so an app
// with a few requests in flight always has a reply to wait for.
//
// Threading: used by one thread.
class RequestMix {
public:
    // appNumber 0: the app's name carries no app number, so the host answers
    // none of its configuration requests.
    RequestMix(unsigned appIndex, std::uint32_t appNumber, std::uint64_t seed);

    [[nodiscard]] PlannedRequest Next();

    // A getinfo request; its reply shows that every earlier request of the
    // same sender was handled.
    [[nodiscard]] static PlannedRequest Fence();

private:
    PlannedRequest GetInfo();
    PlannedRequest GetNickname();
    PlannedRequest OpenChat();
    PlannedRequest SetConfig();
    PlannedRequest GetConfig();
    PlannedRequest UnknownMethod();
    PlannedRequest Malformed();
    PlannedRequest Sized(bool overLimit);

    std::string Url(const std::string& method, const std::string& query) const;
    std::string FreshValue();
    const std::string& AnyField();
    std::uint32_t UniqueChatUin();
    std::size_t Pick(std::size_t count);

    const unsigned m_appIndex;
    const std::uint32_t m_appNumber;
    std::mt19937_64 m_random;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_values = 0;
    unsigned m_unansweredRun = 0;
    std::map<std::string, std::string> m_stored;
};

}  // namespace vantu::load
