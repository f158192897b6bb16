/* SPDX-License-Identifier: MIT */
/* A membership index over a store: order-insensitive search in time that
 * depends on the key, not on the store.
 *
 * findIntList and findDoubleList walk every sub-list and sort them inside
 * the store. An index answers the same question without the walk and
 * without writing the store: update it after adding sub-lists, then ask
 * findIntListInIndex or findDoubleListInIndex as often as needed.
 *
 * What it keeps: a hash table keyed by a hash of each sub-list's multiset
 * of elements (an order-free sum of a seeded 64-bit mix of each element),
 * each entry leading to a chain of the sub-lists with that hash in
 * ascending order, and where each indexed sub-list begins in the store's
 * `data`, as an element offset. It holds no pointer into the store's blocks,
 * which move on every add. Every candidate the table gives is checked
 * against the key exactly, as the walking search compares them, so a hash
 * collision never gives a false answer. About 19 bytes per sub-list after
 * one update of a store of distinct multisets, at most 24 while it grows.
 *
 * Doubles: two sub-lists match when they have the same count and, both
 * sorted ascending, each pair of elements is equal or at most
 * kDoubleTolerance apart (doubleListsEqual). The index hashes each value's
 * cell: below 2^20 in magnitude, cells 2^-32 wide (far wider than the
 * tolerance) centred on the multiples of 2^-32, so that integers and other
 * short fractions sit mid-cell, with -0 and +0 in one cell; from 2^20 on,
 * and for the infinities, the value's bits, since there one step between
 * doubles exceeds the tolerance and within it means equal. A key value within
 * twice the tolerance of a cell edge also tries the neighbouring cell, so
 * a find tries up to (g1 + 1)(g2 + 1)... cell multisets, for groups of g
 * key values at the same edge; usually it tries one. Sub-lists holding a
 * NaN match nothing and are not indexed.
 *
 * Worst cases: many sub-lists with one multiset (or, for doubles, with
 * their values in the same cells) share one chain, which a find walks up
 * to `from` and whose members from there on it checks one by one; keys
 * with many values at cell edges try many cell multisets. The members it
 * checks are sub-lists the plain scan from `from` checks too before it
 * answers. For the rest (members passed before `from`, multisets tried),
 * past its first 32 steps each step also takes a step of that scan, and
 * whichever finishes first answers: a find costs about what the scan costs
 * at most, plus 32 steps and the cheap steps along a chain. Keys that would
 * try more than 4096 multisets (13 or more groups of values at distinct
 * cell edges, for one) are answered by the scan alone.
 *
 * Lifetimes and threads: an index belongs to one store. It stays right for
 * that store as long as the store changes only through this library's
 * functions: adds append sub-lists, and sorts and searches reorder
 * elements without changing any sub-list's multiset. A sub-list written
 * through a view after it was indexed may be missed, never reported
 * falsely. Finds write neither the index nor the store: any number of
 * threads may run them at once on one index and one store, while nothing
 * updates or adds to either. An update, a free and an add need the index
 * (and the store) to themselves.
 */
#ifndef TARNWICK_SEARCH_LIST_INDEX_H
#define TARNWICK_SEARCH_LIST_INDEX_H

#include <stdint.h>

#include "lists/element_list.h"
#include "lists/list_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An index of an IntListStore. A zero-filled record is an empty index,
 * valid for finds and updates; the fields belong to the index functions. */
typedef struct IntListIndex {
  uint64_t* slots;    /* the table: hash bits << 32 | (chain's first sub-list + 1), 0 empty */
  int32_t* next;      /* per indexed sub-list, the link of its chain */
  uint32_t* offsets;  /* where indexed sub-list i begins in `data`; entry `seen` is the end */
  uint64_t seed;      /* the hash seed, drawn by the first update that indexes; 0 before */
  uint32_t slotCount; /* slots in the table */
  uint32_t usedSlots; /* slots that lead to a chain */
  int32_t seen;       /* sub-lists indexed: 0 .. seen - 1 */
  int32_t room;       /* entries `next` and `offsets` have room for */
} IntListIndex;

/* An index of a DoubleListStore, with the same fields. */
typedef struct DoubleListIndex {
  uint64_t* slots;
  int32_t* next;
  uint32_t* offsets;
  uint64_t seed;
  uint32_t slotCount;
  uint32_t usedSlots;
  int32_t seen;
  int32_t room;
} DoubleListIndex;

/* Indexes the sub-lists of `store` that `index` has not seen yet: those from
 * the number it saw last up to `listCount`. Reads the store, never writes
 * it. A store with fewer sub-lists than the index has seen is taken as a
 * new store, and the index starts over on it. Costs O(elements added),
 * expected, amortized over updates.
 * Returns kListOk. On allocation failure, when the store is too large for
 * the index (its elements past 2^32, which no store reaches), or when it
 * holds a negative listCount or a count no list can have, returns
 * kListNoMemory and the index answers as it did before the call; only its
 * per-sub-list blocks may have moved to larger ones holding the same
 * entries. */
TARNWICK_LISTS_API int32_t updateIntListIndex(IntListIndex* index, const IntListStore* store);

/* As updateIntListIndex, for doubles. */
TARNWICK_LISTS_API int32_t updateDoubleListIndex(DoubleListIndex* index,
                                                 const DoubleListStore* store);

/* Returns the first sub-list i >= `from` of `store` that holds the same
 * multiset of elements as `key`, or -1 when there is none: exactly what a
 * walk from `from` gives that sorts a copy of each sub-list and compares
 * it with the sorted key (intListsEqual). A `from` below 0 counts as 0; one
 * at or past `listCount` answers -1. Sub-lists the index has not seen yet
 * are examined directly, so an index that was never updated (or was freed)
 * answers right by scanning; so does one that has seen more sub-lists than
 * the store has. `index` belongs to `store` (see above).
 * Writes neither `index`, `store` nor `key`; threads may run finds at once.
 * Keys of up to 64 elements take their scratch from the stack, longer ones
 * from the allocator.
 * Returns kListNoMemory only when that scratch cannot be had. */
TARNWICK_LISTS_API int32_t findIntListInIndex(const IntListIndex* index, const IntListStore* store,
                                              const IntList* key, int32_t from);

/* As findIntListInIndex, for doubles, with elements compared as in
 * doubleListsEqual: a key or sub-list holding a NaN matches nothing, an
 * infinity matches the same infinity, and -0 matches +0. */
TARNWICK_LISTS_API int32_t findDoubleListInIndex(const DoubleListIndex* index,
                                                 const DoubleListStore* store,
                                                 const DoubleList* key, int32_t from);

/* Releases every block of `index` and leaves it zero-filled: an empty index,
 * which finds still answer right with (by scanning) and which the next
 * update fills again. A zero-filled index is left as it is. */
TARNWICK_LISTS_API void freeIntListIndex(IntListIndex* index);

/* As freeIntListIndex, for doubles. */
TARNWICK_LISTS_API void freeDoubleListIndex(DoubleListIndex* index);

#ifdef __cplusplus
}
#endif

#endif
