// Splits a request URL, <scheme>://<host>/<segment>/<method>.fun?<name>=<value>&...,
// into a RequestRecord, and reads the app number at the front of a sender name.
#pragma once

#include <cstdint>
#include <string>

#include "request/request_record.h"

// Fills record afresh from the packet's payload (payloadLength bytes at
// payload, up to the first NUL) and returns it. Any payload gives a record; one
// that is not a well-formed request gives a method no handler knows. The packet
// must not be null; a null payload pointer counts as an empty payload whatever
// length it declares. Cost is linear in the payload length.
//
// Threading: pure; callers run it on the host's UI thread.
RequestRecord& ParseRequest(RequestRecord& record, SharePacket* packet, CRequestSession* session);

// The decimal number before the first '_' of text, read as a 32-bit strtoul
// reads it on the production target (leading white space skipped, an optional
// sign, overflow gives 4294967295, a minus sign negates modulo 2^32); 0 when
// there is no '_' or nothing stands before it.
[[nodiscard]] std::uint32_t GetNumberPrefix(std::string text);
