#pragma once

#include "request/request_record.h"

// Runs the handler whose method name equals the record's method exactly (same
// length, same bytes, case counts); a method no handler knows gets no reply.
//
// Threading: UI thread only, inside the request session's packet handler.
void DispatchRequest(const RequestRecord& record);
