// Micro-benchmarks of the request parser and the JSON writer, each beside a
// baseline from the same run. The program times itself, so that it runs the
// same in the Windows build under wine, where no benchmark library is built:
// every figure is measured in rounds, the figures in a fresh random order each
// round so that a burst of load falls on figure and baseline alike, and the
// median of its rounds is kept. It prints a table, the parser's cost per byte
// for the small and the large queries, and lines
//   ratio FIGURE <ns>ns BASELINE <ns>ns RATIO
//
//   micro_bench [--rounds=N] [--filter=TEXT]   only figures whose name holds TEXT
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/json_value.h"
#include "json/json_writer.h"
#include "request/request_parser.h"

namespace {

// Keeps the compiler from dropping work whose result nothing reads.
template <typename T>
void KeepResult(T* pointer) {
    asm volatile("" : : "g"(pointer) : "memory");
}

const char kPrefix[] = "app://host/demo/setappconfig.fun?";

// A query of exactly queryBytes bytes holding count pairs k<i>=vvv..., the
// values padded so that the pairs spread evenly over the length.
std::string MakeUrl(std::size_t queryBytes, std::size_t count) {
    std::string url = kPrefix;
    const std::size_t start = url.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::string pair = "k" + std::to_string(i) + "=";
        const auto end = start + static_cast<std::size_t>(std::uint64_t{i + 1} * queryBytes / count);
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

// Each figure runs its work the given number of times.
using Work = std::function<void(std::size_t iterations)>;

void CopyPayload(std::size_t iterations, const SharePacket& packet) {
    for (std::size_t i = 0; i < iterations; ++i) {
        std::string copy(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
        KeepResult(copy.data());
    }
}

void NaiveSplitter(std::size_t iterations, const SharePacket& packet) {
    for (std::size_t i = 0; i < iterations; ++i) {
        NaiveRecord record = NaiveSplit(packet);
        KeepResult(record.params.data());
    }
}

// As the request session parses: a record per packet, in the memory that the
// record before it gave up.
void Parse(std::size_t iterations, SharePacket& packet) {
    RequestStorage spare;
    for (std::size_t i = 0; i < iterations; ++i) {
        RequestRecord record(std::move(spare));
        ParseRequest(record, &packet, nullptr);
        KeepResult(&record);
        spare = record.ReleaseStorage();
    }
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

void WriteUserInfo(std::size_t iterations) {
    const JsonValue value = BuildUserInfo(UserInfo());
    for (std::size_t i = 0; i < iterations; ++i) {
        std::string text = JsonWriter().Write(value);
        KeepResult(text.data());
    }
}

void BuildAndWriteUserInfo(std::size_t iterations) {
    const UserInfo info;
    for (std::size_t i = 0; i < iterations; ++i) {
        std::string text = JsonWriter().Write(BuildUserInfo(info));
        KeepResult(text.data());
    }
}

void RapidJsonUserInfo(std::size_t iterations) {
    const UserInfo info;
    for (std::size_t i = 0; i < iterations; ++i) {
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
        KeepResult(text.data());
    }
}

struct Figure {
    Figure(std::string figureName, Work figureWork) : name(std::move(figureName)), work(std::move(figureWork)) {}

    std::string name;
    Work work;
    std::size_t iterations = 0;
    std::vector<double> nanoseconds;
};

double Seconds(const Work& work, std::size_t iterations) {
    const auto start = std::chrono::steady_clock::now();
    work(iterations);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Enough iterations for a round of about kRoundSeconds, found by doubling.
constexpr double kRoundSeconds = 0.05;

std::size_t Calibrate(const Work& work) {
    std::size_t iterations = 1;
    for (double seconds = Seconds(work, iterations); seconds < kRoundSeconds / 4; seconds = Seconds(work, iterations)) {
        iterations *= 2;
    }
    const double perIteration = Seconds(work, iterations) / static_cast<double>(iterations);
    return std::max<std::size_t>(1, static_cast<std::size_t>(kRoundSeconds / perIteration));
}

// Median nanoseconds per iteration of every figure, by name.
class Results {
public:
    void Measure(std::vector<Figure>& figures, int rounds) {
        for (Figure& figure : figures) {
            figure.iterations = Calibrate(figure.work);
        }
        std::mt19937 order(std::random_device{}());
        std::vector<Figure*> shuffled;
        for (Figure& figure : figures) {
            shuffled.push_back(&figure);
        }
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(shuffled.begin(), shuffled.end(), order);
            for (Figure* figure : shuffled) {
                figure->nanoseconds.push_back(Seconds(figure->work, figure->iterations) * 1e9 /
                                              static_cast<double>(figure->iterations));
            }
        }
        std::printf("%-34s %14s %12s %8s\n", "figure", "median ns", "iterations", "rounds");
        for (Figure& figure : figures) {
            std::vector<double>& times = figure.nanoseconds;
            std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
            median_[figure.name] = times[times.size() / 2];
            std::printf("%-34s %14.1f %12llu %8llu\n", figure.name.c_str(), median_[figure.name],
                        static_cast<unsigned long long>(figure.iterations),
                        static_cast<unsigned long long>(times.size()));
        }
    }

    [[nodiscard]] std::optional<double> Nanoseconds(const std::string& name) const {
        const auto found = median_.find(name);
        return found != median_.end() ? std::optional<double>(found->second) : std::nullopt;
    }

    // Prints the ratio line when both figures were measured.
    void PrintRatio(const std::string& figure, const std::string& baseline) const {
        const std::optional<double> f = Nanoseconds(figure);
        const std::optional<double> b = Nanoseconds(baseline);
        if (f && b) {
            std::printf("ratio %s %.1fns %s %.1fns %.2f\n", figure.c_str(), *f, baseline.c_str(), *b, *f / *b);
        }
    }

private:
    std::map<std::string, double> median_;
};

void PrintCostPerByte(const Results& reporter) {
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
void PrintCostPerByteRatio(const Results& reporter, const std::string& name,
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
    int rounds = 5;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--rounds=", 0) == 0 && std::atoi(argument.c_str() + 9) > 0) {
            rounds = std::atoi(argument.c_str() + 9);
        } else if (argument.rfind("--filter=", 0) == 0) {
            filter = argument.substr(9);
        } else {
            std::fprintf(stderr, "usage: micro_bench [--rounds=N] [--filter=TEXT]\n");
            return 2;
        }
    }
    std::vector<SharePacket> packets;
    for (const Payload& payload : Payloads()) {
        packets.push_back(PacketOf(payload.bytes));
    }
    std::vector<Figure> figures;
    for (std::size_t i = 0; i < Payloads().size(); ++i) {
        SharePacket* packet = &packets[i];
        const std::string& name = Payloads()[i].name;
        figures.push_back({"CopyPayload/" + name, [packet](std::size_t n) { CopyPayload(n, *packet); }});
        figures.push_back({"NaiveSplit/" + name, [packet](std::size_t n) { NaiveSplitter(n, *packet); }});
        figures.push_back({"ParseRequest/" + name, [packet](std::size_t n) { Parse(n, *packet); }});
    }
    figures.push_back({"JsonWriter/getinfo", WriteUserInfo});
    figures.push_back({"JsonBuildAndWrite/getinfo", BuildAndWriteUserInfo});
    figures.push_back({"RapidJsonWriter/getinfo", RapidJsonUserInfo});
    figures.erase(std::remove_if(figures.begin(), figures.end(),
                                 [&filter](const Figure& figure) {
                                     return figure.name.find(filter) == std::string::npos;
                                 }),
                  figures.end());

    Results reporter;
    reporter.Measure(figures, rounds);
    PrintCostPerByte(reporter);
    std::printf("\n");
    for (const Payload& payload : Payloads()) {
        reporter.PrintRatio("ParseRequest/" + payload.name, "NaiveSplit/" + payload.name);
        reporter.PrintRatio("ParseRequest/" + payload.name, "CopyPayload/" + payload.name);
    }
    PrintCostPerByteRatio(reporter, "ParseRequest", Payloads()[2], Payloads()[1]);
    reporter.PrintRatio("JsonWriter/getinfo", "RapidJsonWriter/getinfo");
    reporter.PrintRatio("JsonBuildAndWrite/getinfo", "RapidJsonWriter/getinfo");
    return 0;
}
