// Per-app configuration values in the host's data store: collection "AppBox",
// "AppCfg", one property set per app number, one string property per field.
#pragma once

#include <cstdint>

#include "host/services.h"

// Reads the field of the app. On true *value holds the stored text (empty when
// the store gave none); on false *value is left as it was. An empty field name
// fails without any host call.
//
// Threading: UI thread only, as every call into the host's services.
[[nodiscard]] bool GetAppConfig(const char* pszField, std::uint32_t appId, CVelStringW& value);

// Stores value as the field of the app; true when the host reported success.
// An empty field name or an empty value fails without any host call.
//
// Threading: UI thread only.
[[nodiscard]] bool SetAppConfig(const CVelStringW& value, std::uint32_t appId, const char* pszField);
