/*
 * Passes the first lines of each kind to the writer and keeps only a count of the rest, which
 * Summary later turns into totals. PrintableText stands apart: it keeps no state and makes a text
 * fit for a single line.
 */
#include "sim/host/limited_log.h"

namespace vantu::host {

LimitedLog::LimitedLog(OutputWriter& output, unsigned shown) noexcept : m_output(output), m_shown(shown) {}

void LimitedLog::Write(const std::string& kind, const std::string& line) {
    vantu::base::MutexLock lock(m_mutex);
    const unsigned long long count = ++m_counts[kind];
    // With a limit of 3, the first two lines go out plain, the third with the note, and the fourth
    // stops here.
    if (count > m_shown) {
        return;
    }
    m_output.WriteLine("vantu-host: " + line + (count == m_shown ? " (later ones like it are only counted)" : ""));
}

void LimitedLog::Summary() {
    vantu::base::MutexLock lock(m_mutex);
    for (const auto& [kind, count] : m_counts) {
        if (count > m_shown) {
            m_output.WriteLine("vantu-host: " + std::to_string(count - m_shown) + " more like this were not shown: " +
                               kind);
        }
    }
}

std::string PrintableText(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and so be escaped as below
        // 0x20; unsigned, it is kept.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            printable += "\\x";
            printable += kHex[byte >> 4];
            printable += kHex[byte & 0xF];
        } else {
            printable += c;
        }
    }
    return printable;
}

}  // namespace vantu::host
