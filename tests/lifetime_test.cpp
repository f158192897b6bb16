// SPDX-License-Identifier: MIT
// Whole lifetimes of lists and stores: appends of many values, blocks with
// spare room, the release calls, the search's own key copies, and records
// over a caller's own array as sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "search/search_scratch.h"
#include "support/list_fixtures.h"

namespace {

// Empty on purpose: it gives the typed tests below a suite name of their own over LibraryTest, and
// each of them runs once per list type in ListKinds.
template <typename List>
class LifetimeTest : public LibraryTest {};

TYPED_TEST_SUITE(LifetimeTest, ListKinds);

// Where the values of an append of many come from.
enum class Source { kCallerArray, kOwnElements };

// One append of n values to a list of start elements. The range first to first + n must lie inside
// its source: eight values for the caller's array, start elements for the list itself. So {5,
// kOwnElements, 1, 3} appends elements 1, 2 and 3 of a five-element list to that same list and
// ends with eight.
struct AppendManyCase {
  int32_t start;  // elements of the list before
  Source source;
  int32_t first;  // first element taken, of the caller's array or the list
  int32_t n;      // values appended
};

TYPED_TEST(LifetimeTest, AppendManyAddsTheValuesInOrderInOneResize) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  const AppendManyCase cases[] = {
      {0, Source::kCallerArray, 0, 5}, {3, Source::kCallerArray, 2, 4},
      {3, Source::kCallerArray, 0, 0}, {0, Source::kCallerArray, 0, 0},
      {4, Source::kOwnElements, 0, 4}, {5, Source::kOwnElements, 1, 3},
      {5, Source::kOwnElements, 4, 1}, {1, Source::kOwnElements, 0, 1},
  };
  // Every resize moves the block and scribbles over the old one, so that a
  // read of the list's own values after the resize would show.
  testalloc::setAlwaysMove(true);
  for (const AppendManyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.n << " from " << c.first
                                    << (c.source == Source::kOwnElements ? " of its own" : ""));
    OwnedList<TypeParam> list(c.start);
    std::vector<T> array;
    // Eight values are enough for the cases: the furthest reach is first 2 with n 4, which reads
    // places 2 to 5.
    for (int i = 0; i < 8; ++i) array.push_back(sample<TypeParam>(100 + i));
    // For kOwnElements this points into the very block that the append has to resize, the case in
    // which a plain resize followed by a copy would read from the old block.
    const T* values = (c.source == Source::kOwnElements ? list.list.items : array.data()) + c.first;
    std::vector<T> expected = elementsOf(list.list);
    // The expected values are copied out before the call. Afterwards values may point into the
    // block the list has left, so it can't be read again.
    expected.insert(expected.end(), values, values + c.n);
    const T* const blockBefore = list.list.items;
    // Set after the list and the arrays are built, so that the request count checked below covers
    // appendMany alone.
    testalloc::failRequest(0);

    ASSERT_EQ(K::appendMany(&list.list, values, c.n), kListOk);

    EXPECT_EQ(elementsOf(list.list), expected);
    // One request however many values come: five values onto an empty list must not cost five
    // resizes. With n 0 the allocator isn't asked at all.
    EXPECT_EQ(testalloc::requests(), c.n > 0 ? 1 : 0);
    // Resizes move the block in this test, so an unchanged pointer also shows that an append of
    // nothing did no resize.
    if (c.n == 0) {
      EXPECT_EQ(list.list.items, blockBefore);
    }
    // An empty list has no block to measure. Otherwise the block fits exactly: 5 elements plus 3
    // make 8 * sizeof(T) bytes, with no spare room.
    if (list.list.items != nullptr) {
      EXPECT_EQ(testalloc::blockBytes(list.list.items), expected.size() * sizeof(T));
    }
  }
}

TYPED_TEST(LifetimeTest, AFailedAppendManyLeavesTheListAsItWas) {
  using K = Kind<TypeParam>;
  // With own set, the three values are the list's whole content, so a failed resize must keep both
  // the list and the source of the append intact.
  for (const bool own : {false, true}) {
    sweepAllocationFailures([&](int32_t k) {
      OwnedList<TypeParam> list(3);
      OwnedList<TypeParam> other(4);
      const auto* values = own ? list.list.items : other.list.items;
      const ListState before = listState(list.list);
      // Armed after both lists exist, so the request that fails is one made by appendMany and not
      // one made by the set-up.
      testalloc::failRequest(k);
      const int32_t result = K::appendMany(&list.list, values, 3);
      // The sweep hands in different k. Where the call made fewer requests than k, no failure was
      // hit and the append must have succeeded in full.
      if (testalloc::failureHit()) {
        EXPECT_EQ(result, kListNoMemory);
        EXPECT_EQ(listState(list.list), before);
      } else {
        EXPECT_EQ(result, kListOk);
        // 3 + 3, also when the list was appended to itself.
        EXPECT_EQ(list.list.count, 6);
      }
    });
  }
}

