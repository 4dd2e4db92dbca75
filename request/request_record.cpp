/*
 * Finds a name=value pair on demand from bit masks kept per 64-byte block, and passes a record's
 * buffers on to the next record. A lookup picks the block that holds the pair's '=' by its running
 * pair count, then searches the '&' masks outward in both directions for the pair's ends.
 * Moved-from storage is cleared, so its sizes do not promise memory it gave away.
 */
#include "request/request_record.h"

#include <algorithm>

#include "request/byte_masks.h"

using request_scan::HighestBit;
using request_scan::kBlockBytes;
using request_scan::LowestBit;

RequestParam RequestParams::operator[](std::size_t index) const noexcept {
    // The last block with no more pairs before it than index holds the pair's '='.
    const Block* const last = blocks_ + blockCount_;
    // With pairsBefore 0, 3, 3, 7 and index 3, the bound is the fourth block and the step back
    // lands on the third, which holds the '='; the second holds none.
    const Block* const block =
        std::upper_bound(blocks_, last, index, [](std::size_t wanted, const Block& b) { return wanted < b.pairsBefore; }) - 1;
    std::uint64_t equalSigns = block->firstEquals;
    for (std::size_t skipped = block->pairsBefore; skipped < index; ++skipped) {
        equalSigns &= equalSigns - 1;
    }
    const unsigned bit = LowestBit(equalSigns);
    const auto home = static_cast<std::size_t>(block - blocks_);
    const std::size_t equals = home * kBlockBytes + bit;

    // The name starts behind the '&' before the '=', or at the query's start;
    // the value ends at the '&' behind it, which the query's end stands for
    // when no other does.
    std::size_t start = 0;
    std::size_t at = home;
    std::uint64_t before = block->ampersands & ((std::uint64_t{1} << bit) - 1);
    while (before == 0 && at > 0) {
        before = blocks_[--at].ampersands;
    }
    if (before != 0) {
        start = at * kBlockBytes + HighestBit(before) + 1;
    }
    at = home;
    // Shifted in two steps, since for bit 63 a single shift by 64 would be undefined; the mask is
    // then 0 and the search moves to the next block.
    std::uint64_t behind = block->ampersands & ((~std::uint64_t{0} << bit) << 1);
    while (behind == 0) {
        behind = blocks_[++at].ampersands;
    }
    const std::size_t end = at * kBlockBytes + LowestBit(behind);
    return {RequestText(query_ + start, equals - start), RequestText(query_ + equals + 1, end - equals - 1)};
}

RequestStorage::RequestStorage(RequestStorage&& other) noexcept
    : text_(std::move(other.text_)), blocks_(std::move(other.blocks_)) {
    other.text_.clear();
    other.blocks_.clear();
}

RequestStorage& RequestStorage::operator=(RequestStorage&& other) noexcept {
    text_ = std::move(other.text_);
    blocks_ = std::move(other.blocks_);
    other.text_.clear();
    other.blocks_.clear();
    return *this;
}

RequestRecord::RequestRecord(RequestStorage&& storage) noexcept : storage_(std::move(storage)) {}

RequestStorage RequestRecord::ReleaseStorage() noexcept {
    scheme = url = prefix = method = RequestText();
    params = RequestParams();
    packet = nullptr;
    session = nullptr;
    return std::move(storage_);
}
