/*
 * Keeps each app's values in an ordered map keyed by app number and field name, so equal field
 * names of two apps never collide.
 */
#include "sim/services/memory_store.h"

namespace vantu::services {

StoreRead CMemoryStore::Read(std::uint32_t appNumber, const std::string& field, WideString* value) {
    const auto it = m_values.find({appNumber, field});
    if (it == m_values.end()) {
        return StoreRead::Missing;
    }
    *value = it->second;
    return StoreRead::Found;
}

bool CMemoryStore::Write(std::uint32_t appNumber, const std::string& field, const WideString& value) {
    m_values[{appNumber, field}] = value;
    return true;
}

StoredFields CMemoryStore::Usage() const {
    StoredFields usage;
    // Sizes come from StoredBytes, the measure the quota check uses, so both counts agree.
    for (const auto& [key, value] : m_values) {
        usage[key.first][key.second] = StoredBytes(key.second, value);
    }
    return usage;
}

}  // namespace vantu::services
