// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "support/list_fixtures.h"

namespace {

// Checks a store that packs copies of many lists into one data block, with a second block holding
// one count per sub-list. Lists enter by single or bulk adds and are read back as views, by index
// or through a cursor, and views point into the data block, so an add that moves it makes them
// stale. The first fixture covers single adds and views, the second sets bulk adds against single
// ones and the cursor against views by index. Failure tests build their store first and call
// failRequest last, since that call restarts the request count.
template <typename List>
class ListStoreTest : public LibraryTest {
 protected:
  using K = Kind<List>;
  using Store = typename K::Store;

  // Adds lists of the given sizes, each with elements of its own, and keeps
  // them to compare with.
  void fill(std::initializer_list<int32_t> sizes) {
    // Can be called more than once; lists_ and the store then grow together, so lists_[i] is the
    // source of sub-list i while all adds go through here.
    for (int32_t n : sizes) {
      auto& list = *lists_.emplace_back(std::make_unique<OwnedList<List>>());
      // The new list is already in lists_ and counts itself, so the first list gets samples 10,
      // 11, ... and the second 20, 21, .... Lists of up to ten elements thus share no sample
      // number.
      for (int32_t i = 0; i < n; ++i)
        list.append(sample<List>(static_cast<int>(lists_.size()) * 10 + i));
      // On failure this returns from fill only; the test that called it goes on.
      ASSERT_EQ(K::add(&store_.store, &list.list), kListOk);
    }
  }

  List view(int32_t index) {
    List v{};
    K::view(&store_.store, index, &v);
    return v;
  }

