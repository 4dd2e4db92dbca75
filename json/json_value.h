// A small JSON document model: null, string and object values.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// One JSON value. A string owns a copy of its text, which ends at the first
// NUL; when no storage could be had for it the value holds no text and is
// written as an empty string. An object owns its members, kept in ascending
// order of their names compared as unsigned bytes, a prefix before the longer
// name, whatever order they were set in. Copies are deep.
//
// Threading: values share no state; whoever makes one uses it on one thread
// (the getinfo handler on the host's UI thread).
class JsonValue {
public:
    enum class Kind { kNull, kString, kObject };

    JsonValue() noexcept;
    explicit JsonValue(const std::string& text);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    // The copy is made first and then exchanged, so a value may be assigned
    // one that it contains.
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // The member of that name, inserted with a null value in its place in the
    // order when there is none. A value that is not an object becomes an empty
    // object first. References to members stay valid while others are added.
    JsonValue& operator[](const char* name);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // For a string value: whether storage was had for the text.
    [[nodiscard]] bool HasText() const noexcept { return text_ != nullptr; }
    [[nodiscard]] std::string_view Text() const noexcept;

    [[nodiscard]] std::size_t MemberCount() const noexcept;
    [[nodiscard]] std::string_view MemberName(std::size_t index) const noexcept;
    [[nodiscard]] const JsonValue& MemberValue(std::size_t index) const noexcept;

    void swap(JsonValue& other) noexcept;

private:
    struct Member;
    struct Members;

    Kind kind_ = Kind::kNull;
    std::unique_ptr<char[]> text_;
    std::size_t length_ = 0;
    // An object's members, made with its first member: one allocation holds
    // the first few, so that a small object such as getinfo's costs one.
    std::unique_ptr<Members> members_;
};
