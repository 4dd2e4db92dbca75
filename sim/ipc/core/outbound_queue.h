// The frames a connection could not hand to the system at once, waiting for
// the peer to read: each kept as one block, written from the front and freed
// as soon as it is all out. Bounded per connection and, through a budget the
// channel's connections share, per channel. A frame takes its room in the
// channel's budget before any of it is written, so one the budget cannot
// take is refused whole and may be sent again once room is made; a frame
// past the connection's own bound is refused after some of it may have gone,
// and the connection that refused it cannot be framed any more.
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

namespace vantu::ipc {

using OutboundBudget = std::atomic<std::size_t>;

class OutboundQueue {
public:
    explicit OutboundQueue(std::shared_ptr<OutboundBudget> channelBudget) noexcept;
    ~OutboundQueue();
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // Takes room in the channel's budget for bytes about to be written;
    // false, taking nothing, when the budget has not that much left.
    [[nodiscard]] bool Reserve(std::size_t bytes) noexcept;
    // Gives back room taken that the queue does not keep.
    void Release(std::size_t bytes) noexcept;
    // Keeps the frame's bytes from `written` on, in room already reserved;
    // false when they do not fit the connection's bound or memory runs out,
    // and the room they had is given back.
    [[nodiscard]] bool Push(const FrameHeader& header, const void* payload, std::size_t written) noexcept;
    // Throws every frame away, giving its room back, and tells the function
    // the header of each message or response among them, the one half
    // written too.
    template <typename Told>
    void Discard(const Told& told) noexcept {
        for (const Block& block : blocks_) {
            if (block.header.kind != FrameKind::kHello) {
                told(block.header);
            }
            Free(block);
        }
        blocks_.clear();
        channelBudget_->fetch_sub(bytes_, std::memory_order_relaxed);
        bytes_ = 0;
    }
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
        FrameHeader header;
    };
    static void Free(const Block& block) noexcept;

    const std::shared_ptr<OutboundBudget> channelBudget_;
    std::deque<Block> blocks_;
    std::size_t bytes_ = 0;  // not yet written, over all blocks
};

}  // namespace vantu::ipc