  OwnedStore<Store> store_;
  // Held by pointer, so a reference to one of the lists stays good while the vector grows.
  std::vector<std::unique_ptr<OwnedList<List>>> lists_;
};

TYPED_TEST_SUITE(ListStoreTest, ListKinds);

// A failed add leaves everything as it was, but for the address of the
// counts block, which grows before the data and shrinks back after it. The
// block still fits its entries exactly; a store without one keeps none.
template <typename Store>
void expectUnchangedButForCountsBlock(const Store& store, const StoreState& before) {
  StoreState after = storeState(store);
  // A failed first add must not leave a counts block behind, since the store had none.
  if (before.counts == nullptr) {
    EXPECT_EQ(after.counts, nullptr);
  }
  // The address is the one part allowed to differ. Overwriting it lets the comparison below cover
  // all the rest, including the count values and the data address.
  after.counts = before.counts;
  EXPECT_EQ(after, before);
  if (store.listCount > 0) {
    EXPECT_EQ(testalloc::blockBytes(store.counts), store.listCount * sizeof(int32_t));
  }
}

TYPED_TEST(ListStoreTest, AddsPackCopiesOfTheListsBackToBackInOrder) {
  using K = Kind<TypeParam>;
  constexpr size_t kSize = sizeof(typename K::Element);
  this->fill({4, 3, 2, 4});
  const auto& store = this->store_.store;

  ASSERT_EQ(store.listCount, 4);
  EXPECT_EQ(std::vector(store.counts, store.counts + 4), (std::vector<int32_t>{4, 3, 2, 4}));
  EXPECT_EQ(K::byteSize(&store), static_cast<int32_t>(13 * kSize));
  // The blocks hold exactly what is stored, with no spare room: 4 + 3 + 2 + 4 = 13 elements and 4
  // counts.
  EXPECT_EQ(testalloc::blockBytes(store.data), 13 * kSize);
  EXPECT_EQ(testalloc::blockBytes(store.counts), 4 * sizeof(int32_t));
  // Sums of the counts before each sub-list: 0, then 4, 4 + 3 and 4 + 3 + 2.
  const int32_t starts[] = {0, 4, 7, 9};
  for (int32_t i = 0; i < 4; ++i) {
    const TypeParam v = this->view(i);
    EXPECT_EQ(v.items, store.data + starts[i]);
    EXPECT_EQ(elementsOf(v), elementsOf(this->lists_[i]->list));
    EXPECT_NE(v.items, this->lists_[i]->list.items);
  }
}

TYPED_TEST(ListStoreTest, EmptySubListsCountAndKeepTheStoreValid) {
  using K = Kind<TypeParam>;
  constexpr int32_t kSize = sizeof(typename K::Element);
  EXPECT_EQ(K::byteSize(&this->store_.store), 0);
  // Some allocators answer zero bytes with no block; the store must not
  // forget its sub-lists then.
  testalloc::setZeroSizeGivesNull(true);
  this->fill({0});
  const auto& store = this->store_.store;
  EXPECT_EQ(store.listCount, 1);
  EXPECT_EQ(store.counts[0], 0);
  // The store holds no elements but does hold a sub-list, so its data pointer must not be null
  // even when a request for zero bytes is answered with null.
  EXPECT_NE(store.data, nullptr);
  this->fill({0, 3});
  EXPECT_EQ(store.listCount, 3);
  EXPECT_EQ(std::vector(store.counts, store.counts + 3), (std::vector<int32_t>{0, 0, 3}));
  EXPECT_EQ(K::byteSize(&store), 3 * kSize);
  // Two empty sub-lists come first, so this one begins at element 0 and only the count tells them
  // apart.
  EXPECT_EQ(elementsOf(this->view(2)), elementsOf(this->lists_[2]->list));
  EXPECT_EQ(this->view(1).count, 0);
}

TYPED_TEST(ListStoreTest, TheStoreKeepsItsOwnCopies) {
  using K = Kind<TypeParam>;
  this->fill({3});
  auto& list = this->lists_[0]->list;
  // The same list goes in a second time, giving two sub-lists with equal elements that the changes
  // below must not tie together.
  ASSERT_EQ(K::add(&this->store_.store, &list), kListOk);
  const auto original = elementsOf(list);

  // Changes the source after the add: a longer count and another first element. Since list is a
  // reference to the record, the next line writes to its current block even if the append moved
  // it.
  this->lists_[0]->append(sample<TypeParam>(77));
  list.items[0] = sample<TypeParam>(78);
  TypeParam first = this->view(0);
  // A write through the view reaches sub-list 0 inside the store and must leave its twin, sub-list
  // 1, alone.
  first.items[1] = sample<TypeParam>(79);

  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(elementsOf(this->view(1)), original);
}

TYPED_TEST(ListStoreTest, ViewsOutsideTheStoreLeaveTheViewAsItWas) {
  using K = Kind<TypeParam>;
  this->fill({4, 3, 2, 4});
  // The nearest indexes outside 0..3 on either side, then the extreme values, with which careless
  // index arithmetic could overflow.
  for (int32_t index :
       {-1, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(index);
    // A view that already holds something must keep it; the fresh one below must stay null and
    // empty.
    TypeParam earlier = this->view(1);
    K::view(&this->store_.store, index, &earlier);
    EXPECT_EQ(earlier.items, this->view(1).items);
    EXPECT_EQ(earlier.count, 3);

    // With 0 no request fails, but the count of requests starts again, so the check below sees
    // only what the view call asked for.
    testalloc::failRequest(0);
    TypeParam fresh{};
    K::view(&this->store_.store, index, &fresh);
    EXPECT_EQ(fresh.items, nullptr);
    EXPECT_EQ(fresh.count, 0);
    EXPECT_EQ(testalloc::requests(), 0);
  }
}

TYPED_TEST(ListStoreTest, AddingAViewOfTheSameStoreCopiesThatSubList) {
  using K = Kind<TypeParam>;
  this->fill({4, 3, 2, 4});
  // Every resize moves the block, so a stale read of the view would show.
  testalloc::setAlwaysMove(true);
  // A middle sub-list, the one that was last after the fill, and the first. The view is fetched
  // anew each round because the previous add moved the block.
  for (int32_t index : {1, 3, 0}) {
    const TypeParam v = this->view(index);
    // Copied out before the add: afterwards v points into a block that is gone.
    const auto expected = elementsOf(v);
    ASSERT_EQ(K::add(&this->store_.store, &v), kListOk);
    EXPECT_EQ(elementsOf(this->view(this->store_.store.listCount - 1)), expected);
  }
}

TYPED_TEST(ListStoreTest, FailedAllocationLeavesTheStoreUnchanged) {
  using K = Kind<TypeParam>;
  struct Case {
    std::initializer_list<int32_t> before;
    int32_t added;  // size of the list added, or -1 for a view of sub-list 0
  };
  // First adds to an empty store and adds to a filled one, each with and without elements, then a
  // view into the very block that has to grow.
  const Case cases[] = {{{}, 3}, {{}, 0}, {{4, 3}, 2}, {{4, 3}, 0}, {{4, 3}, -1}};
  for (const Case& c : cases) {
    sweepAllocationFailures([&](int32_t k) {
      OwnedStore<typename K::Store> store;
      for (int32_t n : c.before) {
        OwnedList<TypeParam> list(n);
        ASSERT_EQ(K::add(&store.store, &list.list), kListOk);
      }
      // For -1 this makes an empty list, whose record the view of sub-list 0 then replaces.
      OwnedList<TypeParam> list(std::max(c.added, 0));
      TypeParam added = list.list;
      if (c.added < 0) K::view(&store.store, 0, &added);
      const StoreState before = storeState(store.store);
      // Comes after the fixture adds, so k = 1 is the first request of the add under test.
      testalloc::failRequest(k);
      const int32_t result = K::add(&store.store, &added);
      if (testalloc::failureHit()) {
        EXPECT_EQ(result, kListNoMemory);
        expectUnchangedButForCountsBlock(store.store, before);
      } else {
        // Reached once k exceeds the requests the add makes; it then has to have worked in full.
        EXPECT_EQ(result, kListOk);
        EXPECT_EQ(store.store.listCount, before.listCount + 1);
      }
    });
  }
}

TYPED_TEST(ListStoreTest, AddsPastTheSizeLimitAreRefusedBeforeAnyAllocation) {
  using K = Kind<TypeParam>;
  // Hand-made stores whose counts claim more than their blocks hold: a
  // refused add reads no element, and no count past the limit check.
  OwnedList<TypeParam> backing(2);
  int32_t counts[] = {K::kMaxCount};
  struct Case {
    int32_t storeCount;  // elements the store claims to hold (a corrupt store: negative)
    int32_t listCount;   // sub-lists it claims to hold
    int32_t added;       // elements of the list added
  };
  // Each row breaks one rule: a total one past the limit, as in (kMaxCount - 1) + 2, a sub-list
  // too many, an oversized or negative count in the added list, a negative listCount, or a
  // negative count inside the store. In the second row neither part is over the limit by itself,
  // so the sum has to be checked.
  const Case cases[] = {{K::kMaxCount, 1, 1},
                        {K::kMaxCount - 1, 1, 2},
                        {0, kIntListMaxCount, 0},
                        {0, 1, K::kMaxCount + 1},
                        {0, 1, -1},
                        {0, -1, 0},
                        {-5, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.storeCount << " " << c.listCount << " " << c.added);
    counts[0] = c.storeCount;
    // Only one count really exists here, so a store that claims kIntListMaxCount sub-lists must be
    // refused before its counts are added up. The blocks belong to backing and to the local array,
    // so an accepted add would resize memory the store does not own.
    typename K::Store store{backing.list.items, counts, c.listCount};
    const TypeParam list{backing.list.items, c.added};
    testalloc::failRequest(0);
    EXPECT_EQ(K::add(&store, &list), kListNoMemory);
    EXPECT_EQ(store.data, backing.list.items);
    EXPECT_EQ(store.counts, counts);
    EXPECT_EQ(store.listCount, c.listCount);
    EXPECT_EQ(counts[0], c.storeCount);
    EXPECT_EQ(testalloc::requests(), 0);
  }
}

// Counts no store can hold have no byte size: every such record answers 0,
// never a size that wrapped around.
TYPED_TEST(ListStoreTest, ACorruptStoreHasNoByteSize) {
  using K = Kind<TypeParam>;
  // In {3, -1} the sum, 2, looks usable, so each count has to be checked and not just the total.
  // {kMaxCount, 1} is the smallest total over the limit, and the rows with two full counts go far
  // past it.
  const std::vector<std::vector<int32_t>> cases = {{-1},
                                                   {3, -1},
                                                   {K::kMaxCount, K::kMaxCount},
                                                   {K::kMaxCount, 1},
                                                   {K::kMaxCount, K::kMaxCount, 7}};
  // Copied because the store record needs a pointer to mutable counts.
  for (std::vector<int32_t> counts : cases) {
    SCOPED_TRACE(testing::PrintToString(counts));
    const typename K::Store store{nullptr, counts.data(), static_cast<int32_t>(counts.size())};
    EXPECT_EQ(K::byteSize(&store), 0);
  }
}

}  // namespace

// The bulk add and the cursor, against single adds and views by index.
template <typename List>
class StoreScaleTest : public LibraryTest {
 protected:
  using K = Kind<List>;
  using Store = typename K::Store;

