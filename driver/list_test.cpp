// SPDX-License-Identifier: MIT
#include "driver/list_test.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_search.h"

namespace {

// Runs one fixed sequence that builds int and double lists, packs each kind into a store, then
// searches the stores, printing as it goes. Small overloads pick the int or double library call,
// so the templates below serve both kinds. Every step returns a bool and the steps are chained
// with &&, so the first failure skips everything after it. The steps share these module-level
// records: the stores are filled from the lists, and the searches use the same lists as keys, so
// the order of the steps matters.
IntList intListA;
IntList intListB;
IntList intListC;
DoubleList doubleListA;
DoubleList doubleListB;
DoubleList doubleListC;
IntListStore intStore;
DoubleListStore doubleStore;
IntList intSubList;
DoubleList doubleSubList;

constexpr int32_t kIntOne = 1;
constexpr int32_t kIntTwo = 2;
constexpr int32_t kIntThree = 3;
constexpr double kDoubleOne = 11.1;
constexpr double kDoubleTwo = 22.2;
constexpr double kDoubleThree = 33.3;

// Line formats by the number of elements a line shows.
constexpr const char* kIntFormats[] = {"", "%d\n", "%d, %d\n", "%d, %d, %d\n", "%d, %d, %d, %d\n"};
// The index is the number of elements shown, so entry 0 only fills the place and a line of three
// uses entry 3.
constexpr const char* kDoubleFormats[] = {"", "%15.6f\n", "%15.6f, %15.6f\n",
                                          "%15.6f, %15.6f, %15.6f\n",
                                          "%15.6f, %15.6f, %15.6f, %15.6f\n"};

// The pointer is never read; its type alone selects the table that fits the elements.
const char* const* formatsFor(const IntList*) { return kIntFormats; }
const char* const* formatsFor(const DoubleList*) { return kDoubleFormats; }

int32_t append(IntList* list, int32_t value) { return appendInt(list, value); }
int32_t append(DoubleList* list, double value) { return appendDouble(list, value); }

// Reports a failed step on standard error; true when the step succeeded.
bool succeeded(int32_t result, const char* step) {
  // Only kListNoMemory counts as failure. Any other value passes, negative ones included, so a
  // search answer can go through here unchanged.
  if (result != kListNoMemory) return true;
  std::fprintf(stderr, "list_test: %s failed: out of memory\n", step);
  return false;
}

template <typename List, typename T>
bool appendAll(List* list, std::initializer_list<T> values, const char* step) {
  // Stops at the first failed append; the values appended before it stay in the list.
  for (T value : values) {
    if (!succeeded(append(list, value), step)) return false;
  }
  return true;
}

// Prints `shown` elements of `list` from index `first` in one line. The
// format is fixed by the step; a list too short for it is a failed step, so
// nothing past its count is ever read.
template <typename List>
bool printLine(const List* list, int32_t first, int32_t shown, const char* what) {
  // Comparing what is left after `first` covers both uses: with 4 elements, first 3 and shown 1
  // passes, while first 3 and shown 2 fails. A longer list passes too, and its remaining elements
  // are not printed.
  if (list->count - first < shown) {
    std::fprintf(stderr, "list_test: %s holds %d elements, fewer than %d\n", what, list->count,
                 first + shown);
    return false;
  }
  const auto* a = list->items + first;
  // `shown` must be 1 to 4: it indexes a five-entry table, and the default case below reads four
  // elements.
  const char* format = formatsFor(list)[shown];
  switch (shown) {
    case 1:
      std::printf(format, a[0]);
      break;
    case 2:
      std::printf(format, a[0], a[1]);
      break;
    case 3:
      std::printf(format, a[0], a[1], a[2]);
      break;
    default:
      std::printf(format, a[0], a[1], a[2], a[3]);
      break;
  }
  return true;
}

// Prints each of the first `shown` elements on a line of its own, then all
// of them in one line.
template <typename List>
bool printEachThenAll(const List* list, int32_t shown, const char* what) {
  // Four elements give five lines: 3, 2, 1 and 3 singly, then "3, 2, 1, 3".
  for (int32_t i = 0; i < shown; ++i) {
    if (!printLine(list, i, 1, what)) return false;
  }
  return printLine(list, 0, shown, what);
}

bool intLists() {
  return appendAll(&intListA, {kIntThree, kIntTwo, kIntOne, kIntThree}, "appendInt to intListA") &&
         printEachThenAll(&intListA, 4, "intListA") &&
         appendAll(&intListB, {kIntOne, kIntTwo, kIntThree}, "appendInt to intListB") &&
         printLine(&intListB, 0, 3, "intListB") &&
         appendAll(&intListC, {kIntOne, kIntThree}, "appendInt to intListC") &&
         printLine(&intListC, 0, 2, "intListC");
}

bool doubleLists() {
  return appendAll(&doubleListA, {kDoubleThree, kDoubleTwo, kDoubleOne, kDoubleThree},
                   "appendDouble to doubleListA") &&
         printEachThenAll(&doubleListA, 4, "doubleListA") &&
         appendAll(&doubleListB, {kDoubleOne, kDoubleTwo, kDoubleThree},
                   "appendDouble to doubleListB") &&
         printLine(&doubleListB, 0, 3, "doubleListB") &&
         appendAll(&doubleListC, {kDoubleTwo, kDoubleThree}, "appendDouble to doubleListC") &&
         printLine(&doubleListC, 0, 2, "doubleListC");
}

int32_t add(IntListStore* store, const IntList* list) { return addIntList(store, list); }
int32_t add(DoubleListStore* store, const DoubleList* list) { return addDoubleList(store, list); }
void view(const IntListStore* store, int32_t index, IntList* v) { getIntSubList(store, index, v); }
void view(const DoubleListStore* store, int32_t index, DoubleList* v) {
  getDoubleSubList(store, index, v);
}

// Packs lists A, B, C and A again into the store and prints it through views.
template <typename Store, typename List>
bool storeSection(Store* store, List* subList, const List* a, const List* b, const List* c,
                  const char* step) {
  // Adding A twice gives the store equal sub-lists at indexes 0 and 3.
  for (const List* list : {a, b, c, a}) {
    if (!succeeded(add(store, list), step)) return false;
  }
  std::printf("%d\n", store->listCount);
  // These are the lengths of A, B, C and A in the order they were added. They must change along
  // with the lists: too large a number fails the step, too small a one cuts the line short.
  constexpr int32_t kShown[] = {4, 3, 2, 4};
  for (int32_t i = 0; i < 4; ++i) {
    // One record is refilled on each pass, so it describes only the latest sub-list.
    view(store, i, subList);
    if (!printLine(subList, 0, kShown[i], "a sub-list view")) return false;
  }
  return true;
}

// Runs a search and prints its answer; false when it failed.
bool printSearch(int32_t result, const char* step) {
  if (!succeeded(result, step)) return false;
  std::printf("%d\n", result);
  return true;
}

bool searches() {
  // The key grows between searches, so the order is fixed: intListC is 1, 3, then 1, 3, 2 (the
  // elements of list B in another order), then 1, 3, 2, 2, which has two 2s where list A has two
  // 3s. The middle search is checked for failure but its answer is not printed.
  return printSearch(findIntList(&intStore, &intListC), "findIntList 1, 3") &&
         succeeded(appendInt(&intListC, kIntTwo), "appendInt to intListC") &&
         succeeded(findIntList(&intStore, &intListC), "findIntList 1, 3, 2") &&
         succeeded(appendInt(&intListC, kIntTwo), "appendInt to intListC") &&
         printSearch(findIntList(&intStore, &intListC), "findIntList 1, 3, 2, 2") &&
         printSearch(findDoubleList(&doubleStore, &doubleListA), "findDoubleList doubleListA") &&
         printSearch(findDoubleList(&doubleStore, &doubleListB), "findDoubleList doubleListB") &&
         printSearch(findDoubleList(&doubleStore, &doubleListC), "findDoubleList doubleListC") &&
         succeeded(appendDouble(&doubleListB, kDoubleOne), "appendDouble to doubleListB") &&
         printSearch(findDoubleList(&doubleStore, &doubleListB),
                     "findDoubleList doubleListB with 11.1 appended");
}

}  // namespace

int runListTest() {
  std::printf("%s\n", "Tarnwick List Test:");
  const bool ran = intLists() &&
                   storeSection(&intStore, &intSubList, &intListA, &intListB, &intListC,
                                "addIntList to intStore") &&
                   doubleLists() &&
                   storeSection(&doubleStore, &doubleSubList, &doubleListA, &doubleListB,
                                &doubleListC, "addDoubleList to doubleStore");
  // && binds tighter than ?:, so this returns 0 only when the earlier steps and the searches all
  // succeeded.
  return ran && searches() ? 0 : 1;
}
