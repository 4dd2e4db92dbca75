/*
 * Builds the URL of each typed call, sends it through the session and reads the reply strictly, so
 * that a caller gets a checked value or one Failure. A text the URL cannot carry is refused before
 * anything is sent. AskAndRead chains builder, request and reader for the calls that wait for a
 * single reply; OpenChatWindow sends without waiting, and GetAppConfig sends its requests
 * together, then awaits them in the order of the names against one deadline. The calls share no
 * state here beyond the session they are given.
 */
#include "sim/app/typed_calls.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "sim/app/url_text.h"

namespace vantu::app {
namespace {

using Clock = std::chrono::steady_clock;

// Replies are compared with these two byte for byte, so even an added blank or a trailing NUL
// makes a reply count as bad.
constexpr std::string_view kStoredAll = "{\"succeed\":true}";
constexpr std::string_view kNotStored = "{\"succeed\":false}";
constexpr std::string_view kJsonBlanks = " \t\n\r";

// The size is that of the whole reply, while the quoted part is cut, so a long reply still shows
// its true length.
Failure BadReply(std::string_view method, std::string_view reply, const std::string& why) {
    return {VANTU_BAD_REPLY, "the reply to " + std::string(method) + " is not what it gets: " + why + " (" +
                                 std::to_string(reply.size()) + " bytes: " + QuoteForMessage(reply) + ")"};
}

// Parses the whole text as one JSON value, without recursion, so that no
// depth of nesting can run the stack out; the error's words when it is not.
std::optional<std::string> ParseJson(std::string_view text, rapidjson::Document* document) {
    document->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (!document->HasParseError()) {
        return std::nullopt;
    }
    // The offset counts from the start of the text passed in; for a stored field that is the start
    // of its value, not of the reply.
    return std::string(rapidjson::GetParseError_En(document->GetParseError())) + " at byte " +
           std::to_string(document->GetErrorOffset());
}

std::optional<Failure> Refusal(std::optional<std::string> why) {
    if (!why) {
        return std::nullopt;
    }
    return Failure{VANTU_INVALID_ARGUMENT, std::move(*why)};
}

// The deadline must be set, since it is dereferenced; a wait that timed out had one. The message
// gives the time allowed from since, not the time gone by, cut to whole milliseconds: 249.6 ms
// reads as 249.
Failure TimedOut(std::string_view method, const Deadline& deadline, Clock::time_point since) {
    return {VANTU_TIMEOUT, "no reply to " + std::string(method) + " within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - since)
                                                  .count()) +
                               " ms"};
}

// Sends the URL and waits for its reply; a timeout names the method.
Outcome<std::string> Ask(AppSession& session, std::string_view method, const std::string& url,
                         const Deadline& deadline) {
    const Clock::time_point since = Clock::now();
    Outcome<std::string> reply = session.Request(url, deadline);
    if (!reply && reply.error().code == VANTU_TIMEOUT) {
        return TimedOut(method, deadline, since);
    }
    return reply;
}

// Sends the URL, when it could be built, and reads the reply with read.
template <typename Read>
auto AskAndRead(AppSession& session, std::string_view method, const Outcome<std::string>& url,
                const Deadline& deadline, const Read& read) -> decltype(read(std::string_view())) {
    if (!url) {
        return url.error();
    }
    const Outcome<std::string> reply = Ask(session, method, *url, deadline);
    if (!reply) {
        return reply.error();
    }
    // The reader sees a view into the local reply, so whatever it returns must own its bytes.
    return read(*reply);
}

// Only the bytes that would break the URL are refused; whether uin is made of digits is not
// checked here. With 10001 the part behind the prefix is getnickname.fun?uin=10001.
Outcome<std::string> UserUrl(std::string_view method, std::string_view uin) {
    if (std::optional<Failure> refused = Refusal(RefusedAsValue(uin, "the user number"))) {
        return std::move(*refused);
    }
    return JoinRequestUrl(kTypedUrlPrefix, method, {{"uin", std::string(uin)}});
}

}  // namespace

Outcome<std::string> NicknameUrl(std::string_view uin) { return UserUrl("getnickname", uin); }

Outcome<std::string> OpenChatUrl(std::string_view uin) { return UserUrl("open_chatwin", uin); }

