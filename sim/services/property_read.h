// What every property set's GetString does before it looks for the text.
#pragma once

#include <optional>

#include "sim/services/test_control_state.h"

namespace vantu::services {

// Logs the call, clears the caller's BSTR and applies an injected fault. A
// result means the call ends with it; nullopt means: go and read the text.
[[nodiscard]] inline std::optional<VELRESULT> BeginGetString(const char* name, BSTR* value) {
    const FaultAction fault = CTestControlState::Instance().Enter(
        test::Operation::kGetString, "IPropertySet::GetString", name != nullptr ? name : "");
    if (value == nullptr) {
        return kVelInvalidArg;
    }
    *value = nullptr;
    if (name == nullptr) {
        return kVelInvalidArg;
    }
    return fault.Outcome();
}

}  // namespace vantu::services
