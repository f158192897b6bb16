// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "search/search_scratch.h"
#include "support/list_fixtures.h"
#include "support/near_repeated.h"

namespace {

// Checks sorting, comparing and searching of int and double lists. Sorting works in place and
// equality goes position by position, so a search sorts both sides: it copies and sorts the key,
// then walks the sub-lists in order, sorting each one it reaches and stopping at the first match.
// A search therefore changes the store, and the tests spell out which sub-lists end up sorted. The
// plain finds keep their key copy and last view in module-wide records, while findIndex fills a
// key copy the caller passes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

template <typename T>
struct SortCase {
  std::vector<T> input;
  std::vector<T> sorted;
};

TEST(SortIntListTest, SortsAscendingBySignedValue) {
  const SortCase<int32_t> cases[] = {
      {{3, 2, 1, 3}, {1, 2, 3, 3}},
      {{1, 2, 3}, {1, 2, 3}},
      {{0, -1, kIntMax, kIntMin}, {kIntMin, -1, 0, kIntMax}},
      {{2, 2, 1, 1}, {1, 1, 2, 2}},
      {{5}, {5}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> a = c.input;
    IntList list{a.data(), static_cast<int32_t>(a.size())};
    sortIntList(&list);
    EXPECT_EQ(a, c.sorted);
    // The sort moves elements within the caller's block and leaves the record pointing at it.
    EXPECT_EQ(list.items, a.data());
  }
}

TEST(SortDoubleListTest, SortsAscendingAndTreatsNaNAndSignedZerosByTheExchangeRule) {
  // The NaN rows follow from an exchange sort that swaps a pair unless the earlier value is <= the
  // later one, which no comparison with NaN satisfies. {3, NaN, 1, 2} becomes {NaN, 3, 1, 2}, then
  // {1, 3, NaN, 2} after the first pass, {1, 2, 3, NaN} after the second and {1, 2, NaN, 3} at the
  // end. Zeros of either sign satisfy <=, so they keep their order.
  const SortCase<double> cases[] = {
      {{33.3, 22.2, 11.1, 33.3}, {11.1, 22.2, 33.3, 33.3}},
      {{11.1, 22.2, 33.3, 11.1}, {11.1, 11.1, 22.2, 33.3}},
      {{1, 2, kNaN}, {kNaN, 1, 2}},
      {{3, kNaN, 1, 2}, {1, 2, kNaN, 3}},
      {{0.0, -0.0}, {0.0, -0.0}},
      {{-0.0, 0.0}, {-0.0, 0.0}},
      {{kInf, -kInf, 1}, {-kInf, 1, kInf}},
      {{5}, {5}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<double> a = c.input;
    DoubleList list{a.data(), static_cast<int32_t>(a.size())};
    sortDoubleList(&list);
    // Compared through bytesOf because == on doubles would reject a NaN in the right place and
    // would accept -0.0 where 0.0 belongs.
    EXPECT_EQ(bytesOf(a.data(), list.count), bytesOf(c.sorted.data(), list.count));
  }
}

template <typename T>
struct EqualCase {
  std::vector<T> a;
  std::vector<T> b;
  int32_t equal;
};

TEST(IntListsEqualTest, ComparesCountsThenElementsByPosition) {
  const EqualCase<int32_t> cases[] = {
      {{1, 3}, {1, 3, 2}, 0}, {{1, 2, 3, 3}, {1, 2, 2, 3}, 0}, {{}, {}, 1},
      {{1, 3}, {1, 3}, 1},    {{kIntMin}, {kIntMax}, 0},       {{1, 2}, {2, 1}, 0},
  };
  // Taken by value: the list records hold a pointer to mutable elements, which a const case could
  // not give.
  for (auto c : cases) {
    const IntList a{c.a.data(), static_cast<int32_t>(c.a.size())};
    const IntList b{c.b.data(), static_cast<int32_t>(c.b.size())};
    EXPECT_EQ(intListsEqual(&a, &b), c.equal) << testing::PrintToString(c.a);
    // Swapping the arguments must not change the answer, which matters most when one list is a
    // prefix of the other, as {1, 3} is of {1, 3, 2}.
    EXPECT_EQ(intListsEqual(&b, &a), c.equal);
  }
}

TEST(DoubleListsEqualTest, MatchesEqualValuesAndValuesWithinTheToleranceButNeverNaN) {
  // The next double above the tolerance. Measured from 0.0 the difference is exact, so the two
  // rows that use the limit show that it is inclusive: the tolerance itself matches and its
  // neighbour does not.
  const double aboveTolerance = std::nextafter(kDoubleTolerance, kInf);
  // The infinity rows need a plain equality check besides the tolerance, since kInf - kInf is NaN
  // and no tolerance test on NaN succeeds.
  const EqualCase<double> cases[] = {
      {{1.0}, {1.0 + 1e-13}, 1},
      {{1.0}, {1.0 + 1e-11}, 0},
      {{0.0}, {kDoubleTolerance}, 1},
      {{0.0}, {aboveTolerance}, 0},
      {{0.0}, {-0.0}, 1},
      {{kNaN}, {5.0}, 0},
      {{kNaN}, {kNaN}, 0},
      {{kInf}, {kInf}, 1},
      {{-kInf}, {-kInf}, 1},
      {{kInf}, {-kInf}, 0},
      {{1, 2}, {2, 1}, 0},
      {{1}, {1, 1}, 0},
      {{}, {}, 1},
  };
  for (auto c : cases) {
    const DoubleList a{c.a.data(), static_cast<int32_t>(c.a.size())};
    const DoubleList b{c.b.data(), static_cast<int32_t>(c.b.size())};
    EXPECT_EQ(doubleListsEqual(&a, &b), c.equal)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    EXPECT_EQ(doubleListsEqual(&b, &a), c.equal);
  }
}

// A store built from literal sub-lists, with helpers to read it back.
template <typename List>
struct StoreOf {
  using K = Kind<List>;
  using Element = typename K::Element;
  OwnedStore<typename K::Store> owned;

  StoreOf(std::initializer_list<std::vector<Element>> subLists) {
    for (const auto& s : subLists) {
      OwnedList<List> list;
      for (Element v : s) list.append(v);
      // A constructor cannot use the ASSERT macros, which return from the function, so a failed
      // add is recorded and the loop goes on.
      if (K::add(&owned.store, &list.list) != kListOk) ADD_FAILURE() << "fixture add failed";
    }
  }
  // Copies the elements out, so the result stays as it was when a later search sorts the store.
  std::vector<std::vector<Element>> subLists() const {
    std::vector<std::vector<Element>> all;
    for (int32_t i = 0; i < owned.store.listCount; ++i) {
      List v{};
      K::view(&owned.store, i, &v);
      all.push_back(elementsOf(v));
    }
    return all;
  }
  // The record returned points into the store's own block: sorting through it sorts the sub-list,
  // and an add that moves the block makes it stale.
  List view(int32_t i) const {
    List v{};
    K::view(&owned.store, i, &v);
    return v;
  }
};

using IntRows = std::vector<std::vector<int32_t>>;
using DoubleRows = std::vector<std::vector<double>>;

class FindListTest : public LibraryTest {};

TEST_F(FindListTest, IntSearchSortsTheSubListsItExaminesAndStopsAtTheFirstMatch) {
  StoreOf<IntList> store{{3, 2, 1, 3}, {1, 2, 3}, {1, 3}, {3, 2, 1, 3}};
  OwnedList<IntList> key{1, 3};

  // The answer 1 means found and is not an index: the match here is sub-list 2.
  EXPECT_EQ(findIntList(&store.owned.store, &key.list), 1);
  // Sub-list 0 was sorted although it did not match, and sub-list 3 keeps its order because the
  // walk ended at 2.
  EXPECT_EQ(store.subLists(), (IntRows{{1, 2, 3, 3}, {1, 2, 3}, {1, 3}, {3, 2, 1, 3}}));
  EXPECT_EQ(intSearchView.items, store.view(2).items);

  key.append(2);
  // The key {1, 3, 2} is sorted to {1, 2, 3} in the copy and now matches the earlier sub-list 1.
  EXPECT_EQ(findIntList(&store.owned.store, &key.list), 1);
  EXPECT_EQ(intSearchView.items, store.view(1).items);
  EXPECT_EQ(elementsOf(intSearchKey), (std::vector<int32_t>{1, 2, 3}));

  key.append(2);
  // Sorted, the key is {1, 2, 2, 3}, which differs from {1, 2, 3, 3} only at position 2. With no
  // match the walk reaches the end, so sub-list 3 is sorted too and the view record stays on that
  // last sub-list.
  EXPECT_EQ(findIntList(&store.owned.store, &key.list), 0);
  EXPECT_EQ(store.subLists(), (IntRows{{1, 2, 3, 3}, {1, 2, 3}, {1, 3}, {1, 2, 3, 3}}));
  EXPECT_EQ(intSearchView.items, store.view(3).items);
  // The caller's key keeps the order in which it was built; the sorting happened in intSearchKey.
  EXPECT_EQ(elementsOf(key.list), (std::vector<int32_t>{1, 3, 2, 2}));
}

TEST_F(FindListTest, DoubleSearchMatchesTheSameValuesInAnyOrder) {
  StoreOf<DoubleList> store{
      {33.3, 22.2, 11.1, 33.3}, {11.1, 22.2, 33.3}, {22.2, 33.3}, {33.3, 22.2, 11.1, 33.3}};
  OwnedList<DoubleList> a{33.3, 22.2, 11.1, 33.3};
  OwnedList<DoubleList> b{11.1, 22.2, 33.3};
  OwnedList<DoubleList> c{22.2, 33.3};

  EXPECT_EQ(findDoubleList(&store.owned.store, &a.list), 1);
  EXPECT_EQ(findDoubleList(&store.owned.store, &b.list), 1);
  EXPECT_EQ(findDoubleList(&store.owned.store, &c.list), 1);
  EXPECT_EQ(doubleSearchView.items, store.view(2).items);
  b.append(11.1);
  // Same length and same set of values as sub-list 0, but 11.1 is now the doubled one: {11.1,
  // 11.1, 22.2, 33.3} against {11.1, 22.2, 33.3, 33.3}.
  EXPECT_EQ(findDoubleList(&store.owned.store, &b.list), 0);
  EXPECT_EQ(
      store.subLists(),
      (DoubleRows{
          {11.1, 22.2, 33.3, 33.3}, {11.1, 22.2, 33.3}, {22.2, 33.3}, {11.1, 22.2, 33.3, 33.3}}));
  EXPECT_EQ(elementsOf(b.list), (std::vector<double>{11.1, 22.2, 33.3, 11.1}));
  EXPECT_EQ(elementsOf(doubleSearchKey), (std::vector<double>{11.1, 11.1, 22.2, 33.3}));
}

TEST_F(FindListTest, DoubleSearchMatchesWithinTheToleranceAndNeverOnNaN) {
  StoreOf<DoubleList> store{{kNaN, 1.0}, {2.0, 1.0 + 1e-13}};
  OwnedList<DoubleList> close{2.0, 1.0};
  OwnedList<DoubleList> withNaN{1.0, kNaN};
  // Sub-list 0 holds the very values of this key, yet NaN equals nothing, itself included, so
  // there is no match.
  EXPECT_EQ(findDoubleList(&store.owned.store, &withNaN.list), 0);
  EXPECT_EQ(findDoubleList(&store.owned.store, &close.list), 1);
}

TEST_F(FindListTest, AnEmptyKeyMatchesTheFirstEmptySubList) {
  StoreOf<IntList> store{{2, 1}, {}, {}, {5, 4}};
  OwnedList<IntList> empty;
  EXPECT_EQ(findIntList(&store.owned.store, &empty.list), 1);
  // The untouched {5, 4} shows that the walk stopped before sub-list 3. Sub-lists 1 and 2 begin at
  // the same address, two elements in, since an empty sub-list takes no room.
  EXPECT_EQ(store.subLists(), (IntRows{{1, 2}, {}, {}, {5, 4}}));
  EXPECT_EQ(intSearchView.items, store.view(1).items);
  EXPECT_EQ(intSearchView.count, 0);
}

TEST_F(FindListTest, AnEmptyStoreMatchesNothingAndIsLeftAlone) {
  OwnedStore<IntListStore> store;
  OwnedList<IntList> key{2, 1};
  EXPECT_EQ(findIntList(&store.store, &key.list), 0);
  EXPECT_EQ(store.store.data, nullptr);
  EXPECT_EQ(store.store.listCount, 0);
  // The key is copied and sorted even when there is nothing to search.
  EXPECT_EQ(elementsOf(intSearchKey), (std::vector<int32_t>{1, 2}));
}

TEST_F(FindListTest, AFailedKeyCopyReportsNoMemoryBeforeTouchingTheStore) {
  OwnedList<IntList> intKey{2, 1};
  OwnedList<DoubleList> doubleKey{2.0, 1.0};
  sweepAllocationFailures([&](int32_t k) {
    // Built anew for each k, since a search that succeeds leaves the sub-lists sorted.
    StoreOf<IntList> store{{3, 1}, {2, 1}};
    const StoreState before = storeState(store.owned.store);
    const ListState keyBefore = listState(intSearchKey);
    // Set only after the fixtures are built, so that k counts the requests of the search alone.
    // Once k is larger than the number of requests it makes, no failure is hit and the search must
    // succeed.
    testalloc::failRequest(k);
    const int32_t result = findIntList(&store.owned.store, &intKey.list);
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_EQ(storeState(store.owned.store), before);
      // The module's key record outlives a round, so a failed copy must leave whatever the
      // previous search put there.
      EXPECT_EQ(listState(intSearchKey), keyBefore);
    } else {
      EXPECT_EQ(result, 1);
    }
  });
  sweepAllocationFailures([&](int32_t k) {
    StoreOf<DoubleList> store{{3.0, 1.0}, {2.0, 1.0}};
    const StoreState before = storeState(store.owned.store);
    const ListState keyBefore = listState(doubleSearchKey);
    testalloc::failRequest(k);
    const int32_t result = findDoubleList(&store.owned.store, &doubleKey.list);
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_EQ(storeState(store.owned.store), before);
      EXPECT_EQ(listState(doubleSearchKey), keyBefore);
    } else {
      EXPECT_EQ(result, 1);
    }
  });
}

TEST_F(FindListTest, RepeatedSearchesKeepABoundedNumberOfBlocks) {
  StoreOf<IntList> ints{{3, 1}, {}, {2, 1, 2}};
  StoreOf<DoubleList> doubles{{3.0, 1.0}, {}, {2.0}};
  OwnedList<IntList> intKeys[] = {{}, {1, 3}, {9, 9, 9}};
  OwnedList<DoubleList> doubleKeys[] = {{}, {1.0, 3.0}, {9.0, 9.0, 9.0}};
  // Taken after stores and keys exist, so the difference is what the searches keep. One block lost
  // per call would add 600 over the 300 rounds.
  const int64_t before = testalloc::liveBlocks();
  for (int round = 0; round < 300; ++round) {
    findIntList(&ints.owned.store, &intKeys[round % 3].list);
    findDoubleList(&doubles.owned.store, &doubleKeys[round % 3].list);
  }
  // At most the two key copies stay live between calls.
  EXPECT_LE(testalloc::liveBlocks(), before + 2);
}

TEST_F(FindListTest, SortingAViewReordersOnlyThatSubList) {
  StoreOf<DoubleList> store{{3.0, 2.0}, {9.0, 8.0, 7.0}, {5.0, 4.0}};
  // The view is bounded by its count of 3, so the sort must not reach the neighbours that lie
  // directly before and after it in the same block.
  DoubleList v = store.view(1);
  sortDoubleList(&v);
  EXPECT_EQ(store.subLists(), (DoubleRows{{3.0, 2.0}, {7.0, 8.0, 9.0}, {5.0, 4.0}}));
}

// A search sorts every sub-list it walks past: sub-lists that a vector sort
// misorders (values just below a repeated zero, zeros of both signs among
// tiny negatives) must come out in the library's order, and their
// neighbours in the store untouched by their sorts.
TEST_F(FindListTest, ASearchPastNearRepeatedSubListsSortsEachInsideItsOwnPlace) {
  const DoubleRows rows = {{3.0, 2.0},
                           nearrep::bothZerosTinyNegatives(1500, 9),
                           {5.0, -0.0, 4.0},
                           nearrep::faultList(300, 0),
                           nearrep::bothZerosShuffled(2600, 27),
                           {1.0}};
  OwnedStore<DoubleListStore> store;
  for (std::vector<double> row : rows) {
    const DoubleList list{row.data(), static_cast<int32_t>(row.size())};
    ASSERT_EQ(addDoubleList(&store.store, &list), kListOk);
  }
  OwnedList<DoubleList> key{-7.0};
  EXPECT_EQ(findDoubleList(&store.store, &key.list), 0);
  size_t offset = 0;
  for (const std::vector<double>& row : rows) {
    const std::vector<double> expected = nearrep::sortedWithoutNaN(row);
    const auto count = static_cast<int32_t>(row.size());
    EXPECT_EQ(bytesOf(store.store.data + offset, count), bytesOf(expected.data(), count))
        << row.size() << " elements at offset " << offset;
    offset += row.size();
  }
}

template <typename List>
class FindIndexTest : public LibraryTest {};

TYPED_TEST_SUITE(FindIndexTest, ListKinds);

TYPED_TEST(FindIndexTest, ReturnsTheFirstMatchingSubListOrMinusOne) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  using Rows = std::vector<std::vector<T>>;
  struct Case {
    std::vector<T> key;
    int32_t index;
    Rows after;  // the store once searched
  };
  // The rows show how far each walk got: key {2} sorts sub-lists 0 and 1 on its way to index 3 and
  // leaves the last {3, 1} alone, while {3, 3} matches nowhere and sorts them all.
  const Case cases[] = {
      {{3, 1}, 0, {{1, 3}, {3, 1}, {}, {2}, {3, 1}}},
      {{1, 3}, 0, {{1, 3}, {3, 1}, {}, {2}, {3, 1}}},
      {{}, 2, {{1, 3}, {1, 3}, {}, {2}, {3, 1}}},
      {{2}, 3, {{1, 3}, {1, 3}, {}, {2}, {3, 1}}},
      {{3, 3}, -1, {{1, 3}, {1, 3}, {}, {2}, {1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    StoreOf<TypeParam> store{{3, 1}, {3, 1}, {}, {2}, {3, 1}};
    OwnedList<TypeParam> key;
    for (T v : c.key) key.append(v);
    OwnedList<TypeParam> keyCopy{9, 9, 9};  // an earlier key copy, replaced
    const ListState scratchBefore = listState(K::searchKey());

    EXPECT_EQ(K::findIndex(&store.owned.store, &key.list, &keyCopy.list), c.index);

    EXPECT_EQ(store.subLists(), c.after);
    std::vector<T> sorted = c.key;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(elementsOf(keyCopy.list), sorted);
    EXPECT_EQ(elementsOf(key.list), c.key);
    // The module's own search records are not touched.
    EXPECT_EQ(listState(K::searchKey()), scratchBefore);
  }
}

TYPED_TEST(FindIndexTest, AFailedKeyCopyLeavesTheStoreAndTheKeyCopyUnchanged) {
  using K = Kind<TypeParam>;
  OwnedList<TypeParam> key{2, 1, 2};
  // An earlier key copy may be empty or may already hold elements; a failure must preserve it in
  // both cases.
  for (int32_t earlier : {0, 2}) {
    sweepAllocationFailures([&](int32_t k) {
      StoreOf<TypeParam> store{{3, 1}, {2, 2, 1}};
      OwnedList<TypeParam> keyCopy(earlier);
      const StoreState before = storeState(store.owned.store);
      const ListState copyBefore = listState(keyCopy.list);
      testalloc::failRequest(k);
      const int32_t result = K::findIndex(&store.owned.store, &key.list, &keyCopy.list);
      if (testalloc::failureHit()) {
        EXPECT_EQ(result, kListNoMemory);
        EXPECT_EQ(storeState(store.owned.store), before);
        EXPECT_EQ(listState(keyCopy.list), copyBefore);
      } else {
        // This 1 is an index: the sorted key {1, 2, 2} equals sub-list 1 once that is sorted.
        EXPECT_EQ(result, 1);
      }
    });
  }
}

// A negative count is no list: both walking finds refuse such a key as one
// they cannot copy, before they touch the store or the key copy.
TYPED_TEST(FindIndexTest, AKeyWithANegativeCountIsRefusedByEveryWalkingFind) {
  using K = Kind<TypeParam>;
  StoreOf<TypeParam> store{{3, 1}, {}};
  OwnedList<TypeParam> keyCopy{5};
  const StoreState before = storeState(store.owned.store);
  const ListState copyBefore = listState(keyCopy.list);
  // The null items would fault if the search read an element before it checked the count.
  const TypeParam negative{nullptr, -1};
  EXPECT_EQ(K::findIndex(&store.owned.store, &negative, &keyCopy.list), kListNoMemory);
  EXPECT_EQ(K::find(&store.owned.store, &negative), kListNoMemory);
  EXPECT_EQ(storeState(store.owned.store), before);
  EXPECT_EQ(listState(keyCopy.list), copyBefore);
}

// The key is read only, also when the caller names it as its own key copy:
// the search then sorts a copy of its own, which it releases.
TYPED_TEST(FindIndexTest, AKeyThatIsItsOwnKeyCopyIsLeftAsItWas) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  OwnedList<TypeParam> key{3, 1, 2};
  sweepAllocationFailures([&](int32_t k) {
    StoreOf<TypeParam> store{{9}, {2, 3, 1}};
    const StoreState before = storeState(store.owned.store);
    // Counted while the store is live and compared while it still is, so a leftover temporary copy
    // shows up whether the search succeeded or failed.
    const int64_t blocksBefore = testalloc::liveBlocks();
    testalloc::failRequest(k);
    const int32_t result = K::findIndex(&store.owned.store, &key.list, &key.list);
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_EQ(storeState(store.owned.store), before);
    } else {
      EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(elementsOf(key.list), (std::vector<T>{3, 1, 2}));
    EXPECT_EQ(testalloc::liveBlocks(), blocksBefore);
  });
}

// The walk copies the key before it sorts anything, so a key that is a view
// of the store matches its own sub-list, which the walk sorts with the key.
TYPED_TEST(FindIndexTest, AKeyThatViewsTheStoreIsSortedWithItsSubList) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  for (const bool byIndex : {true, false}) {
    StoreOf<TypeParam> store{{5, 4}, {2, 1, 3}, {9}};
    // Points at sub-list 1 inside the store, not at elements of its own.
    const TypeParam key = store.view(1);
    OwnedList<TypeParam> keyCopy;
    if (byIndex) {
      // Both calls return 1 with different meanings: findIndex gives the index of the match, find
      // only says that there is one.
      EXPECT_EQ(K::findIndex(&store.owned.store, &key, &keyCopy.list), 1);
    } else {
      EXPECT_EQ(K::find(&store.owned.store, &key), 1);
    }
    // Reading through the old view shows the sorted order, because the walk sorted the block that
    // the view points into.
    EXPECT_EQ(elementsOf(key), (std::vector<T>{1, 2, 3}));
  }
}

}  // namespace
