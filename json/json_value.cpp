#include "json/json_value.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

struct JsonValue::Member {
    std::string name;
    JsonValue value;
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

}  // namespace

JsonValue::JsonValue() noexcept = default;

JsonValue::JsonValue(const std::string& text) : kind_(Kind::kString) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    const std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - text.data() : text.size();
    text_ = CopyText(text.data(), length);
    length_ = text_ != nullptr ? length : 0;
}

JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_) {
    if (other.text_ != nullptr) {
        text_ = CopyText(other.text_.get(), other.length_);
        length_ = text_ != nullptr ? other.length_ : 0;
    }
    members_.reserve(other.members_.size());
    for (const auto& member : other.members_) {
        members_.push_back(std::make_unique<Member>(*member));
    }
}

JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::kNull)),
      text_(std::move(other.text_)),
      length_(std::exchange(other.length_, 0)),
      members_(std::move(other.members_)) {
    other.members_.clear();
}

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
    // std::string_view compares through char_traits<char>, which orders bytes
    // as unsigned char and puts a prefix before the longer text.
    const std::string_view key(name);
    const auto position = std::lower_bound(members_.begin(), members_.end(), key,
                                           [](const std::unique_ptr<Member>& member, std::string_view wanted) {
                                               return std::string_view(member->name) < wanted;
                                           });
    if (position != members_.end() && (*position)->name == key) {
        return (*position)->value;
    }
    auto inserted = members_.insert(position, std::make_unique<Member>(Member{std::string(key), JsonValue()}));
    return (*inserted)->value;
}

std::string_view JsonValue::Text() const noexcept {
    return text_ != nullptr ? std::string_view(text_.get(), length_) : std::string_view();
}

std::string_view JsonValue::MemberName(std::size_t index) const noexcept {
    return members_[index]->name;
}

const JsonValue& JsonValue::MemberValue(std::size_t index) const noexcept {
    return members_[index]->value;
}
