#include "sim/trace/trace_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace vantu::trace {
namespace {

// The length of the valid UTF-8 sequence at the front of text, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return value < min || value > 0x10FFFF || surrogate ? 0 : length;
}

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

// A flat object's member value as read: text, a number's text, or null.
struct Null {};
using Value = std::variant<Null, std::string, double>;

class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : text_(text) {}

    // Calls member(key, value) for each member; false on malformed text.
    template <typename Member>
    bool Read(Member member) {
        Skip();
        if (!Take('{')) {
            return false;
        }
        Skip();
        if (Take('}')) {
            return AtEnd();
        }
        for (;;) {
            std::string key;
            Skip();
            if (!ReadString(&key)) {
                return false;
            }
            Skip();
            if (!Take(':')) {
                return false;
            }
            Skip();
            Value value;
            if (!ReadValue(&value)) {
                return false;
            }
            member(key, value);
            Skip();
            if (Take('}')) {
                return AtEnd();
            }
            if (!Take(',')) {
                return false;
            }
        }
    }

private:
    bool AtEnd() {
        Skip();
        return position_ == text_.size();
    }
    void Skip() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                            text_[position_] == '\r' || text_[position_] == '\n')) {
            ++position_;
        }
    }
    bool Take(char c) {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    bool ReadValue(Value* value) {
        if (position_ >= text_.size()) {
            return false;
        }
        if (text_[position_] == '"') {
            std::string text;
            if (!ReadString(&text)) {
                return false;
            }
            *value = std::move(text);
            return true;
        }
        if (text_.substr(position_, 4) == "null") {
            position_ += 4;
            *value = Null{};
            return true;
        }
        const std::size_t start = position_;
        while (position_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[position_]) != std::string_view::npos) {
            ++position_;
        }
        if (start == position_) {
            return false;
        }
        const std::string number(text_.substr(start, position_ - start));
        char* end = nullptr;
        const double parsed = std::strtod(number.c_str(), &end);
        if (end != number.c_str() + number.size()) {
            return false;
        }
        *value = parsed;
        return true;
    }
    bool ReadString(std::string* out) {
        if (!Take('"')) {
            return false;
        }
        while (position_ < text_.size()) {
            const char c = text_[position_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (position_ >= text_.size()) {
                return false;
            }
            const char escape = text_[position_++];
            switch (escape) {
                case '"': case '\\': case '/': out->push_back(escape); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u': {
                    if (position_ + 4 > text_.size()) {
                        return false;
                    }
                    const std::string hex(text_.substr(position_, 4));
                    char* end = nullptr;
                    const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4) {
                        return false;
                    }
                    position_ += 4;
                    AppendUtf8(out, static_cast<std::uint32_t>(code));
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    // Surrogates stand alone as U+FFFD: the writer never makes a pair.
    static void AppendUtf8(std::string* out, std::uint32_t code) {
        if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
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
    TraceLine line;
    bool haveT = false;
    bool haveEvent = false;
    bool wrongType = false;
    const auto text_of = [&](const Value& value) -> std::optional<std::string> {
        if (const auto* s = std::get_if<std::string>(&value)) {
            return *s;
        }
        wrongType = wrongType || !std::holds_alternative<Null>(value);
        return std::nullopt;
    };
    const auto number_of = [&](const Value& value) -> std::optional<double> {
        if (const auto* d = std::get_if<double>(&value)) {
            return *d;
        }
        wrongType = wrongType || !std::holds_alternative<Null>(value);
        return std::nullopt;
    };
    // A whole number the member's type holds; anything else (a fraction, a
    // number out of range, not a number) makes the line no trace line, as a
    // cast of such a double would be undefined.
    const auto whole_of = [&](const Value& value, double lowest, double pastHighest) -> std::optional<double> {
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
    FlatObjectReader reader(text);
    const bool read = reader.Read([&](const std::string& key, const Value& value) {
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
    });
    if (!read || wrongType || !haveT || !haveEvent) {
        return std::nullopt;
    }
    return line;
}

}  // namespace vantu::trace
