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

void sortIntList(IntList* list) {
  int32_t* first = list->items;
  int32_t* last = first + list->count;
  // Every ascending sort leaves the same integers in the same order, so any
  // fast one will do; a list that is already in order is left untouched.
  if (list->count < 2 || std::is_sorted(first, last)) return;
  std::sort(first, last);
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

// True when no neighbour is smaller than, or unordered with, the one before
// it. The exchange sort leaves such a list as it is: by transitivity every
// later element is then greater than or equal to every earlier one.
bool isAscending(const double* a, int32_t n) {
  for (int32_t k = 1; k < n; ++k) {
    if (!(a[k] >= a[k - 1])) return false;
  }
  return true;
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

template <typename List>
struct SearchSteps {
  int32_t (*copy)(const List*, List*);
  void (*sort)(List*);
  int32_t (*equal)(const List*, const List*);
};

// Walks the sub-lists with a running offset, pointing `view` at each in
// turn, sorting it inside the store for good and comparing it with the
// sorted key. `view` is left at the last sub-list examined.
template <typename Store, typename List>
int32_t findList(Store* store, const List* key, List* sortedKey, List* view,
                 const SearchSteps<List>& steps) {
  if (steps.copy(key, sortedKey) != kListOk) return kListNoMemory;
  steps.sort(sortedKey);
  const int32_t n = store->listCount;
  size_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    view->items = store->data + offset;
    view->count = store->counts[i];
    steps.sort(view);
    if (steps.equal(view, sortedKey) == 1) return 1;
    offset += static_cast<size_t>(view->count);
  }
  return 0;
}

constexpr SearchSteps<IntList> kIntSteps{copyIntList, sortIntList, intListsEqual};
constexpr SearchSteps<DoubleList> kDoubleSteps{copyDoubleList, sortDoubleList, doubleListsEqual};

}  // namespace

int32_t findIntList(IntListStore* store, const IntList* key) {
  return findList(store, key, &intSearchKey, &intSearchView, kIntSteps);
}

int32_t findDoubleList(DoubleListStore* store, const DoubleList* key) {
  return findList(store, key, &doubleSearchKey, &doubleSearchView, kDoubleSteps);
}
