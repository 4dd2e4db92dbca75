// The frames a connection could not hand to the system at once, waiting for
// the peer to read: each kept as one block, written from the front and freed
// as soon as it is all out. Bounded per connection and, through a budget the
// channel's connections share, per channel; a frame past either bound is
// refused, and the connection that refused it cannot be framed any more.
//
// Threading: owned by a connection and used only under its write lock; the
// channel budget is an atomic that every connection of the channel updates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "sim/ipc/frame.h"

namespace vantuipc {

using OutboundBudget = std::atomic<std::size_t>;

class OutboundQueue {
public:
    explicit OutboundQueue(std::shared_ptr<OutboundBudget> channelBudget) noexcept;
    ~OutboundQueue();
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // Keeps the frame's bytes from `written` on; false when they do not fit
    // the connection's or the channel's bound, or memory runs out.
    [[nodiscard]] bool Push(const FrameHeader& header, const void* payload, std::size_t written) noexcept;
    [[nodiscard]] bool empty() const noexcept { return blocks_.empty(); }
    [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }
    // The bytes to write next; valid while not empty().
    [[nodiscard]] const std::uint8_t* front() const noexcept;
    [[nodiscard]] std::size_t frontSize() const noexcept;
    // Counts bytes of front() as written; at most frontSize().
    void Consume(std::size_t count) noexcept;

private:
    struct Block {
        std::uint8_t* data;
        std::size_t size;
        std::size_t done;
    };
    static void Free(const Block& block) noexcept;

    const std::shared_ptr<OutboundBudget> channelBudget_;
    std::deque<Block> blocks_;
    std::size_t bytes_ = 0;  // not yet written, over all blocks
};

}  // namespace vantuipc
