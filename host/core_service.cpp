#include "host/core_service.h"

bool GetCoreService(const GUID& serviceId, void** service) {
    *service = nullptr;
    IVelCore* core = nullptr;
    (void)Util::Core::GetPlatformCore(&core);  // only whether a core came back matters
    if (core == nullptr) {
        return false;
    }
    const VELRESULT result = core->QueryService(serviceId, service);
    core->Release();
    if (!VelSucceeded(result) || *service == nullptr) {
        // A success code without an object would have the caller call through
        // null. An object that came with a failure code is left untouched: on
        // failure the caller owns nothing, and releasing a pointer the host
        // left there without a reference would release it twice.
        *service = nullptr;
        return false;
    }
    return true;
}
