#pragma once

#include <cstdint>

#include "request/request_record.h"

// Sends length bytes of text as the response to the record's packet, to the
// packet's sender, on the record's session. Whether a trailing NUL goes out is
// the caller's choice through length. Returns the library's result, which no
// handler acts on: a failed reply is neither retried nor reported.
//
// Threading: UI thread only, inside the request session's packet handler.
std::int32_t SendReply(const RequestRecord& record, const char* text, std::uint32_t length);
