#include "search/list_search.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "search/search_scratch.h"

const double kDoubleTolerance = 1e-12;

IntList intSearchKey;
IntList intSearchView;
DoubleList doubleSearchKey;
DoubleList doubleSearchView;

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
  for (; k + kChunk <= n; k += kChunk) {
    if (!chunkAscending(a, k)) return false;
  }
  // The last pairs as one more chunk, overlapping pairs already checked.
  return k == n || chunkAscending(a, n - kChunk);
}

}  // namespace

void sortIntList(IntList* list) {
  int32_t* a = list->items;
  const int32_t n = list->count;
  // Every ascending sort leaves the same integers in the same order, so any
  // fast one will do; a list that is already in order is only read.
  if (n < 2 || isAscending(a, n)) return;
  std::sort(a, a + n);
}

namespace {

// The exchange sort that defines the double order: for each position i,
// every later element that is not greater than or equal to a[i] (smaller,
// or unordered because of a NaN) is exchanged with it.
void exchangeSort(double* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      if (!(a[j] >= a[i])) std::swap(a[i], a[j]);
    }
  }
}

// True when the exchange sort's result depends on more than the values'
// order: a NaN, or zeros of both signs, which compare equal but differ in
// their bits. Without either, equal values are identical bit for bit, so
// every ascending sort leaves the same bits.
bool orderNeedsExchangeSort(const double* a, int32_t n) {
  bool positiveZero = false;
  bool negativeZero = false;
  for (int32_t k = 0; k < n; ++k) {
    const double x = a[k];
    if (x != x) return true;
    if (x == 0.0) (std::signbit(x) ? negativeZero : positiveZero) = true;
  }
  return positiveZero && negativeZero;
}

}  // namespace

void sortDoubleList(DoubleList* list) {
  double* a = list->items;
  const int32_t n = list->count;
  if (n < 2 || isAscending(a, n)) return;
  if (orderNeedsExchangeSort(a, n)) {
    exchangeSort(a, n);
  } else {
    std::sort(a, a + n);
  }
}

int32_t intListsEqual(const IntList* a, const IntList* b) {
  if (a->count != b->count) return 0;
  for (int32_t k = 0; k < a->count; ++k) {
    if (a->items[k] != b->items[k]) return 0;
  }
  return 1;
}

int32_t doubleListsEqual(const DoubleList* a, const DoubleList* b) {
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
// sorted key. `view` is left at the last sub-list examined. The steps are
// template arguments so that they inline into the walk.
template <auto copy, auto sort, auto equal, typename Store, typename List>
int32_t findList(Store* store, const List* key, List* sortedKey, List* view) {
  if (copy(key, sortedKey) != kListOk) return kListNoMemory;
  sort(sortedKey);
  const int32_t n = store->listCount;
  size_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    view->items = store->data + offset;
    view->count = store->counts[i];
    sort(view);
    if (equal(view, sortedKey) == 1) return 1;
    offset += static_cast<size_t>(view->count);
  }
  return 0;
}

}  // namespace

int32_t findIntList(IntListStore* store, const IntList* key) {
  return findList<copyIntList, sortIntList, intListsEqual>(store, key, &intSearchKey,
                                                           &intSearchView);
}

int32_t findDoubleList(DoubleListStore* store, const DoubleList* key) {
  return findList<copyDoubleList, sortDoubleList, doubleListsEqual>(store, key, &doubleSearchKey,
                                                                    &doubleSearchView);
}
