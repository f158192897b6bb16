/* SPDX-License-Identifier: MIT */
/* Packed list-of-lists stores of 32-bit integers and of doubles.
 *
 * A store keeps the elements of every list added to it back to back in one
 * block, `data`, in the order of adding, and the element count of each such
 * sub-list in `counts`. Sub-list i begins at element
 * counts[0] + ... + counts[i - 1] of `data` and has counts[i] elements; a
 * sub-list may be empty. A zero-filled record is a valid empty store. Once a
 * store holds a sub-list its `data` is never null, even while every sub-list
 * is empty. Each add resizes both blocks to fit exactly what the store then
 * holds (while every sub-list is empty, `data` keeps room for one element).
 * A block larger than that, as the C++ face's Store leaves it
 * (tarnwick/lists.hpp), is accepted by every function here; its room past
 * the sub-lists is never read.
 *
 * Ownership: the store owns `data` and `counts`. An add copies the list's
 * elements in and keeps no reference to the list. A view (a list record
 * filled by getIntSubList or getDoubleSubList) aliases `data`: writing
 * through it changes the store, and it is valid only until the next add to
 * the same store, which may move `data`. Sub-lists are never removed;
 * freeIntListStore and freeDoubleListStore release a whole store.
 *
 * A list added may be any record whose `items` points at `count` readable
 * elements: an owned list, a view, or a record over a caller's own array.
 *
 * All sub-lists together stay below 2^31 bytes. Nothing here is thread-safe.
 *
 * Null pointers: every pointer parameter here must point at a record,
 * except addIntLists' `lists` when n is 0 or less, and the frees' `store`,
 * which may be NULL (nothing happens). Builds without NDEBUG assert it.
 */
#ifndef TARNWICK_LISTS_LIST_STORE_H
#define TARNWICK_LISTS_LIST_STORE_H

#include <stdint.h>

#include "lists/element_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IntListStore {
  int32_t* data;     /* all elements, sub-list 0 first; null while empty */
  int32_t* counts;   /* counts[i] is the number of elements of sub-list i */
  int32_t listCount; /* number of sub-lists */
} IntListStore;

typedef struct DoubleListStore {
  double* data;      /* all elements, sub-list 0 first; null while empty */
  int32_t* counts;   /* counts[i] is the number of elements of sub-list i */
  int32_t listCount; /* number of sub-lists */
} DoubleListStore;

/* Walks a store's sub-lists in order, one step at a time: see
 * nextIntSubList. A zero-filled cursor starts at sub-list 0. Its fields are
 * the cursor's own; only the next functions change them. */
typedef struct ListStoreCursor {
  int32_t index;  /* the sub-list the next step shows */
  int32_t offset; /* where that sub-list begins in `data`, in elements */
} ListStoreCursor;

/* Adds a copy of `list` (an owned list, or a view, even of this same store)
 * to `store` as its last sub-list. Views of the store taken before the add
 * are invalid afterwards.
 * Cost: the records keep no total, so each add reads every count, O(number
 * of sub-lists) on top of the copy; building a store of S sub-lists one add
 * at a time costs O(S^2). addIntLists adds many lists in one step, for
 * O(S) in all.
 * Returns kListOk. On allocation failure, or when the store would reach
 * 2^31 bytes of elements or of counts, returns kListNoMemory and the store
 * is unchanged: `data`, `listCount`, every count and every element; only
 * `counts` may have moved to a new block that holds the same entries. */
TARNWICK_LISTS_API int32_t addIntList(IntListStore* store, const IntList* list);

/* As addIntList, for doubles. */
TARNWICK_LISTS_API int32_t addDoubleList(DoubleListStore* store, const DoubleList* list);

/* Adds copies of lists[0], ..., lists[n - 1] to `store` in that order, as
 * its last n sub-lists, in one step: the result is that of n calls of
 * addIntList, at the cost of one, O(sub-lists + n + elements added). Any of
 * the lists may be a view of this same store; then the store's elements
 * are copied to a new block too, O(elements in the store). n = 0 adds
 * nothing; n is checked before any list is read. Views of the store taken
 * before the add are invalid afterwards.
 * Returns kListOk. When n is negative, when a list's count is negative or
 * past kIntListMaxCount, when the store would reach 2^31 bytes of elements
 * or of counts, or on allocation failure, returns kListNoMemory and adds
 * nothing: the store is unchanged as after a failed addIntList. */
TARNWICK_LISTS_API int32_t addIntLists(IntListStore* store, const IntList* lists, int32_t n);

/* As addIntLists, for doubles. */
TARNWICK_LISTS_API int32_t addDoubleLists(DoubleListStore* store, const DoubleList* lists,
                                          int32_t n);

