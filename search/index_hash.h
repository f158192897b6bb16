// SPDX-License-Identifier: MIT
// Internal: one element's share of the index's multiset hash. Exposed to
// the tests, which hold the 128-bit product to the one computed from 32-bit
// halves, as platforms without 128-bit integers compute it: an index
// written on one platform must answer the same on every other.
#ifndef TARNWICK_SEARCH_INDEX_HASH_H
#define TARNWICK_SEARCH_INDEX_HASH_H

#include <cstdint>

namespace tarnwick {

// The product v * kSpread, 128 bits wide, with its upper and lower 64 bits
// xor-ed together: one multiplication where a finalizer takes two and a
// chain of shifts. Every bit of the input reaches the middle bits of the
// product, and the fold brings them down to every output bit.
constexpr uint64_t kSpread = 0xd6e8feb86659fd93ULL;

// The same from 32-bit halves, on any platform.
inline uint64_t spreadByHalves(uint64_t v) {
  const uint64_t aLo = v & 0xffffffffULL;
  const uint64_t aHi = v >> 32;
  const uint64_t bLo = kSpread & 0xffffffffULL;
  const uint64_t bHi = kSpread >> 32;
  const uint64_t ll = aLo * bLo;
  const uint64_t lh = aLo * bHi;
  const uint64_t hl = aHi * bLo;
  const uint64_t mid = (ll >> 32) + (lh & 0xffffffffULL) + (hl & 0xffffffffULL);
  const uint64_t lo = (ll & 0xffffffffULL) | (mid << 32);
  const uint64_t hi = aHi * bHi + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return lo ^ hi;
}

inline uint64_t spread(uint64_t v) {
#if defined(__SIZEOF_INT128__)
  __extension__ using Wide = unsigned __int128;
  const Wide p = static_cast<Wide>(v) * kSpread;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
#else
  return spreadByHalves(v);
#endif
}

}  // namespace tarnwick

#endif
