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
 * of elements (an order-free sum of a seeded 64-bit finaliser of each
 * element, two multiplications, so that consecutive, strided and aligned
 * values spread over the table as random ones do),
 * in buckets of one cache line: a header of seven 8-bit tags and seven
 * entries, each giving a sub-list's number, where it begins in the store's
 * `data` (as an element offset) and its count, so that a find of a present
 * key reads one bucket and then the candidate's elements, and most absent
 * keys read the bucket alone. Sub-lists that share a hash hang in a chain,
 * in ascending order, off one entry; every 64th sub-list's offset is kept
 * too. It holds no pointer into the store's blocks, which move on every
 * add. Every candidate the table gives is checked against the key exactly,
 * as the walking search compares them, so a hash collision never gives a
 * false answer; the key is hashed before anything is sorted, so an absent
 * key is usually never sorted.
 *
 * Costs: a find, O(key) expected; an update, O(elements added) expected,
 * amortized over updates (the buckets double when 4/5 full and are then
 * built afresh from the store). Memory: 11.4 bytes per sub-list after one
 * update of a store of distinct multisets (64-byte buckets of 7 entries,
 * 4/5 full, and 1/16 byte of offsets), up to twice that after updates that
 * grew it, and 16 more per sub-list in a chain. Batched finds
 * (findIntListsInIndex) overlap the cache misses of many keys.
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

/* The index record. A zero-filled record is an empty index, valid for
 * finds and updates; the fields belong to the index functions (and to code
 * that writes an index to a file and maps it back: the layout of the arrays
 * is described at the top of search/list_index.cpp, and holds only
 * fixed-width integers, so an index read back with its words byte-swapped
 * to the host answers as the one written).
 *
 * The arrays need 8-byte alignment; the index aligns the buckets it
 * allocates to 64 bytes, at which borrowed ones answer fastest too.
 * `borrowed` is nonzero when `buckets`, `members` and `marks` are not the
 * index's own blocks (they lie in a mapped file, say): a free then releases
 * nothing, and an update first builds the index afresh in blocks of its
 * own. A find through a borrowed index holds every candidate it is about
 * to report to where its sub-list begins (from the marks and at most 32
 * counts) and to its count, so that entries no check has read (a mapped
 * file's) give only real matches; an index with blocks of its own is
 * spared that cost. */
typedef struct IntListIndex {
  uint64_t* buckets;     /* bucketCount buckets of 8 words (64 bytes); NULL while there are none */
  uint64_t* members;     /* pairs of words: sub-lists sharing a multiset hash, in chains */
  uint32_t* marks;       /* mark k: where sub-list 64k begins in the store's data, in elements */
  void* bucketBlock;     /* the allocation `buckets` lies in (up to 63 bytes before), or NULL */
  uint64_t seed;         /* the hash seed, drawn by the first update that indexes; 0 before */
  uint32_t bucketCount;  /* buckets in the table */
  uint32_t entryCount;   /* buckets' entries in use */
  uint32_t memberCount;  /* member pairs in use */
  uint32_t memberRoom;   /* member pairs the block has room for */
  int32_t seen;          /* sub-lists indexed: 0 .. seen - 1 */
  uint32_t seenElements; /* the elements of those sub-lists together */
  uint32_t markRoom;     /* marks the block has room for; (seen + 63) / 64 in use */
  uint32_t borrowed;     /* nonzero when the arrays are not the index's own (see above) */
} IntListIndex;

/* An index of a DoubleListStore, with the same fields and layout. */
typedef struct DoubleListIndex {
  uint64_t* buckets;
  uint64_t* members;
  uint32_t* marks;
  void* bucketBlock;
  uint64_t seed;
  uint32_t bucketCount;
  uint32_t entryCount;
  uint32_t memberCount;
  uint32_t memberRoom;
  int32_t seen;
  uint32_t seenElements;
  uint32_t markRoom;
  uint32_t borrowed;
} DoubleListIndex;

