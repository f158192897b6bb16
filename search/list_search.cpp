// SPDX-License-Identifier: MIT
#include "search/list_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lists/list_alloc.h"
#include "search/parallel_sort.h"
#include "search/search_scratch.h"
#include "search/sort_kernels.h"
#include "search/vector_sort.h"

const double kDoubleTolerance = 1e-12;

namespace tarnwick {
IntList intSearchKey;
IntList intSearchView;
DoubleList doubleSearchKey;
DoubleList doubleSearchView;
}  // namespace tarnwick

namespace {

// True when no element is smaller than, or unordered with, the one before
// it. Either sort leaves such a list as it is: for doubles, by transitivity,
// every later element is then greater than or equal to every earlier one,
// so the exchange sort exchanges nothing. Branch-free within blocks, so that
// the compiler can vectorize it; it stops at the first block out of order.
// Whether the kChunk neighbour pairs ending at a[k + kChunk - 1] are in order.
constexpr int32_t kChunk = 16;
template <typename T>
bool chunkAscending(const T* a, int32_t k) {
  unsigned ordered = 1;
  for (int32_t j = 0; j < kChunk; ++j) ordered &= static_cast<unsigned>(a[k + j] >= a[k + j - 1]);
  return ordered != 0;
}

template <typename T>
bool isAscending(const T* a, int32_t n) {
  if (n <= kChunk) {
    for (int32_t k = 1; k < n; ++k) {
      if (!(a[k] >= a[k - 1])) return false;
    }
    return true;
  }
  int32_t k = 1;
  for (; k <= n - kChunk; k += kChunk) {
    if (!chunkAscending(a, k)) return false;
  }
  // The last pairs as one more chunk, overlapping pairs already checked.
  return k == n || chunkAscending(a, n - kChunk);
}

}  // namespace

void sortIntList(IntList* list) {
  assert(list != nullptr);
  int32_t* a = list->items;
  const int32_t n = list->count;
  // Every ascending sort leaves the same integers in the same order, so any
  // fast one will do; a list that is already in order is only read (the
  // networks of short lists see to that themselves, at less cost).
  if (n < 2 || (n > tarnwick::kNetworkMax && isAscending(a, n))) return;
  tarnwick::sortAscending(a, n);
}

namespace {

// The exchange sort that defines the double order: for each position i,
// every later element that is not greater than or equal to a[i] (smaller,
// or unordered because of a NaN) is exchanged with it. Kept for the one case
// where the fast path cannot get its scratch memory.
void exchangeSort(double* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      if (!(a[j] >= a[i])) std::swap(a[i], a[j]);
    }
  }
}

// What the exchange sort does, in O(n log n).
//
// Each pass of the exchange sort carries one element along the rest of the
// list and exchanges it for every later element that is smaller than it or
// unordered with it. A NaN is exchanged with everything, so the NaNs cut
// the list into segments S0, N0, S1, ..., N(k-1), Sk that come out in
// reverse order, each sorted, with the NaNs (bit patterns) in reverse order
// between them.
// Reversing the whole list puts every element of the result into its
// segment; sorting each segment then gives every value its place.
//
// Only zeros of both signs need more: they compare equal, so the passes
// reorder them in a way that depends on where the negative values stand
// among them, not on the values themselves. Follow a segment's zeros, in
// the segment's own order, through the passes:
// - a pass that starts inside the segment carries the smallest value so
//   far. Should its carry be a zero, or a positive that meets a zero, the
//   first zero that lies before the first negative ahead ends up where
//   that negative was: after the other zeros before it. The negative goes
//   to the pass's start, for good. Positive values only ever trade places
//   with positive values or with zeros, so they play no part in the order
//   of the zeros;
// - a segment that ends up at index r of the result first goes through r
//   passes that start before it; each enters it with a NaN, which takes
//   the segment's first element as its carry and deposits the final carry
//   at the segment's end. Such a pass moves the first zero before the
//   first negative to just before that negative in the same way, and the
//   negative to the segment's end; once every negative is at the end the
//   zeros are one block, which each further pass rotates by one place.
// So the zeros come out in the order that this gives: read the segment's
// zeros and negatives in its order into a sequence of zeros, appending
// each zero, and rotating the sequence by one place (first to last) at
// each negative; then rotate it r more places. A ring of the zeros' signs
// does that (ZeroRing), rotating by the negatives counted between two
// zeros at once, in time that follows the zeros, plus a pass that counts
// the negatives between them.
// tests/sort_equivalence_test.cpp holds all of this to the exchange sort
// itself, on every short list over signed zeros, ones and NaNs.

