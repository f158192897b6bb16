/* SPDX-License-Identifier: MIT */
/* The library used from C11: appends, a store, a view, a sort, a search and
 * an index, with their results checked. Built by the tests with the C compiler, and by
 * CI against an installed copy of the library. */
#include <stdio.h>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"
#include "search/list_search.h"

#define CHECK(condition)                                                     \
  do {                                                                       \
    if (!(condition)) {                                                      \
      fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #condition); \
      return 1;                                                              \
    }                                                                        \
  } while (0)

int main(void) {
  IntList a = {0};
  IntList b = {0};
  IntListStore store = {0};
  IntList view = {0};
  DoubleList d = {0};
  DoubleListStore doubles = {0};

  CHECK(appendInt(&a, 3) == kListOk && appendInt(&a, 1) == kListOk && appendInt(&a, 2) == kListOk);
  CHECK(appendInt(&b, 7) == kListOk);
  CHECK(addIntList(&store, &a) == kListOk && addIntList(&store, &b) == kListOk);
  CHECK(store.listCount == 2 && intStoreByteSize(&store) == 16);

  getIntSubList(&store, 0, &view);
  CHECK(view.count == 3 && view.items[0] == 3);
  sortIntList(&view);
  CHECK(view.items[0] == 1 && view.items[1] == 2 && view.items[2] == 3);

  CHECK(appendInt(&b, 1) == kListOk); /* b is now 7, 1: in no sub-list */
  CHECK(findIntList(&store, &a) == 1);
  CHECK(findIntList(&store, &b) == 0);

  {
    /* Many lists in one step, a walk with a cursor, and the search that
     * answers where, with its key copy in a record of the caller's. */
    IntList more[2];
    ListStoreCursor cursor = {0};
    IntList keyCopy = {0};
    int32_t seen = 0;
    more[0] = b;
    more[1] = a;
    CHECK(addIntLists(&store, more, 2) == kListOk && store.listCount == 4);
    while (nextIntSubList(&store, &cursor, &view)) seen += view.count;
    CHECK(seen == 3 + 1 + 2 + 3);
    CHECK(findIntListIndex(&store, &b, &keyCopy) == 2);
    CHECK(keyCopy.count == 2 && keyCopy.items[0] == 1 && keyCopy.items[1] == 7);
    freeIntList(&keyCopy);
  }

  {
    /* An index of the store for repeated finds, which leave it as it is. */
    IntListIndex index = {0};
    CHECK(updateIntListIndex(&index, &store) == kListOk && index.seen == 4);
    CHECK(findIntListInIndex(&index, &store, &b, 0) == 2);
    CHECK(findIntListInIndex(&index, &store, &b, 3) == -1);
    CHECK(findIntListInIndex(&index, &store, &a, 1) == 3);
    freeIntListIndex(&index);
    CHECK(index.buckets == NULL && index.seen == 0);
  }

  {
    /* The same index built by a team of threads, from C: a store large
     * enough for the team, each of its sub-lists the two ints i % 5000
     * and 7, so that the second 5000 repeat the first. */
    IntListStore big = {0};
    IntListIndex team = {0};
    int32_t pair[2] = {0, 7};
    const IntList row = {pair, 2};
    int32_t i;
    for (i = 0; i < 6000; ++i) {
      pair[0] = i % 5000;
      CHECK(addIntList(&big, &row) == kListOk);
    }
    CHECK(updateIntListIndexThreads(&team, &big, 4) == kListOk && team.seen == 6000);
    pair[0] = 4321;
    CHECK(findIntListInIndex(&team, &big, &row, 0) == 4321);
    pair[0] = 12;
    CHECK(findIntListInIndex(&team, &big, &row, 13) == 5012);
    freeIntListIndex(&team);
    freeIntListStore(&big);
  }

  CHECK(appendDouble(&d, 2.0) == kListOk &&
        appendDouble(&d, 1.0 + kDoubleTolerance / 10) == kListOk);
  CHECK(addDoubleList(&doubles, &d) == kListOk);
  d.items[1] = 1.0;
  CHECK(findDoubleList(&doubles, &d) == 1);
  {
    DoubleListIndex index = {0};
    d.items[1] = 1.0 + kDoubleTolerance / 2;
    CHECK(updateDoubleListIndex(&index, &doubles) == kListOk);
    CHECK(findDoubleListInIndex(&index, &doubles, &d, 0) == 0);
    freeDoubleListIndex(&index);
  }

  {
    /* A caller's own array is a source like any list, and a list grows by
     * many values in one step. */
    int32_t values[3] = {5, 6, 7};
    const IntList own = {values, 3};
    CHECK(appendInts(&a, values, 3) == kListOk && a.count == 6 && a.items[5] == 7);
    CHECK(addIntList(&store, &own) == kListOk && store.listCount == 5);
  }

  /* The threaded sort, long enough for threads: the C link needs no C++
   * run-time for them either. A record over the program's own array,
   * descending in steps of 1000 with the units scrambled. */
  {
    static int32_t values[600000];
    const int32_t n = 600000;
    IntList big = {values, n};
    int32_t k;
    for (k = 0; k < n; ++k) values[k] = (n - k) / 1000 * 1000 + (k % 1000) * 7 % 1000;
    CHECK(sortIntListThreads(&big, 2) == kListOk);
    CHECK(big.items == values && big.count == n);
    for (k = 1; k < n; ++k) CHECK(values[k - 1] <= values[k]);
  }

  /* Every block goes back through the library, which leaves empty records. */
  freeIntList(&a);
  freeIntList(&b);
  freeIntListStore(&store);
  freeDoubleList(&d);
  freeDoubleListStore(&doubles);
  freeSearchKeys();
  CHECK(a.items == NULL && a.count == 0 && store.data == NULL && store.listCount == 0);
  /* As with free(NULL), releasing nothing does nothing. */
  freeIntList(NULL);
  freeDoubleList(NULL);
  freeIntListStore(NULL);
  freeDoubleListStore(NULL);
  puts("the library works from C");
  return 0;
}
