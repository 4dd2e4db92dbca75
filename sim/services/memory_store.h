// The store kept in memory: what tests and Windows builds use.
//
// Threading: as CStore, called under the host state's lock only.
#pragma once

#include <map>
#include <utility>

#include "sim/services/store.h"

namespace vantu::services {

class CMemoryStore final : public CStore {
public:
    [[nodiscard]] StoreRead Read(std::uint32_t appNumber, const std::string& field, WideString* value) override;
    [[nodiscard]] bool Write(std::uint32_t appNumber, const std::string& field, const WideString& value) override;
    [[nodiscard]] StoredFields Usage() const override;
    // Memory does not fail.
    [[nodiscard]] std::string LastFailure() const override { return {}; }

private:
    std::map<std::pair<std::uint32_t, std::string>, WideString> m_values;
};

}  // namespace vantu::services
