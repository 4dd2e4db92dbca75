// Children on Windows: CreateProcessW with the standard streams on anonymous
// pipes. Texts arrive as UTF-8 and go to the system as UTF-16.
#include "tests/support/child_handles.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "sim/base/win/wide_text.h"

namespace vantu::test {

using vantu::base::WideFromUtf8;

// nullptr marks a pipe end that is closed or was never opened. The open process handle also keeps
// the system from giving pid to another process.
struct ChildHandles {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

namespace {

// Setting the handle to nullptr makes a second call harmless, so the deleter can run after
// CloseChildInput or CloseChildStream.
void CloseOwned(HANDLE* handle) noexcept {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
    }
    *handle = nullptr;
}

// One argument as the C runtime's command line parser reads it back: quoted
// when it holds blanks or quotes, with backslashes doubled before a quote.
std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument is quoted as well; unquoted it would vanish from the command line and
    // shift those after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    // Each round takes a run of backslashes and the character after it. The loop has no condition
    // because the end of the text must be noticed after the run has been counted.
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        for (; i < argument.size() && argument[i] == L'\\'; ++i) {
            ++backslashes;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            // Doubled for the backslashes themselves, plus one to escape the quote: a\"b becomes
            // "a\\\"b".
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            // Before any other character backslashes stand for themselves, so C:\my dir only gains
            // the quotes around it.
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(argument[i]);
    }
    quoted.push_back(L'"');
    return quoted;
}

// An ordinal comparison does not depend on the user's locale; TRUE asks it to ignore case.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The parent's block with the extra variables in place of those of the same
// name (names ignore case). An empty value removes the variable, since
// Windows keeps no empty ones.
std::wstring EnvironmentBlock(const Environment& extra) {
    std::vector<std::pair<std::wstring, std::wstring>> overrides;
    for (const auto& [name, value] : extra) {
        overrides.emplace_back(WideFromUtf8(name), WideFromUtf8(value));
    }
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings, and an empty string ends it.
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring text = entry;
            // Entries such as "=C:=C:\dir" start with '=', which is no name's end.
            const std::size_t equals = text.find(L'=', 1);
            const std::wstring name = text.substr(0, equals);
            bool replaced = false;
            for (const auto& [overrideName, overrideValue] : overrides) {
                replaced = replaced || SameName(name, overrideName);
            }
            if (!replaced) {
                // An inherited variable is copied only if no override has its name: Path=x with an
                // override PATH=y leaves just PATH=y, added below.
                block += text;
                block.push_back(L'\0');
            }
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : overrides) {
        if (!value.empty()) {
            block += name + L"=" + value;
            block.push_back(L'\0');
        }
    }
    // This extra null is the empty string that ends the block for CreateProcessW.
    block.push_back(L'\0');
    return block;
}

