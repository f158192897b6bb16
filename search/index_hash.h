// SPDX-License-Identifier: MIT
// Internal: one element's share of the index's multiset hash. Exposed to
// the tests, which hold it to published finaliser values and check that it
// spreads structured inputs; it uses only 64-bit integer arithmetic, so an
// index written on one platform hashes alike on every other.
#ifndef TARNWICK_SEARCH_INDEX_HASH_H
#define TARNWICK_SEARCH_INDEX_HASH_H

#include <cstdint>

namespace tarnwick {

// A full 64-bit finaliser (xor-shift, multiply, xor-shift, multiply,
// xor-shift): a bijection in which every input bit reaches every output
// bit with about even odds. The element's summand must look random even
// for inputs that differ in a few low bits (consecutive integers), in a
// few high bits only (doubles' cells of integers, 2^32 apart), or by a
// constant stride; a single multiplication leaves sums over such
// progressions themselves nearly in progression, so that whole runs of
// rows fall into a few buckets.
inline uint64_t finalise64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The summand of an element whose cell is `cell`, under `seed`.
inline uint64_t spread(uint64_t cell, uint64_t seed) { return finalise64(cell ^ seed); }

}  // namespace tarnwick

#endif
