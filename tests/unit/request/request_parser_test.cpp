#include "request/request_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__) && UINTPTR_MAX > 0xFFFFFFFFu
#include <sys/mman.h>
#define VANTU_HAVE_HUGE_MAPPING 1
#endif

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// A payload in a heap block of exactly its length, with no NUL behind it, so
// that the sanitizers see any read past the declared bytes.
class ExactPayload {
public:
    explicit ExactPayload(const std::string& bytes) : bytes_(new std::uint8_t[bytes.size()]) {
        std::memcpy(bytes_.get(), bytes.data(), bytes.size());
        std::memcpy(packet_.senderName, "1234_demo", sizeof("1234_demo"));
        packet_.payloadLength = static_cast<std::uint32_t>(bytes.size());
        packet_.payload = bytes_.get();
    }
    SharePacket* packet() { return &packet_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    SharePacket packet_{};
};

CRequestSession* FakeSession() {
    static int tag;
    return reinterpret_cast<CRequestSession*>(&tag);
}

// Fills record with another request first, to show that parsing starts afresh.
void UseRecord(RequestRecord& record) {
    ExactPayload old("old://h/a/old.fun?o=1&p=2");
    ParseRequest(record, old.packet(), nullptr);
}

Params ParamsOf(const RequestRecord& record) {
    Params params;
    for (const auto& [name, value] : record.params) {
        params.emplace_back(name, value);
    }
    return params;
}

struct ParseCase {
    const char* name;
    std::string payload;
    std::string scheme;
    std::string url;
    std::string prefix;
    std::string method;
    Params params;
};

const std::string kNulInside("app://h/a/getinfo.fun\0?x=1&y=2", 30);

const ParseCase kParseCases[] = {
    {"FullRequest", "app://host/demo/getnickname.fun?uin=10001", "app", "app://host/demo/getnickname.fun?uin=10001",
     "app://host/demo/", "getnickname", {{"uin", "10001"}}},
    {"OneSlashBehindHost", "app://demo/getnickname.fun?uin=10001", "app", "app://demo/getnickname.fun?uin=10001", "",
     "app://demo/getnickname", {{"uin", "10001"}}},
    {"SecondSegmentStaysInMethod", "a://b/c/d/getinfo.fun", "a", "a://b/c/d/getinfo.fun", "a://b/c/", "d/getinfo", {}},
    {"NoSchemeNoSlash", "getinfo.fun", "getinfo.fun", "getinfo.fun", "", "getinfo", {}},
    {"NoSchemeNoSlashWithQuery", "getinfo.fun?a=1", "getinfo.fun?a=1", "getinfo.fun?a=1", "", "getinfo", {{"a", "1"}}},
    {"SingleSlashScheme", "app:/x/y/getinfo.fun?k=v", "app:/x/y/getinfo.fun?k=v", "app:/x/y/getinfo.fun?k=v", "app:/x/",
     "y/getinfo", {{"k", "v"}}},
    // Without "://" the host's '/' is looked for from index 3, so the '/' at 2 is passed over.
    {"HostSearchStartsAtThreeWithoutScheme", "ab/cd/ef/m.fun?a=b", "ab/cd/ef/m.fun?a=b", "ab/cd/ef/m.fun?a=b",
     "ab/cd/ef/", "m", {{"a", "b"}}},
    {"LeadingSlashesBeforeIndexThree", "/a/b/m.fun", "/a/b/m.fun", "/a/b/m.fun", "", "/a/b/m", {}},
    // With no '/' behind the host the next search starts at 0 and finds the one in "://".
    {"NoSlashBehindHost", "app://host.fun?a=1", "app", "app://host.fun?a=1", "app:/", "/host", {{"a", "1"}}},
    {"EmptyScheme", "://x/y/m.fun?a=b", "", "://x/y/m.fun?a=b", "://x/y/", "m", {{"a", "b"}}},
    {"ShorterThanSearchStart", "a:", "a:", "a:", "", "a:", {}},
    {"NoFun", "app://h/a/getinfo", "app", "app://h/a/getinfo", "app://h/a/", "getinfo", {}},
    {"NoFunWithQuery", "app://h/a/getinfo?x=1", "app", "app://h/a/getinfo?x=1", "app://h/a/", "getinfo?x=1", {}},
    {"QuestionMarkOnlyBeforeFun", "app://h/a/get?x=1.fun", "app", "app://h/a/get?x=1.fun", "app://h/a/", "get?x=1", {}},
    {"EmptyQuery", "app://h/a/getinfo.fun?", "app", "app://h/a/getinfo.fun?", "app://h/a/", "getinfo", {}},
    {"NoQuery", "app://h/a/getinfo.fun", "app", "app://h/a/getinfo.fun", "app://h/a/", "getinfo", {}},
    {"PairsKeptInOrderWithDuplicates", "app://h/a/m.fun?a=1&&b&=2&c=3=4&a=5&", "app",
     "app://h/a/m.fun?a=1&&b&=2&c=3=4&a=5&", "app://h/a/", "m", {{"a", "1"}, {"", "2"}, {"c", "3=4"}, {"a", "5"}}},
    {"EmptyValue", "app://h/a/m.fun?a=&b=2", "app", "app://h/a/m.fun?a=&b=2", "app://h/a/", "m", {{"a", ""}, {"b", "2"}}},
    {"QueryStartsFiveBehindFun", "app://h/a/x.funX?a=1", "app", "app://h/a/x.funX?a=1", "app://h/a/", "x", {{"?a", "1"}}},
    {"NothingDecoded", "app://h/a/m.fun?%41=b+c", "app", "app://h/a/m.fun?%41=b+c", "app://h/a/", "m", {{"%41", "b+c"}}},
    {"EmptyPayload", "", "", "", "", "", {}},
    {"NulEndsUrl", kNulInside, "app", "app://h/a/getinfo.fun", "app://h/a/", "getinfo", {}},
    {"NulFirst", std::string("\0app://h/a/getinfo.fun?a=1", 26), "", "", "", "", {}},
};

// Named so that the test's full name is the same in every run.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseRequestCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestCases, SplitsUrl) {
    const ParseCase& c = GetParam();
    ExactPayload payload(c.payload);
    RequestRecord record;
    UseRecord(record);

