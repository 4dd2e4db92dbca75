#include "json/json_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "json/json_members.h"

namespace {

// Room made in the text before each quoted string, so that typical strings
// and their escapes are written without growing the text piece by piece.
constexpr std::size_t kQuoteReserve = 1024;
// The longest escape, backslash, u and four digits.
constexpr std::size_t kLongestEscape = 6;
// Texts up to this length fit the reserved room even when every byte is
// escaped, so they need not be measured first.
constexpr std::size_t kShortText = (kQuoteReserve - 2) / kLongestEscape;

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

// Whether any of the eight bytes in the word is escaped: the classic tests
// for a byte below 0x20 and for a byte equal to '"' or '\\', which are exact
// for the word as a whole.
constexpr bool AnyEscaped(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const std::uint64_t control = (word - kOnes * 0x20) & ~word;
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) != 0;
}

// The exact length of the quoted text, quotes included.
std::size_t QuotedLength(std::string_view text) {
    if (text.size() > (std::numeric_limits<std::size_t>::max() - 2) / kLongestEscape) {
        throw std::bad_alloc();
    }
    std::size_t length = text.size() + 2;
    for (const char c : text) {
        const char escape = kEscape[static_cast<unsigned char>(c)];
        if (escape != 0) {
            length += escape == 'u' ? kLongestEscape - 1 : 1;
        }
    }
    return length;
}

// Writes the bytes with their escapes; the caller has made room for them.
char* Escape(const char* in, const char* last, char* out) {
    for (; in != last; ++in) {
        const auto byte = static_cast<unsigned char>(*in);
        const char escape = kEscape[byte];
        if (escape == 0) {
            *out++ = *in;
            continue;
        }
        *out++ = '\\';
        *out++ = escape;
        if (escape == 'u') {
            *out++ = '0';
            *out++ = '0';
            *out++ = kHexDigits[byte >> 4];
            *out++ = kHexDigits[byte & 0xF];
        }
    }
    return out;
}

}  // namespace

JsonWriter::JsonWriter() noexcept : begin_(inline_), cursor_(inline_), end_(inline_ + kInlineBytes) {}

JsonWriter::~JsonWriter() = default;

std::string JsonWriter::Write(const JsonValue& value) {
    cursor_ = begin_;
    AppendValue(value);
    return std::string(begin_, cursor_);
}

void JsonWriter::Grow(std::size_t bytes) {
    const auto used = static_cast<std::size_t>(cursor_ - begin_);
    const auto capacity = static_cast<std::size_t>(end_ - begin_);
    if (bytes > std::numeric_limits<std::size_t>::max() - used) {
        throw std::bad_alloc();
    }
    const std::size_t wanted = used + bytes;
    const std::size_t grown = capacity <= std::numeric_limits<std::size_t>::max() / 2 ? 2 * capacity : wanted;
    const std::size_t size = std::max(wanted, grown);
    std::unique_ptr<char[]> storage(new char[size]);
    std::memcpy(storage.get(), begin_, used);
    heap_ = std::move(storage);
    begin_ = heap_.get();
    cursor_ = begin_ + used;
    end_ = begin_ + size;
}

void JsonWriter::AppendValue(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::kNull:
            Reserve(4);
            cursor_ = std::copy_n("null", 4, cursor_);
            return;
        case JsonValue::Kind::kString:
            AppendQuoted(value.Text());
            return;
        case JsonValue::Kind::kObject:
            Reserve(1);
            *cursor_++ = '{';
            if (value.members_ != nullptr) {
                JsonValue::Member* const* const order = value.members_->Order();
                for (std::size_t i = 0; i < value.members_->count; ++i) {
                    if (i != 0) {
                        Reserve(1);
                        *cursor_++ = ',';
                    }
                    AppendQuoted(std::string_view(order[i]->Name(), order[i]->nameLength));
                    Reserve(1);
                    *cursor_++ = ':';
                    AppendValue(order[i]->value);
                }
            }
            Reserve(1);
            *cursor_++ = '}';
            return;
    }
}

void JsonWriter::AppendQuoted(std::string_view text) {
    // A long text is measured so that the buffer grows once, to what it needs.
    Reserve(text.size() <= kShortText ? kQuoteReserve : std::max(kQuoteReserve, QuotedLength(text)));
    char* out = cursor_;
    *out++ = '"';
    const char* in = text.data();
    const char* const last = in + text.size();
    // Eight bytes at a time; only a word that holds a byte to escape is
    // written byte by byte.
    while (last - in >= 8) {
        std::uint64_t word;
        std::memcpy(&word, in, sizeof(word));
        if (AnyEscaped(word)) {
            out = Escape(in, in + sizeof(word), out);
        } else {
            std::memcpy(out, &word, sizeof(word));
            out += sizeof(word);
        }
        in += sizeof(word);
    }
    // The few bytes left of a text of a word or more: its last word, read
    // again. When nothing in it is escaped, the bytes of it already written
    // stand just before out as they are, and the word is written over them.
    const auto left = static_cast<std::size_t>(last - in);
    if (left != 0 && text.size() >= sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, last - sizeof(word), sizeof(word));
        if (!AnyEscaped(word)) {
            std::memcpy(out - (sizeof(word) - left), &word, sizeof(word));
            out += left;
            in = last;
        }
    }
    out = Escape(in, last, out);
    *out++ = '"';
    cursor_ = out;
}
