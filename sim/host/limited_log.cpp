#include "sim/host/limited_log.h"

namespace vantu_host {

LimitedLog::LimitedLog(std::FILE* stream, unsigned shown) noexcept : m_stream(stream), m_shown(shown) {}

void LimitedLog::Write(const std::string& kind, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned long long count = ++m_counts[kind];
    if (count > m_shown) {
        return;
    }
    std::fprintf(m_stream, "vantu-host: %s%s\n", line.c_str(),
                 count == m_shown ? " (later ones like it are only counted)" : "");
    std::fflush(m_stream);
}

void LimitedLog::Summary() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [kind, count] : m_counts) {
        if (count > m_shown) {
            std::fprintf(m_stream, "vantu-host: %llu more like this were not shown: %s\n", count - m_shown,
                         kind.c_str());
        }
    }
    std::fflush(m_stream);
}

std::string PrintableText(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    for (const char c : text) {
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

}  // namespace vantu_host
