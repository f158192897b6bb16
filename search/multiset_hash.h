/* SPDX-License-Identifier: MIT */
/* A stable hash of a sub-list's multiset of elements, for routing sub-lists
 * and keys to the parts of a store split over several stores, processes or
 * machines.
 *
 * The hash of a list of n elements under a 64-bit seed is
 *
 *   n * 0x9e3779b97f4a7c15 + sum over its elements x of f(cell(x) ^ seed)
 *
 * modulo 2^64, where f is the 64-bit finaliser
 *   x ^= x >> 30; x *= 0xbf58476d1ce4e5b9;
 *   x ^= x >> 27; x *= 0x94d049bb133111eb; x ^= x >> 31
 * (all modulo 2^64), and cell(x) is
 *   - for ints, the value as an unsigned 32-bit integer;
 *   - for doubles below 2^20 in magnitude, floor(x * 2^32 + 1/2) as a
 *     64-bit two's-complement integer, so that -0 and +0 share a cell;
 *   - for other doubles (the infinities and NaNs among them), the value's
 *     IEEE-754 bits as a 64-bit integer.
 * The sum does not depend on the order of the elements, and it is computed
 * in integer arithmetic from the values alone: it is the same on every
 * platform, in every process and in every build, for as long as
 * kMultisetHashVersion stays the same. Any change that alters some hash
 * raises that version.
 *
 * Equal multisets of ints have equal hashes. Doubles that match within
 * kDoubleTolerance may fall in neighbouring cells, so a key's matches may
 * have any of a few hashes: probeDoubleList gives them all. A sub-list
 * holding a NaN matches nothing.
 *
 * partitionOfHash turns a hash into one of n parts. A store split by it
 * (each sub-list to partitionOfHash(its hash, n)) holds every match of a
 * key in the parts of the key's probes, and nowhere else.
 *
 * Null pointers: every pointer parameter must point at a record or array
 * (a list's `items` may be null while its count is 0). Nothing here keeps
 * state: every function may run on many threads at once.
 */
#ifndef TARNWICK_SEARCH_MULTISET_HASH_H
#define TARNWICK_SEARCH_MULTISET_HASH_H

#include <stdint.h>

#include "lists/element_list.h"
#include "lists/list_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the hash described above. */
enum { kMultisetHashVersion = 1 };

/* The most hashes probeDoubleList gives; a key with more possible cell
 * multisets must be looked for in every part. */
enum { kMaxMultisetProbes = 4096 };

/* The hash of `list`'s multiset of elements under `seed`, in O(count).
 * A list with a negative count hashes as an empty one. */
TARNWICK_LISTS_API uint64_t hashIntList(const IntList* list, uint64_t seed);

/* As hashIntList, for doubles, by cell. */
TARNWICK_LISTS_API uint64_t hashDoubleList(const DoubleList* list, uint64_t seed);

/* Writes the hash of every sub-list of `store` under `seed` to
 * hashes[0 .. listCount), in O(elements). Returns kListOk; kListNoMemory,
 * with nothing written, for a store whose counts are negative or add up
 * past what its blocks can hold (no such store comes from this library). */
TARNWICK_LISTS_API int32_t hashIntListStore(const IntListStore* store, uint64_t seed,
                                            uint64_t* hashes);

/* As hashIntListStore, for doubles. */
TARNWICK_LISTS_API int32_t hashDoubleListStore(const DoubleListStore* store, uint64_t seed,
                                               uint64_t* hashes);

/* The hashes a sub-list matching `key` (as findIntListInIndex matches) can
 * have: for ints one, the key's own, which it writes to hashes[0] when
 * `capacity` is at least 1. Returns 1, or kListNoMemory for a negative
 * count. Given for symmetry with probeDoubleList. */
TARNWICK_LISTS_API int32_t probeIntList(const IntList* key, uint64_t seed, uint64_t* hashes,
                                        int32_t capacity);

/* The hashes a sub-list matching `key` (as findDoubleListInIndex matches:
 * same count, pairs within kDoubleTolerance once both are sorted) can have.
 * A key value within twice the tolerance of a cell edge may match values on
 * either side, so a key has one probe per way its edge values can fall;
 * values at the same edge form a group, and g values there give g + 1 ways.
 * Returns their number n, at least 1 (0 for a key holding a NaN, which
 * matches nothing), and writes them, in no particular order (two ways may,
 * rarely, give one hash), to hashes[0 .. n) when n <= capacity. When
 * n > capacity it writes nothing and returns n, or kMaxMultisetProbes + 1
 * for more than kMaxMultisetProbes probes: such a key is to be looked for
 * everywhere. Takes O(count) time,
 * plus a sorted copy of the key, O(count log count), when some value is at
 * an edge. Returns kListNoMemory for a negative count, or when that copy
 * cannot be had. */
TARNWICK_LISTS_API int32_t probeDoubleList(const DoubleList* key, uint64_t seed, uint64_t* hashes,
                                           int32_t capacity);

/* The part, in [0, parts), that a sub-list of hash `hash` belongs to when a
 * store is split into `parts` parts: the high 32 bits of the hash, scaled,
 * ((hash >> 32) * parts) >> 32. Returns 0 when parts is 0. Stable as the
 * hash is. */
TARNWICK_LISTS_API uint32_t partitionOfHash(uint64_t hash, uint32_t parts);

#ifdef __cplusplus
}
#endif

#endif
