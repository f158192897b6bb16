/* SPDX-License-Identifier: MIT */
/* Removing duplicate itemsets from a large store with the membership index,
 * in C11. 100,000 shopping baskets of 1 to 4 distinct items out of 30,
 * drawn by a fixed pseudo-random sequence, so that many hold the same items
 * in another order. They go into a store in one bulk add; one update
 * indexes it; a walk with a cursor then asks, for each basket, which basket
 * is the first with the same items. A basket that is its own first match is
 * kept, and the kept ones go into a second store in one more bulk add. Each
 * find costs O(basket), so the whole pass is O(items), and neither store is
 * reordered: the index sorts nothing. A second index then checks the
 * result: every kept basket is the only one with its items. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"

enum { kBaskets = 100000, kItems = 30, kMostItems = 4 };

/* A 64-bit linear congruential generator: the same baskets on every
 * machine. */
static uint32_t nextRandom(uint64_t* state) {
  *state = *state * 6364136223846793005u + 1442695040888963407u;
  return (uint32_t)(*state >> 33);
}

int main(void) {
  int32_t* items = malloc(sizeof(int32_t) * kBaskets * kMostItems);
  IntList* baskets = malloc(sizeof(IntList) * kBaskets);
  IntListStore all = {0};
  IntListStore kept = {0};
  IntListIndex index = {0};
  IntListIndex keptIndex = {0};
  int status = 1;
  if (items == NULL || baskets == NULL) goto done;

  /* Each basket a record over its part of `items`: a valid source of an
   * add, which the store copies. */
  uint64_t state = 2024;
  int32_t used = 0;
  for (int32_t b = 0; b < kBaskets; ++b) {
    const int32_t size = 1 + (int32_t)(nextRandom(&state) % kMostItems);
    baskets[b].items = items + used;
    baskets[b].count = 0;
    while (baskets[b].count < size) {
      const int32_t item = (int32_t)(nextRandom(&state) % kItems);
      int32_t seen = 0;
      for (int32_t i = 0; i < baskets[b].count; ++i) seen |= baskets[b].items[i] == item;
      if (!seen) baskets[b].items[baskets[b].count++] = item;
    }
    used += size;
  }
  if (addIntLists(&all, baskets, kBaskets) != kListOk ||
      updateIntListIndex(&index, &all) != kListOk) {
    goto done;
  }

  /* The walk: views of `all`, which stay valid since nothing is added to
   * it; `baskets` now collects the kept ones. */
  ListStoreCursor cursor = {0};
  IntList view = {0};
  int32_t keptCount = 0;
  for (int32_t b = 0; nextIntSubList(&all, &cursor, &view); ++b) {
    const int32_t first = findIntListInIndex(&index, &all, &view, 0);
    if (first < 0) goto done; /* -2: no scratch; -1 cannot be, it finds itself */
    if (first == b) baskets[keptCount++] = view;
  }
  if (addIntLists(&kept, baskets, keptCount) != kListOk ||
      updateIntListIndex(&keptIndex, &kept) != kListOk) {
    goto done;
  }

  int32_t alone = 0;
  cursor = (ListStoreCursor){0};
  for (int32_t k = 0; nextIntSubList(&kept, &cursor, &view); ++k) {
    alone += findIntListInIndex(&keptIndex, &kept, &view, 0) == k &&
             findIntListInIndex(&keptIndex, &kept, &view, k + 1) == -1;
  }
  printf("baskets: %d, %d items\n", (int)all.listCount, (int)(intStoreByteSize(&all) / 4));
  printf("distinct itemsets kept: %d, %d items\n", (int)kept.listCount,
         (int)(intStoreByteSize(&kept) / 4));
  printf("duplicates removed: %d\n", (int)(all.listCount - kept.listCount));
  printf("every kept basket is the only one with its items: %s\n",
         alone == kept.listCount ? "yes" : "no");
  getIntSubList(&kept, 0, &view);
  printf("first kept basket:");
  for (int32_t i = 0; i < view.count; ++i) printf(" %d", (int)view.items[i]);
  printf("\n");
  status = alone == kept.listCount ? 0 : 1;

done:
  if (status != 0) fprintf(stderr, "out of memory, or a wrong answer\n");
  freeIntListIndex(&keptIndex);
  freeIntListIndex(&index);
  freeIntListStore(&kept);
  freeIntListStore(&all);
  free(baskets);
  free(items);
  return status;
}
