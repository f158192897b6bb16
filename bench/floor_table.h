// SPDX-License-Identifier: MIT
// The floor the index's finds are measured against: the table a user
// would write by hand to answer "which sub-list first holds this key's
// multiset?" over a store, without any of the index's guarantees (no
// worst-case bound, no scan fallback, no cell-edge probes for doubles, no
// file layout). An order-free hash of each sub-list (a sum of a 64-bit
// finaliser of each element), open addressing over buckets of eight
// (tag, id) slots in one 64-byte line, the first sub-list of each
// multiset kept; a find hashes the key, reads the bucket run, and
// compares each candidate sorted with the sorted key. The batched find
// works through groups of keys in stages: hash all and fetch their
// buckets, read the buckets and fetch the candidates' places, fetch the
// candidates' elements, then compare.
//
// Doubles hash the value's 2^-32 cell below 2^20 and its bits above, and
// compare within the library's tolerance; keys near a cell edge are not
// tried in the neighbouring cell, so it is given keys that sit in the
// stored values' own cells. The benchmark checks its answers against the
// index's before timing either.
#ifndef TARNWICK_BENCH_FLOOR_TABLE_H
#define TARNWICK_BENCH_FLOOR_TABLE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "search/list_search.h"
#include "search/sort_kernels.h"

namespace floor_table {

inline uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline uint64_t cellOf(int32_t x) { return static_cast<uint32_t>(x); }
inline uint64_t cellOf(double x) {
  if (std::fabs(x) < 0x1p20) {
    // floor(x * 2^32 + 1/2) by truncation, without the maths library.
    const double y = x * 0x1p32 + 0.5;
    auto cell = static_cast<int64_t>(y);
    if (static_cast<double>(cell) > y) --cell;
    return static_cast<uint64_t>(cell);
  }
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline bool sameSorted(const int32_t* a, const int32_t* b, int32_t n) {
  return std::memcmp(a, b, sizeof(int32_t) * static_cast<size_t>(n)) == 0;
}
inline bool sameSorted(const double* a, const double* b, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    if (!(a[k] == b[k] || std::fabs(a[k] - b[k]) <= kDoubleTolerance)) return false;
  }
  return true;
}
inline bool holdsNaN(const int32_t* /*a*/, int32_t /*n*/) { return false; }
inline bool holdsNaN(const double* a, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    if (std::isnan(a[k])) return true;
  }
  return false;
}

// The short-list sort the library itself uses (a sorting network for
// these lengths), so that the floor and the index differ in their tables,
// not in how they sort.
template <typename T>
void sortShort(T* a, int32_t n) {
  if (n >= 2) tarnwick::sortAscending(a, n);
}

inline void fetch(const void* p) { __builtin_prefetch(p); }

template <typename T, typename Store>
class Table {
 public:
  static constexpr int32_t kSlots = 8;
  static constexpr int32_t kLongest = 64;  // longer keys are not asked

  explicit Table(const Store& store) : store_(store) {
    const auto n = static_cast<size_t>(store.listCount);
    places_.resize(n);
    uint32_t offset = 0;
    for (size_t i = 0; i < n; ++i) {
      places_[i] = {offset, store.counts[i]};
      offset += static_cast<uint32_t>(store.counts[i]);
    }
    // 8 slots at most 70% full.
    bucketCount_ = static_cast<uint32_t>(std::max<size_t>(1, (n * 10 + 55) / 56));
    buckets_.assign(bucketCount_, Bucket{});
    for (size_t i = 0; i < n; ++i) insert(static_cast<uint32_t>(i));
  }

  // The first sub-list holding the key's multiset, or -1.
  int32_t find(const T* key, int32_t n) const {
    if (n > kLongest || holdsNaN(key, n)) return -1;
    return lookUp(hashOf(key, n), key, n);
  }

