#include "bench/raw_echo.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/win32.h"
#include "sim/base/win/wide_text.h"
#include "tests/support/ui_thread_loop.h"

namespace vantu::bench {
namespace {

using vantu::test::UiThreadLoop;

constexpr const WCHAR* kClassName = L"VantuBenchRawEchoWindow";
constexpr UINT kRequestMessage = WM_USER + 0x301;
constexpr DWORD kReadBytes = 4096;
constexpr DWORD kPipeBufferBytes = 64 * 1024;
constexpr ULONG_PTR kStopKey = 1;
// How long the receiver waits, when it stops, for each cancelled operation
// to come back before it leaves the rest to the process's end.
constexpr DWORD kDrainWaitMs = 1000;

// Sole owner of a kernel handle.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) noexcept : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    [[nodiscard]] bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// One pipe instance: its handle closes when the last operation on it, or
// request handed on from it, has gone.
struct Pipe {
    Handle handle;
};

// An overlapped operation in flight; it lives until its completion has
// come to the receiver, since the system writes to it until then.
struct Operation {
    enum class Kind { kConnect, kRead, kWrite };
    OVERLAPPED overlapped{};
    Kind kind;
    std::shared_ptr<Pipe> pipe;
    std::string bytes;
};

// A request handed to the UI thread in a window message's parameter.
struct Handed {
    std::shared_ptr<Pipe> pipe;
    std::string request;
};

// Listens for, reads and answers connections on one completion port.
//
// Threading: constructed, destroyed and Answer called on the UI thread, which
// runs the window procedure. The receiver thread starts connects and reads
// and takes every completion; the operations in flight are guarded by the
// lock, since the UI thread starts the writes.
class Server {
public:
    Server(std::wstring pipeName, std::string reply) : pipeName_(std::move(pipeName)), reply_(std::move(reply)) {}
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (receiver_.joinable()) {
            (void)::PostQueuedCompletionStatus(port_.get(), 0, kStopKey, nullptr);
            receiver_.join();
        }
        if (window_ != nullptr) {
            MSG message;
            while (PeekMessageW(&message, window_, kRequestMessage, kRequestMessage, PM_REMOVE)) {
                delete reinterpret_cast<Handed*>(message.lParam);
            }
            DestroyWindow(window_);
        }
    }

    // False, with the reason, when the window, the port or the first pipe
    // instance cannot be made.
    bool Start(std::string* error) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &Server::WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        (void)RegisterClassExW(&windowClass);  // a failure shows as no window
        window_ = CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
        port_ = Handle(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        if (window_ == nullptr || !port_.valid()) {
            *error = "no window or completion port, error " + std::to_string(GetLastError());
            return false;
        }
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (!Listen(true)) {
            *error = "cannot make the pipe, error " + std::to_string(GetLastError());
            return false;
        }
        receiver_ = std::thread([this] { Receive(); });
        return true;
    }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* server = reinterpret_cast<Server*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (server != nullptr && message == kRequestMessage) {
            const std::unique_ptr<Handed> handed(reinterpret_cast<Handed*>(lParam));
            server->Answer(*handed);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void Answer(const Handed& handed) {
        // The write's completion comes to the receiver, which lets it go.
        (void)Begin(Operation::Kind::kWrite, handed.pipe, reply_);
    }

    // Starts the operation and tracks it until its completion comes; false
    // when it failed at once.
    bool Begin(Operation::Kind kind, const std::shared_ptr<Pipe>& pipe, std::string bytes) {
        auto* operation = new Operation{{}, kind, pipe, std::move(bytes)};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inFlight_.insert(operation);
        }
        const HANDLE handle = pipe->handle.get();
        BOOL done = FALSE;
        switch (kind) {
            case Operation::Kind::kConnect:
                done = ::ConnectNamedPipe(handle, &operation->overlapped);
                break;
            case Operation::Kind::kRead:
                done = ::ReadFile(handle, operation->bytes.data(), kReadBytes, nullptr, &operation->overlapped);
                break;
            case Operation::Kind::kWrite:
                done = ::WriteFile(handle, operation->bytes.data(), static_cast<DWORD>(operation->bytes.size()),
                                   nullptr, &operation->overlapped);
                break;
        }
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        // A read or write done at once, or a read of a message larger than
        // asked for, still comes to the port; a client that connected before
        // the connect began does not.
        if (done || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) {
            return true;
        }
        Forget(operation);
        if (kind == Operation::Kind::kConnect && error == ERROR_PIPE_CONNECTED) {
            return Listen(false) && Begin(Operation::Kind::kRead, pipe, std::string(kReadBytes, '\0'));
        }
        return false;
    }

