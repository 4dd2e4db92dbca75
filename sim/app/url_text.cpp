/*
 * Joins request URLs from parts copied byte for byte, and finds the bytes such a part must not
 * hold. JoinRequestUrl checks nothing, so names and values go through RefusedAsName or
 * RefusedAsValue first.
 */
#include "sim/app/url_text.h"

#include "json/json_value.h"
#include "json/json_writer.h"
#include "sim/explain/request_explainer.h"

namespace vantu::app {
namespace {

// Counts bytes of the input, before quoting lengthens it.
constexpr std::size_t kQuotedBytes = 64;

std::optional<std::string> Refused(std::string_view text, std::string_view what, std::string_view forbidden) {
    // The order of forbidden, not of the text, picks the reason given: the name a&b=c is refused
    // for its '='.
    for (const char c : forbidden) {
        if (text.find(c) == std::string_view::npos) {
            continue;
        }
        const std::string head = std::string(what) + " " + QuoteForMessage(text) + " holds ";
        switch (c) {
            case '&':
                return head + "'&', which would split the request's parameters there";
            case '=':
                return head + "'=', which would end the name there";
            // Only NUL gets here; another forbidden byte would need its own case.
            default:
                return head + "a NUL, and the plug-in reads a request only up to its first NUL";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> RefusedAsName(std::string_view name, std::string_view what) {
    // The explicit length keeps the NUL in the set; without it the view would end before that
    // byte.
    return Refused(name, what, std::string_view("=&\0", 3));
}

std::optional<std::string> RefusedAsValue(std::string_view value, std::string_view what) {
    return Refused(value, what, std::string_view("&\0", 2));
}

std::string JoinRequestUrl(std::string_view prefix, std::string_view method,
                           const std::vector<UrlParameter>& parameters) {
    std::string url(prefix);
    url.append(method).append(".fun");
    // Only the first pair follows '?': a=1 and b=2 give ?a=1&b=2.
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        url.append(1, separator).append(name).append(1, '=').append(value);
        separator = '&';
    }
    return url;
}

std::string JsonString(std::string_view text) {
    // The plug-in's own writer, so a stored text is escaped as getinfo's are.
    return JsonWriter().Write(JsonValue(std::string(text)));
}

std::string QuoteForMessage(std::string_view text) {
    if (text.size() <= kQuotedBytes) {
        return vantu::explain::Quote(text);
    }
    return vantu::explain::Quote(text.substr(0, kQuotedBytes)) + "...";
}

}  // namespace vantu::app
