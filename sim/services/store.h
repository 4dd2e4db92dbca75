// Where the store's values live: one text per (app number, field name).
//
// Threading: a store is owned by the host state and called only under its
// lock, so implementations take no lock of their own.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/services/host_program_api.h"

namespace vantu::services {

// What each app holds in the store: for each of its fields, the bytes stored
// (the field name's bytes and two per value unit).
using StoredFields = std::map<std::uint32_t, std::map<std::string, std::uint64_t>>;

// The bytes that a field and its value take in the store.
[[nodiscard]] inline std::uint64_t StoredBytes(const std::string& field, const WideString& value) {
    return field.size() + 2 * static_cast<std::uint64_t>(value.size());
}

enum class StoreRead {
    Found,
    Missing,
    Failed,
};

class CStore {
public:
    virtual ~CStore() = default;
    // Field names are bytes, kept exactly; values are UTF-16 units, kept exactly
    // (an embedded NUL or a lone surrogate included).
    [[nodiscard]] virtual StoreRead Read(std::uint32_t appNumber, const std::string& field, WideString* value) = 0;
    [[nodiscard]] virtual bool Write(std::uint32_t appNumber, const std::string& field, const WideString& value) = 0;
    // What every app holds now, read once when the store is put in use.
    [[nodiscard]] virtual StoredFields Usage() const = 0;
    // Why the last Read that answered Failed, or the last Write that answered
    // false, failed, as the storage tells it.
    [[nodiscard]] virtual std::string LastFailure() const = 0;
};

}  // namespace vantu::services