    void Forget(Operation* operation) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inFlight_.erase(operation);
        }
        delete operation;
    }

    // A new pipe instance waiting for its client.
    bool Listen(bool first) {
        DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        if (first) {
            openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        }
        auto pipe = std::make_shared<Pipe>();
        pipe->handle = Handle(::CreateNamedPipeW(
            pipeName_.c_str(), openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr));
        if (!pipe->handle.valid() || ::CreateIoCompletionPort(pipe->handle.get(), port_.get(), 0, 0) == nullptr) {
            return false;
        }
        return Begin(Operation::Kind::kConnect, pipe, std::string());
    }

    void Receive() {
        for (;;) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            const BOOL ok = ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, INFINITE);
            if (overlapped == nullptr) {
                if (key == kStopKey || !ok) {
                    break;
                }
                continue;
            }
            auto* operation = reinterpret_cast<Operation*>(reinterpret_cast<char*>(overlapped) -
                                                           offsetof(Operation, overlapped));
            const std::shared_ptr<Pipe> pipe = operation->pipe;
            const Operation::Kind kind = operation->kind;
            std::string request;
            if (kind == Operation::Kind::kRead && ok) {
                request.assign(operation->bytes.data(), bytes);
            }
            Forget(operation);
            if (kind == Operation::Kind::kConnect) {
                // The next client gets the next instance.
                (void)Listen(false);
                if (ok) {
                    (void)Begin(Operation::Kind::kRead, pipe, std::string(kReadBytes, '\0'));
                }
            } else if (kind == Operation::Kind::kRead && ok) {
                auto* handed = new Handed{pipe, std::move(request)};
                if (!PostMessageW(window_, kRequestMessage, 0, reinterpret_cast<LPARAM>(handed))) {
                    delete handed;
                }
                (void)Begin(Operation::Kind::kRead, pipe, std::string(kReadBytes, '\0'));
            }
            // A failed read is the client gone: nothing more is started on
            // its pipe, which closes with its last operation.
        }
        Drain();
    }

    // Cancels what is in flight and takes back each operation as it comes.
    void Drain() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Operation* operation : inFlight_) {
                (void)::CancelIoEx(operation->pipe->handle.get(), &operation->overlapped);
            }
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (inFlight_.empty()) {
                    return;
                }
            }
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            (void)::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, kDrainWaitMs);
            if (overlapped == nullptr) {
                return;
            }
            Forget(reinterpret_cast<Operation*>(reinterpret_cast<char*>(overlapped) - offsetof(Operation, overlapped)));
        }
    }

    const std::wstring pipeName_;
    const std::string reply_;
    HWND window_ = nullptr;
    Handle port_;
    std::mutex mutex_;
    std::set<Operation*> inFlight_;  // guarded by mutex_
    std::thread receiver_;
};

}  // namespace

bool ServeRawEcho(const std::string&, const std::string& reply) {
    const std::string name = "\\\\.\\pipe\\vantu-bench-raw-" + std::to_string(GetCurrentProcessId());
    UiThreadLoop loop;
    std::string error;
    Server server(vantu::base::WideFromUtf8(name), reply);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "roundtrip_bench: the raw server cannot listen at %s: %s\n", name.c_str(),
                     error.c_str());
        return false;
    }
    std::cout << "ready " << kRawAddressPrefix << name << std::endl;
    loop.Run();
    return true;
}

namespace {

// A client's pipe and the event its operations signal.
struct ClientPipe {
    Handle pipe;
    Handle event;
};

// Waits for the operation begun on the pipe to finish within the timeout;
// the bytes it moved, or nullopt when it failed or was cancelled for taking
// too long.
std::optional<DWORD> Finish(ClientPipe& client, OVERLAPPED& overlapped, BOOL begun, DWORD timeoutMs) {
    if (!begun && GetLastError() != ERROR_IO_PENDING) {
        return std::nullopt;
    }
    if (WaitForSingleObject(client.event.get(), timeoutMs) != WAIT_OBJECT_0) {
        (void)::CancelIoEx(client.pipe.get(), &overlapped);
    }
    DWORD bytes = 0;
    if (!::GetOverlappedResult(client.pipe.get(), &overlapped, &bytes, TRUE)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

struct RawClient::Connections {
    std::map<std::string, ClientPipe> byAddress;
};

RawClient::RawClient() : connections_(std::make_unique<Connections>()) {}

RawClient::~RawClient() = default;

std::optional<std::string> RawClient::Request(const std::string& address, const std::string& request,
                                              std::chrono::milliseconds timeout) {
    const auto timeoutMs = static_cast<DWORD>(timeout.count());
    auto found = connections_->byAddress.find(address);
    if (found == connections_->byAddress.end()) {
        const std::wstring name = vantu::base::WideFromUtf8(address);
        ClientPipe client;
        client.event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        client.pipe = Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED, nullptr));
        if (!client.pipe.valid() && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeW(name.c_str(), timeoutMs)) {
            client.pipe = Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED, nullptr));
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!client.event.valid() || !client.pipe.valid() ||
            !SetNamedPipeHandleState(client.pipe.get(), &mode, nullptr, nullptr)) {
            return std::nullopt;
        }
        found = connections_->byAddress.emplace(address, std::move(client)).first;
    }
    ClientPipe& client = found->second;
    OVERLAPPED writing{};
    writing.hEvent = client.event.get();
    const BOOL written =
        ::WriteFile(client.pipe.get(), request.data(), static_cast<DWORD>(request.size()), nullptr, &writing);
    if (Finish(client, writing, written, timeoutMs) == static_cast<DWORD>(request.size())) {
        std::string reply(kReadBytes, '\0');
        OVERLAPPED reading{};
        reading.hEvent = client.event.get();
        const BOOL read = ::ReadFile(client.pipe.get(), reply.data(), kReadBytes, nullptr, &reading);
        if (const std::optional<DWORD> bytes = Finish(client, reading, read, timeoutMs)) {
            reply.resize(*bytes);
            return reply;
        }
    }
    connections_->byAddress.erase(found);
    return std::nullopt;
}

}  // namespace vantu::bench
