/*
 * Cuts the chunks of standard input into lines and hands every command but a blank line to the
 * handler.
 */
#include "sim/host/command_reader.h"

namespace vantu::host {

void CommandReader::OnBytes(std::string_view bytes) noexcept {
    m_pending.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1) {
        HandleLine(std::string_view(m_pending).substr(start, end - start));
    }
    // What follows the last LF stays for the next chunk: "quit\nnot" handles "quit" and keeps
    // "not".
    m_pending.erase(0, start);
}

void CommandReader::OnEnd() noexcept {
    // A last line without a line end still counts.
    if (!m_pending.empty()) {
        HandleLine(m_pending);
        m_pending.clear();
    }
}

void CommandReader::HandleLine(std::string_view line) noexcept {
    const HostCommand command = ParseHostCommand(WithoutLineEnd(line));
    if (command.kind != HostCommand::Kind::kNone) {
        m_onCommand(command);
    }
}

}  // namespace vantu::host
