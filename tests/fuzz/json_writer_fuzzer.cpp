// Arbitrary member names and string values through JsonValue and JsonWriter.
// Input: records of a length byte and that many name bytes, then a length byte
// and that many value bytes, until the input runs out. The text written must
// hold no raw control byte and read back as the members given, in name order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json/json_value.h"
#include "json/json_writer.h"

namespace {

// Uses a std::map as a model of the object being written and compares the two. The fuzzer entry
// point cuts the input into fields with TakeField, sets each pair in both the JsonValue and the
// map, then decodes the written text with Reader and checks it member by member. Reader is
// stricter than a JSON parser: whitespace between tokens or an unexpected escape fails. Each
// broken rule ends in Require, whose abort is what makes libFuzzer report the input.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Reads the next length-prefixed field, or as much of it as the input holds.
std::string TakeField(const std::uint8_t*& data, std::size_t& size) {
    // An input that ends right after a name thus gives that name an empty value.
    if (size == 0) {
        return {};
    }
    std::size_t length = data[0];
    ++data;
    --size;
    // A length beyond the input is cut to what remains: the bytes 5, 'a', 'b' yield "ab" and leave
    // size at 0.
    if (length > size) {
        length = size;
    }
    std::string field(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return field;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A reader for just what the writer may produce: one JSON string.
class Reader {
public:
    // Keeps a reference, so the text must outlive the reader.
    explicit Reader(const std::string& text) : text_(text) {}

    void Expect(char c) {
        Require(position_ < text_.size() && text_[position_] == c, "expected punctuation");
        ++position_;
    }
    // Only peeks; Expect is what moves past the character.
    bool Next(char c) const { return position_ < text_.size() && text_[position_] == c; }
    bool AtEnd() const { return position_ == text_.size(); }

    // Consumes both quotes and returns the decoded bytes. Unescaped bytes, including those from
    // 0x80 up, are taken as they stand.
    std::string String() {
        Expect('"');
        std::string value;
        for (;;) {
            Require(position_ < text_.size(), "string is closed");
            const char c = text_[position_++];
            if (c == '"') {
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            Require(position_ < text_.size(), "escape is complete");
            const char e = text_[position_++];
            switch (e) {
                case '"': value += '"'; break;
                case '\\': value += '\\'; break;
                case 'b': value += '\b'; break;
                case 'f': value += '\f'; break;
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                case 'u': {
                    Require(position_ + 4 <= text_.size(), "four hex digits follow \\u");
                    int code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = HexValue(text_[position_++]);
                        Require(digit >= 0, "hex digit");
                        code = code * 16 + digit;
                    }
                    Require(code >= 1 && code < 0x20, "\\u is used only for control bytes");
                    Require(code != '\b' && code != '\f' && code != '\n' && code != '\r' && code != '\t',
                            "\\u is not used where a short escape exists");
                    value += static_cast<char>(code);
                    break;
                }
                default:
                    Require(false, "known escape");
            }
        }
    }

private:
    const std::string& text_;
    std::size_t position_ = 0;
};

// Compares as unsigned because plain char may be signed, which would put byte 0xC3 before 'z'
// (0x7A). On a common prefix the shorter name comes first, and equal names give false.
bool UnsignedLess(const std::string& a, const std::string& b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JsonValue value;
    std::map<std::string, std::string> expected;
    while (size > 0) {
        const std::string name = TakeField(data, size);
        const std::string text = TakeField(data, size);
        // c_str() ends the name at its first NUL, so "a\0b" and "a" are the same member, and the
        // later record replaces the earlier one in the map. The value goes in whole, but the map
        // expects it back only up to its first NUL.
        value[name.c_str()] = JsonValue(text);
        expected[name.c_str()] = text.c_str();
    }

    const std::string written = JsonWriter().Write(value);
    for (const char c : written) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and fail
        // here.
        Require(static_cast<unsigned char>(c) >= 0x20, "no raw control byte in the text");
    }
    Require(JsonWriter().Write(JsonValue(value)) == written, "a copy is written alike");
    if (expected.empty()) {
        Require(written == "null", "a value given no member is null");
        return 0;
    }

    std::vector<std::pair<std::string, std::string>> members;
    Reader reader(written);
    reader.Expect('{');
    // At least one member is expected here, so the body runs first. Next peeks at the comma,
    // Expect consumes it, and the comma operator's true continues the loop; a trailing comma then
    // fails in String.
    do {
        std::string name = reader.String();
        reader.Expect(':');
        std::string text = reader.String();
        members.emplace_back(std::move(name), std::move(text));
    } while (reader.Next(',') && (reader.Expect(','), true));
    reader.Expect('}');
    Require(reader.AtEnd(), "nothing follows the object");

    Require(members.size() == expected.size(), "one member per distinct name");
    // Strict ascent also rules out duplicates, so with equal counts and each name found below, the
    // written members match the map exactly.
    for (std::size_t i = 1; i < members.size(); ++i) {
        Require(UnsignedLess(members[i - 1].first, members[i].first), "names ascend as unsigned bytes");
    }
    for (const auto& [name, text] : members) {
        const auto found = expected.find(name);
        Require(found != expected.end() && found->second == text, "member holds the last value set");
    }
    return 0;
}