// The first field that cannot be carried ends the build, so no partial URL gets out. An empty list
// gives a URL without a query.
Outcome<std::string> SetAppConfigUrl(const std::vector<StoredField>& fields) {
    std::vector<UrlParameter> parameters;
    for (const auto& [name, value] : fields) {
        if (name.empty()) {
            return Failure{VANTU_INVALID_ARGUMENT, "a field name must not be empty: the store refuses it"};
        }
        std::optional<Failure> refused = Refusal(RefusedAsName(name, "the field name"));
        if (!refused) {
            // The raw value is checked, not its JSON form: JSON would escape a NUL and so hide it
            // here, only for ReadStoredValue to refuse the text later. An '&' would pass through
            // JSON unescaped.
            refused = Refusal(RefusedAsValue(value, "the value of " + QuoteForMessage(name)));
        }
        if (refused) {
            return std::move(*refused);
        }
        parameters.emplace_back(std::string(name), JsonString(value));
    }
    return JoinRequestUrl(kTypedUrlPrefix, "setappconfig", parameters);
}

// The name travels as the value of the parameter field, so it is held to the rules for values: an
// '=' is allowed here, though SetAppConfigUrl refuses it in a name.
Outcome<std::string> GetAppConfigUrl(std::string_view name) {
    if (name.empty()) {
        return Failure{VANTU_INVALID_ARGUMENT, "a field name must not be empty: the plug-in answers no such read"};
    }
    if (std::optional<Failure> refused = Refusal(RefusedAsValue(name, "the field name"))) {
        return std::move(*refused);
    }
    return JoinRequestUrl(kTypedUrlPrefix, "getappconfig", {{"field", std::string(name)}});
}

Outcome<UserInfo> ReadUserInfo(std::string_view reply) {
    if (reply.empty() || reply.back() != '\0') {
        return BadReply("getinfo", reply, "it does not end in the NUL byte the plug-in sends");
    }
    rapidjson::Document document;
    // The closing NUL belongs to the reply's framing, not to the JSON, and is cut off before
    // parsing.
    if (std::optional<std::string> error = ParseJson(reply.substr(0, reply.size() - 1), &document)) {
        return BadReply("getinfo", reply, "it is not JSON (" + *error + ")");
    }
    if (!document.IsObject()) {
        return BadReply("getinfo", reply, "it is not a JSON object");
    }
    UserInfo info;
    // Each member name is paired with the place in info it fills. Members beyond these four are
    // ignored.
    for (const auto& [member, text] : {std::pair{"key", &info.key}, std::pair{"longnickname", &info.longnickname},
                                       std::pair{"nickname", &info.nickname}, std::pair{"uin", &info.uin}}) {
        const auto found = document.FindMember(member);
        if (found == document.MemberEnd() || !found->value.IsString()) {
            return BadReply("getinfo", reply, std::string("its member \"") + member + "\" is missing or not a text");
        }
        // Copied by length, so that a NUL written as an escape in the JSON survives the copy and
        // is caught by the next test.
        text->assign(found->value.GetString(), found->value.GetStringLength());
        if (text->find('\0') != std::string::npos) {
            return BadReply("getinfo", reply,
                            std::string("its member \"") + member + "\" holds a NUL, which a C string cannot carry");
        }
    }
    return info;
}

Outcome<std::string> ReadNickname(std::string_view reply) {
    // The first NUL must also be the last byte, which rules out both a missing and an early one.
    // Empty needs its own test: size() - 1 would wrap to npos, just what find returns, and the
    // reply would pass. A lone NUL gives an empty nickname.
    if (reply.empty() || reply.find('\0') != reply.size() - 1) {
        return BadReply("getnickname", reply, "it is not a text followed by one NUL byte");
    }
    return std::string(reply.substr(0, reply.size() - 1));
}

Outcome<bool> ReadStored(std::string_view reply) {
    if (reply == kStoredAll || reply == kNotStored) {
        return reply == kStoredAll;
    }
    return BadReply("setappconfig", reply, "it is neither {\"succeed\":true} nor {\"succeed\":false}");
}

