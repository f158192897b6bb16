// SPDX-License-Identifier: MIT
#include "search/list_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "lists/list_alloc.h"
#include "search/list_search.h"

// How the index is laid out.
//
// The table holds one slot per distinct multiset hash: the upper 32 bits of
// the 64-bit hash (which also place the slot, by multiply-shift, so the
// table can have any size and be rehashed from its slots alone) and the
// first sub-list with that hash, plus one. Linear probing, at most 3/4
// full, grown by a quarter at least.
//
// The sub-lists with one hash form a chain in ascending order through
// `next`, kept so that appending needs neither a walk nor a tail field:
// for a chain e0 < e1 < ... < em, next[e0] is the tail em, next[em] is e1,
// and next[ei] is e(i+1) in between; a lone sub-list links to itself.
//
// `offsets` gives each indexed sub-list's start in the store, and with the
// entry after it its count, so that checking a candidate reads one entry
// and the elements, not the store's counts before it.

namespace {

// The murmur finalizer: a bijection of 64-bit values in which every input
// bit reaches every output bit.
uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The count enters the hash too, so that multisets of different sizes
// rarely share a chain.
constexpr uint64_t kCountWeight = 0x9e3779b97f4a7c15ULL;

// A seed per index, from a counter, the time, the record's address and a
// stack address (both moved by address-space randomization), so that
// inputs crafted against one run's hash cannot force collisions in
// another. Never 0, which marks an index that has not drawn one. Only C's
// library is used: programs link the library with the C compiler.
uint64_t drawSeed(const void* index) {
  static std::atomic<uint64_t> drawn{0};
  const int onStack = 0;
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  const uint64_t seed =
      mix64(drawn.fetch_add(1, std::memory_order_relaxed) * kCountWeight ^ mix64(now) ^
            reinterpret_cast<uintptr_t>(index) ^ mix64(reinterpret_cast<uintptr_t>(&onStack)));
  return seed | 1;
}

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
double reach() { return 2 * kDoubleTolerance; }

// Cells are centred on the multiples of 2^-32, so that values with few
// fraction bits (integers, halves), the commonest, sit far from an edge.
// Exact: x * 2^32 only moves the exponent, below 2^52 adding 1/2 rounds
// nothing, and the floor fits 53 bits; it is taken by truncation, without
// the maths library. -0 and +0 both give cell 0.
uint64_t quantizedCell(double x) {
  const double y = x * kCellScale + 0.5;
  auto cell = static_cast<int64_t>(y);
  if (static_cast<double>(cell) > y) --cell;
  return static_cast<uint64_t>(cell);
}

uint64_t bitsOf(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

uint64_t doubleCell(double x) { return std::fabs(x) < kExactFrom ? quantizedCell(x) : bitsOf(x); }

bool holdsNaN(const double* a, int32_t n) {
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
  static constexpr auto sort = sortIntList;
  static constexpr auto equal = intListsEqual;

  static uint64_t cell(int32_t x) { return static_cast<uint32_t>(x); }
  static bool canMatch(const int32_t* /*items*/, int32_t /*count*/) { return true; }
  // One multiset: the key's own.
  static void probes(const int32_t* sorted, int32_t n, uint64_t seed, Probes* p) {
    for (int32_t k = 0; k < n; ++k) p->base += mix64(cell(sorted[k]) ^ seed);
  }
};

struct DoubleTraits {
  using T = double;
  using List = DoubleList;
  using Store = DoubleListStore;
  static constexpr auto sort = sortDoubleList;
  static constexpr auto equal = doubleListsEqual;

  static uint64_t cell(double x) { return doubleCell(x); }
  static bool canMatch(const double* a, int32_t n) { return !holdsNaN(a, n); }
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
      p->base += mix64(low ^ seed);
      if (low == high) continue;
      if (p->groups > 0 && low == lastLow && high == lastHigh) {
        ++p->size[p->groups - 1];
      } else if (p->groups == kMaxGroups) {
        p->count = kMaxProbes + 1;
        return;
      } else {
        p->delta[p->groups] = mix64(high ^ seed) - mix64(low ^ seed);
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
  for (int32_t k = 0; k < n; ++k) h += mix64(Traits::cell(a[k]) ^ seed);
  return h;
}

uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
uint32_t homeOf(uint32_t tag, uint32_t slotCount) {
  return static_cast<uint32_t>((static_cast<uint64_t>(tag) * slotCount) >> 32);
}
uint64_t slotValue(uint32_t tag, int32_t first) {
  return static_cast<uint64_t>(tag) << 32 | (static_cast<uint32_t>(first) + 1);
}
int32_t firstOf(uint64_t slot) { return static_cast<int32_t>(static_cast<uint32_t>(slot) - 1); }

// The slot holding `tag`, or the empty slot where it would go.
uint32_t slotFor(const uint64_t* slots, uint32_t slotCount, uint32_t tag) {
  uint32_t s = homeOf(tag, slotCount);
  while (slots[s] != 0 && tagOf(slots[s]) != tag) s = s + 1 == slotCount ? 0 : s + 1;
  return s;
}

// Appends sub-list j, the largest so far, to the chain starting at e0.
void appendToChain(int32_t* next, int32_t e0, int32_t j) {
  const int32_t tail = next[e0];
  next[j] = tail == e0 ? j : next[tail];
  if (tail != e0) next[tail] = j;
  next[e0] = j;
}

// Per-sub-list room for `needed` entries, growing by a quarter at least.
// Both blocks are resized into temporaries and committed one at a time; a
// failure leaves `room` as it was and the entries where they were.
template <typename Index>
bool growRoom(Index* index, int64_t needed) {
  if (needed <= index->room) return true;
  if (needed > INT32_MAX) return false;
  const int64_t grown = std::max<int64_t>({needed, index->room + index->room / 4, 16});
  const auto room = static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX));
  void* next = listRealloc(index->next, static_cast<size_t>(room) * sizeof(int32_t));
  if (next == nullptr) return false;
  index->next = static_cast<int32_t*>(next);
  void* offsets = listRealloc(index->offsets, static_cast<size_t>(room) * sizeof(uint32_t));
  if (offsets == nullptr) return false;
  index->offsets = static_cast<uint32_t*>(offsets);
  index->room = room;
  return true;
}

// A table with room for `entries` chains at most 3/4 full, the old slots
// rehashed into it. On failure the old table stays.
template <typename Index>
bool growTable(Index* index, int64_t entries) {
  const int64_t needed = entries + entries / 3 + 1;
  if (needed <= index->slotCount) return true;
  const int64_t grown = std::max<int64_t>(
      {needed, static_cast<int64_t>(index->slotCount) + index->slotCount / 4, 16});
  if (grown > UINT32_MAX) return false;
  const auto slotCount = static_cast<uint32_t>(grown);
  auto* slots = static_cast<uint64_t*>(listCalloc(slotCount, sizeof(uint64_t)));
  if (slots == nullptr) return false;
  for (uint32_t s = 0; s < index->slotCount; ++s) {
    const uint64_t slot = index->slots[s];
    if (slot != 0) slots[slotFor(slots, slotCount, tagOf(slot))] = slot;
  }
  listFree(index->slots);
  index->slots = slots;
  index->slotCount = slotCount;
  return true;
}

template <typename Index>
void freeIndex(Index* index) {
  listFree(index->slots);
  listFree(index->next);
  listFree(index->offsets);
  *index = Index{};
}

// Indexes sub-lists seen .. listCount - 1. Everything that can fail comes
// before the first entry is written.
template <typename Traits, typename Index>
int32_t indexMore(Index* index, const typename Traits::Store* store) {
  const int32_t n = store->listCount;
  const int32_t seen = index->seen;
  if (n == seen) return kListOk;
  const uint64_t start = seen > 0 ? index->offsets[seen] : 0;
  uint64_t end = start;
  for (int32_t i = seen; i < n; ++i) {
    if (!isListCount<typename Traits::T>(store->counts[i])) return kListNoMemory;
    end += static_cast<uint32_t>(store->counts[i]);
  }
  if (end > UINT32_MAX) return kListNoMemory;
  if (!growRoom(index, static_cast<int64_t>(n) + 1) ||
      !growTable(index, static_cast<int64_t>(index->usedSlots) + (n - seen))) {
    return kListNoMemory;
  }
  if (index->seed == 0) index->seed = drawSeed(index);
  index->offsets[seen] = static_cast<uint32_t>(start);
  uint32_t offset = static_cast<uint32_t>(start);
  for (int32_t i = seen; i < n; ++i) {
    const int32_t c = store->counts[i];
    const typename Traits::T* a = store->data + offset;
    offset += static_cast<uint32_t>(c);
    index->offsets[i + 1] = offset;
    index->next[i] = i;
    if (!Traits::canMatch(a, c)) continue;
    const uint32_t tag = tagOf(hashOf<Traits>(a, c, index->seed));
    const uint32_t s = slotFor(index->slots, index->slotCount, tag);
    if (index->slots[s] != 0) {
      appendToChain(index->next, firstOf(index->slots[s]), i);
    } else {
      index->slots[s] = slotValue(tag, i);
      ++index->usedSlots;
    }
  }
  index->seen = n;
  return kListOk;
}

template <typename Traits, typename Index>
int32_t updateIndex(Index* index, const typename Traits::Store* store) {
  if (store->listCount < 0) return kListNoMemory;
  if (store->listCount >= index->seen) return indexMore<Traits>(index, store);
  // A new store: build afresh, and keep the old index unless that succeeds.
  Index fresh{};
  if (indexMore<Traits>(&fresh, store) != kListOk) {
    freeIndex(&fresh);
    return kListNoMemory;
  }
  freeIndex(index);
  *index = fresh;
  return kListOk;
}

// A find's scratch: the sorted key and room for a candidate's copy, on the
// stack for short keys. Released by hand, not by a destructor: a cleanup
// on unwinding would need the C++ run-time, which the library does without.
template <typename T>
struct Scratch {
  static constexpr int32_t kOnStack = 64;
  T stack[2 * kOnStack];
  T* heap = nullptr;

