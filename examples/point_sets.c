/* SPDX-License-Identifier: MIT */
/* Matching point sets within the tolerance, in C11: a catalogue of sets of
 * positions on a line (doubles) in a store, a membership index over it, and
 * queries computed another way, whose last bits differ. Two sets match when,
 * both sorted, each pair of positions is equal or at most kDoubleTolerance
 * (1e-12) apart, in any order of the elements. The queries show where the
 * tolerance ends: 1 + 1e-12 is stored 1.00009e-12 above 1, just too far;
 * from 2^13 = 8192 on the next double is already 1.8e-12 away, so there
 * only equal values match; and a NaN matches nothing. At the end the index,
 * the store and the one list the program owns are released. */
#include <math.h>
#include <stdio.h>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"
#include "search/list_search.h"

enum { kSetCount = 5 };

static const char* const kSetNames[kSetCount] = {"tenths", "one and two", "halves", "far out",
                                                 "thirds"};

int main(void) {
  /* The catalogue, as records over the program's own arrays: a valid
   * source of an add, which the store copies. */
  double tenths[] = {0.3, 0.6, 0.9};
  double oneAndTwo[] = {2.0, 1.0 + 1e-12};
  double halves[] = {0.5, 1.5};
  double farOut[] = {8192.0, 16384.0};
  double thirds[] = {1.0 / 3.0, 2.0 / 3.0, 1.0};
  const DoubleList sets[kSetCount] = {
      {tenths, 3}, {oneAndTwo, 2}, {halves, 2}, {farOut, 2}, {thirds, 3}};

  /* The queries, each worked out another way than its set. */
  double q0[] = {0.9, 0.1 + 0.2, 0.1 + 0.2 + 0.3}; /* 0.30000000000000004, ... */
  double q1[] = {1.0, 2.0};                        /* 1 + 1e-12 is 1.00009e-12 off */
  double q2[] = {2.0, 1.0 + 0.5e-12};              /* 0.5e-12 from 1 + 1e-12 */
  double q3[] = {1.5, 0.5 + 0.9e-12};              /* within the tolerance */
  double q4[] = {16384.0, 8192.0 + 0x1p-39};       /* the next double after 8192 */
  double q5[] = {1.0 - 2.0 / 3.0, 3.0 * (1.0 / 3.0), 1.0 - 1.0 / 3.0};
  double q6[] = {NAN, 0.5};
  const DoubleList queries[] = {{q0, 3}, {q1, 2}, {q2, 2}, {q3, 2}, {q4, 2}, {q5, 3}, {q6, 2}};
  const int queryCount = (int)(sizeof queries / sizeof queries[0]);

  DoubleListStore catalogue = {0};
  DoubleListIndex index = {0};
  DoubleList copy = {0};
  int status = 1;

  /* All sets in one bulk add, then one update of the index. */
  if (addDoubleLists(&catalogue, sets, kSetCount) != kListOk ||
      updateDoubleListIndex(&index, &catalogue) != kListOk) {
    fprintf(stderr, "out of memory\n");
    goto done;
  }
  printf("1 + 1e-12 is stored %.6g above 1; the tolerance is %.6g\n", (1.0 + 1e-12) - 1.0,
         kDoubleTolerance);
  for (int q = 0; q < queryCount; ++q) {
    const int32_t at = findDoubleListInIndex(&index, &catalogue, &queries[q], 0);
    if (at < -1) {
      fprintf(stderr, "out of memory\n");
      goto done;
    }
    printf("query %d: %s\n", q, at >= 0 ? kSetNames[at] : "no match");
  }

  /* Sub-lists added after the update are still found: a find scans what
   * the index has not seen. An owned list this time, released below. */
  if (copyDoubleList(&queries[1], &copy) != kListOk ||
      addDoubleList(&catalogue, &copy) != kListOk) {
    fprintf(stderr, "out of memory\n");
    goto done;
  }
  printf("query 1 after adding it: sub-list %d\n",
         (int)findDoubleListInIndex(&index, &catalogue, &queries[1], 0));
  status = 0;

done:
  freeDoubleListIndex(&index);
  freeDoubleListStore(&catalogue);
  freeDoubleList(&copy);
  return status;
}
