#include "json/json_value.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

struct JsonValue::Member {
    std::string name;
    JsonValue value;
};

// The members of an object. They live in slots that never move, so that a
// reference to one stays valid while others are added: the first kInline in
// this block, the rest each on its own. order lists them by name, in this
// block too while it fits.
struct JsonValue::Members {
    static constexpr std::size_t kInline = 4;

    // Provided, so that making one does not zero it first.
    Members() noexcept {}

    [[nodiscard]] Member* const* Order() const noexcept { return count <= kInline ? inlineOrder.data() : moreOrder.data(); }

    // A new member of that name, in its place in the order.
    Member& Insert(std::size_t position, std::string_view name) {
        Member* slot = nullptr;
        if (count < kInline) {
            slot = &inlineSlots[count];
        } else {
            moreSlots.push_back(std::make_unique<Member>());
            slot = moreSlots.back().get();
        }
        slot->name.assign(name);
        if (count < kInline) {
            std::copy_backward(inlineOrder.begin() + position, inlineOrder.begin() + count,
                               inlineOrder.begin() + count + 1);
            inlineOrder[position] = slot;
        } else {
            if (count == kInline) {
                moreOrder.assign(inlineOrder.begin(), inlineOrder.end());
            }
            moreOrder.insert(moreOrder.begin() + static_cast<std::ptrdiff_t>(position), slot);
        }
        ++count;
        return *slot;
    }

    std::size_t count = 0;
    std::array<Member*, kInline> inlineOrder;
    std::vector<Member*> moreOrder;
    std::array<Member, kInline> inlineSlots;
    std::vector<std::unique_ptr<Member>> moreSlots;
};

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
    while (length < size && text[length] != '\0') {
        ++length;
    }
    return length;
}

}  // namespace

JsonValue::JsonValue() noexcept = default;

JsonValue::JsonValue(const std::string& text) : kind_(Kind::kString) {
    const std::size_t length = LengthToNul(text.data(), text.size());
    text_ = CopyText(text.data(), length);
    length_ = text_ != nullptr ? length : 0;
}

JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_) {
    if (other.text_ != nullptr) {
        text_ = CopyText(other.text_.get(), other.length_);
        length_ = text_ != nullptr ? other.length_ : 0;
    }
    if (other.members_ != nullptr) {
        members_ = std::make_unique<Members>();
        Member* const* order = other.members_->Order();
        for (std::size_t i = 0; i < other.members_->count; ++i) {
            members_->Insert(i, order[i]->name).value = order[i]->value;
        }
    }
}

JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::kNull)),
      text_(std::move(other.text_)),
      length_(std::exchange(other.length_, 0)),
      members_(std::move(other.members_)) {}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    JsonValue copy(other);
    swap(copy);
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    JsonValue taken(std::move(other));
    swap(taken);
    return *this;
}

JsonValue::~JsonValue() = default;

void JsonValue::swap(JsonValue& other) noexcept {
    std::swap(kind_, other.kind_);
    text_.swap(other.text_);
    std::swap(length_, other.length_);
    members_.swap(other.members_);
}

JsonValue& JsonValue::operator[](const char* name) {
    if (kind_ != Kind::kObject) {
        *this = JsonValue();
        kind_ = Kind::kObject;
    }
    if (members_ == nullptr) {
        members_ = std::make_unique<Members>();
    }
    Member* const* order = members_->Order();
    Member* const* const end = order + members_->count;
    Member* const* const position = std::lower_bound(
        order, end, name, [](const Member* member, const char* wanted) { return NameBefore(member->name.c_str(), wanted); });
    if (position != end && !NameBefore(name, (*position)->name.c_str())) {
        return (*position)->value;
    }
    return members_->Insert(static_cast<std::size_t>(position - order), name).value;
}

std::string_view JsonValue::Text() const noexcept {
    return text_ != nullptr ? std::string_view(text_.get(), length_) : std::string_view();
}

std::size_t JsonValue::MemberCount() const noexcept {
    return members_ != nullptr ? members_->count : 0;
}

std::string_view JsonValue::MemberName(std::size_t index) const noexcept {
    return members_->Order()[index]->name;
}

const JsonValue& JsonValue::MemberValue(std::size_t index) const noexcept {
    return members_->Order()[index]->value;
}
