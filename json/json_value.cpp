#include "json/json_value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "json/json_members.h"

namespace {

// Copies text up to its first NUL into storage of its own with a terminating
// NUL; null when that storage cannot be had.
std::unique_ptr<char[]> CopyText(const char* text, std::size_t length) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy != nullptr) {
        std::memcpy(copy.get(), text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Whether name a sorts before name b, both NUL-terminated: bytes compared as
// unsigned, a prefix before the longer name. Member names differ early, so a
// byte loop beats measuring both names first.
bool NameBefore(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(*b);
        if (x != y || x == 0) {
            return x < y;
        }
    }
}

// The length of text up to its first NUL, or size. Eight bytes at a time:
// the texts are short, and a call into the C runtime costs more than the
// search, which some runtimes make byte by byte.
std::size_t LengthToNul(const char* text, std::size_t size) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::size_t length = 0;
    for (; size - length >= 8; length += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + length, sizeof(word));
        if (((word - kOnes) & ~word & kHighs) != 0) {
            break;
        }
    }
    // Short of a word left and no NUL so far: the word that ends the text,
    // read again, most often holds none either.
    if (size - length < 8 && length != size && size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text + size - 8, sizeof(word));
        if (((word - kOnes) & ~word & kHighs) == 0) {
            return size;
        }
    }
    while (length < size && text[length] != '\0') {
        ++length;
    }
    return length;
}

}  // namespace

JsonValue::JsonValue() noexcept = default;

JsonValue::JsonValue(const std::string& text) : kind_(Kind::kString) {
    StoreText(text.data(), LengthToNul(text.data(), text.size()));
}

JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_) {
    if (other.hasText_) {
        StoreText(other.Text().data(), other.length_);
    }
    if (other.members_ != nullptr) {
        members_.reset(new Members());
        Member* const* order = other.members_->Order();
        for (std::size_t i = 0; i < other.members_->count; ++i) {
            members_->Insert(i, order[i]->Name()).value = order[i]->value;
        }
    }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    JsonValue copy(other);
    swap(copy);
    return *this;
}

void JsonValue::MembersDeleter::operator()(Members* members) const noexcept {
    delete members;
}

void JsonValue::swap(JsonValue& other) noexcept {
    JsonValue mine(std::move(*this));
    TakeFrom(other);
    other.TakeFrom(mine);
}

void JsonValue::StoreText(const char* text, std::size_t length) {
    if (length <= kInlineText) {
        CopyShort(inlineText_, text, length);
        inlineText_[length] = '\0';
        length_ = length;
        hasText_ = true;
        return;
    }
    heapText_ = CopyText(text, length);
    hasText_ = heapText_ != nullptr;
    length_ = hasText_ ? length : 0;
}

JsonValue& JsonValue::operator[](const char* name) {
    if (kind_ != Kind::kObject) {
        *this = JsonValue();
        kind_ = Kind::kObject;
    }
    if (members_ == nullptr) {
        members_.reset(new Members());
    }
    Member* const* order = members_->Order();
    Member* const* const end = order + members_->count;
    Member* const* const position = std::lower_bound(
        order, end, name, [](const Member* member, const char* wanted) { return NameBefore(member->Name(), wanted); });
    if (position != end && !NameBefore(name, (*position)->Name())) {
        return (*position)->value;
    }
    return members_->Insert(static_cast<std::size_t>(position - order), name).value;
}

std::size_t JsonValue::MemberCount() const noexcept {
    return members_ != nullptr ? members_->count : 0;
}

std::string_view JsonValue::MemberName(std::size_t index) const noexcept {
    const Member* member = members_->Order()[index];
    return std::string_view(member->Name(), member->nameLength);
}

const JsonValue& JsonValue::MemberValue(std::size_t index) const noexcept {
    return members_->Order()[index]->value;
}