  // Lists of the given sizes, each with elements of its own.
  static std::vector<std::unique_ptr<OwnedList<List>>> listsOf(std::vector<int32_t> sizes,
                                                               int seed) {
    std::vector<std::unique_ptr<OwnedList<List>>> lists;
    for (int32_t n : sizes) {
      auto& list = *lists.emplace_back(std::make_unique<OwnedList<List>>());
      // The seed runs on across the lists: sizes {3, 0, 2} from 50 give samples 50 to 52, nothing,
      // then 53 and 54. An element copied to the wrong sub-list therefore shows.
      for (int32_t i = 0; i < n; ++i) list.append(sample<List>(seed++));
    }
    return lists;
  }

  // Copies the records, not the elements, so the result is usable only while the lists passed in
  // are alive and unchanged.
  static std::vector<List> records(const std::vector<std::unique_ptr<OwnedList<List>>>& lists) {
    std::vector<List> all;
    for (const auto& list : lists) all.push_back(list->list);
    return all;
  }

  // Counts and elements, the parts of a store two ways of building it share.
  static std::pair<std::vector<int32_t>, std::vector<unsigned char>> contents(const Store& s) {
    // The whole state also holds block addresses, which differ between two live stores, so only
    // the values are compared.
    const StoreState state = storeState(s);
    return {state.countValues, state.bytes};
  }
};

TYPED_TEST_SUITE(StoreScaleTest, ListKinds);

TYPED_TEST(StoreScaleTest, BulkAddGivesTheStoreThatSingleAddsGive) {
  using K = Kind<TypeParam>;
  struct Case {
    std::vector<int32_t> before;
    std::vector<int32_t> added;
  };
  // Covers an empty list between full ones, bulk adds made only of empty lists to a new store, and
  // a bulk add of no lists at all, which must succeed and change nothing.
  const Case cases[] = {
      {{}, {3, 0, 2}}, {{}, {0}}, {{}, {0, 0}}, {{4}, {1}}, {{2, 1}, {0, 0, 5}}, {{3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before) + " + " + testing::PrintToString(c.added));
    // Seeds 0 and 50 keep the elements already stored apart from the added ones.
    const auto before = this->listsOf(c.before, 0);
    const auto added = this->listsOf(c.added, 50);
    OwnedStore<typename K::Store> bulk;
    OwnedStore<typename K::Store> single;
    for (const auto& list : before) {
      ASSERT_EQ(K::add(&bulk.store, &list->list), kListOk);
      ASSERT_EQ(K::add(&single.store, &list->list), kListOk);
    }
    for (const auto& list : added) ASSERT_EQ(K::add(&single.store, &list->list), kListOk);
    const auto lists = this->records(added);

    ASSERT_EQ(K::addAll(&bulk.store, lists.data(), static_cast<int32_t>(lists.size())), kListOk);

    EXPECT_EQ(this->contents(bulk.store), this->contents(single.store));
    // Contents alone would not show a null data block, which matters where the sub-lists are all
    // empty.
    EXPECT_EQ(bulk.store.data == nullptr, single.store.data == nullptr);
    if (bulk.store.listCount > 0) {
      EXPECT_EQ(testalloc::blockBytes(bulk.store.data), testalloc::blockBytes(single.store.data));
      EXPECT_EQ(testalloc::blockBytes(bulk.store.counts), bulk.store.listCount * sizeof(int32_t));
    }
  }
}

TYPED_TEST(StoreScaleTest, BulkAddCopiesViewsOfTheSameStore) {
  using K = Kind<TypeParam>;
  const auto before = this->listsOf({4, 3, 2}, 0);
  OwnedStore<typename K::Store> store;
  for (const auto& list : before) ASSERT_EQ(K::add(&store.store, &list->list), kListOk);
  OwnedList<TypeParam> own(2);
  TypeParam views[3]{};
  // Filled in reverse: views[0] is sub-list 2 and views[2] is sub-list 0.
  for (int32_t i : {0, 1, 2}) K::view(&store.store, 2 - i, &views[i]);
  // Mixes views with a list that has its own block, out of store order and with sub-list 2 twice.
  // The add has to decide for each record whether its elements lie in the block being moved.
  const TypeParam lists[] = {views[0], own.list, views[1], views[2], views[0]};
  std::vector<std::vector<typename K::Element>> expected;
  // Has to happen before the add, after which the views point at the old block.
  for (const TypeParam& list : lists) expected.push_back(elementsOf(list));
  // Every resize moves the block and scribbles over the old one.
  testalloc::setAlwaysMove(true);

  ASSERT_EQ(K::addAll(&store.store, lists, 5), kListOk);

  ASSERT_EQ(store.store.listCount, 8);
  // The three original sub-lists keep indexes 0 to 2, so added list i is sub-list 3 + i.
  for (int32_t i = 0; i < 5; ++i) {
    TypeParam v{};
    K::view(&store.store, 3 + i, &v);
    EXPECT_EQ(elementsOf(v), expected[i]) << "sub-list " << 3 + i;
  }
}

TYPED_TEST(StoreScaleTest, FailedBulkAddAddsNothing) {
  using K = Kind<TypeParam>;
  struct Case {
    std::vector<int32_t> before;
    std::vector<int32_t> added;
    bool withView;  // a view of sub-list 0 goes in too
  };
  const Case cases[] = {{{}, {3, 1}, false}, {{}, {0, 0}, false}, {{4, 3}, {2, 0}, true}};
  for (const Case& c : cases) {
    sweepAllocationFailures([&](int32_t k) {
      OwnedStore<typename K::Store> store;
      for (const auto& list : this->listsOf(c.before, 0)) {
        ASSERT_EQ(K::add(&store.store, &list->list), kListOk);
      }
      const auto added = this->listsOf(c.added, 50);
      // These records borrow their elements from added, which therefore has to live until the bulk
      // add is done.
      auto lists = this->records(added);
      // Appends an empty record and lets the view fill it in place. The case that asks for this
      // starts with sizes {4, 3}, so sub-list 0 exists.
      if (c.withView) K::view(&store.store, 0, &lists.emplace_back());
      const StoreState before = storeState(store.store);
      testalloc::failRequest(k);
      const int32_t result =
          K::addAll(&store.store, lists.data(), static_cast<int32_t>(lists.size()));
      if (testalloc::failureHit()) {
        EXPECT_EQ(result, kListNoMemory);
        // All or nothing: even when some of the lists would have fitted, none may be counted.
        expectUnchangedButForCountsBlock(store.store, before);
      } else {
        EXPECT_EQ(result, kListOk);
        EXPECT_EQ(store.store.listCount, before.listCount + static_cast<int32_t>(lists.size()));
      }
    });
  }
}

TYPED_TEST(StoreScaleTest, BulkAddRefusesBadCountsAndSizesBeforeAnyAllocation) {
  using K = Kind<TypeParam>;
  OwnedList<TypeParam> backing(2);
  int32_t counts[] = {K::kMaxCount - 1};
  struct Case {
    int32_t listCount;   // sub-lists the store claims to hold
    int32_t n;           // lists added
    int32_t firstCount;  // count of the first list added; the second has 1
  };
  // With counts[0] at kMaxCount - 1, adding 1 + 1 or a single 2 ends one past the limit. The row
  // {0, 2, -1} has a total of 0, so the negative count must be caught by itself, and
  // {kIntListMaxCount - 1, 2, 0} has one sub-list too many although no elements are added.
  const Case cases[] = {{0, -1, 0},
                        {1, 2, 1},
                        {1, 1, 2},
                        {0, 2, K::kMaxCount},
                        {0, 2, -1},
                        {0, 1, K::kMaxCount + 1},
                        {kIntListMaxCount - 1, 2, 0},
                        // n far past the two lists there are: refused
                        // before any of them is read.
                        {1, kIntListMaxCount, 0},
                        {0, INT32_MAX, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listCount << " " << c.n << " " << c.firstCount);
    typename K::Store store{backing.list.items, counts, c.listCount};
    // Just two records exist, both borrowing the elements of backing, so n itself has to pass its
    // check before the records are read.
    const TypeParam lists[] = {{backing.list.items, c.firstCount}, {backing.list.items, 1}};
    testalloc::failRequest(0);
    EXPECT_EQ(K::addAll(&store, lists, c.n), kListNoMemory);
    EXPECT_EQ(store.data, backing.list.items);
    EXPECT_EQ(store.counts, counts);
    EXPECT_EQ(store.listCount, c.listCount);
    EXPECT_EQ(testalloc::requests(), 0);
  }
}

TYPED_TEST(StoreScaleTest, CursorVisitsEverySubListInOrderThenStops) {
  using K = Kind<TypeParam>;
  for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{}, {4, 0, 3}, {0}, {2}}) {
    SCOPED_TRACE(testing::PrintToString(sizes));
    OwnedStore<typename K::Store> store;
    const auto lists = this->listsOf(sizes, 0);
    for (const auto& list : lists) ASSERT_EQ(K::add(&store.store, &list->list), kListOk);
    // A zeroed cursor stands before sub-list 0.
    ListStoreCursor cursor{};
    TypeParam view{};
    for (int32_t i = 0; i < store.store.listCount; ++i) {
      ASSERT_EQ(K::next(&store.store, &cursor, &view), 1);
      TypeParam byIndex{};
      K::view(&store.store, i, &byIndex);
      EXPECT_EQ(view.items, byIndex.items);
      // An empty sub-list is a step like the others, with answer 1 and a count of 0, so a count of
      // 0 does not mean the end.
      EXPECT_EQ(view.count, byIndex.count);
    }
    // Kept to show that the call at the end changes neither the view nor the cursor.
    const TypeParam last = view;
    const ListStoreCursor end = cursor;
    EXPECT_EQ(K::next(&store.store, &cursor, &view), 0);
    EXPECT_EQ(view.items, last.items);
    EXPECT_EQ(view.count, last.count);
    EXPECT_EQ(cursor.index, end.index);
    EXPECT_EQ(cursor.offset, end.offset);
  }
}

