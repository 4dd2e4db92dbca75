// Micro-benchmarks of the request parser and the JSON writer, each beside a
// baseline from the same run. After the usual table it prints the parser's
// cost per byte for the small and the large queries, and the ratios.
#include <benchmark/benchmark.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "json/json_value.h"
#include "json/json_writer.h"
#include "request/request_parser.h"

namespace {

const char kPrefix[] = "app://host/demo/setappconfig.fun?";

// A query of exactly queryBytes bytes holding count pairs k<i>=vvv..., the
// values padded so that the pairs spread evenly over the length.
std::string MakeUrl(std::size_t queryBytes, std::size_t count) {
    std::string url = kPrefix;
    const std::size_t start = url.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::string pair = "k" + std::to_string(i) + "=";
        const std::size_t end = start + (i + 1) * queryBytes / count;
        const std::size_t room = end - (url.size() + pair.size()) - (i + 1 < count ? 1 : 0);
        pair.append(room, 'v');
        url += pair;
        if (i + 1 < count) {
            url += '&';
        }
    }
    return url;
}

struct Payload {
    std::string name;
    std::string bytes;
};

const std::vector<Payload>& Payloads() {
    static const std::vector<Payload> payloads = {
        {"short", "app://host/demo/setappconfig.fun?theme=dark&lang=en&size=12"},
        {"query64k", MakeUrl(64 * 1024, 6250)},
        {"query1m", MakeUrl(1024 * 1024, 100000)},
    };
    return payloads;
}

SharePacket PacketOf(const std::string& bytes) {
    SharePacket packet{};
    std::memcpy(packet.senderName, "1000_bench", sizeof("1000_bench"));
    packet.payloadLength = static_cast<std::uint32_t>(bytes.size());
    packet.payload = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return packet;
}

// The split written plainly with find and substr on owned copies, the way one
// would at first: the query is copied, and each pair is cut out before it is split.
struct NaiveRecord {
    std::string scheme, url, prefix, method;
    std::vector<std::pair<std::string, std::string>> params;
};

