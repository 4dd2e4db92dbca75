/*
 * Produces a seeded stream of requests for one app, each with the outcome and reply bytes to
 * expect. Next first looks at the position in the sequence, then at the current run of unanswered
 * requests, and otherwise draws a kind by weight and calls its builder. All choices draw on one
 * generator, so adding, removing or reordering a draw changes everything after it for the same
 * seed. SetConfig records what the host should now hold and GetConfig predicts from it, so an
 * app's requests must be sent in the order they were produced.
 */
#include "tests/load/request_mix.h"

#include <array>
#include <iterator>
#include <utility>

#include "sim/ipc/ipc_limits.h"
#include "tests/load/load_profile.h"

namespace vantu::load {
namespace {

using namespace std::string_literals;
using Outcome = PlannedRequest::Outcome;

// Compared byte for byte, so spacing counts. The false form also answers a read of a field that
// was never written.
constexpr std::string_view kSetTrue = R"({"succeed":true})";
constexpr std::string_view kSetFalse = R"({"succeed":false})";

// Field names include one with a double quote, which the reply copies
// unescaped, one in Cyrillic, and one named like getappconfig's parameter.
const std::array<std::string, 9> kFields = {"f0", "f1", "f2", "f3", "theme", "shared", "q\"k", "ключ", "field"};

// Where in each app's sequence the payloads at the IPC library's size limit
// go, so that every run of a few hundred requests has them. The one the host
// takes comes once, early: the allocator keeps what a few 1 MiB copies left
// behind, and the host's memory is watched only after warm-up.
constexpr std::uint64_t kRefusedEvery = 1024;
// A remainder, so the refused payload comes as request 50, 1074, 2098 and so on.
constexpr std::uint64_t kRefusedAt = 50;
// Compared with the sequence number itself, not a remainder, so it matches once. It must differ
// from the refused positions, which are tested first.
constexpr std::uint64_t kLimitAt = 100;

// Leaves chatUin empty: an answered request is not expected to open a chat window.
PlannedRequest Reply(std::string label, std::string payload, std::string reply) {
    PlannedRequest request;
    request.label = std::move(label);
    request.payload = std::move(payload);
    request.outcome = Outcome::kReply;
    request.reply = std::move(reply);
    return request;
}

// OpenChat sets chatUin afterwards where a silent request must still have a visible effect.
PlannedRequest Silent(std::string label, std::string payload) {
    PlannedRequest request;
    request.label = std::move(label);
    request.payload = std::move(payload);
    request.outcome = Outcome::kSilent;
    return request;
}

// Nickname replies carry their terminating NUL as part of the compared bytes.
std::string WithNul(std::string text) {
    text.push_back('\0');
    return text;
}

}  // namespace

// Apps that share a seed still get different streams: the factor is odd, so different indexes give
// different products modulo 2^64, and the + 1 keeps app 0 from using the bare seed. The standard
// does not fix the algorithms of the distributions, so a seed repeats its stream only with the
// same standard library.
RequestMix::RequestMix(unsigned appIndex, std::uint32_t appNumber, std::uint64_t seed)
    : m_appIndex(appIndex), m_appNumber(appNumber), m_random(seed ^ (0x9e3779b97f4a7c15ull * (appIndex + 1))) {}

// Touches neither the generator nor the sequence, so a fence can be sent at any point without
// changing what Next returns.
PlannedRequest RequestMix::Fence() {
    return Reply("fence getinfo", "app://vantu/fence/getinfo.fun", ExpectedGetInfoReply());
}

// Gives 0 to count - 1, each equally likely. The count must be at least 1, since 0 - 1 would wrap
// to the largest size.
std::size_t RequestMix::Pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random);
}

std::string RequestMix::Url(const std::string& method, const std::string& query) const {
    std::string url = "app://vantu/load" + std::to_string(m_appIndex) + "/" + method + ".fun";
    if (!query.empty()) {
        url += "?" + query;
    }
    return url;
}

std::string RequestMix::FreshValue() {
    // Unique per app and request: a JSON string, a JSON number, or bare text
    // with '=' and characters beyond ASCII (the reply is then not JSON, and
    // is sent all the same).
    const std::string tag = std::to_string(m_appIndex) + "-" + std::to_string(++m_values);
    switch (Pick(3)) {
        case 0:
            return "\"a" + tag + "\"";
        case 1:
            // The + 1 keeps the first digit from being 0, which a JSON number of several digits
            // may not start with. The 15th value of app 2 is 300015 in this form.
            return std::to_string(m_appIndex + 1) + "000" + std::to_string(m_values);
        default:
            return "v" + tag + "=ü€🎈";
    }
}

