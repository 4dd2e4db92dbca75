/*
 * Text, line end and flush happen under one lock, so no other thread's line can land between a
 * text and its line end.
 */
#include "sim/host/line_output.h"

namespace vantu_host {

LineOutput::LineOutput(std::FILE* stream) noexcept : m_stream(stream) {}

void LineOutput::WriteLine(std::string_view line) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), m_stream);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

}  // namespace vantu_host