    RequestRecord& result = ParseRequest(record, payload.packet(), FakeSession());

    EXPECT_EQ(&result, &record);
    EXPECT_EQ(record.scheme, c.scheme);
    EXPECT_EQ(record.url, c.url);
    EXPECT_EQ(record.prefix, c.prefix);
    EXPECT_EQ(record.method, c.method);
    EXPECT_EQ(ParamsOf(record), c.params);
    EXPECT_EQ(record.packet, payload.packet());
    EXPECT_EQ(record.session, FakeSession());
}

INSTANTIATE_TEST_SUITE_P(Table, ParseRequestCases, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParseRequest, NullPayloadIsEmptyWhateverItsLength) {
    for (const std::uint32_t length : {0u, 1u, 0xFFFFFFFFu}) {
        SharePacket packet{};
        packet.payloadLength = length;
        packet.payload = nullptr;
        RequestRecord record;
        UseRecord(record);
        ParseRequest(record, &packet, nullptr);
        EXPECT_EQ(record.url, "") << "declared length " << length;
        EXPECT_EQ(record.scheme, "") << "declared length " << length;
        EXPECT_EQ(record.method, "") << "declared length " << length;
        EXPECT_TRUE(record.params.empty()) << "declared length " << length;
    }
}

#if defined(VANTU_HAVE_HUGE_MAPPING)
// The largest declared length over a real mapping of that size: one byte more
// than the length must not wrap to an empty buffer that is then overrun.
// Untouched pages of the mapping are zero and cost no memory.
TEST(ParseRequest, LargestDeclaredLengthIsNotWrapped) {
    constexpr std::size_t kLength = 0xFFFFFFFFu;
    void* mapping = mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const char text[] = "app://h/a/getinfo.fun?a=1";
    std::memcpy(mapping, text, sizeof(text) - 1);
    SharePacket packet{};
    packet.payloadLength = static_cast<std::uint32_t>(kLength);
    packet.payload = static_cast<const std::uint8_t*>(mapping);

    RequestRecord record;
    ParseRequest(record, &packet, nullptr);
    munmap(mapping, kLength);

    EXPECT_EQ(record.url, text);
    EXPECT_EQ(record.method, "getinfo");
    EXPECT_EQ(ParamsOf(record), (Params{{"a", "1"}}));
}
#endif

