#pragma once

#include "request/request_record.h"

// setappconfig: stores every parameter as a field of the sending app (its
// number leads its endpoint name) and replies {"succeed":true}, or
// {"succeed":false} when any field was refused; no NUL is sent. A sender
// without an app number gets no reply.
//
// Threading: UI thread only.
void HandleSetAppConfig(const RequestRecord& record);

// getappconfig: the first parameter must be "field" with a non-empty value; the
// reply is {"succeed":true,"<field>":<stored text>} with both pieces as they
// stand (apps rely on a stored JSON text reading back as JSON), or
// {"succeed":false}; no NUL is sent. Anything else gets no reply.
void HandleGetAppConfig(const RequestRecord& record);
