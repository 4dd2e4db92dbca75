// Arbitrary sender names and payloads through ParseRequest and GetNumberPrefix.
// Input: one byte giving the sender name's length (modulo the field's room),
// that many bytes of name, then the payload.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "request/request_parser.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// What a 32-bit strtoul makes of the text before the first '_', built on the
// C library's own conversion: the sign is taken here, the digits by strtoull.
std::uint32_t ReferenceNumberPrefix(const std::string& text) {
    const std::size_t underscore = text.find('_');
    if (underscore == std::string::npos || underscore == 0) {
        return 0;
    }
    const std::string head = text.substr(0, underscore);
    const char* cursor = head.c_str();
    while (std::isspace(static_cast<unsigned char>(*cursor))) {
        ++cursor;
    }
    const bool negative = *cursor == '-';
    if (*cursor == '-' || *cursor == '+') {
        ++cursor;
    }
    if (!std::isdigit(static_cast<unsigned char>(*cursor))) {
        return 0;
    }
    errno = 0;
    const unsigned long long magnitude = std::strtoull(cursor, nullptr, 10);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) {
        return 0xFFFFFFFFu;
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

// Each text of the record is followed by a NUL, for the handlers' C strings.
bool EndsWithNul(RequestText text) {
    return text.c_str()[text.size()] == '\0';
}

void CheckRecord(const RequestRecord& record, const std::string& payload, const SharePacket* packet) {
    Require(record.packet == packet && record.session == nullptr, "pointers are stored");
    const std::string url(record.url);
    const std::string prefix(record.prefix);
    Require(url == payload.substr(0, payload.find('\0')), "url is the payload up to its first NUL");
    Require(url.find('\0') == std::string::npos, "url holds no NUL");
    for (const RequestText text : {record.scheme, record.url, record.prefix, record.method}) {
        Require(EndsWithNul(text), "a text ends with a NUL");
    }

    const std::size_t schemeEnd = url.find("://");
    Require(record.scheme == url.substr(0, schemeEnd), "scheme is the text before the first ://");

    Require(StartsWith(url, prefix), "prefix starts url");
    Require(prefix.empty() || prefix.back() == '/', "prefix is empty or ends with /");

    const std::string rest = url.substr(prefix.size());
    const std::size_t fun = rest.find(".fun");
    Require(record.method == rest.substr(0, fun), "method runs from prefix to the first .fun");

    const bool hasQuery = fun != std::string::npos && rest.find('?', fun) != std::string::npos;
    Require(hasQuery || record.params.empty(), "no query gives no parameters");
    if (!hasQuery) {
        return;
    }
    // Each pair, re-joined, stands in the query in order and ends at '&' or the end.
    const std::size_t queryStart = prefix.size() + fun + 5;
    std::size_t position = queryStart;
    for (const auto& [nameText, valueText] : record.params) {
        Require(EndsWithNul(nameText) && EndsWithNul(valueText), "a name and a value end with a NUL");
        const std::string name(nameText);
        const std::string value(valueText);
        Require(name.find_first_of("&=") == std::string::npos, "a name holds no & or =");
        Require(value.find('&') == std::string::npos, "a value holds no &");
        const std::string pair = name + "=" + value;
        const std::size_t found = url.find(pair, position);
        Require(found != std::string::npos, "the pair stands in the url behind the previous one");
        Require(found == queryStart || url[found - 1] == '&', "a pair starts the query or follows &");
        position = found + pair.size();
        Require(position == url.size() || url[position] == '&', "a pair ends at & or the end");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t nameLength = data[0] % kSenderNameCapacity;
    if (nameLength > size - 1) {
        nameLength = size - 1;
    }
    const std::string sender(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string payload(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);

    // The payload in a block of exactly its length, so that a read past it is seen.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[payload.size()]);
    std::memcpy(bytes.get(), payload.data(), payload.size());
    SharePacket packet{};
    std::memcpy(packet.senderName, sender.c_str(), sender.size() + 1);
    packet.payloadLength = static_cast<std::uint32_t>(payload.size());
    packet.payload = payload.empty() ? nullptr : bytes.get();

    RequestRecord record;
    ParseRequest(record, &packet, nullptr);
    CheckRecord(record, payload, &packet);

    Require(GetNumberPrefix(packet.senderName) == ReferenceNumberPrefix(packet.senderName),
            "sender name prefix matches 32-bit strtoul");
    Require(GetNumberPrefix(payload) == ReferenceNumberPrefix(payload), "payload prefix matches 32-bit strtoul");
    return 0;
}