/* Returns the number of bytes the elements of all sub-lists occupy:
 * 4 per element here, 0 for an empty store. Reads every count. A corrupt
 * record, with a negative count or counts that add up to 2^31 bytes or
 * more, gives 0. */
TARNWICK_LISTS_API int32_t intStoreByteSize(const IntListStore* store);

/* As intStoreByteSize, 8 bytes per element. */
TARNWICK_LISTS_API int32_t doubleStoreByteSize(const DoubleListStore* store);

/* Points `view` at sub-list `index` of `store` without copying it or
 * allocating anything. `view` must be a zero-filled record or an earlier
 * view: what it pointed at is replaced, never released. When `index` is
 * negative or not below `listCount`, `view` is left as it was. The view is
 * valid until the next add to the store.
 * Cost: the records keep no offsets, so this walks the counts before
 * `index`, O(index); visiting every sub-list this way costs O(S^2).
 * nextIntSubList visits them in O(1) a step. */
TARNWICK_LISTS_API void getIntSubList(const IntListStore* store, int32_t index, IntList* view);

/* As getIntSubList, for doubles. */
TARNWICK_LISTS_API void getDoubleSubList(const DoubleListStore* store, int32_t index,
                                         DoubleList* view);

/* Points `view` at the sub-list `cursor` is at, as getIntSubList would, and
 * moves the cursor to the next one, in O(1). Returns 1; once the cursor is
 * past the last sub-list returns 0 and leaves `view` and `cursor` as they
 * were. A cursor stays right when sub-lists are added behind it, so a walk
 * may go on after an add (which invalidates earlier views, not the cursor).
 * Use one cursor with one store only. */
TARNWICK_LISTS_API int32_t nextIntSubList(const IntListStore* store, ListStoreCursor* cursor,
                                          IntList* view);

/* As nextIntSubList, for doubles. */
TARNWICK_LISTS_API int32_t nextDoubleSubList(const DoubleListStore* store, ListStoreCursor* cursor,
                                             DoubleList* view);

/* As nextIntSubList, with the same contract, expanded where it is called:
 * a loop over a local cursor keeps the cursor's fields in registers, where
 * each call of nextIntSubList reloads them from the record and stores them
 * back. Not a library symbol; any C11 or C++17 compiler inlines it. */
static inline int32_t stepIntSubList(const IntListStore* store, ListStoreCursor* cursor,
                                     IntList* view) {
  const int32_t index = cursor->index;
  const int32_t offset = cursor->offset;
  int32_t count;
  uint32_t end;
  /* An index below 0 is, as an unsigned number, past any count of
   * sub-lists a sound store has. */
  if ((uint32_t)index >= (uint32_t)store->listCount || store->listCount < 0) return 0;
  count = store->counts[index];
  /* One test for all that cannot be: a negative count or offset, or counts
   * that run past 2^31 elements (only a corrupt record has those). Each
   * sets the top bit of the or. */
  end = (uint32_t)offset + (uint32_t)count;
  if ((((uint32_t)count | (uint32_t)offset | end) & 0x80000000u) != 0) return 0;
  view->items = store->data + offset;
  view->count = count;
  cursor->index = index + 1;
  cursor->offset = (int32_t)end;
  return 1;
}

/* As stepIntSubList, for doubles: nextDoubleSubList inlined. */
static inline int32_t stepDoubleSubList(const DoubleListStore* store, ListStoreCursor* cursor,
                                        DoubleList* view) {
  const int32_t index = cursor->index;
  const int32_t offset = cursor->offset;
  int32_t count;
  uint32_t end;
  if ((uint32_t)index >= (uint32_t)store->listCount || store->listCount < 0) return 0;
  count = store->counts[index];
  end = (uint32_t)offset + (uint32_t)count;
  if ((((uint32_t)count | (uint32_t)offset | end) & 0x80000000u) != 0) return 0;
  view->items = store->data + offset;
  view->count = count;
  cursor->index = index + 1;
  cursor->offset = (int32_t)end;
  return 1;
}

/* Releases both blocks of `store` and leaves a zero-filled record, an empty
 * store ready to be used again. Every view of the store is invalid
 * afterwards. A zero-filled store is fine to pass, and so is NULL, which
 * does nothing, as free(NULL) does. */
TARNWICK_LISTS_API void freeIntListStore(IntListStore* store);

/* As freeIntListStore, for doubles. */
TARNWICK_LISTS_API void freeDoubleListStore(DoubleListStore* store);

#ifdef __cplusplus
}
#endif

#endif
