/* SPDX-License-Identifier: MIT */
/* A C program with globals of its own under the names of the library's
 * internal records. It must link, and the library's searches must leave
 * these globals alone. Built with -fcommon, where a tentative definition
 * would otherwise share storage with a same-named global of the library. */
#include <stdio.h>
#include <stdlib.h>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_search.h"

int intSearchKey[64];
int intSearchView[64];
double doubleSearchKey[64];
double doubleSearchView = 1.5;

static int allZero(const int* a, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != 0) return 0;
  }
  return 1;
}

int main(void) {
  IntList key = {0};
  IntListStore store = {0};
  DoubleList doubleKey = {0};
  DoubleListStore doubles = {0};
  int ok = appendInt(&key, 2) == kListOk && appendInt(&key, 1) == kListOk &&
           addIntList(&store, &key) == kListOk && appendDouble(&doubleKey, 4.0) == kListOk &&
           addDoubleList(&doubles, &doubleKey) == kListOk;
  ok = ok && findIntList(&store, &key) == 1 && findDoubleList(&doubles, &doubleKey) == 1;
  ok = ok && allZero(intSearchKey, 64) && allZero(intSearchView, 64) && doubleSearchKey[0] == 0.0 &&
       doubleSearchView == 1.5;
  free(key.items);
  free(store.data);
  free(store.counts);
  free(doubleKey.items);
  free(doubles.data);
  free(doubles.counts);
  puts(ok ? "the library leaves the program's own globals alone" : "a global was overwritten");
  return ok ? 0 : 1;
}
