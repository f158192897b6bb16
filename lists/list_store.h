/* SPDX-License-Identifier: MIT */
/* Packed list-of-lists stores of 32-bit integers and of doubles.
 *
 * A store keeps the elements of every list added to it back to back in one
 * block, `data`, in the order of adding, and the element count of each such
 * sub-list in `counts`. Sub-list i begins at element
 * counts[0] + ... + counts[i - 1] of `data` and has counts[i] elements; a
 * sub-list may be empty. A zero-filled record is a valid empty store. Once a
 * store holds a sub-list its `data` is never null, even while every sub-list
 * is empty. Each add grows both blocks by exactly what it adds.
 *
 * Ownership: the store owns `data` and `counts`. An add copies the list's
 * elements in and keeps no reference to the list. A view (a list record
 * filled by getIntSubList or getDoubleSubList) aliases `data`: writing
 * through it changes the store, and it is valid only until the next add to
 * the same store, which may move `data`. Sub-lists are never removed and no
 * operation releases a store.
 *
 * All sub-lists together stay below 2^31 bytes. Nothing here is thread-safe.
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

/* Adds a copy of `list` (an owned list, or a view, even of this same store)
 * to `store` as its last sub-list. Views of the store taken before the add
 * are invalid afterwards.
 * Returns kListOk. On allocation failure, or when the store would reach
 * 2^31 bytes of elements or of counts, returns kListNoMemory and the store is
 * unchanged: `data`, `counts`, `listCount` and every element. */
TARNWICK_LISTS_API int32_t addIntList(IntListStore* store, const IntList* list);

/* As addIntList, for doubles. */
TARNWICK_LISTS_API int32_t addDoubleList(DoubleListStore* store, const DoubleList* list);

/* Returns the number of bytes the elements of all sub-lists occupy:
 * 4 per element here, 0 for an empty store. */
TARNWICK_LISTS_API int32_t intStoreByteSize(const IntListStore* store);

/* As intStoreByteSize, 8 bytes per element. */
TARNWICK_LISTS_API int32_t doubleStoreByteSize(const DoubleListStore* store);

/* Points `view` at sub-list `index` of `store` without copying it or
 * allocating anything. `view` must be a zero-filled record or an earlier
 * view: what it pointed at is replaced, never released. When `index` is
 * negative or not below `listCount`, `view` is left as it was. The view is
 * valid until the next add to the store. */
TARNWICK_LISTS_API void getIntSubList(const IntListStore* store, int32_t index, IntList* view);

/* As getIntSubList, for doubles. */
TARNWICK_LISTS_API void getDoubleSubList(const DoubleListStore* store, int32_t index,
                                         DoubleList* view);

#ifdef __cplusplus
}
#endif

#endif