TYPED_TEST(StoreScaleTest, CursorGoesOnAfterAnAddMovesTheStore) {
  using K = Kind<TypeParam>;
  OwnedStore<typename K::Store> store;
  const auto first = this->listsOf({2, 3, 1}, 0);
  for (const auto& list : first) ASSERT_EQ(K::add(&store.store, &list->list), kListOk);
  ListStoreCursor cursor{};
  TypeParam view{};
  ASSERT_EQ(K::next(&store.store, &cursor, &view), 1);
  // The cursor now holds index 2 and offset 2 + 3 = 5. It keeps positions and no address, which is
  // why it outlives the move below; the view does not.
  ASSERT_EQ(K::next(&store.store, &cursor, &view), 1);
  testalloc::setAlwaysMove(true);
  const auto more = this->listsOf({0, 4}, 20);
  const auto records = this->records(more);
  ASSERT_EQ(K::addAll(&store.store, records.data(), 2), kListOk);
  // The walk takes in sub-lists added after it began: sub-list 2 at offset 5, the empty one and
  // the one of four both at offset 6.
  for (int32_t i = 2; i < 5; ++i) {
    ASSERT_EQ(K::next(&store.store, &cursor, &view), 1);
    TypeParam byIndex{};
    K::view(&store.store, i, &byIndex);
    EXPECT_EQ(view.items, byIndex.items) << "sub-list " << i;
    EXPECT_EQ(view.count, byIndex.count);
  }
  EXPECT_EQ(K::next(&store.store, &cursor, &view), 0);
}

