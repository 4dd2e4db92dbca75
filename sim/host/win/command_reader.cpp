// Standard input on Windows: a blocking ReadFile on a thread of its own,
// whatever the handle is (pipe, file or console). The destructor ends a read
// in progress with CancelSynchronousIo.
#include "sim/host/command_reader.h"

#include <windows.h>
#include <process.h>

#include <atomic>

namespace vantu::host {

struct CommandReader::Input {
    // The thread's procedure; a member, so that it may hand bytes on.
    static unsigned __stdcall Run(void* argument);

    CommandReader* reader = nullptr;
    // Written by the destructor, read by the reading thread before each read.
    std::atomic<bool> stopping{false};
    HANDLE thread = nullptr;
};

namespace {

// How often the destructor repeats its cancel: a cancel that comes before the
// thread entered ReadFile finds nothing to end.
constexpr DWORD kCancelRetryMs = 20;

}  // namespace

HostResult<std::unique_ptr<CommandReader>> CommandReader::Start(CommandHandler onCommand) {
    std::unique_ptr<CommandReader> reader(new CommandReader(std::move(onCommand)));
    reader->m_input->reader = reader.get();
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, Input::Run, reader->m_input.get(), 0, nullptr);
    if (thread == 0) {
        return HostError{HostFault::kCommands, "cannot start the command reader's thread"};
    }
    reader->m_input->thread = reinterpret_cast<HANDLE>(thread);
    return reader;
}

CommandReader::CommandReader(CommandHandler onCommand)
    : m_onCommand(std::move(onCommand)), m_input(std::make_unique<Input>()) {}

CommandReader::~CommandReader() {
    if (m_input->thread == nullptr) {
        return;
    }
    m_input->stopping.store(true);
    // The reader most likely sits in its read already: cancel before waiting.
    do {
        CancelSynchronousIo(m_input->thread);
    } while (WaitForSingleObject(m_input->thread, kCancelRetryMs) == WAIT_TIMEOUT);
    CloseHandle(m_input->thread);
}

unsigned __stdcall CommandReader::Input::Run(void* argument) {
    auto* input = static_cast<Input*>(argument);
    const HANDLE stdinHandle = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    while (!input->stopping.load()) {
        DWORD got = 0;
        if (!ReadFile(stdinHandle, buffer, sizeof buffer, &got, nullptr)) {
            // A cancelled read ends the reader without an end of input.
            if (GetLastError() != ERROR_OPERATION_ABORTED) {
                input->reader->OnEnd();
            }
            return 0;
        }
        if (got == 0) {
            input->reader->OnEnd();
            return 0;
        }
        input->reader->OnBytes(std::string_view(buffer, got));
    }
    return 0;
}

// Windows consoles and programs end their lines with CR LF.
std::string_view CommandReader::WithoutLineEnd(std::string_view line) noexcept {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace vantu::host