TYPED_TEST(LifetimeTest, AppendManyRefusesCountsPastTheSizeLimitBeforeAnyAllocation) {
  using K = Kind<TypeParam>;
  // Hand-made records whose counts claim more than the block holds: a
  // refused append reads no element.
  OwnedList<TypeParam> backing(2);
  struct Case {
    int32_t count;
    int32_t n;
  };
  // In order: a negative n on an empty and on a filled list, one past the limit, two onto one
  // below it, a sum that doesn't fit in int32_t (1 + 2147483647), a negative count, and a count
  // already too large with nothing to add. The last shows that the count is checked even when n is
  // 0.
  const Case cases[] = {{0, -1},
                        {2, -2},
                        {K::kMaxCount, 1},
                        {K::kMaxCount - 1, 2},
                        {1, std::numeric_limits<int32_t>::max()},
                        {-1, 1},
                        {K::kMaxCount + 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " + " << c.n);
    // The record borrows backing's block and must not be released: backing still owns it.
    TypeParam record{backing.list.items, c.count};
    testalloc::failRequest(0);
    // A refused size gives the same result code as a failed allocation, so the request count below
    // is what tells the two apart.
    EXPECT_EQ(K::appendMany(&record, backing.list.items, c.n), kListNoMemory);
    EXPECT_EQ(record.items, backing.list.items);
    EXPECT_EQ(record.count, c.count);
    EXPECT_EQ(testalloc::requests(), 0);
  }
}

TYPED_TEST(LifetimeTest, ReserveResizesTheBlockToTheLargerOfCapacityAndCount) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  struct Case {
    int32_t count;
    int32_t capacity;
  };
  // The pairs cover room for nothing, room on an empty list, more room than elements, exactly
  // enough, and two requests below the count. {5, 2} and {4, 0} must keep their elements: a
  // reserve trims spare room but doesn't cut the list.
  const Case cases[] = {{0, 0}, {0, 6}, {3, 8}, {3, 3}, {5, 2}, {4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " elements, room for " << c.capacity);
    OwnedList<TypeParam> list(c.count);
    const auto elements = elementsOf(list.list);

    ASSERT_EQ(K::reserve(&list.list, c.capacity), kListOk);

    EXPECT_EQ(elementsOf(list.list), elements);
    // {3, 8} gives a block of 8 elements, {5, 2} one of 5.
    const int32_t room = std::max(c.count, c.capacity);
    // Room for nothing means a null pointer, not a block of zero bytes.
    if (room == 0) {
      EXPECT_EQ(list.list.items, nullptr);
    } else {
      EXPECT_EQ(testalloc::blockBytes(list.list.items), room * sizeof(T));
    }
  }
}

// A block with room past its count is an owned block to every function.
TYPED_TEST(LifetimeTest, EveryFunctionAcceptsAListWhoseBlockHasSpareRoom) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  // Makes a list of three elements in a block for ten. The check inside is an EXPECT because
  // ASSERT returns without a value, which a lambda with a result can't do.
  const auto spare = [] {
    auto list = std::make_unique<OwnedList<TypeParam>>(3);
    EXPECT_EQ(K::reserve(&list->list, 10), kListOk);
    return list;
  };
  {
    auto list = spare();
    auto expected = elementsOf(list->list);
    expected.push_back(sample<TypeParam>(50));
    ASSERT_EQ(K::append(&list->list, sample<TypeParam>(50)), kListOk);
    EXPECT_EQ(elementsOf(list->list), expected);
    // The append sizes the block by the new count and not by the room it had: ten places become
    // four, so reserved room doesn't outlast it.
    EXPECT_EQ(testalloc::blockBytes(list->list.items), 4 * sizeof(T));
  }
  {
    auto list = spare();
    OwnedList<TypeParam> source(5);
    // The target's three old elements are replaced, not extended, by the five of the source.
    ASSERT_EQ(K::copy(&source.list, &list->list), kListOk);
    EXPECT_EQ(elementsOf(list->list), elementsOf(source.list));
    OwnedStore<typename K::Store> store;
    // The store has to take the list by its count; the view then reads back just the five
    // elements.
    ASSERT_EQ(K::add(&store.store, &list->list), kListOk);
    TypeParam view{};
    K::view(&store.store, 0, &view);
    EXPECT_EQ(elementsOf(view), elementsOf(source.list));
  }
  {
    auto list = spare();
    // Counted while the list still holds its block, so the release must lower the number by
    // exactly one, spare room or not.
    const int64_t blocks = testalloc::liveBlocks();
    K::release(&list->list);
    EXPECT_EQ(testalloc::liveBlocks(), blocks - 1);
  }
}

