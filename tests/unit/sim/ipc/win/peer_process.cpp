/*
 * Runs a peer program as a child process and gathers its standard output and error through one
 * pipe. The constructor starts it, ReadMore appends what it printed to the buffer, and Kill, which
 * the destructor also calls, ends it. A failed start leaves the process handle null, which Kill
 * and WaitForExit check.
 */
#include "peer_process.h"

#include <windows.h>

#include <chrono>

#include "tests/support/module_path.h"

namespace vantu::ipc::transport_test {

struct PeerProcess::Platform {
    HANDLE process = nullptr;
    HANDLE out = nullptr;
};

PeerProcess::PeerProcess(std::vector<std::string> args) : platform_(std::make_unique<Platform>()) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&platform_->out, &write, &inheritable, 0)) {
        return;
    }
    // Only the write end is for the child, so the read end is taken out of inheritance.
    SetHandleInformation(platform_->out, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + vantu::test::PathBesideProgram(VANTUIPC_PEER_FILE) + L"\"";
    for (const std::string& arg : args) {
        command += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        platform_->process = info.hProcess;
        CloseHandle(info.hThread);
    }
    // With this copy closed, the child's exit breaks the pipe, so ReadMore returns false at once
    // instead of waiting out its deadline.
    CloseHandle(write);
}

PeerProcess::~PeerProcess() {
    Kill();
    if (platform_->out != nullptr) {
        CloseHandle(platform_->out);
    }
}

bool PeerProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        DWORD available = 0;
        // ReadFile would block on an empty pipe, past any deadline. Output already waiting is read
        // even when the deadline has passed.
        if (!PeekNamedPipe(platform_->out, nullptr, 0, nullptr, &available, nullptr)) {
            return false;
        }
        if (available > 0) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Sleep(5);
    }
    char chunk[256];
    DWORD got = 0;
    if (!ReadFile(platform_->out, chunk, sizeof(chunk), &got, nullptr) || got == 0) {
        return false;
    }
    buffered_.append(chunk, got);
    return true;
}

void PeerProcess::Kill() {
    if (platform_->process != nullptr) {
        TerminateProcess(platform_->process, 9);
        // TerminateProcess returns before the process has ended; after this wait it is really
        // gone.
        WaitForSingleObject(platform_->process, INFINITE);
        CloseHandle(platform_->process);
        platform_->process = nullptr;
    }
}

bool PeerProcess::WaitForExit() {
    return platform_->process != nullptr && WaitForSingleObject(platform_->process, kGenerousMs) == WAIT_OBJECT_0;
}

}  // namespace vantu::ipc::transport_test
