// SPDX-License-Identifier: MIT
// Internal: checks of an index's arrays that only the library and its tests
// use, with the bucket layout of search/list_index.cpp behind them. Not
// exported.
#ifndef TARNWICK_SEARCH_INDEX_CHECK_H
#define TARNWICK_SEARCH_INDEX_CHECK_H

#include <cstdint>

#include "search/list_index.h"

namespace tarnwick {

// Whether the arrays of an index that was not built here (read from a
// file) hold what an update would have written for `store`, as far as the
// words themselves tell, for an index whose sizes already passed
// checkIntListIndex: every bucket's tags fill its entries from the first
// on and its flag bits are clear, the buckets hold exactly `entryCount`
// entries, every entry and member names a sub-list where it begins with
// its count, every chain has two members or more, ascends and ends, the
// chains together hold each of the `memberCount` members once, no sub-list
// is named twice, and every sub-list that is named nowhere holds a NaN.
// What it cannot tell without hashing every sub-list again is whether each
// tag and bucket is the one its sub-list's hash gives; a wrong one can
// only hide that sub-list from finds.
// O(buckets + members + sub-lists), and for doubles a read of the
// sub-lists named nowhere, with one block of a word per sub-list and a bit
// per member.
// Returns kListOk, kListBadFile when something disagrees, or kListNoMemory
// when the block cannot be had. Writes nothing.
// Its elements may still be arriving (a load reads them meanwhile): with
// `elementsReady` not null, no element is read before it has been called,
// once, with `context`, and has returned true; when it returns false, the
// check reads none and returns kListBadFile. It is called only when an
// element is needed, and then before the call returns.
int32_t checkIndexWords(const IntListIndex* index, const IntListStore* store,
                        bool (*elementsReady)(void*) = nullptr, void* context = nullptr);
int32_t checkIndexWords(const DoubleListIndex* index, const DoubleListStore* store,
                        bool (*elementsReady)(void*) = nullptr, void* context = nullptr);

// How evenly an index's entries spread over their home buckets (the
// bucket each one's hash gives, where a find begins), found by hashing
// each entry's sub-list again: the buckets no entry calls home, and the
// most entries that share one home. An entry is a distinct multiset hash,
// a chain counting once.
struct IndexSpread {
  uint32_t buckets = 0;
  uint32_t entries = 0;
  uint32_t emptyHomes = 0;
  uint32_t largestHome = 0;
};
// The spread of an index of `store` that an update built, or all zeros
// when the counting block cannot be had.
IndexSpread spreadOfIndex(const IntListIndex* index, const IntListStore* store);
IndexSpread spreadOfIndex(const DoubleListIndex* index, const DoubleListStore* store);

}  // namespace tarnwick

#endif
