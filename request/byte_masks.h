// Bytes of one value in a block of 64 as a mask of bits, and the bit and byte
// work on such masks: the request parser's scans, which must not lean on the
// C runtime's memchr, byte by byte on some targets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VANTU_BYTE_MASKS_SSE2 1
#endif

namespace request_scan {

inline constexpr std::size_t kBlockBytes = 64;
using BlockMask = std::uint64_t;

// Bit i is set when block[i] equals byte; kBlockBytes bytes must be readable.
//
// Threading: pure.
inline BlockMask MatchMask(const char* block, char byte) noexcept {
#if defined(VANTU_BYTE_MASKS_SSE2)
    const __m128i wanted = _mm_set1_epi8(byte);
    BlockMask mask = 0;
    for (std::size_t part = 0; part < kBlockBytes / 16; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        mask |= static_cast<BlockMask>(bits) << (16 * part);
    }
    return mask;
#else
    BlockMask mask = 0;
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
        mask |= static_cast<BlockMask>(block[i] == byte) << i;
    }
    return mask;
#endif
}

// The index of the lowest set bit; mask must not be 0. Where the compiler has
// no instruction for it, a de Bruijn sequence keeps it to one multiply.
//
// Threading: pure.
inline unsigned LowestBit(BlockMask mask) noexcept {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctzll(mask));
#else
    static constexpr unsigned char kIndex[64] = {
        0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,  62, 55, 59, 36, 53, 51,
        43, 22, 45, 39, 33, 30, 24, 18, 12, 5,  63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21,
        44, 32, 23, 11, 46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
    return kIndex[((mask & (0 - mask)) * 0x03F79D71B4CB0A89u) >> 58];
#endif
}

// The index of the highest set bit; mask must not be 0.
//
// Threading: pure.
inline unsigned HighestBit(BlockMask mask) noexcept {
#if defined(__GNUC__)
    return 63u - static_cast<unsigned>(__builtin_clzll(mask));
#else
    unsigned bit = 0;
    while ((mask >>= 1) != 0) {
        ++bit;
    }
    return bit;
#endif
}

// The number of set bits, added up in place: the compilers' own call for it
// goes out to a library function where the processor baseline has no
// instruction, which costs more than this.
//
// Threading: pure.
inline unsigned BitCount(BlockMask mask) noexcept {
    mask -= (mask >> 1) & 0x5555555555555555u;
    mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((mask * 0x0101010101010101u) >> 56);
}

namespace detail {

// For each value of eight bits, eight bytes: 0 where the bit is set, 0xFF
// where it is not.
struct KeptBytes {
    unsigned char bytes[8];
};

constexpr std::array<KeptBytes, 256> MakeKeptBytes() {
    std::array<KeptBytes, 256> table{};
    for (std::size_t bits = 0; bits < 256; ++bits) {
        for (std::size_t i = 0; i < 8; ++i) {
            table[bits].bytes[i] = (bits >> i & 1) != 0 ? 0x00 : 0xFF;
        }
    }
    return table;
}

inline constexpr std::array<KeptBytes, 256> kKeptBytes = MakeKeptBytes();

}  // namespace detail

// Copies a block, with a NUL in place of each byte whose bit is set, eight
// bytes at a time without a branch; kBlockBytes bytes must be readable at
// from and writable at to. Block and table are read in the same byte order,
// so this holds for any.
//
// Threading: pure.
inline void CopyClearing(const char* from, char* to, BlockMask bytes) noexcept {
    for (std::size_t word = 0; word < kBlockBytes / 8; ++word) {
        std::uint64_t text;
        std::uint64_t kept;
        std::memcpy(&text, from + 8 * word, sizeof(text));
        std::memcpy(&kept, detail::kKeptBytes[(bytes >> (8 * word)) & 0xFF].bytes, sizeof(kept));
        text &= kept;
        std::memcpy(to + 8 * word, &text, sizeof(text));
    }
}

}  // namespace request_scan
