#include "search/list_search.h"

#include <cmath>
#include <utility>

#include "search/search_scratch.h"

const double kDoubleTolerance = 1e-12;

IntList intSearchKey;
IntList intSearchView;
DoubleList doubleSearchKey;
DoubleList doubleSearchView;

void sortIntList(IntList* list) {
  int32_t* a = list->items;
  const int32_t n = list->count;
  // Bubble sort over a shrinking range; equal neighbours are exchanged too,
  // which leaves integers unchanged in value.
  for (int32_t pass = n - 1; pass >= 1; --pass) {
    for (int32_t k = 0; k < pass; ++k) {
      if (!(a[k + 1] > a[k])) std::swap(a[k], a[k + 1]);
    }
  }
}

void sortDoubleList(DoubleList* list) {
  double* a = list->items;
  const int32_t n = list->count;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      // An unordered comparison (a NaN on either side) exchanges the pair.
      if (!(a[j] >= a[i])) std::swap(a[i], a[j]);
    }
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

template <typename Store, typename List>
struct SearchSteps {
  int32_t (*copy)(const List*, List*);
  void (*sort)(List*);
  void (*view)(const Store*, int32_t, List*);
  int32_t (*equal)(const List*, const List*);
};

template <typename Store, typename List>
int32_t findList(Store* store, const List* key, List* sortedKey, List* view,
                 const SearchSteps<Store, List>& steps) {
  if (steps.copy(key, sortedKey) != kListOk) return kListNoMemory;
  steps.sort(sortedKey);
  const int32_t n = store->listCount;
  for (int32_t i = 0; i < n; ++i) {
    steps.view(store, i, view);
    steps.sort(view);  // sorts sub-list i inside the store for good
    if (steps.equal(view, sortedKey) == 1) return 1;
  }
  return 0;
}

constexpr SearchSteps<IntListStore, IntList> kIntSteps{copyIntList, sortIntList, getIntSubList,
                                                       intListsEqual};
constexpr SearchSteps<DoubleListStore, DoubleList> kDoubleSteps{
    copyDoubleList, sortDoubleList, getDoubleSubList, doubleListsEqual};

}  // namespace

int32_t findIntList(IntListStore* store, const IntList* key) {
  return findList(store, key, &intSearchKey, &intSearchView, kIntSteps);
}

int32_t findDoubleList(DoubleListStore* store, const DoubleList* key) {
  return findList(store, key, &doubleSearchKey, &doubleSearchView, kDoubleSteps);
}