// When the data cannot grow, the counts block shrinks back; when even that
// fails, the larger block stays, with the same entries.
TYPED_TEST(StoreScaleTest, AFailedAddWhoseCountsCannotShrinkBackKeepsTheLargerBlock) {
  using K = Kind<TypeParam>;
  OwnedStore<typename K::Store> store;
  for (const auto& list : this->listsOf({3, 2}, 0)) {
    ASSERT_EQ(K::add(&store.store, &list->list), kListOk);
  }
  OwnedList<TypeParam> list(4);
  const StoreState before = storeState(store.store);
  // Requests: the counts grow (1), the data (2), the counts shrink back (3).
  testalloc::failRequest(2, 2);
  EXPECT_EQ(K::add(&store.store, &list.list), kListNoMemory);
  StoreState after = storeState(store.store);
  // The block may have moved when it grew, so its address is left out of the comparison.
  after.counts = before.counts;
  EXPECT_EQ(after, before);
  // Room for three counts remains while listCount is still 2; the third entry is unused.
  EXPECT_EQ(testalloc::blockBytes(store.store.counts), 3 * sizeof(int32_t));
}

// A store that claims no sub-lists but holds a counts block (made by hand):
// a failed add cannot shrink that block to nothing, so it keeps it.
TYPED_TEST(StoreScaleTest, AFailedAddToAStoreOfNoSubListsKeepsItsCountsBlock) {
  using K = Kind<TypeParam>;
  OwnedStore<typename K::Store> store;
  store.store.counts = static_cast<int32_t*>(listCalloc(1, sizeof(int32_t)));
  OwnedList<TypeParam> list(2);
  const int64_t blocks = testalloc::liveBlocks();
  // The request for the counts goes through and the one for the data fails.
  testalloc::failRequest(2);
  EXPECT_EQ(K::add(&store.store, &list.list), kListNoMemory);
  EXPECT_EQ(store.store.listCount, 0);
  EXPECT_EQ(store.store.data, nullptr);
  ASSERT_NE(store.store.counts, nullptr);
  // The counts block was neither released nor joined by a second one.
  EXPECT_EQ(testalloc::liveBlocks(), blocks);
  EXPECT_GE(testalloc::blockBytes(store.store.counts), sizeof(int32_t));
}