// The signs of a segment's zeros (1 for -0.0) in a ring of `capacity`
// bytes, at least as many as the zeros, as the rule above orders them.
struct ZeroRing {
  ZeroRing(uint8_t* into, int32_t room) : slots(into), capacity(room) {}

  uint8_t* slots;
  int32_t capacity;
  int32_t start = 0;
  int32_t size = 0;
  int64_t pending = 0;  // negatives read since the last zero
  uint8_t signs = 0;    // bit 0: a zero of sign +, bit 1: of sign -

  int32_t wrap(int64_t position) const {
    return static_cast<int32_t>(position >= capacity ? position - capacity : position);
  }

  void add(bool minus) {
    rotate(pending);
    pending = 0;
    slots[wrap(int64_t{start} + size)] = static_cast<uint8_t>(minus);
    ++size;
    signs |= static_cast<uint8_t>(minus ? 2 : 1);
  }

  // Moves the first t zeros of the sequence to its end: the cheaper of
  // moving t of them forward past the end or size - t of them back before
  // the start, in runs that do not wrap around the ring. A run that
  // overlaps its source only lies behind it, so each is one memmove.
  void rotate(int64_t t) {
    if (size < 2) return;
    const auto by = static_cast<int32_t>(t % size);
    if (by == 0) return;
    if (by <= size - by) {
      int32_t from = start;
      int32_t to = wrap(int64_t{start} + size);
      for (int32_t left = by; left > 0;) {
        if (from == capacity) from = 0;
        if (to == capacity) to = 0;
        const int32_t run = std::min({left, capacity - from, capacity - to});
        std::memmove(slots + to, slots + from, static_cast<size_t>(run));
        from += run;
        to += run;
        left -= run;
      }
      start = from == capacity ? 0 : from;
    } else {
      // Ends of the runs, exclusive.
      int32_t from = wrap(int64_t{start} + size);
      int32_t to = start;
      for (int32_t left = size - by; left > 0;) {
        if (from == 0) from = capacity;
        if (to == 0) to = capacity;
        const int32_t run = std::min({left, from, to});
        std::memmove(slots + to - run, slots + from - run, static_cast<size_t>(run));
        from -= run;
        to -= run;
        left -= run;
      }
      start = to == capacity ? 0 : to;
    }
  }

  uint8_t at(int32_t i) const { return slots[wrap(int64_t{start} + i)]; }
};

// The number of bits set in x, and the number of the lowest set bit of x
// (not 0): <bit> has them only from C++20, and a parent project may build
// the library as C++17.
inline int32_t bitsSetIn(uint32_t x) {
#if defined(__GNUC__)
  return __builtin_popcount(x);
#else
  int32_t n = 0;
  for (; x != 0; x &= x - 1) ++n;
  return n;
#endif
}
inline int32_t lowestBitOf(uint32_t x) {
#if defined(__GNUC__)
  return __builtin_ctz(x);
#else
  int32_t bit = 0;
  for (; (x & 1) == 0; x >>= 1) ++bit;
  return bit;
#endif
}

// A block of 16 read from `k` on whose zeros and negatives are marked:
// bit j of each word for its element j. Each zero follows the negatives
// marked before it.
template <typename Element>
void readMarkedBlock(int32_t k, uint32_t zeroBits, uint32_t belowBits, const Element& element,
                     ZeroRing& ring) {
  uint32_t before = 0;  // the bits below the zero at hand
  for (uint32_t zeros = zeroBits; zeros != 0; zeros &= zeros - 1) {
    const uint32_t lowest = zeros & (0 - zeros);
    const uint32_t counted = belowBits & (lowest - 1) & ~before;
    ring.pending += static_cast<int64_t>(bitsSetIn(counted));
    before |= lowest - 1;
    const int32_t j = lowestBitOf(lowest);
    ring.add(std::signbit(element(k + j)));
  }
  ring.pending += static_cast<int64_t>(bitsSetIn(belowBits & ~before & 0xffffu));
}

