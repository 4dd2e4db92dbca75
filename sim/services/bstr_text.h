// Moving text between the host state and BSTRs, every unit kept.
#pragma once

#include "sim/services/host_program_api.h"

namespace vantu::services {

// Fills *out with a new BSTR holding the text; kVelFail when none could be made.
[[nodiscard]] inline VELRESULT CopyToBstr(const WideString& text, BSTR* out) {
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? kVelOk : kVelFail;
}

// A null BSTR is the empty text.
[[nodiscard]] inline WideString CopyFromBstr(BSTR text) {
    return text == nullptr ? WideString() : WideString(text, SysStringLen(text));
}

}  // namespace vantu::services
