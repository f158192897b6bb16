/* SPDX-License-Identifier: MIT */
/* Growable lists of 32-bit integers and of doubles.
 *
 * A list is a plain record owned by the caller. A zero-filled record is a
 * valid empty list and needs no set-up call. A list filled by an append or a
 * copy owns its element block, which holds exactly `count` elements: every
 * append resizes it to the new count, with no spare capacity. The same record
 * type also serves as a view of a sub-list inside a store (lists/list_store.h);
 * a view owns nothing, and the record carries no mark of the difference.
 *
 * A list holds at most kIntListMaxCount integers or kDoubleListMaxCount
 * doubles, so that its block stays below 2^31 bytes. freeIntList and
 * freeDoubleList release a list's block; nothing else releases a whole list.
 * Nothing here is thread-safe.
 *
 * Blocks with spare room: reserveIntList (and the C++ face, tarnwick/lists.hpp)
 * may leave a block larger than `count` elements. Every function accepts such
 * a record as one that owns its block: the elements past `count` are never
 * read, and the next resize fits the block to what it then holds.
 *
 * Sources: any record whose `items` points at `count` readable elements is a
 * valid source of a copy or an add (lists/list_store.h), also one that points
 * at a caller's own array, such as {values, 3} over int32_t values[3]. Only
 * the destination of an append, a copy, a reserve or a free must be
 * zero-filled or own its block. *
 * Null pointers: every pointer parameter here must point at a record or at
 * values, except appendInts' `values` when n is 0 or less, and the frees'
 * `list`, which may be NULL (nothing happens). Builds without NDEBUG
 * assert it.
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
  kListOk = 0,        /* the operation succeeded */
  kListNoMemory = -2, /* no block could be had, or it would reach 2^31 bytes */
  kListIoError = -3,  /* the system refused a file operation; errno says why */
  kListBadFile = -4   /* a file that is not a whole, undamaged store file of that type */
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

/* Appends values[0], ..., values[n - 1] to `list` (zero-filled or owning its
 * block) in one resize, all or nothing. `values` may point into the list's
 * own elements (appendInts(&l, l.items, l.count) doubles a list); it is read
 * before the old block goes. n = 0 appends nothing, allocates nothing and
 * does not read `values`.
 * Returns kListOk. When n is negative, when count + n would pass
 * kIntListMaxCount, or on allocation failure, returns kListNoMemory and the
 * list is unchanged. */
TARNWICK_LISTS_API int32_t appendInts(IntList* list, const int32_t* values, int32_t n);

/* As appendInts, for doubles; the values are stored bit for bit. */
TARNWICK_LISTS_API int32_t appendDoubles(DoubleList* list, const double* values, int32_t n);

/* Resizes the block of `list` (zero-filled or owning its block) to room for
 * exactly max(capacity, count) elements, keeping `count` and the elements;
 * the block may then be larger than `count` (see above). When that is 0 the
 * block is released and `items` becomes null. Views of the list's block are
 * invalid afterwards.
 * Returns kListOk. When capacity is negative or past kIntListMaxCount, or
 * on allocation failure, returns kListNoMemory and the list is unchanged. */
TARNWICK_LISTS_API int32_t reserveIntList(IntList* list, int32_t capacity);

/* As reserveIntList, for doubles. */
TARNWICK_LISTS_API int32_t reserveDoubleList(DoubleList* list, int32_t capacity);

/* Releases the block of `list` and leaves a zero-filled record, ready to be
 * used again. `list` must be zero-filled (nothing happens) or own its block;
 * never pass a view of a store, nor a record over a caller's own array.
 * NULL is accepted and does nothing, as free(NULL) does. */
TARNWICK_LISTS_API void freeIntList(IntList* list);

/* As freeIntList, for doubles. */
TARNWICK_LISTS_API void freeDoubleList(DoubleList* list);

#ifdef __cplusplus
}
#endif

#endif
