// SPDX-License-Identifier: MIT
#include "lists/count_sum.h"

#include <cstddef>
#include <cstring>

// gcc and clang inline the vector code into each caller's own target; other
// compilers, which would warn of an attribute they do not know, just inline.
#if defined(__GNUC__)
#define TARNWICK_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define TARNWICK_ALWAYS_INLINE inline
#endif

namespace tarnwick {
namespace {

#if defined(__GNUC__)
template <int Bytes>
struct VectorsOf;
template <>
struct VectorsOf<16> {
  typedef uint32_t Lanes __attribute__((vector_size(16)));
  typedef uint64_t Wide __attribute__((vector_size(16)));
};
template <>
struct VectorsOf<32> {
  typedef uint32_t Lanes __attribute__((vector_size(32)));
  typedef uint64_t Wide __attribute__((vector_size(32)));
};

// Loads the k-th vector of a block of counts. Passed by address: a 32-byte
// vector returned by value would change the calling convention.
template <typename Lanes>
TARNWICK_ALWAYS_INLINE void loadLanes(Lanes* lanes, const int32_t* block, ptrdiff_t k) {
  std::memcpy(lanes, block + k * static_cast<ptrdiff_t>(sizeof(Lanes) / sizeof(int32_t)),
              sizeof *lanes);
}
#endif

// With gcc and clang the sum adds blocks of eight vectors of 32-bit lanes
// (Bytes wide) as a tree, and widens each block's lanes into 64-bit totals:
// a lane takes eight counts a block, and eight counts below 2^29 stay below
// 2^32. Other compilers, and the counts past the last block, take a plain
// loop.
template <int Bytes>
TARNWICK_ALWAYS_INLINE CountSum sumInLanes(const int32_t* counts, int32_t n) {
  CountSum sum;
  int32_t i = 0;
#if defined(__GNUC__)
  using Lanes = typename VectorsOf<Bytes>::Lanes;
  using Wide = typename VectorsOf<Bytes>::Wide;
  constexpr int32_t kWidth = Bytes / 4;
  constexpr int32_t kBlock = 8 * kWidth;
  Lanes seen = {};
  Wide even = {};  // the even lanes of every block, widened
  Wide odd = {};   // the odd lanes
  for (; i <= n - kBlock; i += kBlock) {
    const int32_t* const first = counts + i;
    Lanes a;
    loadLanes(&a, first, 0);
    Lanes b;
    loadLanes(&b, first, 1);
    Lanes c;
    loadLanes(&c, first, 2);
    Lanes d;
    loadLanes(&d, first, 3);
    Lanes e;
    loadLanes(&e, first, 4);
    Lanes f;
    loadLanes(&f, first, 5);
    Lanes g;
    loadLanes(&g, first, 6);
    Lanes h;
    loadLanes(&h, first, 7);
    // Added and or-ed as trees, so that the steps do not wait on each other.
    const Lanes block = ((a + b) + (c + d)) + ((e + f) + (g + h));
    seen |= ((a | b) | (c | d)) | ((e | f) | (g | h));
    Wide pairs;
    std::memcpy(&pairs, &block, sizeof pairs);
    even += pairs & 0xffffffffu;
    odd += pairs >> 32;
  }
  for (int32_t k = 0; k < kWidth / 2; ++k) sum.total += even[k] + odd[k];
  for (int32_t k = 0; k < kWidth; ++k) sum.bits |= seen[k];
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<uint32_t>(counts[i]);
    sum.total += c;
    sum.bits |= c;
  }
  return sum;
}

}  // namespace

CountSum sumCountsNarrow(const int32_t* counts, int32_t n) { return sumInLanes<16>(counts, n); }

#if TARNWICK_WIDE_COUNT_SUM
__attribute__((target("avx2"))) CountSum sumCountsWide(const int32_t* counts, int32_t n) {
  return sumInLanes<32>(counts, n);
}

bool hasWideCountSum() { return __builtin_cpu_supports("avx2"); }
#else
CountSum sumCountsWide(const int32_t* counts, int32_t n) { return sumCountsNarrow(counts, n); }

bool hasWideCountSum() { return false; }
#endif

CountSum sumCounts(const int32_t* counts, int32_t n) {
  return hasWideCountSum() ? sumCountsWide(counts, n) : sumCountsNarrow(counts, n);
}

}  // namespace tarnwick