  // find for each of `keys`, kGroup at a time.
  template <int32_t kGroup>
  void findMany(const Store& keys, int32_t* out) const {
    uint32_t offset = 0;
    const int32_t total = keys.listCount;
    for (int32_t first = 0; first < total; first += kGroup) {
      const int32_t g = std::min(kGroup, total - first);
      uint64_t hash[kGroup];
      const T* key[kGroup];
      for (int32_t j = 0; j < g; ++j) {  // hash, fetch the bucket
        key[j] = keys.data + offset;
        offset += static_cast<uint32_t>(keys.counts[first + j]);
        hash[j] = hashOf(key[j], keys.counts[first + j]);
        fetch(&buckets_[homeOf(hash[j])]);
      }
      uint32_t candidate[kGroup];
      for (int32_t j = 0; j < g; ++j) {  // read the bucket, fetch the place
        candidate[j] = firstCandidate(hash[j]);
        if (candidate[j] != kNone) fetch(&places_[candidate[j]]);
      }
      for (int32_t j = 0; j < g; ++j) {  // fetch the elements
        if (candidate[j] == kNone) continue;
        const Place p = places_[candidate[j]];
        fetch(store_.data + p.offset);
        fetch(store_.data + p.offset + p.count - 1);
      }
      for (int32_t j = 0; j < g; ++j) {  // compare
        const int32_t n = keys.counts[first + j];
        if (n > kLongest || holdsNaN(key[j], n)) {
          out[first + j] = -1;
          continue;
        }
        out[first + j] = lookUp(hash[j], key[j], n);
      }
    }
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Place {
    uint32_t offset;
    int32_t count;
  };
  struct alignas(64) Bucket {
    uint32_t tag[kSlots];  // 0: empty
    uint32_t id[kSlots];
  };

  static uint64_t hashOf(const T* a, int32_t n) {
    uint64_t h = static_cast<uint64_t>(n) * 0x9e3779b97f4a7c15ULL;
    for (int32_t k = 0; k < n; ++k) h += mix(cellOf(a[k]) ^ 0x5bd1e9955bd1e995ULL);
    return h;
  }
  static uint32_t tagOf(uint64_t h) { return static_cast<uint32_t>(h) | 1; }
  uint32_t homeOf(uint64_t h) const {
    return static_cast<uint32_t>(((h >> 32) * bucketCount_) >> 32);
  }

  uint32_t firstCandidate(uint64_t h) const {
    const Bucket& b = buckets_[homeOf(h)];
    const uint32_t tag = tagOf(h);
    for (int32_t s = 0; s < kSlots; ++s) {
      if (b.tag[s] == tag) return b.id[s];
    }
    return kNone;
  }

  bool holds(uint32_t id, const T* sorted, int32_t n) const {
    const Place p = places_[id];
    if (p.count != n) return false;
    T copy[kLongest];
    std::memcpy(copy, store_.data + p.offset, sizeof(T) * static_cast<size_t>(n));
    sortShort(copy, n);
    return sameSorted(copy, sorted, n);
  }

  // The key is sorted only once a candidate's tag matches: most absent
  // keys are never sorted.
  int32_t lookUp(uint64_t h, const T* key, int32_t n) const {
    const uint32_t tag = tagOf(h);
    T sorted[kLongest];
    bool isSorted = false;
    for (uint32_t b = homeOf(h);; b = b + 1 == bucketCount_ ? 0 : b + 1) {
      const Bucket& bucket = buckets_[b];
      for (int32_t s = 0; s < kSlots; ++s) {
        if (bucket.tag[s] == 0) return -1;
        if (bucket.tag[s] != tag || places_[bucket.id[s]].count != n) continue;
        if (!isSorted) {
          std::memcpy(sorted, key, sizeof(T) * static_cast<size_t>(n));
          sortShort(sorted, n);
          isSorted = true;
        }
        if (holds(bucket.id[s], sorted, n)) return static_cast<int32_t>(bucket.id[s]);
      }
    }
  }

  void insert(uint32_t i) {
    const Place p = places_[i];
    const T* a = store_.data + p.offset;
    if (p.count > kLongest || holdsNaN(a, p.count)) return;
    T sorted[kLongest];
    std::memcpy(sorted, a, sizeof(T) * static_cast<size_t>(p.count));
    sortShort(sorted, p.count);
    const uint64_t h = hashOf(a, p.count);
    const uint32_t tag = tagOf(h);
    for (uint32_t b = homeOf(h);; b = b + 1 == bucketCount_ ? 0 : b + 1) {
      Bucket& bucket = buckets_[b];
      for (int32_t s = 0; s < kSlots; ++s) {
        if (bucket.tag[s] == 0) {
          bucket.tag[s] = tag;
          bucket.id[s] = i;
          return;
        }
        if (bucket.tag[s] == tag && holds(bucket.id[s], sorted, p.count)) return;  // not first
      }
    }
  }

  const Store& store_;
  std::vector<Place> places_;
  std::vector<Bucket> buckets_;
  uint32_t bucketCount_ = 0;
};

}  // namespace floor_table

#endif
