/*
 * Starts a program through the platform's handle functions and reads its output on background
 * threads while the caller goes on. A reader loops in Read and passes what it got to Take, which
 * appends it to a buffer or cuts it into lines for the callback. Buffers and closed flags change
 * under m_mutex, and m_changed wakes the waits in WaitFor and Wait. Once Wait has set m_status,
 * Signal and Terminate do nothing. Destruction ends the child before it joins the readers, since
 * they block until their streams end.
 */
#include "tests/support/child_process.h"

#include "tests/support/child_handles.h"

namespace vantu::test {

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const Environment& environment, std::string* error,
                                                  ChildOptions options) {
    OwnedChildHandles handles = SpawnChild(program, arguments, environment, options.shareError, error);
    if (!handles) {
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(handles), std::move(options)));
}

ChildProcess::ChildProcess(OwnedChildHandles handles, ChildOptions options)
    : m_handles(std::move(handles)), m_options(std::move(options)) {
    // A shared stderr has no reader to mark it closed, so without this Wait would sit out its
    // timeout after the child's exit. No thread runs yet, so no lock is needed.
    m_errorClosed = m_options.shareError;
    m_outputReader = std::thread([this] { Read(true); });
    if (!m_options.shareError) {
        m_errorReader = std::thread([this] { Read(false); });
    }
}

ChildProcess::~ChildProcess() {
    CloseInput();
    if (!m_status) {
        TerminateChild(*m_handles);
        static_cast<void>(WaitForChildExit(*m_handles, std::chrono::milliseconds::max()));
    }
    // The streams end with the child, unless it left a grandchild holding
    // them.
    m_outputReader.join();
    if (m_errorReader.joinable()) {
        m_errorReader.join();
    }
}

std::uint32_t ChildProcess::pid() const noexcept { return ChildPid(*m_handles); }

bool ChildProcess::Write(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m_inputMutex);
    return WriteChildInput(*m_handles, bytes);
}

void ChildProcess::CloseInput() {
    std::lock_guard<std::mutex> lock(m_inputMutex);
    CloseChildInput(*m_handles);
}

#if !defined(_WIN32)
void ChildProcess::Signal(int signal) const {
    if (!m_status) {
        SignalChild(*m_handles, signal);
    }
}
#endif

void ChildProcess::Terminate() {
    if (!m_status) {
        TerminateChild(*m_handles);
    }
}

void ChildProcess::Read(bool fromOutput) noexcept {
    const StreamReading reading = fromOutput ? m_options.outputReading : m_options.errorReading;
    char chunk[16384];
    for (;;) {
        const std::size_t got = ReadChildStream(*m_handles, fromOutput, chunk, sizeof chunk);
        if (got == 0) {
            break;
        }
        const std::string_view bytes(chunk, got);
        // The whole chunk is kept before the newline is looked for: when "a\nb" arrives at once,
        // "b" is kept too, even if reading stops at the first line.
        Take(fromOutput, bytes);
        if (reading != StreamReading::kToTheEnd && bytes.find('\n') != std::string_view::npos) {
            if (reading == StreamReading::kFirstLineThenClosed) {
                CloseChildStream(*m_handles, fromOutput);
            }
            break;
        }
    }
    if (fromOutput && m_options.onOutputLine && !m_partialLine.empty()) {
        m_options.onOutputLine(m_partialLine);
        m_partialLine.clear();
    }
    // The flag is set after the last callback, so whoever sees stdout closed knows that no more
    // lines will be handed over.
    std::lock_guard<std::mutex> lock(m_mutex);
    (fromOutput ? m_outputClosed : m_errorClosed) = true;
    m_changed.notify_all();
}

void ChildProcess::Take(bool fromOutput, std::string_view bytes) {
    if (fromOutput && m_options.onOutputLine) {
        m_partialLine.append(bytes);
        std::size_t start = 0;
        // With "ab\ncd\ne" pending, this hands over "ab" and "cd" and start ends at 6, so the
        // erase leaves "e" for the next chunk.
        for (std::size_t end; (end = m_partialLine.find('\n', start)) != std::string::npos; start = end + 1) {
            m_options.onOutputLine(m_partialLine.substr(start, end - start));
        }
        m_partialLine.erase(0, start);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    (fromOutput ? m_output : m_error).append(bytes);
    m_changed.notify_all();
}

bool ChildProcess::WaitFor(const std::string* buffer, const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A closed stream ends the wait early, as the text can no longer come. The second search,
    // still under the lock, then decides the result.
    return m_changed.wait_for(lock, timeout, [&] {
        const bool closed = buffer == &m_output ? m_outputClosed : m_errorClosed;
        return buffer->find(text) != std::string::npos || closed;
    }) && buffer->find(text) != std::string::npos;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(&m_output, text, timeout);
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(&m_error, text, timeout);
}

std::string ChildProcess::Output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

std::string ChildProcess::Error() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_status) {
        return m_status;
    }
    m_status = WaitForChildExit(*m_handles, timeout);
    if (m_status) {
        // The exit can be seen before the readers have emptied the pipes, so this waits, for at
        // most timeout again, until both streams are marked closed.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return m_outputClosed && m_errorClosed; });
    }
    return m_status;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const Environment& environment) {
    RunResult result;
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(program, arguments, environment, &result.error);
    if (!child) {
        return result;
    }
    // End of file on stdin lets a program that reads its input to the end finish. If Wait gives no
    // status, the result holds -1 and the output so far, and the child is ended with the object.
    child->CloseInput();
    const std::optional<int> status = child->Wait();
    result.status = status ? *status : -1;
    result.output = child->Output();
    result.error = child->Error();
    return result;
}

}  // namespace vantu::test
