#include "request/request_parser.h"

#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "request/byte_masks.h"

namespace {

using request_scan::BitCount;
using request_scan::BlockMask;
using request_scan::CopyClearing;
using request_scan::kBlockBytes;
using request_scan::LowestBit;
using request_scan::MatchMask;

constexpr std::size_t kNotFound = std::string_view::npos;

// The first byte at or after from, or kNotFound; a start at or behind the end
// finds nothing.
std::size_t FindByte(std::string_view text, std::size_t from, char byte) {
    if (from >= text.size()) {
        return kNotFound;
    }
    const char* const data = text.data();
    std::size_t i = from;
    for (; text.size() - i >= kBlockBytes; i += kBlockBytes) {
        const BlockMask mask = MatchMask(data + i, byte);
        if (mask != 0) {
            return i + LowestBit(mask);
        }
    }
    for (; i < text.size(); ++i) {
        if (data[i] == byte) {
            return i;
        }
    }
    return kNotFound;
}

// The first occurrence of needle at or after from, or kNotFound.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = FindByte(text, from, needle.front()); at != kNotFound;
         at = FindByte(text, at + 1, needle.front())) {
        if (text.compare(at, needle.size(), needle) == 0) {
            return at;
        }
    }
    return kNotFound;
}

// The URL is the payload up to its first NUL. It is read straight from the
// payload rather than through a NUL-filled buffer one byte longer, because the
// declared length is an outside 32-bit number and length + 1 would wrap to 0.
std::string_view PayloadUrl(const SharePacket& packet) {
    if (packet.payload == nullptr || packet.payloadLength == 0) {
        return {};
    }
    const std::string_view bytes(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
    return bytes.substr(0, FindByte(bytes, 0, '\0'));
}

// Adds the sizes of the record's texts, each with its NUL, and the room that
// the query's last block reads and writes behind its NUL.
class StorageSize {
public:
    void Add(std::size_t bytes) {
        if (bytes > std::numeric_limits<std::size_t>::max() - 1 - total_) {
            throw std::bad_alloc();
        }
        total_ += bytes + 1;
    }
    [[nodiscard]] std::size_t Total() const { return total_; }

private:
    std::size_t total_ = kBlockBytes;
};

// At least size bytes of text; what the storage held is dropped, not copied.
char* TextRoom(std::vector<char>& text, std::size_t size) {
    if (text.size() < size) {
        text.clear();
        text.shrink_to_fit();
        text.resize(size);
    }
    return text.data();
}

// Copies text to out with a NUL behind it and moves out past that NUL.
RequestText Place(char*& out, std::string_view text) {
    char* const copy = out;
    // An empty text may have no bytes at all, which memcpy must not be given.
    if (!text.empty()) {
        std::memcpy(copy, text.data(), text.size());
    }
    copy[text.size()] = '\0';
    out = copy + text.size() + 1;
    return RequestText(copy, text.size());
}

// Copies the query, size bytes at from, to copy and indexes it there, split at
// '&' as though one more '&' ended it; a pair that holds a '=' is split at its
// first. In the copy every '&' and each pair's first '=' become NULs, and a
// NUL ends it. Returns the number of pairs. The query's last block reads up to
// kBlockBytes - 1 bytes behind its end and writes as many behind the copy's
// NUL; the copy lies wholly behind the query's end.
//
// One pass, a block at a time, with no step of its own for each pair: the
// first '=' or '&' at or behind each pair's start is found for all pairs of a
// block at once, by
// adding a bit at each start to the mask of the other bytes, whose carry runs
// through them and stops on the first '=' or '&'; a carry out of the block
// goes on in the next, as the pair does.
std::size_t IndexQuery(const char* from, char* copy, std::size_t size, std::vector<RequestParams::Block>& blocks) {
    const std::size_t count = size / kBlockBytes + 1;
    if (blocks.size() < count) {
        blocks.clear();
        blocks.shrink_to_fit();
        blocks.resize(count);
    }
    std::uint32_t pairs = 0;
    BlockMask startAtFirstByte = 1;
    BlockMask carry = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const char* const block = from + index * kBlockBytes;
        BlockMask ampersands = MatchMask(block, '&');
        BlockMask equalSigns = MatchMask(block, '=');
        if (index + 1 == count) {
            const BlockMask end = BlockMask{1} << (size - index * kBlockBytes);
            ampersands = (ampersands & (end - 1)) | end;
            equalSigns &= end - 1;
        }
        const BlockMask others = ~(ampersands | equalSigns);
        const BlockMask starts = (ampersands << 1) | startAtFirstByte;
        const BlockMask withStarts = others + starts;
        const BlockMask sum = withStarts + carry;
        carry = (withStarts < others || sum < withStarts) ? 1 : 0;
        const BlockMask firstEquals = sum & ~others & equalSigns;
        blocks[index] = {ampersands, firstEquals, pairs};
        pairs += BitCount(firstEquals);
        startAtFirstByte = ampersands >> (kBlockBytes - 1);
        CopyClearing(block, copy + index * kBlockBytes, ampersands | firstEquals);
    }
    return pairs;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

RequestRecord& ParseRequest(RequestRecord& record, SharePacket* packet, CRequestSession* session) {
    // Nothing of the request before may be read should this one run out of memory.
    record.scheme = record.url = record.prefix = record.method = RequestText();
    record.params = RequestParams();
    record.packet = packet;
    record.session = session;
    const std::string_view url = PayloadUrl(*packet);

    // Searches that find nothing give npos, and the steps below rely on npos + 1
    // being 0 and npos + 4 being 3: a URL without "://" looks for the host's '/'
    // from index 3, and one without that '/' looks for the next from index 0.
    const std::size_t schemeEnd = Find(url, "://", 0);
    const std::string_view scheme = url.substr(0, schemeEnd);
    const std::size_t hostEnd = FindByte(url, schemeEnd + 4, '/');
    const std::size_t segmentEnd = FindByte(url, hostEnd + 1, '/');
    const std::size_t methodStart = segmentEnd + 1;
    const std::string_view prefix = url.substr(0, methodStart);

    const std::string_view rest = url.substr(methodStart);
    const std::size_t fun = Find(rest, ".fun", 0);
    // The query starts one character behind ".fun", whether or not that
    // character is the '?'. A '?' behind ".fun" puts that index in range.
    const bool hasQuery = fun != kNotFound && FindByte(rest, fun, '?') != kNotFound;
    const std::string_view query = hasQuery ? rest.substr(fun + 5) : std::string_view();
    const std::string_view method = rest.substr(0, fun);

    StorageSize size;
    for (const std::string_view text : {url, scheme, prefix, method, query}) {
        size.Add(text.size());
    }
    char* out = TextRoom(record.storage_.text_, size.Total());
    record.url = Place(out, url);
    record.scheme = Place(out, scheme);
    record.prefix = Place(out, prefix);
    record.method = Place(out, method);
    if (hasQuery) {
        // Read from the URL's copy, whose storage goes on behind it.
        const char* const from = record.url.data() + (query.data() - url.data());
        std::vector<RequestParams::Block>& blocks = record.storage_.blocks_;
        record.params.count_ = IndexQuery(from, out, query.size(), blocks);
        record.params.query_ = out;
        record.params.blocks_ = blocks.data();
        record.params.blockCount_ = query.size() / kBlockBytes + 1;
    }
    return record;
}

std::uint32_t GetNumberPrefix(std::string text) {
    const std::size_t underscore = text.find('_');
    if (underscore == std::string::npos || underscore == 0) {
        return 0;
    }
    // Read as a 32-bit strtoul does, whatever the width of unsigned long here.
    std::size_t i = 0;
    while (i < underscore && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < underscore && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < underscore && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > kMax) {
            overflow = true;
            value = kMax;
        }
    }
    if (overflow) {
        return static_cast<std::uint32_t>(kMax);
    }
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? 0u - result : result;
}
