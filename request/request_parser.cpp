#include "request/request_parser.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

// The URL is the payload up to its first NUL. It is copied straight from the
// payload rather than through a NUL-filled buffer one byte longer, because the
// declared length is an outside 32-bit number and length + 1 would wrap to 0.
void CopyUrl(std::string& url, const SharePacket& packet) {
    if (packet.payload == nullptr || packet.payloadLength == 0) {
        url.clear();
        return;
    }
    const char* bytes = reinterpret_cast<const char*>(packet.payload);
    const std::size_t length = packet.payloadLength;
    const void* nul = std::memchr(bytes, '\0', length);
    url.assign(bytes, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : length);
}

// Calls visit(name, value) for each name=value pair of query, split at '&' as
// though one more '&' ended it; pairs without '=' are passed over. It walks the
// query by index, so the cost stays linear however many pairs it holds.
template <typename Visit>
void ForEachPair(std::string_view query, Visit visit) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == kNotFound) {
            end = query.size();
        }
        const std::string_view pair = query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != kNotFound) {
            visit(pair.substr(0, equals), pair.substr(equals + 1));
        }
        start = end + 1;
    }
}

// Counting the pairs first costs a scan but saves moving every stored pair each
// time the array grows, which dominates with many parameters.
void AppendParams(decltype(RequestRecord::params)& params, std::string_view query) {
    std::size_t count = 0;
    ForEachPair(query, [&count](std::string_view, std::string_view) { ++count; });
    params.reserve(params.size() + count);
    ForEachPair(query, [&params](std::string_view name, std::string_view value) { params.emplace_back(name, value); });
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

RequestRecord& ParseRequest(RequestRecord& record, SharePacket* packet, CRequestSession* session) {
    record.packet = packet;
    record.session = session;
    record.params.clear();
    CopyUrl(record.url, *packet);

    // Searches that find nothing give npos, and the steps below rely on npos + 1
    // being 0 and npos + 4 being 3: a URL without "://" looks for the host's '/'
    // from index 3, and one without that '/' looks for the next from index 0.
    const std::string_view url = record.url;
    const std::size_t schemeEnd = url.find("://");
    record.scheme.assign(url.substr(0, schemeEnd));
    const std::size_t hostEnd = url.find('/', schemeEnd + 4);
    const std::size_t segmentEnd = url.find('/', hostEnd + 1);
    const std::size_t methodStart = segmentEnd + 1;
    record.prefix.assign(url.substr(0, methodStart));

    const std::string_view rest = url.substr(methodStart);
    const std::size_t fun = rest.find(".fun");
    if (fun != kNotFound && rest.find('?', fun) != kNotFound) {
        // The query starts one character behind ".fun", whether or not that
        // character is the '?'. A '?' behind ".fun" puts that index in range.
        AppendParams(record.params, rest.substr(fun + 5));
    }
    record.method.assign(rest.substr(0, fun));
    return record;
}

std::uint32_t GetNumberPrefix(std::string text) {
    const std::size_t underscore = text.find('_');
    if (underscore == std::string::npos || underscore == 0) {
        return 0;
    }
    // Read as a 32-bit strtoul does, whatever the width of unsigned long here.
    std::size_t i = 0;
    while (i < underscore && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < underscore && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < underscore && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > kMax) {
            overflow = true;
            value = kMax;
        }
    }
    if (overflow) {
        return static_cast<std::uint32_t>(kMax);
    }
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? 0u - result : result;
}
