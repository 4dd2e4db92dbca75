// Lines on the host's stderr about things that go wrong while it runs, with
// repeats held back: a full disk or a misbehaving app must not flood the log.
#pragma once

#include <map>
#include <string>

#include "sim/base/thread_annotations.h"
#include "sim/host/output_writer.h"

namespace vantu::host {

// Writes the first `shown` lines of each kind and counts the rest; the last
// line shown says that later ones are counted, and Summary tells the counts.
//
// Threading: any thread; one lock keeps the counts. The writer, which must
// outlive the log, never blocks the caller.
class LimitedLog {
public:
    LimitedLog(OutputWriter& output, unsigned shown) noexcept;
    LimitedLog(const LimitedLog&) = delete;
    LimitedLog& operator=(const LimitedLog&) = delete;

    // kind names the cause; lines of one kind share its limit.
    void Write(const std::string& kind, const std::string& line);
    // One line per kind that had lines held back.
    void Summary();

private:
    vantu::base::Mutex m_mutex;
    OutputWriter& m_output;
    const unsigned m_shown;
    std::map<std::string, unsigned long long> m_counts VANTU_GUARDED_BY(m_mutex);
};

// The bytes of outside text (a field name, an app name) as one printable
// line: other bytes below 0x20, 0x7F and the backslash are escaped as \xNN.
[[nodiscard]] std::string PrintableText(const std::string& text);

}  // namespace vantu::host
