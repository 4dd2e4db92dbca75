#pragma once

#include <cstdint>

#include "ipc/thread.h"

class CChannelSession;

// The thread that waits for events on a session's channel, one bounded wait at
// a time, until its stop flag is set. It never calls a handler: the session's
// WaitOnce only posts a window message to the UI thread.
//
// Threading: the owning session sets the owner at construction, on the UI
// thread, before the thread starts; Run runs on the worker thread.
class CChannelWorker : public CThread {
public:
    void SetOwner(CChannelSession* owner) { m_owner = owner; }

protected:
    std::uint32_t Run() override;

private:
    CChannelSession* m_owner = nullptr;
};
