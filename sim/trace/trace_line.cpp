#include "sim/trace/trace_line.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>

#include "sim/trace/utf8_sequence.h"

namespace vantu::trace {
namespace {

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
    if (line.message) {
        AppendString(&out, "message", line.message);
    }
    if (line.direction) {
        AppendString(&out, "direction", line.direction);
    }
    if (line.reason) {
        AppendString(&out, "reason", line.reason);
    }
    if (line.verdict) {
        AppendString(&out, "verdict", line.verdict);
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
    TraceLine line;
    bool haveT = false;
    bool haveEvent = false;
    bool wrongType = false;
    const auto text_of = [&](const rapidjson::Value& value) -> std::optional<std::string> {
        if (value.IsString()) {
            return std::string(value.GetString(), value.GetStringLength());
        }
        wrongType = wrongType || !value.IsNull();
        return std::nullopt;
    };
    const auto number_of = [&](const rapidjson::Value& value) -> std::optional<double> {
        if (value.IsNumber()) {
            return value.GetDouble();
        }
        wrongType = wrongType || !value.IsNull();
        return std::nullopt;
    };
    // A whole number the member's type holds; anything else (a fraction, a
    // number out of range, not a number) makes the line no trace line, as a
    // cast of such a double would be undefined.
    const auto whole_of = [&](const rapidjson::Value& value, double lowest, double pastHighest) -> std::optional<double> {
        const std::optional<double> n = number_of(value);
        if (n && !(*n >= lowest && *n < pastHighest && std::floor(*n) == *n)) {
            wrongType = true;
            return std::nullopt;
        }
        return n;
    };
    constexpr double kPastUint32 = 4294967296.0;
    constexpr double kPastInt32 = 2147483648.0;
    constexpr double kPastUint64 = 18446744073709551616.0;
    // In the order written, so that of a member given twice the last counts.
    for (const auto& member : document.GetObject()) {
        const std::string_view key(member.name.GetString(), member.name.GetStringLength());
        const rapidjson::Value& value = member.value;
        // A flat object: a member that is an object, an array or a truth
        // value makes it no trace line, whatever its name.
        if (!value.IsString() && !value.IsNumber() && !value.IsNull()) {
            return std::nullopt;
        }
        if (key == "t") {
            const auto t = number_of(value);
            haveT = t.has_value() && std::isfinite(*t);
            line.t = t.value_or(0);
        } else if (key == "event") {
            const auto event = text_of(value);
            haveEvent = event.has_value();
            line.event = event.value_or("");
        } else if (key == "app") {
            line.app = text_of(value).value_or("");
        } else if (key == "channel") {
            if (const auto n = whole_of(value, 0, kPastUint32)) line.channel = static_cast<std::uint32_t>(*n);
        } else if (key == "id") {
            if (const auto n = whole_of(value, -kPastInt32, kPastInt32)) line.id = static_cast<std::int32_t>(*n);
        } else if (key == "method") {
            line.method = text_of(value);
        } else if (key == "bytes") {
            if (const auto n = whole_of(value, 0, kPastUint64)) line.bytes = static_cast<std::uint64_t>(*n);
        } else if (key == "message") {
            line.message = text_of(value);
        } else if (key == "direction") {
            line.direction = text_of(value);
        } else if (key == "reason") {
            line.reason = text_of(value);
        } else if (key == "verdict") {
            line.verdict = text_of(value);
        } else if (key == "lost") {
            line.lost = static_cast<std::uint64_t>(whole_of(value, 0, kPastUint64).value_or(0));
        }
    }
    if (wrongType || !haveT || !haveEvent) {
        return std::nullopt;
    }
    return line;
}

}  // namespace vantu::trace
