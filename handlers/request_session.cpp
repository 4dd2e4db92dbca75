#include "handlers/request_session.h"

#include <new>
#include <utility>

#include "handlers/request_dispatch.h"
#include "request/request_parser.h"
#include "request/request_record.h"

void CRequestSession::OnRecvPacket(SharePacket* packet) {
    // The host's message loop sits above this call and cannot take an
    // exception; a request that runs out of memory is dropped unanswered.
    // The record lasts this one packet; its memory is kept for the next, so
    // that a large request is not paid for in fresh pages every time. A packet
    // handled inside a handler finds none kept and takes its own.
    RequestRecord record(std::move(spareStorage_));
    try {
        DispatchRequest(ParseRequest(record, packet, this));
    } catch (const std::bad_alloc&) {
    }
    spareStorage_ = record.ReleaseStorage();
}
