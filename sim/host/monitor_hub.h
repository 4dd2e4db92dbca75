// The monitors attached to the host through its control channel: each
// vantu-app monitor that asked for the traffic, and how far behind it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <atomic>

#include "sim/base/thread_annotations.h"
#include "sim/host/traffic_trace.h"
#include "sim/trace/trace_line.h"

namespace vantu::host {

// Each trace line goes to every attached monitor as a message of its own. A
// monitor says now and then how many lines it has taken in all; the lines
// sent to it and not yet taken are held to kMaxBehindBytes, and a monitor
// that would go past that is cut off: it gets a last message that says so,
// then nothing, and its place is free. So a monitor that stops reading holds
// at most that much of the host's memory, in the IPC library's buffers, and
// none of its time: a send never waits on a monitor.
//
// Threading: the main thread makes and destroys it. Open, Close, Attach,
// Taken and Detach run on the control channel's thread or its opener, Write
// on the monitor feed's writer thread, Any on any thread (the traffic
// observer's too: it takes no lock). One lock keeps the list, and Send and
// Tell are called with it held.
class MonitorHub final : public TraceSink {
public:
    // Sends one message to the monitor of that name as a new message; false
    // when the IPC library did not take it.
    using Send = std::function<bool(const std::string& monitor, const std::string& bytes)>;
    // A sentence for the host's standard error.
    using Tell = std::function<void(const std::string& sentence)>;

    static constexpr std::size_t kMaxMonitors = 4;
    static constexpr std::size_t kMaxBehindBytes = 256u << 10;

    explicit MonitorHub(Tell tell);
    MonitorHub(const MonitorHub&) = delete;
    MonitorHub& operator=(const MonitorHub&) = delete;

    // Monitors may attach while the hub is open: from when the control
    // channel sends until it goes. Close forgets every monitor; on return no
    // send is running, nor will one start.
    void Open(Send send);
    void Close();

    enum class Attached {
        kNew,
        kAgain,  // it was attached already; it now gets bodies or not as asked
        kFull,   // kMaxMonitors are attached
    };
    Attached Attach(const std::string& name, bool bodies);
    // The monitor has taken `taken` lines since it attached.
    void Taken(const std::string& name, std::uint64_t taken);
    // Forgets each monitor for which gone(name) is true.
    void Detach(const std::function<bool(const std::string& name)>& gone);

    [[nodiscard]] bool Any() const noexcept { return m_count.load(std::memory_order_acquire) != 0; }

    // Sends the line to every monitor, its URL and body only to those that
    // asked for them. Never waits for room: a monitor that has none is cut
    // off instead.
    bool WaitForRoom(std::size_t, std::chrono::steady_clock::time_point) override { return true; }
    void Write(const vantu::trace::TraceLine& line) override;

private:
    struct Monitor {
        std::string name;
        bool bodies = false;
        std::uint64_t taken = 0;
        // The sizes of the lines sent and not yet taken, oldest first.
        std::deque<std::size_t> untaken;
        std::size_t behindBytes = 0;
    };

    // Sends the monitor a last message that says why it gets no more.
    void CutOff(const Monitor& monitor, const std::string& why) VANTU_REQUIRES(m_mutex);
    void Counted() VANTU_REQUIRES(m_mutex) { m_count.store(m_monitors.size(), std::memory_order_release); }

    const Tell m_tell;
    mutable vantu::base::Mutex m_mutex;
    Send m_send VANTU_GUARDED_BY(m_mutex);
    std::vector<Monitor> m_monitors VANTU_GUARDED_BY(m_mutex);
    // The size of m_monitors, for Any.
    std::atomic<std::size_t> m_count{0};
};

}  // namespace vantu::host
