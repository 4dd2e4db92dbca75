// What a request URL can carry, and how the library writes a stored value:
// the plug-in splits the query at every '&' and each pair at its first '=',
// reads the URL only up to its first NUL, and decodes nothing, so there is no
// escape for those bytes.
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantu::app {

using UrlParameter = std::pair<std::string, std::string>;

// Why the text cannot stand as a parameter's name (an '=', '&' or NUL in it)
// or value (an '&' or NUL), or nothing when it can. what names the text in
// the sentence, e.g. "the name" or "the value of units".
[[nodiscard]] std::optional<std::string> RefusedAsName(std::string_view name, std::string_view what);
[[nodiscard]] std::optional<std::string> RefusedAsValue(std::string_view value, std::string_view what);

// prefix, the method, ".fun" and, when there are parameters, '?' and
// name=value pairs joined by '&', each byte as given; the caller has checked
// them.
[[nodiscard]] std::string JoinRequestUrl(std::string_view prefix, std::string_view method,
                                         const std::vector<UrlParameter>& parameters);

// The text as a JSON string, as the library stores a text value: '"', '\'
// and the bytes below 0x20 escaped as the plug-in's JSON writer escapes them;
// every other byte, UTF-8 among them, as it is.
[[nodiscard]] std::string JsonString(std::string_view text);

// The text in double quotes with its control bytes visible, cut after 64
// bytes, for a message.
[[nodiscard]] std::string QuoteForMessage(std::string_view text);

}  // namespace vantu::app