/* Indexes the sub-lists of `store` that `index` has not seen yet: those from
 * the number it saw last up to `listCount`. Reads the store, never writes
 * it. A store with fewer sub-lists than the index has seen is taken as a
 * new store, and the index starts over on it; so is any store of an index
 * whose blocks are borrowed, which then gets blocks of its own. Costs
 * O(elements added), expected, amortized over updates. Neither pointer may
 * be NULL (builds without NDEBUG assert it).
 * Returns kListOk. On allocation failure, when the store is too large for
 * the index (2^29 sub-lists or elements, which no store reaches), or when
 * it holds a negative listCount or a count no list can have, returns
 * kListNoMemory and the index answers as it did before the call, with the
 * same entries; only its member and mark blocks may have moved to larger
 * ones. An index whose arrays disagree with its counts (read from a
 * forged file whose checks could not tell) never makes an update run on:
 * every insert looks at no more buckets than there are and follows no
 * chain link past the members in use, and an update that meets such an
 * index builds it afresh from the store (on allocation failure then, it
 * is left zero-filled, answering by scanning). */
TARNWICK_LISTS_API int32_t updateIntListIndex(IntListIndex* index, const IntListStore* store);

/* As updateIntListIndex, for doubles. */
TARNWICK_LISTS_API int32_t updateDoubleListIndex(DoubleListIndex* index,
                                                 const DoubleListStore* store);

/* As updateIntListIndex, with up to `threads` threads working on it
 * (0: one per processor the system has online). The index it leaves is
 * the very one updateIntListIndex would leave, word for word in its
 * buckets, members and marks (only the members' spare room may differ),
 * and answers every find alike. Where the update builds the index afresh
 * (its first update of a store, or one that fills the buckets past 4/5, or
 * adds more than 1/16 of what the index has seen), a team of threads
 * builds it; the few sub-lists an update adds in place, and stores of
 * fewer than 4096 sub-lists, take the one-thread path, as does
 * `threads` 1 always. Threads that cannot be started leave a smaller team,
 * down to the calling thread alone, with the same result. The team's
 * scratch is about 41 bytes per sub-list, and 16 more per sub-list that
 * shares its hash with another, freed before it returns.
 * Neither pointer may be NULL (builds without NDEBUG assert it). The
 * index and the store are the update's alone while it runs: no find may
 * read them meanwhile.
 * Returns kListOk. On allocation failure (of the team's scratch too), and
 * for the stores updateIntListIndex refuses, returns kListNoMemory, and the
 * index answers as it did before the call, with the same entries. */
TARNWICK_LISTS_API int32_t updateIntListIndexThreads(IntListIndex* index, const IntListStore* store,
                                                     int32_t threads);

/* As updateIntListIndexThreads, for doubles. */
TARNWICK_LISTS_API int32_t updateDoubleListIndexThreads(DoubleListIndex* index,
                                                        const DoubleListStore* store,
                                                        int32_t threads);

/* Returns the first sub-list i >= `from` of `store` that holds the same
 * multiset of elements as `key`, or -1 when there is none: exactly what a
 * walk from `from` gives that sorts a copy of each sub-list and compares
 * it with the sorted key (intListsEqual). A `from` below 0 counts as 0; one
 * at or past `listCount` answers -1. Sub-lists the index has not seen yet
 * are examined directly, so an index that was never updated (or was freed)
 * answers right by scanning; so does one that has seen more sub-lists than
 * the store has. `index` belongs to `store` (see above). None of the
 * pointers may be NULL (builds without NDEBUG assert it).
 * Writes neither `index`, `store` nor `key`; threads may run finds at once.
 * Keys of up to 64 elements take their scratch from the stack, longer ones
 * from the allocator.
 * Returns kListNoMemory when that scratch cannot be had, and for a key with
 * a negative count (a corrupt record). */
TARNWICK_LISTS_API int32_t findIntListInIndex(const IntListIndex* index, const IntListStore* store,
                                              const IntList* key, int32_t from);

