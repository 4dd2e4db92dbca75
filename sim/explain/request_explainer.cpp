/*
 * Explains in words what the plug-in would do with a request URL from a given sender, without
 * running a handler. ExplainRequest has the plug-in's own parser split the URL, takes the app
 * number from the sender name, and passes both to Judge. Judge picks the rules by method name and
 * returns a Verdict, which is then joined to a listing of the parsed parts. The helpers share no
 * mutable state; what they need travels in the record and the arguments.
 */
#include "sim/explain/request_explainer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "request/request_parser.h"

namespace vantu::explain {
namespace {

// The handler name is only printed. Judge compares method names itself, so a new method needs a
// table row, a branch in Judge and a place in the list that UnknownMethodReason spells out.
struct KnownMethod {
    std::string_view method;
    std::string_view handler;
};

// A copy of the plug-in's dispatch table, in its order; the rules below copy its
// handlers', and tests/unit/sim/explain runs both on one table of URLs.
constexpr KnownMethod kKnownMethods[] = {
    {"getinfo", "HandleGetInfo"},
    {"getnickname", "HandleGetNickname"},
    {"open_chatwin", "HandleOpenChatWin"},
    {"setappconfig", "HandleSetAppConfig"},
    {"getappconfig", "HandleGetAppConfig"},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The size check comes first because std::equal takes no end for b and would read past a
    // shorter one. Only A to Z are folded; other bytes must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // For " getinfo" followed by a tab, first is 1 and the last non-blank is 7, so 7 - 1 + 1 = 7
    // characters are kept.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const KnownMethod* FindMethod(std::string_view method) {
    for (const KnownMethod& known : kKnownMethods) {
        if (known.method == method) {
            return &known;
        }
    }
    return nullptr;
}

const char* const kConversionRule = "the host's conversion takes 1 to 10 ASCII digits whose value fits 32 bits";

// The host's text-to-number conversion by its rule above. The app library
// explains requests in the app's process, where the host's own conversion is
// not at hand; the test that runs this and the plug-in on one table of URLs
// holds the copy to the stand-in host's conversion.
std::optional<std::uint32_t> ConvertedByHost(std::string_view text) {
    // The limit counts characters, not significant digits: "00000000001" has 11 and is refused
    // although its value is 1.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    // Ten digits reach 9999999999, which 32 bits cannot hold, so the sum is kept in 64 bits and
    // compared afterwards: 4294967295 passes, 4294967296 does not.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The user number the "uin" parameters name (the last wins, none gives 0), or
// the first refused value.
struct UinReading {
    bool refused = false;
    std::string refusedValue;
    std::uint32_t uin = 0;
    // Tells an explicit uin=0 from no uin at all, since both leave uin at 0.
    bool present = false;
};

UinReading ReadUin(const RequestRecord& record) {
    UinReading reading;
    for (const auto& [name, value] : record.params) {
        if (name != "uin") {
            continue;
        }
        const std::optional<std::uint32_t> uin = ConvertedByHost(value);
        // A bad value ends the reading even if good ones surround it: with the values 5, x and 7
        // the result is refused with "x", while 5 and 7 alone give 7.
        if (!uin) {
            reading.refused = true;
            reading.refusedValue = value;
            return reading;
        }
        reading.uin = *uin;
        reading.present = true;
    }
    return reading;
}

using Outcome = Explanation::Outcome;

// What the plug-in does with the record, and the verdict's two parts: whether
// a reply comes, and what it is or why none comes.
struct Verdict {
    Outcome outcome;
    std::string head;
    // Also handed out without the head, as Explanation::reason, so it must read as a sentence part
    // of its own.
    std::string reason;
};

Verdict NoAppNumber(const std::string& senderName) {
    return {Outcome::kIgnored, "no reply", "the sender name " + Quote(senderName) +
           " has no app number (a decimal number before its first '_'), so the app's values cannot be named"};
}

// Why no handler takes the record's method.
Verdict UnknownMethodReason(const RequestRecord& record) {
    const std::string_view method = record.method;
    // The prefix is cut off by length alone, so it has to be the beginning of the URL; one longer
    // than the URL would make substr throw.
    const std::string_view behindPrefix = std::string_view(record.url).substr(record.prefix.size());
    // The checks run from the most specific cause to the general one, and the first that fits is
    // the only one reported. A missing ".fun" comes first because the method then was not split
    // off as usual.
    if (behindPrefix.find(".fun") == std::string_view::npos) {
        // With "getnickname?uin=5" behind the prefix, the name is "getnickname", a known method,
        // so the missing ".fun" is named as the cause. Without a '?' the whole rest is the name.
        const std::string_view name = behindPrefix.substr(0, behindPrefix.find('?'));
        if (FindMethod(name) != nullptr) {
            return {Outcome::kIgnored, "no reply", "\".fun\" is missing behind the method " + Quote(name) +
                   ", so the method reads as " + Quote(method) + " and its parameters are not split off"};
        }
        return {Outcome::kIgnored, "no reply",
                "the URL has no \".fun\" behind the method, and no handler has the method " + Quote(method)};
    }
    if (record.prefix.empty()) {
        return {Outcome::kIgnored, "no reply", "the URL has no segment between the host and the method (it needs "
               "<scheme>://<host>/<segment>/<method>.fun), so the method reads as " +
               Quote(method)};
    }
    for (const KnownMethod& known : kKnownMethods) {
        // Judge has already taken the exact names, so a match here means the letter case differs,
        // and a match after trimming means blanks do. " GetInfo" differs in both ways, meets
        // neither test and gets a later reason.
        if (EqualsIgnoringCase(method, known.method)) {
            return {Outcome::kIgnored, "no reply",
                    "the method " + Quote(method) + " differs from " + Quote(known.method) +
                        " in letter case, and method names are matched exactly"};
        }
        if (TrimBlanks(method) == known.method) {
            return {Outcome::kIgnored, "no reply",
                    "the method " + Quote(method) + " differs from " + Quote(known.method) +
                        " by blanks, and method names are matched exactly"};
        }
    }
    if (method.find('/') != std::string_view::npos) {
        return {Outcome::kIgnored, "no reply", "the method " + Quote(method) +
               " holds a '/': the URL has more than one segment between the host and the method"};
    }
    // The names are written out here and must be kept in step with kKnownMethods.
    return {Outcome::kIgnored, "no reply", "no handler has the method " + Quote(method) +
           "; the methods are getinfo, getnickname, open_chatwin, setappconfig and getappconfig"};
}

Verdict AboutUser(const RequestRecord& record, bool chat) {
    // The number is read before chat is looked at, so both methods refuse the same values; only
    // the wording and the outcome differ.
    const UinReading reading = ReadUin(record);
    if (reading.refused) {
        return {Outcome::kIgnored, chat ? "no reply, and no chat window is asked for" : "no reply",
                "the uin value " + Quote(reading.refusedValue) + " is refused (" + kConversionRule + ")"};
    }
    const std::string who = "user " + std::to_string(reading.uin) +
                            (reading.present ? "" : " (there is no uin parameter, so 0 is asked for)");
    if (chat) {
        return {Outcome::kActsWithoutReply, "no reply, by design",
                "the host is asked to open a chat window with " + who};
    }
    return {Outcome::kReply, "reply", "the nickname of " + who + " as plain text, followed by a NUL byte"};
}

Verdict StoreValues(const RequestRecord& record, const std::string& senderName, std::uint32_t appNumber) {
    // Tested before the parameters, so a sender without an app number gets no reply even when
    // there is nothing to store.
    if (appNumber == 0) {
        return NoAppNumber(senderName);
    }
    if (record.params.empty()) {
        return {Outcome::kReply, "reply",
                "{\"succeed\":true} without a NUL byte; there are no parameters, so nothing is stored"};
    }
    for (const auto& [name, value] : record.params) {
        // Only the first empty name or value is quoted. The outcome stays kReply, since a failed
        // store is still answered.
        if (name.empty() || value.empty()) {
            return {Outcome::kReply, "reply",
                    "{\"succeed\":false} without a NUL byte: the store refuses an empty name or value (" + Quote(name) +
                        "=" + Quote(value) + "); the other parameters are still stored for app " +
                        std::to_string(appNumber)};
        }
    }
    return {Outcome::kReply, "reply",
            "{\"succeed\":true} without a NUL byte once every parameter is stored as a field of app " +
                std::to_string(appNumber) + " ({\"succeed\":false} if the host's store fails)"};
}

Verdict ReadValue(const RequestRecord& record, const std::string& senderName, std::uint32_t appNumber) {
    // Only the first parameter counts: "field" in second place does not help. The empty test must
    // stay in front, as front() on an empty list is undefined.
    if (record.params.empty() || record.params.front().first != "field") {
        return {Outcome::kIgnored, "no reply",
                "the first parameter must be named \"field\"" +
                    std::string(record.params.empty() ? ", and there is none"
                                                      : ", and it is " + Quote(record.params.front().first))};
    }
    const std::string field(record.params.front().second);
    if (field.empty()) {
        return {Outcome::kIgnored, "no reply", "the parameter field is empty"};
    }
    // Unlike in StoreValues, this comes after the parameter checks, so a request with both faults
    // is explained by its field.
    if (appNumber == 0) {
        return NoAppNumber(senderName);
    }
    return {Outcome::kReply, "reply",
            "{\"succeed\":true,\"" + field + "\":<stored value>} without a NUL byte, the field " + Quote(field) +
                " of app " + std::to_string(appNumber) +
                " as stored, or {\"succeed\":false} when the store cannot give it"};
}

// The handler's rules for the record, as the plug-in's dispatch would run them.
Verdict Judge(const RequestRecord& record, const std::string& senderName, std::uint32_t appNumber) {
    // The comparison is exact, and each branch leaves the parameter rules to its helper. Neither
    // the sender nor the parameters change the outcome of getinfo.
    const std::string_view method = record.method;
    if (method == "getinfo") {
        return {Outcome::kReply, "reply",
                "a JSON object with the members key, longnickname, nickname and uin of the signed-in user, "
                "followed by a NUL byte" +
                    std::string(record.params.empty() ? "" : "; the parameters are ignored")};
    }
    if (method == "getnickname" || method == "open_chatwin") {
        return AboutUser(record, method == "open_chatwin");
    }
    if (method == "setappconfig") {
        return StoreValues(record, senderName, appNumber);
    }
    if (method == "getappconfig") {
        return ReadValue(record, senderName, appNumber);
    }
    return UnknownMethodReason(record);
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character below 0x20. As unsigned it is copied unchanged, which keeps UTF-8 text
        // readable.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted.append(1, '\\').append(1, c);
        } else if (byte < 0x20 || byte == 0x7F) {
            // Room for the backslash, the x, two hex digits and the closing NUL; a tab becomes
            // \x09.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted.append(escaped);
        } else {
            quoted.append(1, c);
        }
    }
    return quoted + "\"";
}

Explanation ExplainRequest(std::string_view url, const std::string& senderName) {
    SharePacket packet{};
    packet.payloadLength = static_cast<std::uint32_t>(url.size());
    // The packet points at the caller's bytes and copies nothing, so url must stay alive while the
    // packet is in use.
    packet.payload = reinterpret_cast<const std::uint8_t*>(url.data());
    RequestRecord record;
    ParseRequest(record, &packet, nullptr);

    const std::uint32_t appNumber = GetNumberPrefix(senderName);
    // Serves the "handler:" line only; the verdict comes from Judge.
    const KnownMethod* known = FindMethod(record.method);

    std::string text;
    text += "scheme: " + Quote(record.scheme) + "\n";
    text += "prefix: " + Quote(record.prefix) + "\n";
    text += "method: " + Quote(record.method) + "\n";
    text += "parameters: " + std::to_string(record.params.size()) + "\n";
    for (std::size_t i = 0; i < record.params.size(); ++i) {
        text += "  " + std::to_string(i + 1) + ". " + Quote(record.params[i].first) + " = " +
                Quote(record.params[i].second) + "\n";
    }
    text += "sender: " + Quote(senderName) + ", app number " + std::to_string(appNumber) + "\n";
    text += "handler: " + std::string(known != nullptr ? known->handler : "none") + "\n";

    Explanation explanation;
    Verdict verdict = Judge(record, senderName, appNumber);
    explanation.outcome = verdict.outcome;
    // Joined before the reason is moved out on the next line; the other way round the verdict
    // would lose its second half.
    explanation.verdict = verdict.head + ": " + verdict.reason;
    explanation.reason = std::move(verdict.reason);
    text += explanation.verdict + "\n";
    explanation.text = std::move(text);
    explanation.method = std::string(record.method);
    return explanation;
}

}  // namespace vantu::explain
