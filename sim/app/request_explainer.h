// How the plug-in will read a request URL, told before it is sent.
#pragma once

#include <string>
#include <string_view>

namespace vantuapp {

struct Explanation {
    // Whether the plug-in answers the request at all.
    bool replies = false;
    // Lines: the record the plug-in's parser makes (scheme, prefix, method,
    // parameters in order), the sender's app number, the handler, and a
    // verdict: what the reply will be, or why none will come.
    std::string text;
};

// Parses the URL with the plug-in's own parser, as the payload of a packet
// from senderName, and follows the handler's rules for that record: the same
// method names, the host's number conversion for "uin" values, the app number
// from the sender name. It sends nothing and needs no host.
//
// Threading: pure apart from the host's conversion, which is thread-safe.
[[nodiscard]] Explanation ExplainRequest(std::string_view url, const std::string& senderName);

}  // namespace vantuapp
