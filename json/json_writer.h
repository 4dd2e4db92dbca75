// Writes a JsonValue as compact JSON text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "json/json_value.h"

// Compact text: no space, indentation or line end anywhere. Strings and names
// are quoted with the shortest escapes for '"', '\' and the control bytes
// below 0x20; every other byte, '/', 0x7F and all bytes from 0x80 up included,
// is written unchanged, so UTF-8 passes through.
//
// The text is built in a buffer inside the writer, which moves to the heap
// only when a text outgrows it; Write copies the finished text out at its
// exact size. So the room made before each quoted string costs no allocation
// for a small text such as the getinfo reply.
//
// Threading: one writer per caller; each Write starts from an empty text.
class JsonWriter {
public:
    JsonWriter() noexcept;
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    ~JsonWriter();

    [[nodiscard]] std::string Write(const JsonValue& value);

private:
    static constexpr std::size_t kInlineBytes = 2048;

    void AppendValue(const JsonValue& value);
    void AppendQuoted(std::string_view text);
    // Makes room for at least bytes more; throws std::bad_alloc when that
    // much storage cannot be had.
    void Reserve(std::size_t bytes) {
        if (static_cast<std::size_t>(end_ - cursor_) < bytes) {
            Grow(bytes);
        }
    }
    void Grow(std::size_t bytes);

    char* begin_;
    char* cursor_;
    char* end_;
    std::unique_ptr<char[]> heap_;
    char inline_[kInlineBytes];
};