const std::string& RequestMix::AnyField() { return kFields[Pick(kFields.size())]; }

// App 3 at request 1000 gets 23001000. Numbers repeat within an app only after a million requests,
// and they keep eight digits for app indexes below 80, which the 11-digit case in OpenChat relies
// on.
std::uint32_t RequestMix::UniqueChatUin() {
    return 20000000u + m_appIndex * 1000000u + static_cast<std::uint32_t>(m_sequence % 1000000u);
}

PlannedRequest RequestMix::Next() {
    // Counted before the checks, so the first request is number 1.
    ++m_sequence;
    PlannedRequest request;
    if (m_sequence % kRefusedEvery == kRefusedAt) {
        request = Sized(true);
    } else if (m_sequence == kLimitAt) {
        request = Sized(false);
    } else if (m_unansweredRun >= 3) {
        // Every case of GetInfo expects a reply, so this ends the unanswered run.
        request = GetInfo();
    } else {
        // Weights: configuration reads and writes most, as apps use them.
        constexpr std::array<unsigned, 7> kWeights = {10, 10, 6, 12, 12, 6, 6};
        // The position of a weight is the case number below, so the two must be changed together.
        // The weights add up to 62, of which configuration writes and reads have 24.
        std::discrete_distribution<std::size_t> kind(kWeights.begin(), kWeights.end());
        switch (kind(m_random)) {
            case 0:
                request = GetInfo();
                break;
            case 1:
                request = GetNickname();
                break;
            case 2:
                request = OpenChat();
                break;
            case 3:
                request = SetConfig();
                break;
            case 4:
                request = GetConfig();
                break;
            case 5:
                request = UnknownMethod();
                break;
            default:
                request = Malformed();
                break;
        }
    }
    // Refused requests lengthen the run as silent ones do, since neither brings a reply to wait
    // for.
    m_unansweredRun = request.outcome == Outcome::kReply ? 0 : m_unansweredRun + 1;
    return request;
}

PlannedRequest RequestMix::Sized(bool overLimit) {
    // A getinfo URL padded to the library's limit, or one byte past it.
    std::string payload = Url("getinfo", "pad=");
    // The padding lengthens the value of pad, so the method in front stays readable. This relies
    // on the limit being longer than the URL; otherwise resize would cut it.
    payload.resize(vantu::ipc::kMaxPayloadBytes + (overLimit ? 1 : 0), 'p');
    if (overLimit) {
        PlannedRequest request;
        request.label = "payload one byte over the limit";
        request.payload = std::move(payload);
        request.outcome = Outcome::kRefused;
        return request;
    }
    return Reply("getinfo at the payload limit", std::move(payload), ExpectedGetInfoReply());
}

// Each variant must bring the same reply: parameters, scheme, segment and even a missing .fun make
// no difference to getinfo.
PlannedRequest RequestMix::GetInfo() {
    const std::string reply = ExpectedGetInfoReply();
    switch (Pick(6)) {
        case 0:
            return Reply("getinfo", Url("getinfo", ""), reply);
        case 1:
            return Reply("getinfo with parameters", Url("getinfo", "uin=10002&x=1&&=&field=f0"), reply);
        case 2:
            return Reply("getinfo without a scheme", "getinfo.fun", reply);
        case 3:
            return Reply("getinfo without .fun", "app://vantu/load/getinfo", reply);
        case 4:
            // The s suffix keeps the NUL and the bytes behind it. The expected reply is getinfo's,
            // so the getnickname behind the NUL must not count.
            return Reply("getinfo with bytes behind a NUL", "app://h/a/getinfo.fun\0/x/getnickname.fun"s, reply);
        default:
            return Reply("getinfo naming another app", "other://9999_other/seg/getinfo.fun?", reply);
    }
}

