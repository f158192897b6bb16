// SPDX-License-Identifier: MIT
#include "search/list_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lists/list_alloc.h"
#include "search/search_scratch.h"
#include "search/sort_kernels.h"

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
// reorder them in a way that depends on the positions of the negative and
// positive values around them, not on the values themselves. Two walks over
// the classes of a segment's positions (negative, zero with its sign,
// positive) replay that reordering in linear time:
// - a segment that ends up at index r of the result first goes through r
//   passes that start before it; each such pass carries one of its
//   elements through the rest and deposits the carry at its end (the
//   window walk, walkZeroClasses with a window);
// - then the passes that start inside it sort it (the same walk, with the
//   carry deposited where it started).
// After m passes of the first kind a segment of m elements is
// non-increasing, and each further pass only rotates its zeros by one
// place, so r > m passes cost m steps and a rotation.
// tests/sort_equivalence_test.cpp holds all of this to the exchange sort
// itself, on every short list over signed zeros, ones and NaNs.

// A position's class in the walks: low bits negative, positive or zero;
// for a zero its sign, and whether it reached its place by taking a
// negative's (such zeros come in increasing positions, apart from the
// others, which is what lets each be found with a forward scan).
enum : uint8_t {
  kNegative = 0,
  kPositive = 1,
  kZero = 2,
  kClassMask = 3,
  kMinusSign = 4,
  kTaken = 8,
};

uint8_t classOf(double x) {
  if (x < 0) return kNegative;
  if (x > 0) return kPositive;
  return static_cast<uint8_t>(kZero | (std::signbit(x) ? kMinusSign : 0));
}

bool isZeroClass(uint8_t c) { return (c & kClassMask) == kZero; }

// The forward scans of a walk. Negatives only leave the window at its front
// and enter at its back; zeros enter either at its back or where the first
// negative was, which is why taken zeros have a scan of their own. The
// scans are lazy: a pointer left behind by steps that did not need it
// still has no position of its kind between it and the window.
struct WindowScans {
  int32_t negative = 1;  // first negative of the window, or its end
  int32_t zero = 1;      // first zero not taken from a negative, or the end
  int32_t taken = 1;     // first taken zero, which lies before `negative`

  // First negative of the window s+1 .. e-1, or e.
  int32_t firstNegative(const uint8_t* c, int32_t s, int32_t e) {
    negative = std::max(negative, s + 1);
    while (negative < e && (c[negative] & kClassMask) != kNegative) ++negative;
    return negative;
  }

  // First zero of the window, or e; needs firstNegative for this step first.
  int32_t firstZero(const uint8_t* c, int32_t s, int32_t e) {
    zero = std::max(zero, s + 1);
    while (zero < e && (c[zero] & (kClassMask | kTaken)) != kZero) ++zero;
    taken = std::max(taken, s + 1);
    while (taken < negative && (c[taken] & (kClassMask | kTaken)) != (kZero | kTaken)) ++taken;
    return std::min(zero, taken < negative ? taken : e);
  }
};

// A zero carry goes to the first negative's place, the window's end
// `e` when there is none, and leaves the class the deposit gets.
uint8_t carryZero(uint8_t* c, uint8_t own, int32_t negative, int32_t e) {
  const auto zero = static_cast<uint8_t>(kZero | (own & kMinusSign));
  if (negative == e) return zero;
  c[negative] = zero | kTaken;
  return kNegative;
}

// A positive carry takes the first zero if it comes before the first
// negative, and that zero takes the negative's place, or is the carry at
// the end; otherwise the carry takes the first negative's place.
uint8_t carryPositive(uint8_t* c, int32_t zero, int32_t negative, int32_t e) {
  if (zero < negative) {
    const auto sign = static_cast<uint8_t>(c[zero] & kMinusSign);
    c[zero] = kPositive;
    if (negative == e) return kZero | sign;
    c[negative] = kZero | kTaken | sign;
    return kNegative;
  }
  if (negative == e) return kPositive;
  c[negative] = kPositive;
  return kNegative;
}

// One walk over the classes `c` of a segment. Step s takes the carry at
// position s, looks at the window s+1 .. end(s)-1, changes the classes the
// pass changes there and writes the carry's final class at deposit(s).
// With kStopAfterLastZero the walk ends once no zero can move any more: a
// positive carry that sees no zero ahead, when nothing deposits zeros ahead.
template <bool kStopAfterLastZero, typename End, typename Deposit>
void walkZeroClasses(uint8_t* c, int32_t steps, End end, Deposit deposit) {
  WindowScans scans;
  for (int32_t s = 0; s < steps; ++s) {
    const uint8_t own = c[s] & kClassMask;
    uint8_t carry = kNegative;  // a negative carry is exchanged with nothing
    if (own != kNegative) {
      const int32_t e = end(s);
      const int32_t negative = scans.firstNegative(c, s, e);
      if (own == kZero) {
        carry = carryZero(c, c[s], negative, e);
      } else {
        const int32_t zero = scans.firstZero(c, s, e);
        if (kStopAfterLastZero && zero == e) return;
        carry = carryPositive(c, zero, negative, e);
      }
    }
    c[deposit(s)] = carry;
  }
}