// Reads the thread's last error, so it must run before another system call can overwrite it.
std::string LastError(const std::string& what) { return what + " failed (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

// Closing the process handle does not end the child; it runs on unless TerminateChild was called.
void ChildHandlesDeleter::operator()(ChildHandles* handles) const noexcept {
    CloseOwned(&handles->input);
    CloseOwned(&handles->output);
    CloseOwned(&handles->error);
    CloseOwned(&handles->process);
    delete handles;
}

// On any failure this returns nullptr with *error set, and the parent's ends are closed by the
// deleter of handles.
OwnedChildHandles SpawnChild(const std::string& program, const std::vector<std::string>& arguments,
                             const Environment& environment, bool shareError, std::string* error) {
    OwnedChildHandles handles(new ChildHandles);
    // The child's ends are inherited, the parent's are not. One thread starts
    // children at a time, so no child inherits another's pipes.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    HANDLE childError = nullptr;
    const auto closeChildEnds = [&] {
        CloseOwned(&childInput);
        CloseOwned(&childOutput);
        CloseOwned(&childError);
    };
    if (!CreatePipe(&childInput, &handles->input, &inherit, 0) ||
        !CreatePipe(&handles->output, &childOutput, &inherit, 0) ||
        (!shareError && !CreatePipe(&handles->error, &childError, &inherit, 0))) {
        *error = LastError("CreatePipe");
        closeChildEnds();
        return nullptr;
    }
    // CreatePipe made both ends inheritable. If the child got a copy of the write end of its own
    // input, CloseChildInput would not let it see the end of that input.
    for (HANDLE parentEnd : {handles->input, handles->output, handles->error}) {
        if (parentEnd != nullptr) {
            SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
        }
    }

    // The program is also the first item on the command line, where the child expects its argv[0].
    std::wstring commandLine = QuoteArgument(WideFromUtf8(program));
    for (const std::string& argument : arguments) {
        commandLine += L" " + QuoteArgument(WideFromUtf8(argument));
    }
    std::wstring block = EnvironmentBlock(environment);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    // STARTF_USESTDHANDLES takes all three streams from this structure, so a shared error stream
    // has to be named here too.
    startup.hStdError = shareError ? GetStdHandle(STD_ERROR_HANDLE) : childError;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write to the command line, so it gets the string's own buffer. TRUE lets
    // the child inherit its pipe ends.
    const BOOL created = CreateProcessW(WideFromUtf8(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &started);
    // The text is made before closeChildEnds, whose CloseHandle calls could change the last error.
    const std::string failure = created ? std::string() : LastError("starting " + program);
    // While the parent held the write end of the output, ReadChildStream would never see the pipe
    // break.
    closeChildEnds();
    if (!created) {
        *error = failure;
        return nullptr;
    }
    CloseHandle(started.hThread);
    handles->process = started.hProcess;
    handles->pid = started.dwProcessId;
    return handles;
}

std::uint32_t ChildPid(const ChildHandles& handles) noexcept { return handles.pid; }

// Goes on after a partial write until all bytes are taken. False means the input was already
// closed here or the write failed, and part of the bytes may have gone out by then.
bool WriteChildInput(ChildHandles& handles, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (handles.input == nullptr ||
            !WriteFile(handles.input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

void CloseChildInput(ChildHandles& handles) noexcept { CloseOwned(&handles.input); }

// 0 means that nothing more can be read, whether the stream ended or the read failed.
std::size_t ReadChildStream(ChildHandles& handles, bool fromOutput, char* buffer, std::size_t size) noexcept {
    DWORD got = 0;
    // A broken pipe is the end: the child and whatever inherited the pipe
    // closed it.
    if (!ReadFile(fromOutput ? handles.output : handles.error, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return 0;
    }
    return got;
}

void CloseChildStream(ChildHandles& handles, bool fromOutput) noexcept {
    CloseOwned(fromOutput ? &handles.output : &handles.error);
}

std::optional<int> WaitForChildExit(ChildHandles& handles, std::chrono::milliseconds timeout) noexcept {
    // INFINITE is the largest DWORD, so timeouts of that size or more wait forever instead of
    // being cut to a short wait by the cast. Negative ones become 0, which looks once without
    // waiting.
    const DWORD wait = timeout == std::chrono::milliseconds::max() || timeout.count() >= INFINITE
                           ? INFINITE
                           : static_cast<DWORD>(std::max<std::int64_t>(timeout.count(), 0));
    if (WaitForSingleObject(handles.process, wait) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    // The process handle stays open, so a later call can read the same code again.
    DWORD code = 0;
    if (!GetExitCodeProcess(handles.process, &code)) {
        return std::nullopt;
    }
    return static_cast<int>(code);
}

// TerminateProcess only starts the end of the process; WaitForChildExit tells when it is over.
void TerminateChild(ChildHandles& handles) noexcept {
    // The status a POSIX child killed by SIGKILL reports.
    constexpr UINT kKilledStatus = 128 + 9;
    TerminateProcess(handles.process, kKilledStatus);
}

}  // namespace vantu::test