NaiveRecord NaiveSplit(const SharePacket& packet) {
    NaiveRecord r;
    r.url.assign(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
    r.url = r.url.substr(0, r.url.find('\0'));
    const std::size_t c = r.url.find("://");
    r.scheme = r.url.substr(0, c);
    const std::size_t s2 = r.url.find('/', r.url.find('/', c + 4) + 1);
    r.prefix = r.url.substr(0, s2 + 1);
    std::string method = r.url.substr(s2 + 1);
    const std::size_t f = method.find(".fun");
    if (f != std::string::npos && method.find('?', f) != std::string::npos) {
        const std::string query = method.substr(f + 5) + "&";
        std::size_t start = 0;
        for (std::size_t amp; (amp = query.find('&', start)) != std::string::npos; start = amp + 1) {
            const std::string pair = query.substr(start, amp - start);
            const std::size_t eq = pair.find('=');
            if (eq != std::string::npos) {
                r.params.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            }
        }
    }
    r.method = method.substr(0, f);
    return r;
}

void CopyPayload(benchmark::State& state, const std::string& bytes) {
    const SharePacket packet = PacketOf(bytes);
    for (auto _ : state) {
        std::string copy(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void NaiveSplitter(benchmark::State& state, const std::string& bytes) {
    const SharePacket packet = PacketOf(bytes);
    for (auto _ : state) {
        NaiveRecord record = NaiveSplit(packet);
        benchmark::DoNotOptimize(record.params.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void Parse(benchmark::State& state, const std::string& bytes) {
    SharePacket packet = PacketOf(bytes);
    for (auto _ : state) {
        RequestRecord record;
        ParseRequest(record, &packet, nullptr);
        benchmark::DoNotOptimize(record.params.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

struct UserInfo {
    std::string key = "5f2b9c0e7a1d4e8b9c3f6a2d1e0b7c4a";
    std::string longnickname = "Out walking \xE2\x80\x94 back at six";
    std::string nickname = "Mira \"M\" K.";
    std::string uin = "10001";
};

JsonValue BuildUserInfo(const UserInfo& info) {
    JsonValue value;
    value["uin"] = JsonValue(info.uin);
    value["key"] = JsonValue(info.key);
    value["nickname"] = JsonValue(info.nickname);
    value["longnickname"] = JsonValue(info.longnickname);
    return value;
}

void WriteUserInfo(benchmark::State& state) {
    const JsonValue value = BuildUserInfo(UserInfo());
    for (auto _ : state) {
        std::string text = JsonWriter().Write(value);
        benchmark::DoNotOptimize(text.data());
    }
}

void BuildAndWriteUserInfo(benchmark::State& state) {
    const UserInfo info;
    for (auto _ : state) {
        std::string text = JsonWriter().Write(BuildUserInfo(info));
        benchmark::DoNotOptimize(text.data());
    }
}

void RapidJsonUserInfo(benchmark::State& state) {
    const UserInfo info;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("key");
        writer.String(info.key.data(), static_cast<rapidjson::SizeType>(info.key.size()));
        writer.Key("longnickname");
        writer.String(info.longnickname.data(), static_cast<rapidjson::SizeType>(info.longnickname.size()));
        writer.Key("nickname");
        writer.String(info.nickname.data(), static_cast<rapidjson::SizeType>(info.nickname.size()));
        writer.Key("uin");
        writer.String(info.uin.data(), static_cast<rapidjson::SizeType>(info.uin.size()));
        writer.EndObject();
        std::string text(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(text.data());
    }
}

void PrintCostPerByte(const vantu_bench::RatioReporter& reporter) {
    std::printf("\n%-34s %12s\n", "cost per payload byte", "ns/byte");
    for (const char* name : {"ParseRequest", "NaiveSplit", "CopyPayload"}) {
        for (const Payload& payload : Payloads()) {
            const std::string figure = std::string(name) + "/" + payload.name;
            if (const auto nanoseconds = reporter.Nanoseconds(figure)) {
                std::printf("%-34s %12.3f\n", figure.c_str(), *nanoseconds / payload.bytes.size());
            }
        }
    }
}

// Linear cost shows as the same cost per byte for the larger and the smaller
// input.
void PrintCostPerByteRatio(const vantu_bench::RatioReporter& reporter, const std::string& name,
                           const Payload& larger, const Payload& smaller) {
    const auto large = reporter.Nanoseconds(name + "/" + larger.name);
    const auto small = reporter.Nanoseconds(name + "/" + smaller.name);
    if (large && small) {
        const double perLarge = *large / larger.bytes.size();
        const double perSmall = *small / smaller.bytes.size();
        std::printf("ratio %s/%s-per-byte %.3fns %s/%s-per-byte %.3fns %.2f\n", name.c_str(), larger.name.c_str(),
                    perLarge, name.c_str(), smaller.name.c_str(), perSmall, perLarge / perSmall);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Payload& payload : Payloads()) {
        const std::string& bytes = payload.bytes;
        benchmark::RegisterBenchmark(("CopyPayload/" + payload.name).c_str(), CopyPayload, bytes);
        benchmark::RegisterBenchmark(("NaiveSplit/" + payload.name).c_str(), NaiveSplitter, bytes);
        benchmark::RegisterBenchmark(("ParseRequest/" + payload.name).c_str(), Parse, bytes);
    }
    benchmark::RegisterBenchmark("JsonWriter/getinfo", WriteUserInfo);
    benchmark::RegisterBenchmark("JsonBuildAndWrite/getinfo", BuildAndWriteUserInfo);
    benchmark::RegisterBenchmark("RapidJsonWriter/getinfo", RapidJsonUserInfo);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    vantu_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintCostPerByte(reporter);
    std::printf("\n");
    for (const Payload& payload : Payloads()) {
        reporter.PrintRatio("ParseRequest/" + payload.name, "NaiveSplit/" + payload.name);
        reporter.PrintRatio("ParseRequest/" + payload.name, "CopyPayload/" + payload.name);
    }
    PrintCostPerByteRatio(reporter, "ParseRequest", Payloads()[2], Payloads()[1]);
    reporter.PrintRatio("JsonWriter/getinfo", "RapidJsonWriter/getinfo");
    reporter.PrintRatio("JsonBuildAndWrite/getinfo", "RapidJsonWriter/getinfo");
    benchmark::Shutdown();
    return 0;
}