PlannedRequest RequestMix::GetNickname() {
    const std::uint32_t contact = kContactUins[Pick(std::size(kContactUins))];
    const std::string nickname = WithNul(NicknameOf(contact));
    // A lone NUL is an empty nickname. An unknown or absent uin is answered with it, while a uin
    // that cannot be read gets silence.
    const std::string empty(1, '\0');
    switch (Pick(10)) {
        case 0:
        case 1:
            return Reply("getnickname of a contact", Url("getnickname", "uin=" + std::to_string(contact)), nickname);
        case 2:
            return Reply("getnickname with leading zeros", Url("getnickname", "uin=000" + std::to_string(contact)),
                         nickname);
        case 3:
            return Reply("getnickname, the later uin wins",
                         Url("getnickname", "uin=424242&other=1&uin=" + std::to_string(contact)), nickname);
        case 4:
            // The largest 32-bit number is still valid and merely unknown; one more, in case 6, is
            // refused.
            return Reply("getnickname of a stranger", Url("getnickname", "uin=4294967295"), empty);
        case 5:
            // Parameter names are case-sensitive, so UIN does not count as uin.
            return Reply("getnickname without uin", Url("getnickname", "UIN=10002&nick=10003"), empty);
        case 6:
            return Silent("getnickname of a number beyond 32 bits", Url("getnickname", "uin=4294967296"));
        case 7:
            // One bad uin spoils the request, even after a good one.
            return Silent("getnickname, a later uin refused",
                          Url("getnickname", "uin=" + std::to_string(contact) + "&uin=10002x"));
        case 8:
            return Silent("getnickname with an empty uin", Url("getnickname", "uin="));
        default:
            return Silent("getnickname with a signed uin", Url("getnickname", "uin=+10002"));
    }
}

PlannedRequest RequestMix::OpenChat() {
    // Drawn from the sequence number, so a window the host asks for can be traced to one request.
    const std::uint32_t uin = UniqueChatUin();
    PlannedRequest request;
    switch (Pick(6)) {
        case 0:
        case 1:
            request = Silent("open_chatwin", Url("open_chatwin", "uin=" + std::to_string(uin)));
            request.chatUin = uin;
            break;
        case 2:
            request = Silent("open_chatwin, the later uin wins",
                             Url("open_chatwin", "uin=7&x=y&uin=00" + std::to_string(uin)));
            request.chatUin = uin;
            break;
        case 3:
            request = Silent("open_chatwin without uin", Url("open_chatwin", "who=" + std::to_string(uin)));
            // Zero is an expected window here, unlike an empty chatUin, which expects none.
            request.chatUin = 0;
            break;
        case 4:
            request = Silent("open_chatwin, an earlier uin refused",
                             Url("open_chatwin", "uin=x" + std::to_string(uin) + "&uin=" + std::to_string(uin)));
            break;
        default:
            // Two zeros, eight digits and one more zero make 11 digits. For 20000050 the value is
            // 200000500, which fits 32 bits, so the length alone must cause the refusal.
            request = Silent("open_chatwin with an 11-digit uin",
                             Url("open_chatwin", "uin=00" + std::to_string(uin) + "0"));
            break;
    }
    return request;
}

PlannedRequest RequestMix::SetConfig() {
    std::string query;
    bool allStored = true;
    // The pairs the host should store from this request, kept apart from m_stored until the sender
    // is known to have an app number.
    std::map<std::string, std::string> written;
    const auto add = [&query](const std::string& name, const std::string& value) {
        query += (query.empty() ? "" : "&") + name + "=" + value;
    };
    std::string label = "setappconfig";
    switch (Pick(6)) {
        case 0:
            // With nothing to store nothing fails, so the expected answer is still true.
            label = "setappconfig without parameters";
            break;
        case 1:
            label = "setappconfig with an empty value";
            // Since C++17 the right side of an assignment is evaluated first, so the value is
            // drawn before the field.
            written[AnyField()] = FreshValue();
            add(written.begin()->first, written.begin()->second);
            // May name the field just written; the model then expects the earlier value to stay.
            add(AnyField(), "");
            allStored = false;
            break;
        case 2:
            label = "setappconfig with an empty name";
            add("", FreshValue());
            written[AnyField()] = FreshValue();
            add(written.begin()->first, written.begin()->second);
            allStored = false;
            break;
        default: {
            // One to three pairs, whose names may repeat.
            const std::size_t count = 1 + Pick(3);
            for (std::size_t i = 0; i < count; ++i) {
                const std::string& field = AnyField();
                const std::string value = FreshValue();
                // A name given twice is stored twice; the later value stays.
                written[field] = value;
                add(field, value);
            }
            break;
        }
    }
    // The URL's segment names some other app; only the sender's name counts.
    std::string url = "app://vantu/9999_other/setappconfig.fun";
    if (!query.empty()) {
        url += "?" + query;
    }
    // Returns before the model changes, as the host stores nothing for such a sender.
    if (m_appNumber == 0) {
        return Silent(label + " from a sender without app number", url);
    }
    // Valid pairs are stored even when another pair in the request makes the answer false.
    for (auto& entry : written) {
        m_stored[entry.first] = entry.second;
    }
    return Reply(label, url, std::string(allStored ? kSetTrue : kSetFalse));
}