/* As findIntListInIndex, for doubles, with elements compared as in
 * doubleListsEqual: a key or sub-list holding a NaN matches nothing, an
 * infinity matches the same infinity, and -0 matches +0. */
TARNWICK_LISTS_API int32_t findDoubleListInIndex(const DoubleListIndex* index,
                                                 const DoubleListStore* store,
                                                 const DoubleList* key, int32_t from);

/* Many finds at once: for each sub-list k of `keys`, results[k] gets what
 * findIntListInIndex(index, store, &key_k, from) answers for key_k, that
 * sub-list (-1 when no sub-list matches). The work of several keys is
 * interleaved (their hashes, then their buckets, then their candidates are
 * fetched together), so that their cache misses overlap: on a store far
 * larger than the cache this costs well below one find per key; where the
 * table fits in the cache, each key is found as findIntListInIndex finds
 * it, at the same cost. `results`
 * has room for keys->listCount entries; `keys` may be `store` itself.
 * None of the pointers may be NULL (builds without NDEBUG assert it).
 * Writes only `results`; threads may run finds at once.
 * Returns kListOk. When the scratch of a long key cannot be had, when
 * keys->listCount is negative, or when a count in `keys` is negative,
 * returns kListNoMemory, with `results` unspecified. */
TARNWICK_LISTS_API int32_t findIntListsInIndex(const IntListIndex* index, const IntListStore* store,
                                               const IntListStore* keys, int32_t from,
                                               int32_t* results);

/* As findIntListsInIndex, for doubles. */
TARNWICK_LISTS_API int32_t findDoubleListsInIndex(const DoubleListIndex* index,
                                                  const DoubleListStore* store,
                                                  const DoubleListStore* keys, int32_t from,
                                                  int32_t* results);

/* Every match, not just the first: returns how many sub-lists i >= `from`
 * of `store` hold the same multiset as `key` (as findIntListInIndex
 * matches them), and writes the first `capacity` of them, ascending, to
 * results[0 ..]. The count may exceed `capacity`; a caller then asks again
 * with more room, or from past the last one it got. `results` may be NULL
 * when `capacity` is 0; a negative capacity counts as 0. A `from` below 0
 * counts as 0. `index`, `store` and `key` must not be NULL (builds without
 * NDEBUG assert it). Expected cost: O(key + matches), plus the scan of the
 * sub-lists the index has not seen, and never much more than a scan from
 * `from`. Writes only results[0 .. capacity-1]; threads may run finds at
 * once.
 * Returns the count, or kListNoMemory when scratch (for a key of more than
 * 64 elements, or for more than 64 matches) cannot be had or the key's
 * count is negative; `results` is then unspecified. */
TARNWICK_LISTS_API int32_t findAllIntListsInIndex(const IntListIndex* index,
                                                  const IntListStore* store, const IntList* key,
                                                  int32_t from, int32_t* results, int32_t capacity);

/* As findAllIntListsInIndex, for doubles. */
TARNWICK_LISTS_API int32_t findAllDoubleListsInIndex(const DoubleListIndex* index,
                                                     const DoubleListStore* store,
                                                     const DoubleList* key, int32_t from,
                                                     int32_t* results, int32_t capacity);

