// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "support/list_fixtures.h"

namespace {

template <typename List>
class ListStoreTest : public LibraryTest {
 protected:
  using K = Kind<List>;
  using Store = typename K::Store;

  // Adds lists of the given sizes, each with elements of its own, and keeps
  // them to compare with.
  void fill(std::initializer_list<int32_t> sizes) {
    for (int32_t n : sizes) {
      auto& list = *lists_.emplace_back(std::make_unique<OwnedList<List>>());
      for (int32_t i = 0; i < n; ++i)
        list.append(sample<List>(static_cast<int>(lists_.size()) * 10 + i));
      ASSERT_EQ(K::add(&store_.store, &list.list), kListOk);
    }
  }

  List view(int32_t index) {
    List v{};
    K::view(&store_.store, index, &v);
    return v;
  }

  OwnedStore<Store> store_;
  std::vector<std::unique_ptr<OwnedList<List>>> lists_;
};

using ListKinds = testing::Types<IntList, DoubleList>;
TYPED_TEST_SUITE(ListStoreTest, ListKinds);

TYPED_TEST(ListStoreTest, AddsPackCopiesOfTheListsBackToBackInOrder) {
  using K = Kind<TypeParam>;
  constexpr size_t kSize = sizeof(typename K::Element);
  this->fill({4, 3, 2, 4});
  const auto& store = this->store_.store;

  ASSERT_EQ(store.listCount, 4);
  EXPECT_EQ(std::vector(store.counts, store.counts + 4), (std::vector<int32_t>{4, 3, 2, 4}));
  EXPECT_EQ(K::byteSize(&store), static_cast<int32_t>(13 * kSize));
  EXPECT_EQ(testalloc::blockBytes(store.data), 13 * kSize);
  EXPECT_EQ(testalloc::blockBytes(store.counts), 4 * sizeof(int32_t));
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
  EXPECT_NE(store.data, nullptr);
  this->fill({0, 3});
  EXPECT_EQ(store.listCount, 3);
  EXPECT_EQ(std::vector(store.counts, store.counts + 3), (std::vector<int32_t>{0, 0, 3}));
  EXPECT_EQ(K::byteSize(&store), 3 * kSize);
  EXPECT_EQ(elementsOf(this->view(2)), elementsOf(this->lists_[2]->list));
  EXPECT_EQ(this->view(1).count, 0);
}

TYPED_TEST(ListStoreTest, TheStoreKeepsItsOwnCopies) {
  using K = Kind<TypeParam>;
  this->fill({3});
  auto& list = this->lists_[0]->list;
  ASSERT_EQ(K::add(&this->store_.store, &list), kListOk);
  const auto original = elementsOf(list);

  this->lists_[0]->append(sample<TypeParam>(77));
  list.items[0] = sample<TypeParam>(78);
  TypeParam first = this->view(0);
  first.items[1] = sample<TypeParam>(79);

  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(elementsOf(this->view(1)), original);
}

TYPED_TEST(ListStoreTest, ViewsOutsideTheStoreLeaveTheViewAsItWas) {
  using K = Kind<TypeParam>;
  this->fill({4, 3, 2, 4});
  for (int32_t index :
       {-1, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(index);
    TypeParam earlier = this->view(1);
    K::view(&this->store_.store, index, &earlier);
    EXPECT_EQ(earlier.items, this->view(1).items);
    EXPECT_EQ(earlier.count, 3);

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
  for (int32_t index : {1, 3, 0}) {
    const TypeParam v = this->view(index);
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
  const Case cases[] = {{{}, 3}, {{}, 0}, {{4, 3}, 2}, {{4, 3}, 0}, {{4, 3}, -1}};
  for (const Case& c : cases) {
    sweepAllocationFailures([&](int32_t k) {
      OwnedStore<typename K::Store> store;
      for (int32_t n : c.before) {
        OwnedList<TypeParam> list(n);
        ASSERT_EQ(K::add(&store.store, &list.list), kListOk);
      }
      OwnedList<TypeParam> list(std::max(c.added, 0));
      TypeParam added = list.list;
      if (c.added < 0) K::view(&store.store, 0, &added);
      const StoreState before = storeState(store.store);
      testalloc::failRequest(k);
      const int32_t result = K::add(&store.store, &added);
      if (testalloc::failureHit()) {
        EXPECT_EQ(result, kListNoMemory);
        EXPECT_EQ(storeState(store.store), before);
      } else {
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

}  // namespace
