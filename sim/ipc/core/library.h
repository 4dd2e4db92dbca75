// The process's IPC layer behind the exported C functions and the test
// controls: its state, its channels by handle, and the controls.
//
// Threading: one instance per process, made on first use and never destroyed,
// so a thread still inside a wait at exit finds it intact. Every method may be
// called from any thread. The library's lock guards the layer state and the
// handle table; it is never held while a channel waits or a transport sends,
// so one thread waits while others fetch, respond, close and send.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/ipc.h"
#include "sim/base/thread_annotations.h"
#include "sim/ipc/core/channel.h"
#include "sim/ipc/core/test_control_state.h"
#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/test_controls.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc {

class Library {
public:
    static Library& Instance() noexcept;

    [[nodiscard]] bool IsActive() noexcept;
    [[nodiscard]] bool Startup(const char* endpointName) noexcept;
    [[nodiscard]] bool TryCleanup() noexcept;
    [[nodiscard]] std::string StartupProblem();

    [[nodiscard]] HCHANNEL Create(std::uint32_t channelType) noexcept;
    void Close(HCHANNEL handle) noexcept;
    void Destroy(HCHANNEL handle) noexcept;
    [[nodiscard]] std::int32_t Wait(HCHANNEL handle, std::uint32_t timeoutMs) noexcept;
    [[nodiscard]] SharePacket* Fetch(HCHANNEL handle) noexcept;
    void DestroyPacket(SharePacket* packet) noexcept;
    [[nodiscard]] bool FetchDisconnect(HCHANNEL handle, DisconnectInfo* info) noexcept;
    [[nodiscard]] std::int32_t Send(HCHANNEL handle, const char* target, const void* data, std::uint32_t length,
                                    bool isResponse, std::int32_t respondsTo) noexcept;

    [[nodiscard]] bool Reset(test::Transport transport) noexcept;
    [[nodiscard]] bool Deliver(std::uint32_t channelType, std::string_view sender, std::int32_t requestId,
                               std::string_view payload) noexcept;
    [[nodiscard]] bool ReportDisconnect(std::uint32_t channelType, std::string_view peer) noexcept;
    TestControlState& controls() noexcept { return controls_; }

private:
    Library();

    // Writes what every channel's peers have not taken yet, within the bound.
    void LingerAll(std::chrono::milliseconds bound) noexcept;
    [[nodiscard]] std::shared_ptr<Channel> Find(HCHANNEL handle) noexcept;
    [[nodiscard]] std::shared_ptr<Channel> FindOpenLocked(std::uint32_t channelType) const noexcept
        VANTU_REQUIRES(mutex_);
    [[nodiscard]] std::int32_t NextRequestId() noexcept;
    // Send's delivery once the arguments are found valid: the identifier, or
    // 0 with *dropped set to why.
    [[nodiscard]] std::int32_t SendAccepted(const std::shared_ptr<Channel>& channel, std::uint32_t channelType,
                                            std::string_view name, const void* data, std::uint32_t length,
                                            bool isResponse, std::int32_t respondsTo, std::int32_t id,
                                            DropReason* dropped) noexcept;
    void TearDownLocked() noexcept VANTU_REQUIRES(mutex_);
    void Record(test::Operation operation, std::uint32_t channelType, const char* target = nullptr,
                const void* data = nullptr, std::uint32_t length = 0, std::int32_t requestId = 0,
                std::uint32_t timeoutMs = 0) noexcept;

    TestControlState controls_;
    // Any thread takes the next identifier without the lock.
    std::atomic<std::uint32_t> nextRequestId_{1};

    base::Mutex mutex_;
    test::Transport transport_ VANTU_GUARDED_BY(mutex_);
    bool up_ VANTU_GUARDED_BY(mutex_) = false;
    std::string name_ VANTU_GUARDED_BY(mutex_);
    std::string startupProblem_ VANTU_GUARDED_BY(mutex_);
    std::shared_ptr<Endpoint> endpoint_ VANTU_GUARDED_BY(mutex_);
    std::uintptr_t nextHandle_ VANTU_GUARDED_BY(mutex_) = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Channel>> channels_ VANTU_GUARDED_BY(mutex_);
};

}  // namespace vantu::ipc