/* The first match of every sub-list: for each sub-list i of `store`,
 * firstMatches[i] gets the number of the first sub-list that holds the same
 * multiset of elements, which is what findIntListInIndex(index, store,
 * &sub-list i, 0) answers, so firstMatches[i] <= i, with firstMatches[i] == i
 * exactly where sub-list i is the first of its multiset. The sub-lists with
 * firstMatches[i] == i are the store without its later duplicates, in order.
 * Brings `index` up to date first when it has not seen exactly the store's
 * sub-lists (as updateIntListIndex, which then answers the same finds
 * afterwards); an index that has seen them all, its own or borrowed, is only
 * read. Expected cost O(elements): the update, then a pass over the
 * index's buckets that reads the elements only of sub-lists sharing a
 * multiset hash (each compared with the first of them), with a find for
 * any sub-list that leaves open; through a borrowed index, a batched find
 * (findIntListsInIndex) of the store in itself. `firstMatches` has room for
 * store->listCount entries and may be NULL when there are none.
 * `index` and `store` must not be NULL (builds without NDEBUG assert it;
 * others return kListNoMemory).
 * Writes only `index` (by the update) and firstMatches[0 .. listCount-1].
 * Returns kListOk. When the index cannot be brought up to date, when the
 * scratch of a sub-list of more than 64 elements cannot be had, or for a
 * negative listCount or count (a corrupt record), returns kListNoMemory with
 * `firstMatches` unspecified and the store as it was; the index answers
 * every find as before, though it may have caught up with the store. */
TARNWICK_LISTS_API int32_t findIntListDuplicatesInIndex(IntListIndex* index,
                                                        const IntListStore* store,
                                                        int32_t* firstMatches);

/* As findIntListDuplicatesInIndex, for doubles, with sub-lists matched as
 * findDoubleListInIndex matches them. That relation (each pair of sorted
 * elements within kDoubleTolerance) is not transitive: firstMatches[i] is
 * the first j <= i that sub-list i matches, even where j matches no other
 * sub-list between, and a sub-list firstMatches names may itself have an
 * earlier first match. A sub-list holding a NaN matches nothing, itself
 * included: its entry is i. Answered by a batched find of the store in
 * itself, since a match may lie in a neighbouring cell's chain. */
TARNWICK_LISTS_API int32_t findDoubleListDuplicatesInIndex(DoubleListIndex* index,
                                                           const DoubleListStore* store,
                                                           int32_t* firstMatches);

/* Whether an index record's sizes agree with each other and with `store`,
 * for an index that was not built here (read back from a file, say): seen
 * within 0 .. store->listCount and seenElements the elements of sub-lists
 * 0 .. seen-1 of `store` (a sum of `seen` counts, the only cost past O(1));
 * entryCount at most 7 per bucket; memberCount within memberRoom and below
 * 2^29; markRoom at least (seen + 63) / 64 and every mark where its
 * sub-list begins; `buckets`, `members` and `marks` not NULL (and aligned
 * to their words) where their counts are not 0. A zero-filled record
 * passes. Returns 1 when they do, 0 otherwise. An index whose record
 * passes makes no find read outside its arrays or the store, whatever its
 * arrays hold: each entry's sub-list number, range and chain member is
 * checked against `seen`, `seenElements` and `memberCount` when a find
 * uses it, and no probe, chain walk or find-all takes more steps than the
 * table has buckets or members. Its answers are exact when the arrays are
 * those an update wrote for this store. When they are borrowed (`borrowed`
 * set), every answer is a sub-list that holds the key, whatever the
 * buckets and members hold: forged entries can only make a find miss.
 * Arrays of the index's own forged to name other elements can make a find
 * compare those (inside the store) and report their sub-list.
 * Neither pointer may be NULL. */
TARNWICK_LISTS_API int32_t checkIntListIndex(const IntListIndex* index, const IntListStore* store);

/* As checkIntListIndex, for doubles. */
TARNWICK_LISTS_API int32_t checkDoubleListIndex(const DoubleListIndex* index,
                                                const DoubleListStore* store);

/* Releases every block of `index` (none when it is borrowed) and leaves it
 * zero-filled: an empty index, which finds still answer right with (by
 * scanning) and which the next update fills again. A zero-filled index is
 * left as it is; NULL is ignored. */
TARNWICK_LISTS_API void freeIntListIndex(IntListIndex* index);

/* As freeIntListIndex, for doubles. */
TARNWICK_LISTS_API void freeDoubleListIndex(DoubleListIndex* index);

#ifdef __cplusplus
}
#endif

#endif
