/* SPDX-License-Identifier: MIT */
/* Sorting, equality and order-insensitive search of element lists.
 *
 * The sorts and equalities work on owned lists and on store views alike;
 * sorting a view sorts that sub-list inside its store and nothing else.
 * findIntList and findDoubleList keep scratch records (a sorted copy of the
 * latest key and a view of the sub-list last examined) between calls, so
 * they are not reentrant: one of them must finish before the next starts, on
 * one thread. findIntListIndex and findDoubleListIndex keep nothing: their
 * scratch is the caller's, so threads may run them at once on different
 * stores, each with its own key copy.
 *
 * Null pointers: every pointer parameter here must point at a record (a
 * list's `items` may be null while its count is 0). Builds without NDEBUG
 * assert it. A key whose count is negative is no list: the finds answer
 * kListNoMemory for it, as for a key that cannot be copied, and touch
 * nothing.
 */
#ifndef TARNWICK_SEARCH_LIST_SEARCH_H
#define TARNWICK_SEARCH_LIST_SEARCH_H

#include <stdint.h>

#include "lists/element_list.h"
#include "lists/list_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Two doubles differing by at most this much compare equal in
 * doubleListsEqual: the double nearest to 1e-12. */
TARNWICK_LISTS_API extern const double kDoubleTolerance;

/* Sorts the first `count` elements of `list` into ascending signed order, in
 * place, in O(n log n); a list already in order is only read. `items` and
 * `count` are unchanged. Built with Highway, long lists take no heap memory;
 * built without it, a list of 256 elements or more takes 4n bytes plus
 * 24 KiB of scratch for a radix sort, and should that not be had it is
 * sorted without, with the same result. */
TARNWICK_LISTS_API void sortIntList(IntList* list);

/* Sorts `list` ascending in place, with the result of an exchange sort: for
 * each position i, every later element that is not greater than or equal to
 * the element at i is exchanged with it. Equal values keep their places
 * (0.0 and -0.0 are not reordered by their signs alone); any comparison with
 * a NaN exchanges the pair, so 1, 2, NaN becomes NaN, 1, 2. Values move bit
 * for bit; `items` and `count` are unchanged.
 * Takes O(n log n) for every list, and a list already in ascending order is
 * only read. A list of more than 1024 elements that holds zeros of both
 * signs takes n bytes of scratch memory; should that not be had, it falls
 * back on the exchange sort itself, O(n^2), with the same result. Built
 * without Highway, each run of 384 or more elements between NaNs takes
 * 8m bytes plus 48 KiB of scratch for a radix sort of its m elements, one
 * run at a time; without that scratch the run is sorted without it, with
 * the same result. */
TARNWICK_LISTS_API void sortDoubleList(DoubleList* list);

/* Sorts `list` as sortIntList does, with the same result bit for bit, on up
 * to `threads` threads, the calling thread among them: 0 asks for one per
 * processor online, a number below 1 for the calling thread alone, and no
 * sort runs more than 256, nor more than one per 65,536 elements. Lists of
 * fewer than 524,288 elements, lists already in order, and lists where
 * 1,024 elements read at even steps hold at most 64 distinct values (on
 * which the one-thread sort is the faster) are sorted as sortIntList sorts
 * them, on the calling thread.
 * A sort on three threads or more takes one block of scratch: 4n bytes,
 * plus about 400 KiB and 270 KiB per thread; a sort on two threads splits
 * the list in place and takes none. Returns kListOk; when that block
 * cannot be had, sorts the list on the calling thread (as sortIntList) and
 * returns kListNoMemory: the list is sorted either way, never left half
 * done.
 * Threads the system refuses to start leave their share to the others,
 * with kListOk. Returns once every thread it started has ended; the list
 * must not be read or written by another thread meanwhile. Calls on
 * different lists may run at once. */
TARNWICK_LISTS_API int32_t sortIntListThreads(IntList* list, int32_t threads);