// The inline step against the library's next, from cursors at every
// sub-list and past the end, and from cursors and counts no walk gives:
// the same answer, cursor and view each time.
TYPED_TEST(StoreScaleTest, TheInlineStepAnswersAsNextFromEveryCursor) {
  using K = Kind<TypeParam>;
  // Nine elements match the total of {4, 0, 3, 2}, so the views from that store stay inside the
  // block.
  OwnedList<TypeParam> backing(9);
  struct Case {
    std::vector<int32_t> counts;
    ListStoreCursor cursor;
  };
  // A cursor pairs the next index with the sum of the counts before it, so {3, 7} stands at the
  // last sub-list of {4, 0, 3, 2} and {4, 9} at the end. The last five rows hold a negative index,
  // offset or count, or an end past INT32_MAX: 2 + (INT32_MAX - 1) is one too many.
  const Case cases[] = {
      {{4, 0, 3, 2}, {0, 0}},
      {{4, 0, 3, 2}, {1, 4}},
      {{4, 0, 3, 2}, {2, 4}},
      {{4, 0, 3, 2}, {3, 7}},
      {{4, 0, 3, 2}, {4, 9}},
      {{4, 0, 3, 2}, {5, 9}},
      {{}, {0, 0}},
      {{2, 2}, {-1, 0}},
      {{2, 2}, {1, -1}},
      {{2, -3}, {1, 2}},
      {{2, INT32_MAX - 1}, {1, 2}},
      {{2, 5}, {1, INT32_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.counts) << " at " << c.cursor.index
                                    << ", " << c.cursor.offset);
    std::vector<int32_t> counts = c.counts;
    const typename K::Store store{backing.list.items, counts.data(),
                                  static_cast<int32_t>(counts.size())};
    ListStoreCursor byNext = c.cursor;
    ListStoreCursor byStep = c.cursor;
    // A view that is neither null nor sub-list 0 shows whether a refused step left it alone or
    // cleared it.
    TypeParam nextView{backing.list.items + 1, 1};
    TypeParam stepView = nextView;
    // Six calls take the first cursor through its four sub-lists and twice more past the end. The
    // two cursors advance separately, so a difference in one step also shows in those that follow.
    for (int k = 0; k < 6; ++k) {
      const int32_t answer = K::next(&store, &byNext, &nextView);
      ASSERT_EQ(K::step(&store, &byStep, &stepView), answer);
      EXPECT_EQ(byStep.index, byNext.index);
      EXPECT_EQ(byStep.offset, byNext.offset);
      EXPECT_EQ(stepView.items, nextView.items);
      EXPECT_EQ(stepView.count, nextView.count);
    }
  }
}