TEST(ParseRequest, KeepsEveryOneOfManyParametersInOrder) {
    constexpr int kCount = 100000;
    std::string url = "app://host/demo/setappconfig.fun?";
    for (int i = 0; i < kCount; ++i) {
        url += "k" + std::to_string(i) + "=" + std::to_string(kCount - i) + "&";
    }
    ExactPayload payload(url);
    RequestRecord record;
    ParseRequest(record, payload.packet(), nullptr);

    ASSERT_EQ(record.params.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(record.params[i].first, "k" + std::to_string(i));
        ASSERT_EQ(record.params[i].second, std::to_string(kCount - i));
    }
    EXPECT_EQ(record.method, "setappconfig");
}

// The split as the URL grammar states it, with find and substr on copies: the
// reference for requests whose pieces fall across the parser's scan blocks.
struct PlainRecord {
    std::string scheme, url, prefix, method;
    Params params;
};

PlainRecord PlainSplit(const std::string& payload) {
    PlainRecord r;
    r.url = payload.substr(0, payload.find('\0'));
    const std::size_t c = r.url.find("://");
    r.scheme = r.url.substr(0, c);
    const std::size_t s1 = r.url.find('/', c + 4);
    const std::size_t s2 = r.url.find('/', s1 + 1);
    r.prefix = r.url.substr(0, s2 + 1);
    std::string method = r.url.substr(s2 + 1);
    const std::size_t f = method.find(".fun");
    if (f != std::string::npos && method.find('?', f) != std::string::npos) {
        std::string query = method.substr(f + 5) + "&";
        for (std::size_t amp; (amp = query.find('&')) != std::string::npos; query.erase(0, amp + 1)) {
            const std::string pair = query.substr(0, amp);
            const std::size_t eq = pair.find('=');
            if (eq != std::string::npos) {
                r.params.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            }
        }
    }
    r.method = method.substr(0, f);
    return r;
}

// Every text ends with a NUL in the record, for the handlers' C strings.
bool EndsWithNul(RequestText text) { return text.c_str()[text.size()] == '\0'; }

void ExpectPlainSplit(const RequestRecord& record, const std::string& payload) {
    const PlainRecord plain = PlainSplit(payload);
    EXPECT_EQ(record.scheme, plain.scheme);
    EXPECT_EQ(record.url, plain.url);
    EXPECT_EQ(record.prefix, plain.prefix);
    EXPECT_EQ(record.method, plain.method);
    EXPECT_EQ(ParamsOf(record), plain.params);
    for (const RequestText text : {record.scheme, record.url, record.prefix, record.method}) {
        EXPECT_TRUE(EndsWithNul(text));
    }
    for (const auto& [name, value] : record.params) {
        EXPECT_TRUE(EndsWithNul(name) && EndsWithNul(value)) << std::string_view(name);
    }
}

// Parses the payload into a new record and checks it against the plain
// split, with the trace on a failure; false when a check of the test failed,
// so that a loop of thousands of payloads stops at the first.
bool SplitsPlainlyInFreshMemory(const std::string& payload, const std::string& trace) {
    ExactPayload exact(payload);
    RequestRecord record;
    ParseRequest(record, exact.packet(), nullptr);
    SCOPED_TRACE(trace);
    ExpectPlainSplit(record, payload);
    return !testing::Test::HasFailure();
}

// The parser scans in blocks of 64 bytes and carries an open pair from one
// block to the next: queries of each length around one, two and three blocks,
// in shapes that put '&', '=' and the end on every side of a block's edge.
TEST(ParseRequest, QueriesAcrossScanBlocksSplitAsPlainly) {
    const std::string head = "app://h/a/setappconfig.fun?";
    const std::vector<std::string> units = {"a=1&", "name=value&", "=&", "&", "k==v&", "x&y=&", "long" + std::string(70, 'n') + "=" + std::string(90, 'v') + "&", "nn=" + std::string(61, 'v') + "&",
                                            "k=" + std::string(70, 'v') + "=" + std::string(70, 'w') + "&"};
    for (const std::string& unit : units) {
        for (std::size_t length = 0; length <= 200; ++length) {
            std::string query;
            while (query.size() < length) {
                query += unit;
            }
            query.resize(length);
            const std::string payload = head + query;
            if (!SplitsPlainlyInFreshMemory(payload, "query \"" + query + "\"")) {
                return;
            }
        }
    }
}

