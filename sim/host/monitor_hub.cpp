/*
 * Sends each trace line to the attached monitors under one lock, which also covers attaching,
 * detaching and the reports of lines taken. Write adds a line's size to the monitor's untaken
 * sizes and Taken removes it again, so behindBytes stays their sum. Whatever adds or removes
 * monitors ends with Counted, which keeps the count that Any reads without the lock in step.
 */
#include "sim/host/monitor_hub.h"

#include <algorithm>
#include <utility>

#include "sim/control/control_message.h"

namespace vantu::host {

using vantu::base::MutexLock;

MonitorHub::MonitorHub(Tell tell) : m_tell(std::move(tell)) {}

void MonitorHub::Open(Send send) {
    MutexLock lock(m_mutex);
    m_send = std::move(send);
}

// Write sends with this lock held, so once Close has it no send is under way, and the empty m_send
// makes Attach refuse newcomers.
void MonitorHub::Close() {
    MutexLock lock(m_mutex);
    m_send = nullptr;
    m_monitors.clear();
    Counted();
}

MonitorHub::Attached MonitorHub::Attach(const std::string& name, bool bodies) {
    MutexLock lock(m_mutex);
    const auto it = std::find_if(m_monitors.begin(), m_monitors.end(),
                                 [&](const Monitor& monitor) { return monitor.name == name; });
    if (it != m_monitors.end()) {
        it->bodies = bodies;
        return Attached::kAgain;
    }
    // A closed hub answers kFull too, even with no monitor attached.
    if (!m_send || m_monitors.size() >= kMaxMonitors) {
        return Attached::kFull;
    }
    Monitor monitor;
    monitor.name = name;
    monitor.bodies = bodies;
    m_monitors.push_back(std::move(monitor));
    Counted();
    return Attached::kNew;
}

void MonitorHub::Taken(const std::string& name, std::uint64_t taken) {
    MutexLock lock(m_mutex);
    // The count is a running total, so a repeated or older report changes nothing. With 3 taken
    // and sizes 100 and 120 waiting, a report of 4 frees the 100 and leaves the monitor 120 bytes
    // behind.
    for (Monitor& monitor : m_monitors) {
        if (monitor.name != name) {
            continue;
        }
        // A count past what was sent takes no more than all of it.
        while (monitor.taken < taken && !monitor.untaken.empty()) {
            monitor.behindBytes -= monitor.untaken.front();
            monitor.untaken.pop_front();
            ++monitor.taken;
        }
    }
}

void MonitorHub::Detach(const std::function<bool(const std::string& name)>& gone) {
    MutexLock lock(m_mutex);
    m_monitors.erase(std::remove_if(m_monitors.begin(), m_monitors.end(),
                                    [&](const Monitor& monitor) { return gone(monitor.name); }),
                     m_monitors.end());
    Counted();
}

void MonitorHub::Write(const vantu::trace::TraceLine& line) {
    MutexLock lock(m_mutex);
    if (m_monitors.empty()) {
        return;
    }
    vantu::trace::TraceLine plain = line;
    plain.url.reset();
    plain.body.reset();
    const std::string withBodies = vantu::trace::FormatTraceLine(line);
    const std::string withoutBodies = vantu::trace::FormatTraceLine(plain);
    for (auto it = m_monitors.begin(); it != m_monitors.end();) {
        const std::string& bytes = it->bodies ? withBodies : withoutBodies;
        // Reaching the limit of 262144 bytes is allowed: at 262000 behind, a line of 144 bytes is
        // sent, while one of 145 cuts the monitor off.
        if (it->behindBytes + bytes.size() > kMaxBehindBytes) {
            CutOff(*it, "it fell more than " + std::to_string(kMaxBehindBytes / 1024) + " KiB of lines behind");
            it = m_monitors.erase(it);
            continue;
        }
        if (!m_send(it->name, bytes)) {
            m_tell("the monitor " + it->name + " went away, or its lines were not taken; it gets no more");
            it = m_monitors.erase(it);
            continue;
        }
        it->untaken.push_back(bytes.size());
        it->behindBytes += bytes.size();
        ++it;
    }
    Counted();
}

// Leaves the list alone: Write erases the monitor afterwards, whether or not this last message was
// taken.
void MonitorHub::CutOff(const Monitor& monitor, const std::string& why) {
    // The monitor may read again later: this is what it then finds.
    static_cast<void>(m_send(monitor.name, vantu::control::FormatAnswer({false, "the host cut this monitor off: " + why})));
    m_tell("cut off the monitor " + monitor.name + ": " + why);
}

}  // namespace vantu::host