// Reads the segment's zeros and negatives into the ring, in the order of
// the segment before the whole list was reversed: backward when
// `reversed`. Blocks without a zero only count their negatives, branch-free.
template <bool kReversed>
void readZeros(const double* a, int32_t m, ZeroRing& ring) {
  constexpr int32_t kBlock = 16;
  auto element = [a, m](int32_t k) { return kReversed ? a[m - 1 - k] : a[k]; };
  int32_t k = 0;
  for (; k + kBlock <= m; k += kBlock) {
    // The vector pass skips the blocks without a zero, up to the next
    // block with one, whose zeros and negatives it marks in two words.
    int64_t skipped = 0;
    uint32_t zeroBits = 0;
    uint32_t belowBits = 0;
    if (tarnwick::vectorSkipBlocksWithoutZero(a, m, &k, kReversed, &skipped, &zeroBits,
                                              &belowBits)) {
      ring.pending += skipped;
      if (k + kBlock > m) break;
      readMarkedBlock(k, zeroBits, belowBits, element, ring);
      continue;
    }
    const double* block = kReversed ? a + (m - k - kBlock) : a + k;
    int32_t negatives = 0;
    unsigned zeros = 0;
    for (int32_t j = 0; j < kBlock; ++j) {
      negatives += static_cast<int32_t>(block[j] < 0);
      zeros |= static_cast<unsigned>(block[j] == 0);
    }
    if (zeros == 0) {
      ring.pending += negatives;
      continue;
    }
    for (int32_t j = k; j < k + kBlock; ++j) {
      const double x = element(j);
      ring.pending += static_cast<int64_t>(x < 0);
      if (x == 0) ring.add(std::signbit(x));
    }
  }
  for (; k < m; ++k) {
    const double x = element(k);
    ring.pending += static_cast<int64_t>(x < 0);
    if (x == 0) ring.add(std::signbit(x));
  }
}

// The threads of a threaded sort, and whether some scratch it wanted could
// not be had (the work then went on without it, with the same result).
// Null for the one-thread sorts.
struct ThreadedRun {
  int32_t threads;
  bool missed;
};

// Sorts the m values ascending: the vector sort takes finite ones as they
// are. With `run`, on its threads where the segment is long enough; where
// the threaded sort's scratch cannot be had, on this thread.
void sortSegment(double* a, int32_t m, bool finite, ThreadedRun* run = nullptr) {
  const int32_t threads = run != nullptr ? tarnwick::sortThreadsFor<double>(run->threads, m) : 1;
  if (threads > 1) {
    if (tarnwick::sortAscendingThreads(a, m, threads, finite)) return;
    run->missed = true;
  }
  if (finite) {
    tarnwick::sortFiniteAscending(a, m);
  } else {
    tarnwick::sortAscending(a, m);
  }
}

// Sorts a segment of m elements, which holds no NaN, as the exchange sort
// of the whole list does when the segment ends up at index r of the result;
// its elements stand in reverse order when `reversed`. `scratch` has room
// for m bytes.
void sortSegmentWithZeros(double* a, int32_t m, int64_t r, uint8_t* scratch, bool reversed,
                          bool finite, ThreadedRun* run) {
  ZeroRing ring(scratch, m);
  if (reversed) {
    readZeros<true>(a, m, ring);
  } else {
    readZeros<false>(a, m, ring);
  }
  ring.rotate(ring.pending + r);
  if (m > 1 && !isAscending(a, m)) sortSegment(a, m, finite, run);
  if (ring.signs != 3) return;  // zeros of one sign are identical bit for bit
  // Sorted, the zeros are one block, as long as the ring; their signs come
  // from the ring. The block is found, not assumed: a sort that left the
  // zeros elsewhere is redone by std::sort, and the signs are written only
  // into zeros of the segment, whatever it holds.
  int32_t first = 0;
  int32_t zeros = tarnwick::zeroBlockOf(a, m, &first);
  if (zeros != ring.size) {
    std::sort(a, a + m);
    zeros = tarnwick::zeroBlockOf(a, m, &first);
  }
  const int32_t signs = std::min(zeros, ring.size);
  for (int32_t k = 0; k < signs; ++k) a[first + k] = ring.at(k) != 0 ? -0.0 : 0.0;
}

using ListShape = tarnwick::DoubleShape;

