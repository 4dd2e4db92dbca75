#pragma once

#include <cstdint>

#include "request/request_record.h"

// Reads the user number named by the record's "uin" parameters with the host's
// text-to-number conversion: the last one wins, none gives 0. False, with
// *uin unspecified, when any of them is refused.
//
// Threading: UI thread only.
[[nodiscard]] bool ReadUinParameter(const RequestRecord& record, std::uint32_t* uin);
