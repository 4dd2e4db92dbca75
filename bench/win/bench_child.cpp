/*
 * Starts another copy of the running program with its standard input and output on two anonymous
 * pipes, and exchanges text lines with it. The constructor builds the command line and both pipes
 * and keeps the parent's ends. ReadLine polls the output pipe and collects bytes in a buffer that
 * lasts between calls, so a line may arrive in pieces. Callers need to check started() first,
 * since a failed pipe or process creation leaves no process and raises no error.
 */
#include "bench/bench_child.h"

#include "bench/this_process.h"
#include "bench/win/wide_text.h"

namespace vantu_bench {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring Quoted(const std::wstring& argument) {
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            quoted.append(backslashes * 2, L'\\');  // so the closing quote stays one
            break;
        }
        quoted.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

// Nulling the handle makes a second Close do nothing, so the destructor can run after a
// constructor that gave up early.
void Close(HANDLE& handle) {
    if (handle != nullptr) {
        (void)CloseHandle(handle);
        handle = nullptr;
    }
}

}  // namespace

BenchChild::BenchChild(const std::vector<std::string>& arguments) {
    // Only the child's ends are inherited. The driver starts one child at a
    // time from one thread, so no child inherits another's ends.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    HANDLE childError = nullptr;
    if (!CreatePipe(&childInput, &input_, &inherited, 0)) {
        return;
    }
    if (!CreatePipe(&output_, &childOutput, &inherited, 0)) {
        Close(childInput);
        Close(input_);
        return;
    }
    (void)SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    (void)SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    // This process's stderr need not be inheritable itself.
    (void)DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &childError, 0,
                          TRUE, DUPLICATE_SAME_ACCESS);

    const std::wstring program = Widen(ProgramPath());
    std::wstring commandLine = Quoted(program);
    for (const std::string& argument : arguments) {
        commandLine += L" " + Quoted(Widen(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    PROCESS_INFORMATION created{};
    // CreateProcessW may write to the command line, hence the mutable buffer.
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &created)) {
        process_ = created.hProcess;
        (void)CloseHandle(created.hThread);
    }
    // If the parent kept childOutput open, the pipe would not break when the child ends, and
    // ReadLine would sit out its timeout instead of noticing.
    Close(childInput);
    Close(childOutput);
    Close(childError);
}

// Input closes first, so a child reading it sees the end. One still running at that moment is
// terminated, and the wait lets it finish before its handle goes.
BenchChild::~BenchChild() {
    Close(input_);
    if (process_ != nullptr && !Wait(std::chrono::milliseconds(0))) {
        (void)TerminateProcess(process_, 137);
        (void)Wait(std::chrono::seconds(10));
    }
    Close(process_);
    Close(output_);
}

bool BenchChild::started() const noexcept { return process_ != nullptr; }

bool BenchChild::WriteLine(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t written = 0;
    // WriteFile may take fewer bytes than asked, so the loop goes on from what was written.
    while (written < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(input_, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &n, nullptr) ||
            n == 0) {
            return false;
        }
        written += n;
    }
    return true;
}

std::optional<std::string> BenchChild::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the pipe, so a line already received is returned even with
        // a zero timeout or after the child has ended.
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            // The child's C runtime writes its line ends as CR LF.
            const std::size_t length = end > 0 && buffered_[end - 1] == '\r' ? end - 1 : end;
            std::string line = buffered_.substr(0, length);
            buffered_.erase(0, end + 1);
            return line;
        }
        // An anonymous pipe has no wait with a timeout: look, then read only
        // what is there, so the read never blocks.
        DWORD available = 0;
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
            return std::nullopt;  // the child has ended and everything is read
        }
        if (available == 0) {
            // The deadline counts only while the pipe is empty; an unfinished line stays buffered
            // for the next call.
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            Sleep(1);
            continue;
        }
        char chunk[4096];
        DWORD n = 0;
        if (!ReadFile(output_, chunk, available < sizeof(chunk) ? available : sizeof(chunk), &n, nullptr) || n == 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, n);
    }
}

std::optional<int> BenchChild::Wait(std::chrono::milliseconds timeout) {
    if (process_ == nullptr) {
        return std::nullopt;
    }
    // A zero timeout just polls. The handle stays open, so the status can be asked for again.
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD status = 0;
    (void)GetExitCodeProcess(process_, &status);
    return static_cast<int>(status);
}

}  // namespace vantu_bench