// The shape: in one pass vectorized where the library has a vector sort.
// Otherwise the order check, which stops at the first element out of
// order, then (for a list not in order) a branch-free pass on the bits,
// which need not tell infinities apart: only the vector sort asks.
ListShape shapeOf(const double* a, int32_t n) {
  ListShape shape;
  if (tarnwick::vectorShapeOf(a, n, &shape)) return shape;
  shape.ascending = isAscending(a, n);
  if (shape.ascending) return shape;
  unsigned nan = 0;
  unsigned plus = 0;
  unsigned minus = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double x = a[k];
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const auto zero = static_cast<unsigned>((bits << 1) == 0);
    const auto negative = static_cast<unsigned>(bits >> 63);
    nan |= static_cast<unsigned>(x != x);
    plus |= zero & (negative ^ 1u);
    minus |= zero & negative;
  }
  shape.hasNaN = nan != 0;
  shape.bothZeros = (plus & minus) != 0;
  shape.hasInfinity = true;
  return shape;
}

// The first NaN of a[k .. n-1], or n: blocks of 16 checked branch-free.
int32_t nextNaN(const double* a, int32_t k, int32_t n) {
  constexpr int32_t kBlock = 16;
  for (; k + kBlock <= n; k += kBlock) {
    unsigned any = 0;
    for (int32_t j = 0; j < kBlock; ++j) any |= static_cast<unsigned>(a[k + j] != a[k + j]);
    if (any != 0) break;
  }
  while (k < n && a[k] == a[k]) ++k;
  return k;
}

void sortWithExchangeRule(double* a, int32_t n, ListShape shape, ThreadedRun* run = nullptr) {
  // A segment of m elements needs m <= n bytes of scratch, and only when
  // zeros of both signs are about.
  constexpr int32_t kStackBytes = 1024;
  uint8_t stack[kStackBytes];
  uint8_t* scratch = nullptr;
  if (shape.bothZeros) {
    scratch = n <= kStackBytes
                  ? stack
                  : static_cast<uint8_t*>(listRealloc(nullptr, static_cast<size_t>(n)));
    if (scratch == nullptr) {
      // Without scratch the zeros cannot be followed; the exchange sort
      // needs none.
      if (run != nullptr) run->missed = true;
      exchangeSort(a, n);
      return;
    }
  }
  const bool finite = !shape.hasInfinity;
  if (!shape.hasNaN) {
    // One segment, the list itself, in its own order.
    sortSegmentWithZeros(a, n, 0, scratch, false, finite, run);
  } else {
    // Segments in the order of the result, each one reversed, which only
    // the reading of the zeros notices.
    std::reverse(a, a + n);
    for (int32_t start = 0; start <= n;) {
      const int32_t k = nextNaN(a, start, n);
      double* const segment = a + start;
      const int32_t m = k - start;
      if (scratch != nullptr) {
        sortSegmentWithZeros(segment, m, start, scratch, true, finite, run);
      } else if (m > 1 && !isAscending(segment, m)) {
        sortSegment(segment, m, finite, run);
      }
      start = k + 1;
    }
  }
  if (scratch != stack) listFree(scratch);
}

}  // namespace

void sortDoubleList(DoubleList* list) {
  assert(list != nullptr);
  double* a = list->items;
  const int32_t n = list->count;
  if (n < 2) return;
  // A list in order is only read.
  const ListShape shape = shapeOf(a, n);
  if (shape.ascending) return;
  if (!shape.hasNaN && !shape.bothZeros) {
    // Equal values are identical bit for bit: any ascending sort will do.
    sortSegment(a, n, !shape.hasInfinity);
  } else {
    sortWithExchangeRule(a, n, shape);
  }
}

int32_t sortIntListThreads(IntList* list, int32_t threads) {
  assert(list != nullptr);
  int32_t* a = list->items;
  const int32_t n = list->count;
  const int32_t use = tarnwick::sortThreadsFor<int32_t>(threads, n);
  if (use == 1) {
    sortIntList(list);
    return kListOk;
  }
  // As in sortIntList: every ascending sort leaves the same integers.
  if (isAscending(a, n)) return kListOk;
  if (tarnwick::sortAscendingThreads(a, n, use)) return kListOk;
  tarnwick::sortAscending(a, n);
  return kListNoMemory;
}

