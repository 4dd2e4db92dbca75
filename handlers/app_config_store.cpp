/*
 * Reads and writes single text fields in the host's data store. Each call opens the store service,
 * the collection and the app's property set anew, and keeps none of them afterwards, so no state
 * is shared between calls. Empty names and values are turned away before that chain starts.
 */
#include "handlers/app_config_store.h"

#include "handlers/host_object.h"

namespace {

// Fills collection and properties with the app's property set. Both are held by
// the caller so that the property set is released before its collection.
[[nodiscard]] bool OpenAppProperties(std::uint32_t appId, HostObject<IDataCollection>& collection,
                                     HostObject<IPropertySet>& properties) {
    HostObject<IStoreService> store;
    if (!GetCoreService(SID_StoreService, store)) {
        return false;
    }
    const VELRESULT opened =
        store->OpenCollection(VANTU_WIDE("AppBox"), VANTU_WIDE("AppCfg"), collection.put());
    store.reset();  // the collection stands on its own
    if (!collection.accept(opened)) {
        return false;
    }
    return properties.accept(collection->GetItem(appId, properties.put()));
}

[[nodiscard]] bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

bool GetAppConfig(const char* pszField, std::uint32_t appId, CVelStringW& value) {
    if (IsEmpty(pszField)) {
        return false;
    }
    // Locals are destroyed in reverse order, so declaring the collection first is what lets the
    // property set go before it.
    HostObject<IDataCollection> collection;
    HostObject<IPropertySet> properties;
    if (!OpenAppProperties(appId, collection, properties)) {
        return false;
    }
    CVelBSTR text;
    if (!VelSucceeded(properties->GetString(pszField, text.GetAddress()))) {
        return false;
    }
    // A successful read may still give a null string, which becomes empty text, so true with an
    // empty value differs from false.
    value = text.Get() != nullptr ? static_cast<const WCHAR*>(text.Get()) : VANTU_WIDE("");
    return true;
}

bool SetAppConfig(const CVelStringW& value, std::uint32_t appId, const char* pszField) {
    const WCHAR* const text = value;
    // An empty value is refused, so this call cannot be used to clear a field.
    if (IsEmpty(pszField) || text[0] == 0) {
        return false;
    }
    HostObject<IDataCollection> collection;
    HostObject<IPropertySet> properties;
    if (!OpenAppProperties(appId, collection, properties)) {
        return false;
    }
    CVelBSTR stored(text);
    return VelSucceeded(properties->SetString(pszField, stored.Get()));
}
