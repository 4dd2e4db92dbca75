/*
 * Keeps the unwritten tail of each frame in a block of its own, in order, and hands the bytes out
 * from the front as they are sent. Push claims no room itself: Reserve must have taken it from the
 * shared budget first. After that bytes_ and the budget fall together, in Consume for what went
 * out and on discard or destruction for the rest, so no byte's room is given back twice.
 */
#include "sim/ipc/core/outbound_queue.h"

#include <cstring>
#include <new>

#include "sim/ipc/core/system_pages.h"
#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {

OutboundQueue::OutboundQueue(std::shared_ptr<OutboundBudget> channelBudget) noexcept
    : channelBudget_(std::move(channelBudget)) {}

OutboundQueue::~OutboundQueue() {
    for (const Block& block : blocks_) {
        Free(block);
    }
    channelBudget_->fetch_sub(bytes_, std::memory_order_relaxed);
}

void OutboundQueue::Free(const Block& block) noexcept {
    // Must be the same test on the same size as in Push; Consume moves done and leaves size alone,
    // so the choice still holds for a half-written block.
    if (block.size >= kSystemPagesFrom) {
        FreeSystemPages(block.data, block.size);
    } else {
        ::operator delete(block.data);
    }
}

bool OutboundQueue::Reserve(std::size_t bytes) noexcept {
    // Adding first and checking the sum claims the room in one atomic step, so two connections
    // cannot both take the last of it.
    if (channelBudget_->fetch_add(bytes, std::memory_order_relaxed) + bytes > kMaxOutboundBytesPerChannel) {
        channelBudget_->fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void OutboundQueue::Release(std::size_t bytes) noexcept { channelBudget_->fetch_sub(bytes, std::memory_order_relaxed); }

bool OutboundQueue::Push(const FrameHeader& header, const void* payload, std::size_t written) noexcept {
    std::uint8_t head[kFrameHeaderBytes];
    EncodeFrameHeader(header, head);
    const std::size_t total = kFrameHeaderBytes + header.length;
    const std::size_t size = total - written;
    if (bytes_ + size > kMaxOutboundBytesPerConnection) {
        // Only the tail's room goes back here; what was reserved for bytes already written stays
        // with the caller to release.
        channelBudget_->fetch_sub(size, std::memory_order_relaxed);
        return false;
    }
    void* memory = size >= kSystemPagesFrom ? AllocateSystemPages(size) : ::operator new(size, std::nothrow);
    if (memory == nullptr) {
        channelBudget_->fetch_sub(size, std::memory_order_relaxed);
        return false;
    }
    Block block{static_cast<std::uint8_t*>(memory), size, 0, header};
    std::size_t at = 0;
    if (written < kFrameHeaderBytes) {
        std::memcpy(block.data, head + written, kFrameHeaderBytes - written);
        at = kFrameHeaderBytes - written;
    }
    // With a header of H bytes and written = H + 10, no header bytes are copied and the payload is
    // taken from its byte 10.
    const std::size_t payloadFrom = written > kFrameHeaderBytes ? written - kFrameHeaderBytes : 0;
    if (header.length > payloadFrom) {
        std::memcpy(block.data + at, static_cast<const std::uint8_t*>(payload) + payloadFrom,
                    header.length - payloadFrom);
    }
    try {
        blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
        Free(block);
        channelBudget_->fetch_sub(size, std::memory_order_relaxed);
        return false;
    }
    bytes_ += size;
    return true;
}

const std::uint8_t* OutboundQueue::front() const noexcept {
    const Block& block = blocks_.front();
    return block.data + block.done;
}

std::size_t OutboundQueue::frontSize() const noexcept {
    const Block& block = blocks_.front();
    return block.size - block.done;
}

void OutboundQueue::Consume(std::size_t count) noexcept {
    Block& block = blocks_.front();
    block.done += count;
    bytes_ -= count;
    channelBudget_->fetch_sub(count, std::memory_order_relaxed);
    if (block.done == block.size) {
        Free(block);
        blocks_.pop_front();
    }
}

}  // namespace vantu::ipc
