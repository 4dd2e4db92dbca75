// How the plug-in will read a request URL, told before it is sent.
#pragma once

#include <string>
#include <string_view>

namespace vantu::explain {

struct Explanation {
    enum class Outcome {
        kReply,             // the plug-in answers
        kActsWithoutReply,  // it acts (opens a chat window) and never answers, by design
        kIgnored,           // it neither acts nor answers
    };
    Outcome outcome = Outcome::kIgnored;
    // Whether a reply comes and, behind ": ", the reason: one line, no line end.
    std::string verdict;
    // The verdict's reason alone: what the reply will be, or why none will come.
    std::string reason;
    // Lines: the record the plug-in's parser makes (scheme, prefix, method,
    // parameters in order), the sender's app number, the handler, and the
    // verdict.
    std::string text;
    // The method as the plug-in's parser reads it.
    std::string method;
};

// Parses the URL with the plug-in's own parser, as the payload of a packet
// from senderName, and follows the handler's rules for that record: the same
// method names, the host's rule for converting "uin" values, the app number
// from the sender name. It sends nothing and needs no host, so that the app
// library can tell in the app's process what vantu-app explain tells.
//
// Threading: pure; any thread.
[[nodiscard]] Explanation ExplainRequest(std::string_view url, const std::string& senderName);

// Shows a text in double quotes with its bytes visible: control bytes, '"'
// and '\' are escaped; other bytes, UTF-8 among them, stand as they are.
// Pure.
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace vantu::explain
