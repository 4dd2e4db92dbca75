// A small JSON document model: null, string and object values.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// One JSON value. A string owns a copy of its text, which ends at the first
// NUL: a short text is kept inside the value, a longer one in a block of its
// own. When no block could be had for it the value holds no text and is
// written as an empty string. An object owns its members, kept in ascending
// order of their names compared as unsigned bytes, a prefix before the longer
// name, whatever order they were set in. Copies are deep.
//
// Threading: values share no state; whoever makes one uses it on one thread
// (the getinfo handler on the host's UI thread).
class JsonValue {
public:
    enum class Kind { kNull, kString, kObject };

    // Texts up to this many bytes are kept inside the value, so that they
    // need no storage but the value's own: room for the host's 32-byte
    // signature, a user number and most nicknames.
    static constexpr std::size_t kInlineText = 39;

    JsonValue() noexcept;
    explicit JsonValue(const std::string& text);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept { TakeFrom(other); }
    // The copy is made first and then exchanged, so a value may be assigned
    // one that it contains.
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept {
        if (this != &other) {
            TakeFrom(other);
        }
        return *this;
    }
    ~JsonValue() = default;

    // The member of that name, inserted with a null value in its place in the
    // order when there is none. A value that is not an object becomes an empty
    // object first. References to members stay valid while others are added.
    JsonValue& operator[](const char* name);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // For a string value: whether storage was had for the text.
    [[nodiscard]] bool HasText() const noexcept { return hasText_; }
    [[nodiscard]] std::string_view Text() const noexcept {
        if (!hasText_) {
            return {};
        }
        return std::string_view(heapText_ != nullptr ? heapText_.get() : inlineText_, length_);
    }

    [[nodiscard]] std::size_t MemberCount() const noexcept;
    [[nodiscard]] std::string_view MemberName(std::size_t index) const noexcept;
    [[nodiscard]] const JsonValue& MemberValue(std::size_t index) const noexcept;

    void swap(JsonValue& other) noexcept;

private:
    // The writer walks the members as they are stored.
    friend class JsonWriter;

    struct Member;
    struct Members;
    // Out of line, where Members is known, so that moving and dropping a
    // value stay inline for its users.
    struct MembersDeleter {
        void operator()(Members* members) const noexcept;
    };

    // Copies length bytes of text, which has no NUL among them, inside the
    // value or into a block of its own; with no block the value holds no text.
    void StoreText(const char* text, std::size_t length);
    // Replaces this content with other's, leaving other null; other may be
    // one of this value's members. other is not this value.
    void TakeFrom(JsonValue& other) noexcept {
        // The old members are freed last: other may live among them.
        const std::unique_ptr<Members, MembersDeleter> old = std::move(members_);
        members_ = std::move(other.members_);
        heapText_ = std::move(other.heapText_);
        length_ = std::exchange(other.length_, 0);
        kind_ = std::exchange(other.kind_, Kind::kNull);
        hasText_ = std::exchange(other.hasText_, false);
        if (hasText_ && heapText_ == nullptr) {
            CopyShort(inlineText_, other.inlineText_, length_);
            inlineText_[length_] = '\0';
        }
    }
    // Copies length bytes, at most kInlineText, in a few fixed-size pieces
    // that overlap, the way the C runtime would but without a call. A text is
    // copied in the same pieces when stored and when moved, so that each read
    // of a piece finds the write of the same piece.
    static void CopyShort(char* to, const char* from, std::size_t length) noexcept {
        if (length >= 16) {
            std::memcpy(to, from, 16);
            if (length > 32) {
                std::memcpy(to + 16, from + 16, 16);
            }
            std::memcpy(to + length - 16, from + length - 16, 16);
        } else if (length >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + length - 8, from + length - 8, 8);
        } else if (length >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + length - 4, from + length - 4, 4);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                to[i] = from[i];
            }
        }
    }

    // An object's members, made with its first member: one allocation holds
    // the first few, so that a small object such as getinfo's costs one.
    std::unique_ptr<Members, MembersDeleter> members_;
    // A text longer than kInlineText; a shorter one is in inlineText_.
    std::unique_ptr<char[]> heapText_;
    std::size_t length_ = 0;
    Kind kind_ = Kind::kNull;
    bool hasText_ = false;
    // Left unset until a short text is stored in it.
    char inlineText_[kInlineText + 1];
};
