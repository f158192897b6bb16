// SPDX-License-Identifier: MIT
#include "search/multiset_hash.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "lists/list_alloc.h"
#include "search/multiset_cells.h"

namespace {

using namespace tarnwick::cells;

template <typename Traits>
uint64_t hashList(const typename Traits::List* list, uint64_t seed) {
  assert(list != nullptr);
  if (list->count <= 0) return 0;
  return hashOf<Traits>(list->items, list->count, seed);
}

template <typename Traits>
int32_t hashStore(const typename Traits::Store* store, uint64_t seed, uint64_t* hashes) {
  assert(store != nullptr && (hashes != nullptr || store->listCount <= 0));
  using T = typename Traits::T;
  const int32_t n = store->listCount;
  // The counts are read once to check them, so that a damaged record
  // cannot lead the walk outside its block, and once to hash.
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (store->counts[i] < 0) return kListNoMemory;
    total += store->counts[i];
    if (total > kMaxElements<T>) return kListNoMemory;
  }
  const T* at = store->data;
  for (int32_t i = 0; i < n; ++i) {
    hashes[i] = hashOf<Traits>(at, store->counts[i], seed);
    at += store->counts[i];
  }
  return kListOk;
}

}  // namespace

uint64_t hashIntList(const IntList* list, uint64_t seed) { return hashList<IntTraits>(list, seed); }

uint64_t hashDoubleList(const DoubleList* list, uint64_t seed) {
  return hashList<DoubleTraits>(list, seed);
}

int32_t hashIntListStore(const IntListStore* store, uint64_t seed, uint64_t* hashes) {
  return hashStore<IntTraits>(store, seed, hashes);
}

int32_t hashDoubleListStore(const DoubleListStore* store, uint64_t seed, uint64_t* hashes) {
  return hashStore<DoubleTraits>(store, seed, hashes);
}

int32_t probeIntList(const IntList* key, uint64_t seed, uint64_t* hashes, int32_t capacity) {
  assert(key != nullptr);
  if (key->count < 0) return kListNoMemory;
  if (capacity >= 1) hashes[0] = hashIntList(key, seed);
  return 1;
}

int32_t probeDoubleList(const DoubleList* key, uint64_t seed, uint64_t* hashes, int32_t capacity) {
  assert(key != nullptr);
  const int32_t n = key->count;
  if (n < 0) return kListNoMemory;
  if (!DoubleTraits::canMatch(key->items, n)) return 0;
  Probes probes;
  probes.base = static_cast<uint64_t>(n) * kCountWeight;
  if (!DoubleTraits::probesNeedSortedKey(key->items, n)) {
    // No value at an edge: the key's own cells are the only multiset.
    probes.base = hashOf<DoubleTraits>(key->items, n, seed);
  } else {
    // The groups of edge values are found in sorted order. No NaN is left
    // to order, and the two zeros share their cells, so < sorts enough.
    auto* sorted = static_cast<double*>(listCalloc(static_cast<size_t>(n), sizeof(double)));
    if (sorted == nullptr) return kListNoMemory;
    std::memcpy(sorted, key->items, sizeof(double) * static_cast<size_t>(n));
    std::sort(sorted, sorted + n);
    DoubleTraits::probes(sorted, n, seed, &probes);
    listFree(sorted);
  }
  if (probes.count > kMaxProbes) return kMaxMultisetProbes + 1;
  const auto count = static_cast<int32_t>(probes.count);
  if (count > capacity) return count;
  // Each group g moves 0 .. size[g] of its values to the cell above: the
  // probes are the base plus every combination of those moves, counted
  // like the digits of a number with mixed radices.
  int32_t digits[kMaxGroups] = {};
  uint64_t hash = probes.base;
  for (int32_t k = 0; k < count; ++k) {
    hashes[k] = hash;
    for (int32_t g = 0; g < probes.groups; ++g) {
      if (digits[g] < probes.size[g]) {
        ++digits[g];
        hash += probes.delta[g];
        break;
      }
      hash -= static_cast<uint64_t>(digits[g]) * probes.delta[g];
      digits[g] = 0;
    }
  }
  return count;
}

uint32_t partitionOfHash(uint64_t hash, uint32_t parts) {
  return static_cast<uint32_t>(((hash >> 32) * parts) >> 32);
}

static_assert(kMaxMultisetProbes == kMaxProbes, "the header's cap is the index's");
