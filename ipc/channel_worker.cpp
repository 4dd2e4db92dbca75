#include "ipc/channel_worker.h"

#include "ipc/channel_session.h"

std::uint32_t CChannelWorker::Run() {
    if (IsStopRequested()) {
        return 0;
    }
    do {
        if (m_owner != nullptr) {
            (void)m_owner->WaitOnce();  // only the stop flag ends the loop
        }
    } while (!IsStopRequested());
    return 0;
}
