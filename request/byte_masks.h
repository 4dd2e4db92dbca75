// Finds bytes of one value in blocks of 64: the request parser's scans, which
// must not lean on the C runtime's memchr, byte by byte on some targets.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace request_scan