PlannedRequest RequestMix::GetConfig() {
    const std::string& field = AnyField();
    std::string label = "getappconfig";
    std::string query = "field=" + field;
    switch (Pick(8)) {
        case 0:
            return Silent("getappconfig with an empty field", Url("getappconfig", "field="));
        case 1:
            return Silent("getappconfig with field second", Url("getappconfig", "x=1&field=" + field));
        case 2:
            return Silent("getappconfig without parameters", Url("getappconfig", ""));
        case 3:
            label = "getappconfig, the first field counts";
            // Only the first field is looked up below, so field=theme&field=f1 must return the
            // value of theme.
            query += "&field=f1";
            break;
        default:
            break;
    }
    const std::string url = "app://vantu/9999_other/getappconfig.fun?" + query;
    if (m_appNumber == 0) {
        return Silent(label + " from a sender without app number", url);
    }
    const auto stored = m_stored.find(field);
    if (stored == m_stored.end()) {
        return Reply(label + " of a field never written", url, std::string(kSetFalse));
    }
    // The stored text goes in unquoted: a value that is a JSON string brings its own quotes, as in
    // {"succeed":true,"f0":"a2-15"}.
    return Reply(label, url, "{\"succeed\":true,\"" + field + "\":" + stored->second + "}");
}

// Near misses of the real names in case, spaces or length. The query carries usable parameters, so
// only the name can be the reason for silence.
PlannedRequest RequestMix::UnknownMethod() {
    static const std::array<std::string, 12> kMethods = {
        "GetInfo",      "GETINFO",      "getinfo ",      " getinfo",     "getNickname", "getnickname2",
        "Open_chatwin", "open_chatWin", "setAppConfig",  "getappconfig ", "getappconf", "nosuchmethod"};
    const std::string& method = kMethods[Pick(kMethods.size())];
    return Silent("unknown method '" + method + "'", Url(method, "uin=10001&field=f0"));
}

PlannedRequest RequestMix::Malformed() {
    // URLs in which the plug-in finds no method, so that it answers none.
    static const std::array<std::pair<const char*, std::string>, 7> kWithoutMethod = {{
        {"URL with one '/' behind the host", "app://demo/getinfo.fun"},
        {"query without .fun", "app://h/a/getinfo?x=1"},
        {"method behind a third '/'", "a://b/c/d/getinfo.fun"},
        {"URL with :/ for ://", "app:/x/y/getinfo.fun?k=v"},
        {"empty payload", ""},
        {"URL of only a query", ".fun?uin=10001"},
        {"getinfo spelt with a NUL", "app://h/a/get\0info.fun"s},
    }};
    // Picks 0 to 6 choose from the table, 7 the .funX URL, which is answered, and 8 random bytes.
    const std::size_t pick = Pick(kWithoutMethod.size() + 2);
    if (pick < kWithoutMethod.size()) {
        return Silent(kWithoutMethod[pick].first, kWithoutMethod[pick].second);
    }
    if (pick == kWithoutMethod.size()) {
        // The query starts five bytes behind ".fun", whatever stands there.
        return Reply("URL with .funX", "app://h/a/getinfo.funX?a=1", ExpectedGetInfoReply());
    }
    // Bytes without '/' or '.', so no method can be found in them.
    std::string noise(16 + Pick(48), '\0');
    for (char& byte : noise) {
        // Redraws until the byte is allowed, so the number of draws varies, but it does so
        // identically for the same seed.
        do {
            byte = static_cast<char>(Pick(256));
        } while (byte == '/' || byte == '.');
    }
    return Silent("random bytes", noise);
}

}  // namespace vantu::load
