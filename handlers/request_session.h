#pragma once

#include <cstdint>

#include "host/ipc.h"
#include "ipc/channel_session.h"
#include "request/request_record.h"

// The session of the request channel: each packet becomes a RequestRecord that
// is dispatched on its method and dropped when the handler returns. It keeps
// only the memory of the last record between packets; disconnects change
// nothing.
//
// Threading: as the base. StartUp constructs it on the host's UI thread, where
// every packet, and with it every handler and host call, is handled.
class CRequestSession : public CChannelSession {
public:
    CRequestSession() = default;
    ~CRequestSession() override = default;

    std::uint16_t GetChannelType() override { return static_cast<std::uint16_t>(kRequestChannelType); }
    void OnRecvPacket(SharePacket* packet) override;

private:
    RequestStorage spareStorage_;
};