// Cuts the value out by position, because the name stands unescaped in the reply. For units and
// {"succeed":true,"units":"C"} the head is 24 bytes of 28, so the 3 bytes "C" are parsed and give
// the text C.
Outcome<std::optional<std::string>> ReadStoredValue(std::string_view name, std::string_view reply) {
    if (reply == kNotStored) {
        return std::optional<std::string>();
    }
    // The plug-in joins these pieces and escapes nothing.
    const std::string head = "{\"succeed\":true,\"" + std::string(name) + "\":";
    // The size test leaves room for the closing brace, so the length computed below cannot wrap. A
    // reply with nothing between head and brace passes here and fails as JSON.
    if (reply.size() < head.size() + 1 || reply.substr(0, head.size()) != head || reply.back() != '}') {
        return BadReply("getappconfig", reply,
                        "it is neither the field " + QuoteForMessage(name) + " nor {\"succeed\":false}");
    }
    const std::string_view stored = reply.substr(head.size(), reply.size() - head.size() - 1);
    rapidjson::Document document;
    if (std::optional<std::string> error = ParseJson(stored, &document)) {
        return Failure{VANTU_BAD_REPLY, "the stored text of the field " + QuoteForMessage(name) + ", " +
                                            QuoteForMessage(stored) + ", is not JSON (" + *error +
                                            "): values stored by these calls are, so it was stored raw; "
                                            "read it with vantu_app_request"};
    }
    if (!document.IsString()) {
        // Parsing succeeded, so there is a byte that is not blank and both searches find one. A
        // stored " 12 " gives 12.
        const std::size_t first = stored.find_first_not_of(kJsonBlanks);
        return std::optional<std::string>(stored.substr(first, stored.find_last_not_of(kJsonBlanks) - first + 1));
    }
    std::string text(document.GetString(), document.GetStringLength());
    if (text.find('\0') != std::string::npos) {
        return Failure{VANTU_BAD_REPLY, "the stored text of the field " + QuoteForMessage(name) +
                                            " holds a NUL, which a C string cannot carry"};
    }
    return std::optional<std::string>(std::move(text));
}

Outcome<UserInfo> GetInfo(AppSession& session, const Deadline& deadline) {
    return AskAndRead(session, "getinfo", JoinRequestUrl(kTypedUrlPrefix, "getinfo", {}), deadline, ReadUserInfo);
}

Outcome<std::string> GetNickname(AppSession& session, std::string_view uin, const Deadline& deadline) {
    return AskAndRead(session, "getnickname", NicknameUrl(uin), deadline, ReadNickname);
}

// Returns nothing on success, which means only that the send succeeded.
std::optional<Failure> OpenChatWindow(AppSession& session, std::string_view uin) {
    const Outcome<std::string> url = OpenChatUrl(uin);
    if (!url) {
        return url.error();
    }
    const Outcome<std::int32_t> sent = session.Send(*url);
    if (!sent) {
        return sent.error();
    }
    // No reply ever comes, so nothing is left to wait for.
    static_cast<void>(session.Cancel(*sent));
    return std::nullopt;
}

Outcome<bool> SetAppConfig(AppSession& session, const std::vector<StoredField>& fields, const Deadline& deadline) {
    return AskAndRead(session, "setappconfig", SetAppConfigUrl(fields), deadline, ReadStored);
}

Outcome<std::vector<std::optional<std::string>>> GetAppConfig(AppSession& session,
                                                              const std::vector<std::string_view>& names,
                                                              const Deadline& deadline) {
    // All URLs are built before the first is sent, so a bad name fails the call with no request
    // made.
    std::vector<std::string> urls;
    for (const std::string_view name : names) {
        Outcome<std::string> url = GetAppConfigUrl(name);
        if (!url) {
            return url.error();
        }
        urls.push_back(std::move(*url));
    }
    const Clock::time_point since = Clock::now();
    std::vector<std::int32_t> pending;
    // Whatever ends the call early leaves none of its requests behind.
    const auto abandon = [&](Failure failure) {
        for (const std::int32_t id : pending) {
            static_cast<void>(session.Cancel(id));
        }
        return failure;
    };
    for (const std::string& url : urls) {
        const Outcome<std::int32_t> sent = session.Send(url);
        if (!sent) {
            return abandon(sent.error());
        }
        pending.push_back(*sent);
    }
    std::vector<std::optional<std::string>> values;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Awaited by identifier, so replies may arrive in any order while values keeps the order
        // of names.
        const Outcome<std::string> reply = session.Await(pending[i], deadline);
        if (!reply) {
            // A timeout leaves request i pending, so it must be cancelled with the later ones; any
            // other failure has already ended it. With three requests and i = 1, a timeout cancels
            // 1 and 2, another failure only 2.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(
                                                                 reply.error().code == VANTU_TIMEOUT ? i : i + 1));
            return abandon(reply.error().code == VANTU_TIMEOUT ? TimedOut("getappconfig", deadline, since)
                                                               : reply.error());
        }
        Outcome<std::optional<std::string>> value = ReadStoredValue(names[i], *reply);
        if (!value) {
            // Reply i has been taken, so only the requests after it are left to cancel.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i + 1));
            return abandon(value.error());
        }
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace vantu::app