TYPED_TEST(LifetimeTest, AFailedOrRefusedReserveLeavesTheListAsItWas) {
  using K = Kind<TypeParam>;
  sweepAllocationFailures([&](int32_t k) {
    OwnedList<TypeParam> list(3);
    const ListState before = listState(list.list);
    testalloc::failRequest(k);
    // 12 is more than the three elements held, so the call has to resize and can meet the failure.
    const int32_t result = K::reserve(&list.list, 12);
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_EQ(listState(list.list), before);
    } else {
      EXPECT_EQ(result, kListOk);
    }
  });
  // One below the range, one above the largest count, and the largest int32_t. They must be
  // refused before the allocator is asked, hence the request count of 0.
  for (const int32_t capacity : {-1, K::kMaxCount + 1, std::numeric_limits<int32_t>::max()}) {
    OwnedList<TypeParam> list(3);
    const ListState before = listState(list.list);
    testalloc::failRequest(0);
    EXPECT_EQ(K::reserve(&list.list, capacity), kListNoMemory) << capacity;
    EXPECT_EQ(listState(list.list), before);
    EXPECT_EQ(testalloc::requests(), 0);
  }
  // Hand-made records whose counts no list can have: refused, whatever the
  // capacity asked for.
  OwnedList<TypeParam> backing(2);
  // The capacity of 4 is a valid one here, so the refusal can come from the record's count alone.
  for (const int32_t count : {-1, K::kMaxCount + 1}) {
    TypeParam record{backing.list.items, count};
    testalloc::failRequest(0);
    EXPECT_EQ(K::reserve(&record, 4), kListNoMemory) << count;
    EXPECT_EQ(record.items, backing.list.items);
    EXPECT_EQ(record.count, count);
    EXPECT_EQ(testalloc::requests(), 0);
  }
}

TYPED_TEST(LifetimeTest, FreeReleasesTheBlockAndLeavesARecordReadyForUse) {
  using K = Kind<TypeParam>;
  for (const int32_t n : {0, 1, 6}) {
    SCOPED_TRACE(n);
    // A zero-filled record is a valid empty list. It is a bare record with no owner, so the test
    // releases it itself.
    TypeParam list{};
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(K::append(&list, sample<TypeParam>(i)), kListOk);
    const int64_t blocks = testalloc::liveBlocks();
    K::release(&list);
    // A list that had no appends holds no block, so for n 0 the number of live blocks stays the
    // same.
    EXPECT_EQ(testalloc::liveBlocks(), blocks - (n > 0 ? 1 : 0));
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
    K::release(&list);  // a zero-filled record is fine
    // The released record must take appends again without being set up anew.
    ASSERT_EQ(K::append(&list, sample<TypeParam>(9)), kListOk);
    EXPECT_EQ(elementsOf(list), std::vector{sample<TypeParam>(9)});
    K::release(&list);
  }
}

TYPED_TEST(LifetimeTest, FreesOfNullDoNothing) {
  using K = Kind<TypeParam>;
  const int64_t blocks = testalloc::liveBlocks();
  testalloc::failRequest(0);
  K::release(nullptr);
  K::releaseStore(nullptr);
  EXPECT_EQ(testalloc::liveBlocks(), blocks);
  EXPECT_EQ(testalloc::requests(), 0);
}

TYPED_TEST(LifetimeTest, FreeStoreReleasesBothBlocksAndLeavesAnEmptyStore) {
  using K = Kind<TypeParam>;
  // blocks follows from the store's layout: one block for the elements and one for the counts. {3,
  // 0, 2} holds two, not one per sub-list, and even a single empty sub-list brings both.
  struct Case {
    std::vector<int32_t> sizes;
    int64_t blocks;  // blocks the store holds
  };
  const Case cases[] = {{{}, 0}, {{0}, 2}, {{3, 0, 2}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sizes));
    typename K::Store store{};
    for (const int32_t n : c.sizes) {
      // The source list lives for one turn of the loop, so the store can't lean on its block
      // later.
      OwnedList<TypeParam> list(n);
      ASSERT_EQ(K::add(&store, &list.list), kListOk);
    }
    // Taken once the source lists are out of scope, so the difference below comes from the store's
    // blocks alone.
    const int64_t blocks = testalloc::liveBlocks();
    K::releaseStore(&store);
    EXPECT_EQ(testalloc::liveBlocks(), blocks - c.blocks);
    EXPECT_EQ(store.data, nullptr);
    EXPECT_EQ(store.counts, nullptr);
    EXPECT_EQ(store.listCount, 0);
    // The emptied store must accept an add as a fresh one does and count from 1 again.
    OwnedList<TypeParam> again(2);
    ASSERT_EQ(K::add(&store, &again.list), kListOk);
    EXPECT_EQ(store.listCount, 1);
    K::releaseStore(&store);
    K::releaseStore(&store);  // a zero-filled store is fine
  }
}

