/* SPDX-License-Identifier: MIT */
/* Growable lists of 32-bit integers and of doubles.
 *
 * A list is a plain record owned by the caller. A zero-filled record is a
 * valid empty list and needs no set-up call. A list filled by an append or a
 * copy owns its element block, which holds exactly `count` elements: every
 * append grows it by one element, with no spare capacity. The same record
 * type also serves as a view of a sub-list inside a store (lists/list_store.h);
 * a view owns nothing, and the record carries no mark of the difference.
 *
 * A list holds at most kIntListMaxCount integers or kDoubleListMaxCount
 * doubles, so that its block stays below 2^31 bytes. No operation releases a
 * list; its block lives until the program ends. Nothing here is thread-safe.
 */
#ifndef TARNWICK_LISTS_ELEMENT_LIST_H
#define TARNWICK_LISTS_ELEMENT_LIST_H

#include <stdint.h>

#include "lists/list_export.h"
#include "lists/list_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the operations that can fail. */
enum {
  kListOk = 0,       /* the operation succeeded */
  kListNoMemory = -2 /* no block could be had, or it would reach 2^31 bytes */
};

/* The largest element counts whose blocks stay below 2^31 bytes. */
enum {
  kIntListMaxCount = 536870911,   /* 2^29 - 1 integers */
  kDoubleListMaxCount = 268435455 /* 2^28 - 1 doubles */
};

typedef struct IntList {
  int32_t* items; /* the element block; null while the list has none */
  int32_t count;  /* number of elements */
} IntList;

typedef struct DoubleList {
  double* items; /* the element block; null while the list has none */
  int32_t count; /* number of elements */
} DoubleList;

/* Appends `value` to `list`, which is zero-filled or owns its block.
 * Returns kListOk. On allocation failure, or when the list already holds its
 * maximum count, returns kListNoMemory and the list is unchanged. */
TARNWICK_LISTS_API int32_t appendInt(IntList* list, int32_t value);

/* As appendInt, for doubles; the value is stored bit for bit. */
TARNWICK_LISTS_API int32_t appendDouble(DoubleList* list, double value);

/* Replaces the contents of `destination` (zero-filled or owning its block)
 * with a copy of the elements of `source` (an owned list or a view, even of
 * the destination's own block). A destination of the same count keeps its
 * block; one of another count has it resized to fit, or replaced by a new
 * block when the source lies inside it. Copying an empty source releases
 * the destination's block and leaves it empty with a null `items`; copying
 * a list onto itself changes nothing. Source and destination stay
 * independent afterwards.
 * Returns kListOk. On allocation failure returns kListNoMemory and the
 * destination is unchanged. */
TARNWICK_LISTS_API int32_t copyIntList(const IntList* source, IntList* destination);

/* As copyIntList, for doubles. */
TARNWICK_LISTS_API int32_t copyDoubleList(const DoubleList* source, DoubleList* destination);

#ifdef __cplusplus
}
#endif

#endif