/* Sorts `list` as sortDoubleList does, with the same result bit for bit (the
 * exchange sort's order of NaNs and zero signs included), on up to
 * `threads` threads, counted as in sortIntListThreads. The sorts of the
 * list's values are threaded: the whole list when it holds no NaN, and
 * each run of 262,144 or more elements between NaNs (shorter lists and
 * runs sort on the calling thread, and so do those of few distinct values
 * on three threads or more, as in sortIntListThreads); the order of the
 * zeros' signs, the runs between NaNs and the reversal that NaNs call for
 * are worked out on the calling thread, as sortDoubleList does them.
 * Scratch as sortDoubleList's, plus, for each threaded sort of m elements
 * on three threads or more, one at a time, a block of 8m bytes, about
 * 400 KiB and 270 KiB per thread (on two threads none). Returns kListOk;
 * kListNoMemory when some of that scratch could not be had, with the list
 * sorted all the same (on the calling thread, and, where the zeros' n bytes
 * were missing, by the exchange sort, O(n^2), as sortDoubleList does).
 * Threads as in sortIntListThreads. */
TARNWICK_LISTS_API int32_t sortDoubleListThreads(DoubleList* list, int32_t threads);

/* Returns 1 when `a` and `b` have the same count and equal elements position
 * by position (two empty lists are equal), otherwise 0. */
TARNWICK_LISTS_API int32_t intListsEqual(const IntList* a, const IntList* b);

/* Returns 1 when `a` and `b` have the same count and every pair of elements
 * at the same position is equal or differs by at most kDoubleTolerance,
 * otherwise 0. So +inf equals +inf, while a NaN equals nothing. Two empty
 * lists are equal. */
TARNWICK_LISTS_API int32_t doubleListsEqual(const DoubleList* a, const DoubleList* b);

/* Returns 1 when some sub-list of `store` holds the same multiset of elements
 * as `key`, 0 when none does. Copies and sorts the key into the search's own
 * scratch record (the caller's key is not changed), then examines sub-lists
 * 0, 1, ... in turn, sorting each in place inside the store and comparing it
 * with the sorted key, until one matches. After a match at sub-list m,
 * sub-lists 0 to m are sorted; after no match, all are. Views of the store
 * stay valid. A key that is itself a view of this store is copied first,
 * then sorted with its sub-list when the walk reaches it.
 * On allocation failure of the key copy returns kListNoMemory before
 * touching the store. */
TARNWICK_LISTS_API int32_t findIntList(IntListStore* store, const IntList* key);

/* As findIntList, for doubles, with elements compared as in
 * doubleListsEqual. */
TARNWICK_LISTS_API int32_t findDoubleList(DoubleListStore* store, const DoubleList* key);

/* Releases the sorted key copies that findIntList and findDoubleList keep
 * between calls, and clears their views of the sub-lists last examined, so
 * that no block of the library's own is left (a leak checker sees none at
 * exit). The next search works as a first one does. Like the searches it
 * must not run while one of them runs. Calling it again does nothing. */
TARNWICK_LISTS_API void freeSearchKeys(void);

/* The walk of findIntList, answering where: returns the index of the first
 * sub-list that holds the same multiset of elements as `key`, or -1 when
 * none does, with the store's sub-lists sorted as findIntList leaves them.
 * The sorted copy of the key goes to `keyCopy`, the caller's scratch (a
 * zero-filled record or one that owns its block, not a view), which keeps
 * it afterwards; the search keeps no state of its own, so calls on
 * different stores with different key copies may run at once. When
 * `keyCopy` is `key` itself, the key is left as it was and the sorted copy
 * is the search's own, released before it returns.
 * On allocation failure of the key copy returns kListNoMemory, and the
 * store and `keyCopy` are unchanged. */
TARNWICK_LISTS_API int32_t findIntListIndex(IntListStore* store, const IntList* key,
                                            IntList* keyCopy);

/* As findIntListIndex, for doubles, with elements compared as in
 * doubleListsEqual. */
TARNWICK_LISTS_API int32_t findDoubleListIndex(DoubleListStore* store, const DoubleList* key,
                                               DoubleList* keyCopy);

#ifdef __cplusplus
}
#endif

#endif
