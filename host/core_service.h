#pragma once

#include "host/services.h"

// Gets a service of the platform core. On true the caller owns *service and
// releases it; on false *service is null.
[[nodiscard]] bool GetCoreService(const GUID& serviceId, void** service);