int32_t sortDoubleListThreads(DoubleList* list, int32_t threads) {
  assert(list != nullptr);
  double* a = list->items;
  const int32_t n = list->count;
  const int32_t use = tarnwick::sortThreadsFor<double>(threads, n);
  if (use == 1) {
    sortDoubleList(list);
    return kListOk;
  }
  // sortDoubleList's steps, with the sorts of long segments threaded:
  // those sort values alone, and the zeros' signs and the NaNs' places
  // are set around them on this thread as before.
  const ListShape shape = shapeOf(a, n);
  if (shape.ascending) return kListOk;
  ThreadedRun run{use, false};
  if (!shape.hasNaN && !shape.bothZeros) {
    sortSegment(a, n, !shape.hasInfinity, &run);
  } else {
    sortWithExchangeRule(a, n, shape, &run);
  }
  return run.missed ? kListNoMemory : kListOk;
}

int32_t intListsEqual(const IntList* a, const IntList* b) {
  assert(a != nullptr && b != nullptr);
  if (a->count != b->count) return 0;
  for (int32_t k = 0; k < a->count; ++k) {
    if (a->items[k] != b->items[k]) return 0;
  }
  return 1;
}

int32_t doubleListsEqual(const DoubleList* a, const DoubleList* b) {
  assert(a != nullptr && b != nullptr);
  if (a->count != b->count) return 0;
  for (int32_t k = 0; k < a->count; ++k) {
    const double x = a->items[k];
    const double y = b->items[k];
    // Equal values (infinities included) match; so do values at most the
    // tolerance apart. A NaN matches nothing.
    if (!(x == y || std::fabs(x - y) <= kDoubleTolerance)) return 0;
  }
  return 1;
}

namespace {

// Walks the sub-lists with a running offset, pointing `view` at each in
// turn, sorting it inside the store for good and comparing it with the
// sorted key. Returns the index of the first match, -1 when none matches,
// kListNoMemory when the key cannot be copied (before the store is
// touched). `view` is left at the last sub-list examined. The steps are
// template arguments so that they inline into the walk.
template <auto copy, auto sort, auto equal, typename Store, typename List>
int32_t findListIndex(Store* store, const List* key, List* sortedKey, List* view) {
  assert(store != nullptr && key != nullptr && sortedKey != nullptr);
  if (sortedKey == key) {
    // The key is the caller's, read only: sorting it in place would change
    // it. The sorted copy then lives for this call alone.
    List own{};
    const int32_t found = findListIndex<copy, sort, equal>(store, key, &own, view);
    listFree(own.items);
    return found;
  }
  if (copy(key, sortedKey) != kListOk) return kListNoMemory;
  sort(sortedKey);
  const int32_t n = store->listCount;
  size_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    view->items = store->data + offset;
    view->count = store->counts[i];
    sort(view);
    if (equal(view, sortedKey) == 1) return i;
    offset += static_cast<size_t>(view->count);
  }
  return -1;
}

// The yes-or-no answer of a walk.
int32_t found(int32_t index) {
  if (index == kListNoMemory) return kListNoMemory;
  return index >= 0 ? 1 : 0;
}

}  // namespace

int32_t findIntList(IntListStore* store, const IntList* key) {
  return found(findListIndex<copyIntList, sortIntList, intListsEqual>(store, key, &intSearchKey,
                                                                      &intSearchView));
}

int32_t findDoubleList(DoubleListStore* store, const DoubleList* key) {
  return found(findListIndex<copyDoubleList, sortDoubleList, doubleListsEqual>(
      store, key, &doubleSearchKey, &doubleSearchView));
}

void freeSearchKeys() {
  freeIntList(&intSearchKey);
  freeDoubleList(&doubleSearchKey);
  intSearchView = IntList{};
  doubleSearchView = DoubleList{};
}

int32_t findIntListIndex(IntListStore* store, const IntList* key, IntList* keyCopy) {
  IntList view{};
  return findListIndex<copyIntList, sortIntList, intListsEqual>(store, key, keyCopy, &view);
}

int32_t findDoubleListIndex(DoubleListStore* store, const DoubleList* key, DoubleList* keyCopy) {
  DoubleList view{};
  return findListIndex<copyDoubleList, sortDoubleList, doubleListsEqual>(store, key, keyCopy,
                                                                         &view);
}