// The searches for the NUL, "://", '/', ".fun" and '?' also run a block at a
// time: each piece at each offset around a block's edge.
TEST(ParseRequest, PiecesAtEveryOffsetAroundScanBlocksSplitAsPlainly) {
    for (std::size_t pad = 0; pad <= 140; ++pad) {
        const std::string filler(pad, 'x');
        const std::string payloads[] = {
            filler + "app://h/a/m.fun?a=1",
            "app" + filler + "://h/a/m.fun?a=1",
            "app://h" + filler + "/a/m.fun?a=1",
            "app://h/a" + filler + "/m.fun?a=1",
            "app://h/a/m" + filler + ".fun?a=1",
            "app://h/a/m.fun" + filler + "?a=1",
            "app://h/a/m.f" + filler + "un?a=1",
            "app:/" + filler + "/h/a/m.fun?a=1",
            std::string("app://h/a/m.fun?a=1") + filler + std::string(1, '\0') + "&b=2",
            filler + std::string(1, '\0') + "app://h/a/m.fun?a=1",
            "app://h/a/m.fun?a=" + filler + std::string(1, '\0'),
        };
        for (const std::string& payload : payloads) {
            if (!SplitsPlainlyInFreshMemory(payload, "payload \"" + payload + "\"")) {
                return;
            }
        }
    }
}

// The session hands a record's memory to the next record: a small request in
// the memory of a large one, and a large one in that of a small one, split as
// in fresh memory; a record that gave its memory up is empty.
TEST(ParseRequest, MemoryHandedOnHoldsNothingOfTheRequestBefore) {
    std::string large = "app://host/demo/setappconfig.fun?";
    for (int i = 0; i < 2000; ++i) {
        large += "key" + std::to_string(i) + "=" + std::string(i % 37, 'v') + "&";
    }
    const std::string requests[] = {large, "app://h/a/getinfo.fun?x=1", "a:", large + "tail=end", ""};
    RequestStorage spare;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& payload : requests) {
            ExactPayload exact(payload);
            RequestRecord record(std::move(spare));
            ParseRequest(record, exact.packet(), FakeSession());
            SCOPED_TRACE("payload of " + std::to_string(payload.size()) + " bytes");
            ExpectPlainSplit(record, payload);
            spare = record.ReleaseStorage();
            EXPECT_EQ(record.url, "");
            EXPECT_EQ(record.method, "");
            EXPECT_TRUE(record.params.empty());
            EXPECT_EQ(record.packet, nullptr);
            EXPECT_EQ(record.session, nullptr);
        }
    }
}

struct PrefixCase {
    std::string text;
    std::uint32_t expected;
};

TEST(GetNumberPrefix, ReadsAsThirtyTwoBitStrtoul) {
    const PrefixCase cases[] = {
        {"1234_demo", 1234},
        {"1234", 0},
        {"_1234", 0},
        {"abc_1", 0},
        {"12ab_3", 12},
        {" 7_x", 7},
        {"\t\n\v\f\r 42_x", 42},
        {"12_34_x", 12},
        {"1_", 1},
        {"00000000000000000001_x", 1},
        {"0x1A_x", 0},
        {"4294967295_x", 4294967295u},
        {"4294967296_x", 4294967295u},
        {"99999999999_x", 4294967295u},
        {"+5_x", 5},
        {"-1_x", 4294967295u},
        {"-4294967295_x", 1},
        {"-4294967296_x", 4294967295u},
        {"-0_x", 0},
        {"-_x", 0},
        {"+-5_x", 0},
        {" _x", 0},
        {"- 5_x", 0},
        {std::string("1\0" "2_x", 5), 1},
    };
    for (const PrefixCase& c : cases) {
        EXPECT_EQ(GetNumberPrefix(c.text), c.expected) << "text \"" << c.text << "\"";
    }
}

}  // namespace
