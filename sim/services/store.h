// Where the store's values live: one text per (app number, field name).
//
// Threading: a store is owned by the services state and called only under its
// lock, so implementations take no lock of their own.
#pragma once

#include <cstdint>
#include <string>

#include "sim/services/host_state.h"

namespace vantuhost {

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
    // Why the last Read that answered Failed, or the last Write that answered
    // false, failed, as the storage tells it.
    [[nodiscard]] virtual std::string LastFailure() const = 0;
};

}  // namespace vantuhost