TYPED_TEST(StoreScaleTest, ACursorOrStoreThatCannotBeRightEndsTheWalk) {
  using K = Kind<TypeParam>;
  OwnedList<TypeParam> backing(4);
  struct Case {
    ListStoreCursor cursor;
    int32_t count;  // the count of sub-list 1
  };
  // In the third row the end would be 2 - 3 = -1, in the fourth INT32_MAX + 1. The last row is the
  // ordinary end of a sound store, and a caller gets the same answer there as for the broken ones.
  const Case cases[] = {
      {{-1, 0}, 2}, {{1, -1}, 2}, {{1, 2}, -3}, {{1, 2}, INT32_MAX - 1}, {{2, 4}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cursor.index << " " << c.cursor.offset << " " << c.count);
    int32_t counts[] = {2, c.count};
    const typename K::Store store{backing.list.items, counts, 2};
    ListStoreCursor cursor = c.cursor;
    // Starts one element in with count 1, so a view reset to null, or set to the start of the
    // store, would be noticed.
    TypeParam view{backing.list.items + 1, 1};
    EXPECT_EQ(K::next(&store, &cursor, &view), 0);
    EXPECT_EQ(cursor.index, c.cursor.index);
    EXPECT_EQ(cursor.offset, c.cursor.offset);
    EXPECT_EQ(view.items, backing.list.items + 1);
    EXPECT_EQ(view.count, 1);
  }
}
