#include "sim/trace/trace_line.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "sim/trace/utf8_sequence.h"

namespace vantu::trace {
namespace {

// The text members a line has only for some events, in the order they are
// written: the writer leaves out those that are not set, and the reader takes
// each by the same name.
constexpr std::pair<const char*, std::optional<std::string> TraceLine::*> kOptionalTexts[] = {
    {"message", &TraceLine::message}, {"direction", &TraceLine::direction}, {"reason", &TraceLine::reason},
    {"verdict", &TraceLine::verdict}, {"url", &TraceLine::url},             {"body", &TraceLine::body},
};

void AppendQuoted(std::string* out, std::string_view text) {
    out->push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            if (length == 0) {
                out->append("\\ufffd");
                ++i;
            } else {
                out->append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out->append(escaped);
        } else {
            out->push_back(static_cast<char>(c));
        }
        ++i;
    }
    out->push_back('"');
}

void AppendKey(std::string* out, const char* key) {
    if (out->size() > 1) {
        out->push_back(',');
    }
    out->push_back('"');
    out->append(key);
    out->append("\":");
}

void AppendString(std::string* out, const char* key, const std::optional<std::string>& value) {
    AppendKey(out, key);
    if (value) {
        AppendQuoted(out, *value);
    } else {
        out->append("null");
    }
}

template <typename Number>
void AppendNumber(std::string* out, const char* key, const std::optional<Number>& value) {
    AppendKey(out, key);
    out->append(value ? std::to_string(*value) : "null");
}

// The members of one line as they are read: a member of the wrong type, or
// the lack of a time or an event, makes the line no trace line.
class LineReading {
public:
    void Member(std::string_view key, const rapidjson::Value& value) {
        for (const auto& [name, text] : kOptionalTexts) {
            if (key == name) {
                line_.*text = TextOf(value);
                return;
            }
        }
        if (key == "t") {
            const auto t = NumberOf(value);
            // RapidJSON refuses a number past a double's range, so t is finite.
            haveT_ = t.has_value();
            line_.t = t.value_or(0);
        } else if (key == "event") {
            const auto event = TextOf(value);
            haveEvent_ = event.has_value();
            line_.event = event.value_or("");
        } else if (key == "app") {
            line_.app = TextOf(value).value_or("");
        } else if (key == "channel") {
            if (const auto n = WholeOf(value, 0, kPastUint32)) line_.channel = static_cast<std::uint32_t>(*n);
        } else if (key == "id") {
            if (const auto n = WholeOf(value, -kPastInt32, kPastInt32)) line_.id = static_cast<std::int32_t>(*n);
        } else if (key == "method") {
            line_.method = TextOf(value);
        } else if (key == "bytes") {
            if (const auto n = WholeOf(value, 0, kPastUint64)) line_.bytes = static_cast<std::uint64_t>(*n);
        } else if (key == "lost") {
            line_.lost = static_cast<std::uint64_t>(WholeOf(value, 0, kPastUint64).value_or(0));
        }
    }

    [[nodiscard]] std::optional<TraceLine> Line() && {
        if (wrongType_ || !haveT_ || !haveEvent_) {
            return std::nullopt;
        }
        return std::move(line_);
    }

private:
    static constexpr double kPastUint32 = 4294967296.0;
    static constexpr double kPastInt32 = 2147483648.0;
    static constexpr double kPastUint64 = 18446744073709551616.0;

    std::optional<std::string> TextOf(const rapidjson::Value& value) {
        if (value.IsString()) {
            return std::string(value.GetString(), value.GetStringLength());
        }
        wrongType_ = wrongType_ || !value.IsNull();
        return std::nullopt;
    }
    std::optional<double> NumberOf(const rapidjson::Value& value) {
        if (value.IsNumber()) {
            return value.GetDouble();
        }
        wrongType_ = wrongType_ || !value.IsNull();
        return std::nullopt;
    }
    // A whole number the member's type holds; anything else (a fraction, a
    // number out of range, not a number) makes the line no trace line, as a
    // cast of such a double would be undefined.
    std::optional<double> WholeOf(const rapidjson::Value& value, double lowest, double pastHighest) {
        const std::optional<double> n = NumberOf(value);
        if (n && !(*n >= lowest && *n < pastHighest && std::floor(*n) == *n)) {
            wrongType_ = true;
            return std::nullopt;
        }
        return n;
    }

    TraceLine line_;
    bool haveT_ = false;
    bool haveEvent_ = false;
    bool wrongType_ = false;
};

}  // namespace

std::string FormatTraceLine(const TraceLine& line) {
    std::string out = "{";
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", line.t);
    AppendKey(&out, "t");
    out.append(t);
    AppendString(&out, "event", line.event);
    AppendString(&out, "app", line.app);
    AppendNumber(&out, "channel", line.channel);
    AppendNumber(&out, "id", line.id);
    AppendString(&out, "method", line.method);
    AppendNumber(&out, "bytes", line.bytes);
    for (const auto& [name, text] : kOptionalTexts) {
        if (line.*text) {
            AppendString(&out, name, line.*text);
        }
    }
    if (line.lost != 0) {
        AppendNumber(&out, "lost", std::optional<std::uint64_t>(line.lost));
    }
    out.push_back('}');
    return out;
}

std::optional<TraceLine> ParseTraceLine(std::string_view text) {
    // Full precision reads a number as strtod does, to the nearest double.
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
        return std::nullopt;
    }
    LineReading reading;
    // In the order written, so that of a member given twice the last counts.
    for (const auto& member : document.GetObject()) {
        // A flat object: a member that is an object, an array or a truth
        // value makes it no trace line, whatever its name.
        if (!member.value.IsString() && !member.value.IsNumber() && !member.value.IsNull()) {
            return std::nullopt;
        }
        reading.Member(std::string_view(member.name.GetString(), member.name.GetStringLength()), member.value);
    }
    return std::move(reading).Line();
}

}  // namespace vantu::trace