// Classes of a segment sorted by the passes that start inside it: position
// s keeps the carry of pass s. The zeros of the result read, left to right,
// as the zero classes that remain.
void walkOwnPasses(uint8_t* c, int32_t m) {
  walkZeroClasses<true>(
      c, m, [m](int32_t) { return m; }, [](int32_t s) { return s; });
}

// Classes of a segment of m elements after r passes that start before it,
// in c[min(r, m) .. min(r, m) + m - 1]; c has room for min(r, m) + m.
// Returns the offset of the result.
int32_t walkEarlierPasses(uint8_t* c, int32_t m, int64_t r) {
  const auto steps = static_cast<int32_t>(std::min<int64_t>(r, m));
  walkZeroClasses<false>(
      c, steps, [m](int32_t s) { return s + m; }, [m](int32_t s) { return s + m; });
  uint8_t* const result = c + steps;
  if (r > m) {
    // The segment is non-increasing now: its zeros are one block, and each
    // further pass moves the first of them to the block's end. The walks
    // run only on segments with zeros of both signs: the block holds two
    // zeros at least.
    uint8_t* first = std::find_if(result, result + m, isZeroClass);
    uint8_t* last = std::find_if_not(first, result + m, isZeroClass);
    std::rotate(first, first + (r - m) % (last - first), last);
  }
  return steps;
}

// Writes the classes of a[0 .. m-1], read from its end, to c; returns
// whether it holds zeros of both signs.
bool classesReversed(const double* a, int32_t m, uint8_t* c) {
  uint8_t zeros = 0;
  for (int32_t k = 0; k < m; ++k) {
    c[k] = classOf(a[m - 1 - k]);
    zeros |= static_cast<uint8_t>(1u << (c[k] & (kClassMask | kMinusSign)));
  }
  constexpr uint8_t kBoth = (1u << kZero) | (1u << (kZero | kMinusSign));
  return (zeros & kBoth) == kBoth;
}

// Sorts a segment whose classes, in the order of the original list, are in
// c[0 .. m-1], as the exchange sort of the whole list does when the segment
// ends up at index r of the result. c has room for min(r, m) + m.
void sortSegmentWithZeros(double* a, int32_t m, int64_t r, uint8_t* c) {
  uint8_t* const classes = c + walkEarlierPasses(c, m, r);
  walkOwnPasses(classes, m);
  tarnwick::sortAscending(a, m);
  // Sorted, the zeros are one block; their signs come from the walk.
  double* zero = std::lower_bound(a, a + m, 0.0);
  for (int32_t k = 0; k < m; ++k) {
    if (isZeroClass(classes[k])) *zero++ = (classes[k] & kMinusSign) ? -0.0 : 0.0;
  }
}

// Sorts a segment whose zeros, if any, share one sign: equal values are
// then identical bit for bit, and only their order matters.
void sortValues(double* a, int32_t m) {
  if (m > 1 && !isAscending(a, m)) tarnwick::sortAscending(a, m);
}

// What decides how a list is sorted: whether it holds NaNs, and zeros of
// both signs.
struct ListShape {
  bool hasNaN = false;
  bool bothZeros = false;
};

// Branch-free, on the bits, so that the compiler can vectorize it.
ListShape shapeOf(const double* a, int32_t n) {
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
  return ListShape{nan != 0, (plus & minus) != 0};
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

void sortWithExchangeRule(double* a, int32_t n, ListShape shape) {
  // A segment ending at index r needs min(r, m) + m <= r + m <= n bytes of
  // scratch, and only when zeros of both signs are about.
  constexpr int32_t kStackBytes = 1024;
  uint8_t stack[kStackBytes];
  uint8_t* scratch = nullptr;
  if (shape.bothZeros) {
    scratch = n <= kStackBytes
                  ? stack
                  : static_cast<uint8_t*>(listRealloc(nullptr, static_cast<size_t>(n)));
    if (scratch == nullptr) {
      // Without scratch the walks cannot run; the exchange sort needs none.
      exchangeSort(a, n);
      return;
    }
  }
  // Segments in the order of the result, each one reversed, which only the
  // zero walks notice.
  std::reverse(a, a + n);
  for (int32_t start = 0; start <= n;) {
    const int32_t k = nextNaN(a, start, n);
    double* const segment = a + start;
    const int32_t m = k - start;
    if (scratch != nullptr && classesReversed(segment, m, scratch)) {
      // Back in its own order first: the sorts take longer on the reverse
      // of a nearly descending run than on the run itself.
      std::reverse(segment, segment + m);
      sortSegmentWithZeros(segment, m, start, scratch);
    } else {
      sortValues(segment, m);
    }
    start = k + 1;
  }
  if (scratch != stack) listFree(scratch);
}

}  // namespace

void sortDoubleList(DoubleList* list) {
  assert(list != nullptr);
  double* a = list->items;
  const int32_t n = list->count;
  // A list in order is only read: short ones without NaNs and zeros of
  // both signs go to the networks, which write only what they change.
  if (n < 2 || (n > tarnwick::kNetworkMax && isAscending(a, n))) return;
  const ListShape shape = shapeOf(a, n);
  if (!shape.hasNaN && !shape.bothZeros) {
    // Equal values are identical bit for bit: any ascending sort will do.
    tarnwick::sortAscending(a, n);
  } else if (n > tarnwick::kNetworkMax || !isAscending(a, n)) {
    sortWithExchangeRule(a, n, shape);
  }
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
