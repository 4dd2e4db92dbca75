// Writes a JsonValue as compact JSON text.
#pragma once

#include <string>
#include <string_view>

#include "json/json_value.h"

// Compact text: no space, indentation or line end anywhere. Strings and names
// are quoted with the shortest escapes for '"', '\' and the control bytes
// below 0x20; every other byte, '/', 0x7F and all bytes from 0x80 up included,
// is written unchanged, so UTF-8 passes through.
//
// Threading: one writer per caller; each Write starts from an empty text.
class JsonWriter {
public:
    [[nodiscard]] std::string Write(const JsonValue& value);

private:
    void AppendValue(const JsonValue& value);
    void AppendQuoted(std::string_view text);

    std::string text_;
};
