// SPDX-License-Identifier: MIT
// Internal: how a sub-list's multiset is hashed, shared by the index and
// the public multiset hashes (search/multiset_hash.h). A hash is the
// order-free sum, modulo 2^64, of count * kCountWeight and of
// finalise64(cell(x) ^ seed) for each element x; cells are exact integers
// computed from the values alone, so a hash is the same on every platform
// and in every process that uses the same seed.
#ifndef TARNWICK_SEARCH_MULTISET_CELLS_H
#define TARNWICK_SEARCH_MULTISET_CELLS_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/index_hash.h"
#include "search/list_search.h"

namespace tarnwick {
namespace cells {

// The count enters the hash too, so that multisets of different sizes
// rarely share a tag.
constexpr uint64_t kCountWeight = 0x9e3779b97f4a7c15ULL;

// Cells of doubles. Below 2^20 in magnitude, a cell is 2^-32 wide, far more
// than twice the tolerance, so a key value has matching values in its own
// cell and at most one neighbour. From 2^20 on, one step between doubles
// (2^-32 and more) exceeds the tolerance: values match only when equal, and
// a cell is the value's bits. Quantized cells lie in (-2^52, 2^52); the bits
// of values from 2^20 on lie outside that range, so the two kinds never
// share a cell.
constexpr double kCellScale = 0x1p32;
constexpr double kExactFrom = 0x1p20;
// A key value k matches values in [k - reach(), k + reach()] at most: a
// difference that rounds to at most the tolerance is below twice it.
// Computed where it is used, not in a global of its own, which another
// translation unit's static initializer could read before it is set.
inline double reach() { return 2 * kDoubleTolerance; }

// Cells are centred on the multiples of 2^-32, so that values with few
// fraction bits (integers, halves), the commonest, sit far from an edge.
// Exact: x * 2^32 only moves the exponent, below 2^52 adding 1/2 rounds
// nothing, and the floor fits 53 bits; it is taken by truncation, without
// the maths library. -0 and +0 both give cell 0.
inline uint64_t quantizedCell(double x) {
  const double y = x * kCellScale + 0.5;
  auto cell = static_cast<int64_t>(y);
  if (static_cast<double>(cell) > y) --cell;
  return static_cast<uint64_t>(cell);
}

inline uint64_t bitsOf(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline uint64_t doubleCell(double x) {
  return std::fabs(x) < kExactFrom ? quantizedCell(x) : bitsOf(x);
}

inline bool holdsNaN(const double* a, int32_t n) {
  bool nan = false;
  for (int32_t k = 0; k < n; ++k) nan |= a[k] != a[k];
  return nan;
}

// The cell multisets a find tries: the sum of the low cells of the key's
// values, and groups of key values that sit at the same cell edge, any
// number of which may move to the cell above, each move adding `delta`.
constexpr int32_t kMaxGroups = 12;
constexpr int64_t kMaxProbes = 4096;

struct Probes {
  uint64_t base = 0;
  int32_t groups = 0;
  int64_t count = 1;  // multisets to try; past kMaxProbes, too many
  uint64_t delta[kMaxGroups] = {};
  int32_t size[kMaxGroups] = {};
};

// What differs between the element types: how a value is hashed, which
// sub-lists can match at all, and which cell multisets a key tries.
struct IntTraits {
  using T = int32_t;
  using List = IntList;
  using Store = IntListStore;

  static uint64_t cell(int32_t x) { return static_cast<uint32_t>(x); }
  static bool canMatch(const int32_t* /*items*/, int32_t /*count*/) { return true; }
  // Sorted copies are equal exactly when their elements are.
  static bool sortedEqual(const int32_t* a, const int32_t* b, int32_t n) {
    return n == 0 || std::memcmp(a, b, sizeof(int32_t) * static_cast<size_t>(n)) == 0;
  }
  // One multiset, the key's own, which needs no sorted key.
  static bool probesNeedSortedKey(const int32_t* /*items*/, int32_t /*n*/) { return false; }
  static void probes(const int32_t* items, int32_t n, uint64_t seed, Probes* p) {
    for (int32_t k = 0; k < n; ++k) p->base += spread(cell(items[k]), seed);
  }
};

struct DoubleTraits {
  using T = double;
  using List = DoubleList;
  using Store = DoubleListStore;

  static uint64_t cell(double x) { return doubleCell(x); }
  static bool canMatch(const double* a, int32_t n) { return !holdsNaN(a, n); }
  // Equal or within the tolerance pair by pair, as doubleListsEqual
  // compares sorted lists.
  static bool sortedEqual(const double* a, const double* b, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      if (!(a[k] == b[k] || std::fabs(a[k] - b[k]) <= kDoubleTolerance)) return false;
    }
    return true;
  }
  static bool atEdge(double x) {
    return std::fabs(x) < kExactFrom && quantizedCell(x - reach()) != quantizedCell(x + reach());
  }
  // Only a key with a value at a cell edge tries more than one multiset,
  // and only then are its groups found in sorted order.
  static bool probesNeedSortedKey(const double* a, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      if (atEdge(a[k])) return true;
    }
    return false;
  }
  // Every multiset of cells a matching sub-list can have. A matching
  // sub-list's i-th value lies within reach of the key's i-th, so in the
  // cell of k - reach() or that of k + reach(); the key is sorted and cells
  // are monotone, so key values with the same two cells are neighbours,
  // and a group of g of them gives g + 1 multisets, not 2^g.
  static void probes(const double* sorted, int32_t n, uint64_t seed, Probes* p) {
    uint64_t lastLow = 0;
    uint64_t lastHigh = 0;
    for (int32_t k = 0; k < n; ++k) {
      const double x = sorted[k];
      uint64_t low = bitsOf(x);
      uint64_t high = low;
      if (std::fabs(x) < kExactFrom) {
        low = quantizedCell(x - reach());
        high = quantizedCell(x + reach());
      }
      p->base += spread(low, seed);
      if (low == high) continue;
      if (p->groups > 0 && low == lastLow && high == lastHigh) {
        ++p->size[p->groups - 1];
      } else if (p->groups == kMaxGroups) {
        p->count = kMaxProbes + 1;
        return;
      } else {
        p->delta[p->groups] = spread(high, seed) - spread(low, seed);
        p->size[p->groups] = 1;
        ++p->groups;
      }
      lastLow = low;
      lastHigh = high;
    }
    for (int32_t g = 0; g < p->groups && p->count <= kMaxProbes; ++g) p->count *= p->size[g] + 1;
  }
};

template <typename Traits>
uint64_t hashOf(const typename Traits::T* a, int32_t n, uint64_t seed) {
  uint64_t h = static_cast<uint64_t>(n) * kCountWeight;
  for (int32_t k = 0; k < n; ++k) h += spread(Traits::cell(a[k]), seed);
  return h;
}

}  // namespace cells
}  // namespace tarnwick

#endif
