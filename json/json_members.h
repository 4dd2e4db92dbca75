// The storage behind an object's members, shared by the value and its writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "json/json_value.h"

// A member's name is kept in the member when it is short, else in a block of
// its own; either way it ends with a NUL.
struct JsonValue::Member {
    static constexpr std::size_t kInlineName = 23;

    // Provided, so that making one does not zero the name's room first.
    Member() noexcept {}

    // Copies text up to its NUL; a short name in the pieces of CopyShort.
    void SetName(const char* text) {
        const std::size_t length = std::strlen(text);
        if (length <= kInlineName) {
            CopyShort(inlineName, text, length + 1);
        } else {
            heapName.reset(new char[length + 1]);
            std::memcpy(heapName.get(), text, length + 1);
        }
        nameLength = length;
    }
    [[nodiscard]] const char* Name() const noexcept { return heapName != nullptr ? heapName.get() : inlineName; }

    std::unique_ptr<char[]> heapName;
    std::size_t nameLength = 0;
    char inlineName[kInlineName + 1];
    JsonValue value;
};

// The members of an object. They live in slots that never move, so that a
// reference to one stays valid while others are added: the first kInline in
// this block, the rest each on its own. order lists them by name, in this
// block too while it fits.
struct JsonValue::Members {
    static constexpr std::size_t kInline = 4;

    // Provided, so that making one does not zero it first.
    Members() noexcept {}

    [[nodiscard]] Member* const* Order() const noexcept { return count <= kInline ? inlineOrder.data() : more->order.data(); }

    // A new member of that name, in its place in the order.
    Member& Insert(std::size_t position, const char* name) {
        Member* slot = nullptr;
        if (count < kInline) {
            slot = &inlineSlots[count];
        } else {
            if (more == nullptr) {
                more = std::make_unique<More>();
            }
            more->slots.push_back(std::make_unique<Member>());
            slot = more->slots.back().get();
        }
        slot->SetName(name);
        if (count < kInline) {
            // The entries from position on move one place up, each exchanged
            // in turn: a plain copy loop would be made a call into the C
            // runtime, dearer than moving a few pointers.
            Member* carried = slot;
            for (std::size_t i = position; i <= count; ++i) {
                std::swap(carried, inlineOrder[i]);
            }
        } else {
            if (count == kInline) {
                more->order.assign(inlineOrder.begin(), inlineOrder.end());
            }
            more->order.insert(more->order.begin() + static_cast<std::ptrdiff_t>(position), slot);
        }
        ++count;
        return *slot;
    }

    // The members past the first kInline, and then the whole order; made
    // with the first of them.
    struct More {
        std::vector<Member*> order;
        std::vector<std::unique_ptr<Member>> slots;
    };

    std::size_t count = 0;
    std::array<Member*, kInline> inlineOrder;
    std::array<Member, kInline> inlineSlots;
    std::unique_ptr<More> more;
};
