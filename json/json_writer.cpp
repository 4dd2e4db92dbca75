#include "json/json_writer.h"

#include <array>
#include <cstddef>

namespace {

// Room made in the text before each quoted string, so that typical strings
// and their escapes are appended without growing the text byte by byte.
constexpr std::size_t kQuoteReserve = 1024;

// For each byte: 0 when it is written as itself, else the letter behind the
// backslash of its escape ('u' for the four-digit form).
constexpr std::array<char, 256> MakeEscapeTable() {
    std::array<char, 256> table{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) {
        table[byte] = 'u';
    }
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}

constexpr std::array<char, 256> kEscape = MakeEscapeTable();
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string JsonWriter::Write(const JsonValue& value) {
    text_.clear();
    AppendValue(value);
    return std::move(text_);
}

void JsonWriter::AppendValue(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::kNull:
            text_ += "null";
            return;
        case JsonValue::Kind::kString:
            AppendQuoted(value.Text());
            return;
        case JsonValue::Kind::kObject:
            text_ += '{';
            for (std::size_t i = 0; i < value.MemberCount(); ++i) {
                if (i != 0) {
                    text_ += ',';
                }
                AppendQuoted(value.MemberName(i));
                text_ += ':';
                AppendValue(value.MemberValue(i));
            }
            text_ += '}';
            return;
    }
}

void JsonWriter::AppendQuoted(std::string_view text) {
    text_.reserve(text_.size() + kQuoteReserve);
    text_ += '"';
    std::size_t plainStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char escape = kEscape[byte];
        if (escape == 0) {
            continue;
        }
        text_.append(text, plainStart, i - plainStart);
        text_ += '\\';
        text_ += escape;
        if (escape == 'u') {
            text_ += "00";
            text_ += kHexDigits[byte >> 4];
            text_ += kHexDigits[byte & 0xF];
        }
        plainStart = i + 1;
    }
    text_.append(text, plainStart, text.size() - plainStart);
    text_ += '"';
}
