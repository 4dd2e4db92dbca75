// One parsed request, as the request session hands it to the dispatcher and
// the handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ipc.h"

class CRequestSession;
class RequestRecord;

// A piece of a request's text. It points into the storage of the record it
// came from, where a NUL follows it, so c_str() can go to host calls that
// read up to the NUL. It is valid while that record holds the same request.
//
// Threading: as its record.
class RequestText {
public:
    constexpr RequestText() noexcept = default;
    // text[size] must be NUL.
    constexpr RequestText(const char* text, std::size_t size) noexcept : text_(text), size_(size) {}

    [[nodiscard]] constexpr const char* c_str() const noexcept { return text_; }
    [[nodiscard]] constexpr const char* data() const noexcept { return text_; }
    [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
    [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr operator std::string_view() const noexcept { return {text_, size_}; }

private:
    const char* text_ = "";
    std::size_t size_ = 0;
};

// Exact comparison: the same length and the same bytes.
constexpr bool operator==(RequestText a, RequestText b) noexcept { return std::string_view(a) == std::string_view(b); }
constexpr bool operator==(RequestText a, std::string_view b) noexcept { return std::string_view(a) == b; }
constexpr bool operator==(std::string_view a, RequestText b) noexcept { return a == std::string_view(b); }
constexpr bool operator!=(RequestText a, RequestText b) noexcept { return !(a == b); }
constexpr bool operator!=(RequestText a, std::string_view b) noexcept { return !(a == b); }
constexpr bool operator!=(std::string_view a, RequestText b) noexcept { return !(a == b); }

using RequestParam = std::pair<RequestText, RequestText>;

// The name=value pairs of a request in URL order, duplicates kept, read by
// index or from first to last. The query is not split pair by pair: for each
// 64-byte block of the query's copy the record keeps where its '&' and the
// first '=' of each pair stand, and how many pairs came before, so that a
// request of a hundred thousand pairs is indexed at memory speed and a pair
// is found when it is read.
//
// Threading: as its record.
class RequestParams {
public:
    class Iterator {
    public:
        using value_type = RequestParam;
        using difference_type = std::ptrdiff_t;

        Iterator(const RequestParams& params, std::size_t index) noexcept : params_(&params), index_(index) {}
        RequestParam operator*() const noexcept { return (*params_)[index_]; }
        Iterator& operator++() noexcept {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const noexcept { return index_ != other.index_; }

    private:
        const RequestParams* params_;
        std::size_t index_;
    };

    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
    // index must be below size().
    [[nodiscard]] RequestParam operator[](std::size_t index) const noexcept;
    [[nodiscard]] RequestParam front() const noexcept { return (*this)[0]; }
    [[nodiscard]] Iterator begin() const noexcept { return Iterator(*this, 0); }
    [[nodiscard]] Iterator end() const noexcept { return Iterator(*this, count_); }

    // One 64-byte block of the query: bit i stands for its byte i. The end of
    // the query counts as one more '&'.
    struct Block {
        std::uint64_t ampersands;
        std::uint64_t firstEquals;  // the '=' that splits a pair
        std::uint32_t pairsBefore;
    };

private:
    friend class RequestRecord;
    friend RequestRecord& ParseRequest(RequestRecord& record, SharePacket* packet, CRequestSession* session);

    // In the query's copy, each '&' and each pair's first '=' is a NUL, so
    // that names and values end with one.
    const char* query_ = nullptr;
    const Block* blocks_ = nullptr;
    std::size_t blockCount_ = 0;
    std::size_t count_ = 0;
};

// The memory a record's texts and pairs were held in, handed from one record
// to the next so that a large request does not allocate and fault its pages
// in again. Holds no request.
//
// Threading: one thread at a time; the request session keeps one on the UI
// thread between packets.
class RequestStorage {
public:
    RequestStorage() noexcept = default;
    RequestStorage(RequestStorage&& other) noexcept;
    RequestStorage& operator=(RequestStorage&& other) noexcept;
    RequestStorage(const RequestStorage&) = delete;
    RequestStorage& operator=(const RequestStorage&) = delete;
    ~RequestStorage() = default;

private:
    friend class RequestRecord;
    friend RequestRecord& ParseRequest(RequestRecord& record, SharePacket* packet, CRequestSession* session);

    // Both are used up to their size, which only grows.
    std::vector<char> text_;
    std::vector<RequestParams::Block> blocks_;
};

// One request, filled by ParseRequest: its texts point into the record's own
// storage, a copy of the payload's URL followed by the pieces that need a NUL
// of their own. The record owns that storage and never owns packet or
// session: the packet goes back to the IPC library after the handler returns,
// and the session outlives the record. It cannot be copied or moved, since
// its texts point into it.
//
// Threading: made, read and destroyed on the host's UI thread within one
// packet handler call; never shared between threads.
class RequestRecord {
public:
    RequestRecord() noexcept = default;
    // Takes over memory that an earlier record gave up.
    explicit RequestRecord(RequestStorage&& storage) noexcept;
    RequestRecord(const RequestRecord&) = delete;
    RequestRecord& operator=(const RequestRecord&) = delete;
    ~RequestRecord() = default;

    // Empties the record and hands its memory on for the next one.
    [[nodiscard]] RequestStorage ReleaseStorage() noexcept;

    RequestText scheme;
    RequestText url;
    RequestText prefix;
    RequestText method;
    RequestParams params;
    SharePacket* packet = nullptr;
    CRequestSession* session = nullptr;

private:
    friend RequestRecord& ParseRequest(RequestRecord& record, SharePacket* packet, CRequestSession* session);

    RequestStorage storage_;
};