  // Room for the key and a candidate of n elements each, or null.
  T* take(int32_t n) {
    if (n <= kOnStack) return stack;
    heap = static_cast<T*>(listRealloc(nullptr, 2 * static_cast<size_t>(n) * sizeof(T)));
    return heap;
  }
};

// Sorts a list that holds no NaN ascending, for comparing it with another:
// any such sort gives the same values in the same order, up to the order
// of -0 and +0, which compare equal, so the comparison answers as after
// sortIntList or sortDoubleList. Short lists, the usual keys, by insertion,
// which costs far less than the general sort's set-up at that size.
template <typename Traits>
void sortForMatch(typename Traits::List* list) {
  constexpr int32_t kShort = 16;
  auto* a = list->items;
  const int32_t n = list->count;
  if (n > kShort) {
    Traits::sort(list);
    return;
  }
  for (int32_t i = 1; i < n; ++i) {
    const auto x = a[i];
    int32_t j = i;
    for (; j > 0 && x < a[j - 1]; --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

// One find: the key sorted, the store, and what the index says of it.
//
// The table answers most finds in a probe or two, but a long chain (many
// sub-lists with one multiset, or for doubles in the same cells) may have
// to be walked up to `from`, and a key at many cell edges tries many
// multisets. So that a find never costs much more than the plain scan from
// `from`, every such step of the table's work past the first kHeadStart
// (a chain member passed before `from`, a multiset tried) also takes one
// step of that scan; whichever ends first gives the answer, the scan's
// being final as soon as it finds a match or reaches the end. Checking
// chain members from `from` on is no such step: the scan checks each of
// them too before it can answer.
template <typename Traits, typename Index>
class Finder {
  using T = typename Traits::T;
  using List = typename Traits::List;
  using Store = typename Traits::Store;

 public:
  Finder(const Index* index, const Store* store, const List& sortedKey, T* candidate)
      : index_(index), store_(store), key_(sortedKey), candidate_(candidate) {
    // An index that has seen more sub-lists than the store has belongs to
    // another store: it is not used.
    seen_ = index->seen <= store->listCount ? index->seen : 0;
  }

  int32_t find(int32_t from) {
    if (from < seen_) {
      from_ = from;
      const int32_t found = findIndexed();
      if (found != kNone) return found;
      if (scanning_ && scanAt_ > seen_) return scan(scanAt_, scanOffset_);
      from = seen_;
    }
    return scan(from, offsetOf(from));
  }

 private:
  static constexpr int32_t kNone = -3;       // no match in from .. seen - 1
  static constexpr int32_t kHeadStart = 32;  // table steps before the scan joins in

  // Whether sub-list i, `count` elements at `offset`, holds the key's
  // multiset: sorted as a copy, compared as the walking search compares.
  bool matches(uint64_t offset, int32_t count) const {
    if (count != key_.count) return false;
    if (count > 0) std::memcpy(candidate_, store_->data + offset, sizeof(T) * count);
    if (!Traits::canMatch(candidate_, count)) return false;
    List copy{candidate_, count};
    sortForMatch<Traits>(&copy);
    return Traits::equal(&copy, &key_) == 1;
  }

  bool indexedMatches(int32_t i) const {
    const uint32_t offset = index_->offsets[i];
    return matches(offset, static_cast<int32_t>(index_->offsets[i + 1] - offset));
  }

  // Where sub-list i begins in the store's data.
  uint64_t offsetOf(int32_t i) const {
    if (i <= seen_) return seen_ > 0 ? index_->offsets[i] : 0;
    uint64_t offset = seen_ > 0 ? index_->offsets[seen_] : 0;
    for (int32_t j = seen_; j < i; ++j) offset += static_cast<uint32_t>(store_->counts[j]);
    return offset;
  }

  // The walk of the plain search, from sub-list i at `offset` to the end.
  int32_t scan(int32_t i, uint64_t offset) const {
    const int32_t n = store_->listCount;
    for (; i < n; ++i) {
      const int32_t count = store_->counts[i];
      if (count == key_.count && matches(offset, count)) return i;
      offset += static_cast<uint32_t>(count);
    }
    return -1;
  }

  // One step of the table's work. Past the head start it also takes a step
  // of the scan from `from`, and answers true once that scan has its final
  // answer, in `scanned_`.
  bool stepDecides() {
    if (++work_ <= kHeadStart) return false;
    if (!scanning_) {
      scanning_ = true;
      scanAt_ = from_;
      scanOffset_ = offsetOf(from_);
    }
    if (scanAt_ == store_->listCount) {
      scanned_ = -1;
      return true;
    }
    const int32_t count = store_->counts[scanAt_];
    if (count == key_.count && matches(scanOffset_, count)) {
      scanned_ = scanAt_;
      return true;
    }
    scanOffset_ += static_cast<uint32_t>(count);
    ++scanAt_;
    return false;
  }

  // The first match in from .. seen - 1 by the table, kNone for none, or the
  // scan's answer for the whole store once it has one first.
  int32_t findIndexed() {
    if (index_->slotCount == 0) return kNone;
    Probes probes;
    probes.base = static_cast<uint64_t>(key_.count) * kCountWeight;
    Traits::probes(key_.items, key_.count, index_->seed, &probes);
    if (probes.count > kMaxProbes) return scan(from_, offsetOf(from_));
    int32_t best = kNone;
    // Every choice of how many of each group move up, as mixed-radix digits.
    int32_t digits[kMaxGroups] = {};
    uint64_t hash = probes.base;
    while (true) {
      if (stepDecides() || walkChain(hash, &best)) return scanned_;
      int32_t g = 0;
      while (g < probes.groups && digits[g] == probes.size[g]) {
        hash -= probes.delta[g] * static_cast<uint64_t>(digits[g]);
        digits[g] = 0;
        ++g;
      }
      if (g == probes.groups) return best;
      ++digits[g];
      hash += probes.delta[g];
    }
  }

  // Walks the chain of `hash`, if any, for a match from `from` on that comes
  // before `*best` (or any, while it is kNone). True when the scan decided
  // meanwhile.
  bool walkChain(uint64_t hash, int32_t* best) {
    const uint32_t tag = tagOf(hash);
    const uint64_t slot = index_->slots[slotFor(index_->slots, index_->slotCount, tag)];
    if (slot == 0) return false;
    const int32_t* next = index_->next;
    const int32_t first = firstOf(slot);
    const int32_t tail = next[first];
    int32_t i = first;
    while (true) {
      if (*best != kNone && i >= *best) return false;
      if (i >= from_ && indexedMatches(i)) {
        *best = i;
        return false;
      }
      if (i == tail) return false;
      // Members from `from` on are checked in ascending order and only up
      // to the best match so far: each is a sub-list the scan would check
      // too before it answers. Only passing members before `from` is work
      // the scan does not do, and only that lets the scan step.
      const bool passed = i < from_;
      i = i == first ? next[tail] : next[i];
      if (passed && stepDecides()) return true;
    }
  }

  const Index* index_;
  const Store* store_;
  const List& key_;
  T* candidate_;
  int32_t seen_ = 0;
  int32_t from_ = 0;
  int64_t work_ = 0;         // steps of the table's work so far
  bool scanning_ = false;    // whether the scan has joined in
  int32_t scanAt_ = 0;       // the sub-list the scan examines next
  uint64_t scanOffset_ = 0;  // where it begins
  int32_t scanned_ = -1;     // the scan's answer, once it has one
};

template <typename Traits, typename Index>
int32_t findInIndex(const Index* index, const typename Traits::Store* store,
                    const typename Traits::List* key, int32_t from) {
  using T = typename Traits::T;
  from = std::max(from, 0);
  if (from >= store->listCount) return -1;
  const int32_t n = key->count;
  // No sub-list can hold such a key.
  if (!isListCount<T>(n) || !Traits::canMatch(key->items, n)) return -1;
  Scratch<T> scratch;
  T* const room = scratch.take(n);
  if (room == nullptr) return kListNoMemory;
  if (n > 0) std::memcpy(room, key->items, sizeof(T) * n);
  typename Traits::List sortedKey{room, n};
  sortForMatch<Traits>(&sortedKey);
  Finder<Traits, Index> finder(index, store, sortedKey, room + n);
  const int32_t found = finder.find(from);
  listFree(scratch.heap);
  return found;
}

}  // namespace

int32_t updateIntListIndex(IntListIndex* index, const IntListStore* store) {
  return updateIndex<IntTraits>(index, store);
}

int32_t updateDoubleListIndex(DoubleListIndex* index, const DoubleListStore* store) {
  return updateIndex<DoubleTraits>(index, store);
}

int32_t findIntListInIndex(const IntListIndex* index, const IntListStore* store, const IntList* key,
                           int32_t from) {
  return findInIndex<IntTraits>(index, store, key, from);
}

int32_t findDoubleListInIndex(const DoubleListIndex* index, const DoubleListStore* store,
                              const DoubleList* key, int32_t from) {
  return findInIndex<DoubleTraits>(index, store, key, from);
}

void freeIntListIndex(IntListIndex* index) { freeIndex(index); }

void freeDoubleListIndex(DoubleListIndex* index) { freeIndex(index); }