// A record over the caller's own array is a source like any list.
TYPED_TEST(LifetimeTest, ARecordOverTheCallersArrayIsASourceForAddsAndCopies) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  T first[3] = {sample<TypeParam>(1), sample<TypeParam>(2), sample<TypeParam>(3)};
  T second[1] = {sample<TypeParam>(4)};
  // Records with no block of their own: two whole arrays, an empty one with a null pointer, and
  // {first + 1, 2}, which starts inside the first array and overlaps the first record.
  const TypeParam lists[] = {{first, 3}, {second, 1}, {nullptr, 0}, {first + 1, 2}};
  const std::vector<std::vector<T>> expected = {
      {first[0], first[1], first[2]}, {second[0]}, {}, {first[1], first[2]}};

  OwnedStore<typename K::Store> single;
  for (const TypeParam& list : lists) ASSERT_EQ(K::add(&single.store, &list), kListOk);
  OwnedStore<typename K::Store> bulk;
  ASSERT_EQ(K::addAll(&bulk.store, lists, 4), kListOk);
  // Adding one by one and adding in one call must give stores that read the same.
  for (const auto* store : {&single.store, &bulk.store}) {
    // A zero-filled cursor starts at the first sub-list, and next moves it on by one with each
    // call.
    ListStoreCursor cursor{};
    TypeParam view{};
    for (const auto& elements : expected) {
      ASSERT_EQ(K::next(store, &cursor, &view), 1);
      EXPECT_EQ(elementsOf(view), elements);
      // The view must point into the store's memory. Equal elements alone wouldn't show whether
      // the store still leaned on the caller's array.
      EXPECT_FALSE(isInside(view.items, first, 3));
    }
  }
  for (size_t i = 0; i < 4; ++i) {
    // The target starts with two elements, so an append in place of a replacement would show.
    OwnedList<TypeParam> copy(2);
    ASSERT_EQ(K::copy(&lists[i], &copy.list), kListOk);
    EXPECT_EQ(elementsOf(copy.list), expected[i]) << i;
  }
  // The caller's array is the caller's: nothing above wrote to it.
  EXPECT_EQ((std::vector<T>(first, first + 3)), expected[0]);
}

// Fixture for tests that leave a key copy behind: searches keep one between calls, outside any
// list or store the test owns.
template <typename List>
class SearchKeysTest : public LibraryTest {
 protected:
  // The key copies go first, so that LibraryTest's own teardown runs with none held. The override
  // hides the base version, which therefore has to be called by name.
  void TearDown() override {
    freeSearchKeys();
    LibraryTest::TearDown();
  }
};

TYPED_TEST_SUITE(SearchKeysTest, ListKinds);

TYPED_TEST(SearchKeysTest, FreeSearchKeysReleasesTheKeyCopyAndTheNextSearchIsAFirstOne) {
  using K = Kind<TypeParam>;
  OwnedStore<typename K::Store> store;
  OwnedList<TypeParam> sub(4);
  ASSERT_EQ(K::add(&store.store, &sub.list), kListOk);
  OwnedList<TypeParam> key(4);
  // The key holds its elements in reverse order, and find is still expected to match it to sub.
  std::reverse(key.list.items, key.list.items + 4);
  // Three elements, while the store's one sub-list has four, so this key can't be found.
  OwnedList<TypeParam> missing(3);
  // Both element types' key copies go: start with none kept by earlier
  // searches, so that this search's copy is the one block released.
  freeSearchKeys();

  ASSERT_EQ(K::find(&store.store, &key.list), 1);
  // Without a kept copy there would be nothing to release and the count below would prove little.
  ASSERT_NE(K::searchKey().items, nullptr);
  const int64_t blocks = testalloc::liveBlocks();
  freeSearchKeys();
  EXPECT_EQ(testalloc::liveBlocks(), blocks - 1);
  // Both scratch records must be reset along with the release. A pointer left in one would refer
  // to memory already given back.
  for (const TypeParam* scratch : {&K::searchKey(), &K::searchView()}) {
    EXPECT_EQ(scratch->items, nullptr);
    EXPECT_EQ(scratch->count, 0);
  }
  freeSearchKeys();  // nothing left to release
  EXPECT_EQ(testalloc::liveBlocks(), blocks - 1);

  // The searches answer as before, from nothing kept.
  EXPECT_EQ(K::find(&store.store, &missing.list), 0);
  EXPECT_EQ(K::find(&store.store, &key.list), 1);
  // The kept copy is in sub's order, not in the reversed order of the key handed in.
  EXPECT_EQ(elementsOf(K::searchKey()), elementsOf(sub.list));
}

}  // namespace
