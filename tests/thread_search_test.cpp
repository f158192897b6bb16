// SPDX-License-Identifier: MIT
// The index searches keep no state of their own: eight threads search eight
// stores at once, each with its own key copy, and every thread must find
// what the same searches find one after another. Linked with the library
// as users get it; CI runs it under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_search.h"

namespace {

// One thread's work: a store of each type, built from a seed, and keys.
struct Work {
  IntListStore ints{};
  DoubleListStore doubles{};
  std::vector<std::vector<int32_t>> intKeys;
  std::vector<std::vector<double>> doubleKeys;
  std::vector<int32_t> found;  // every index found, in order

  explicit Work(uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::vector<int32_t>> intRows(1500);
    std::vector<std::vector<double>> doubleRows(1500);
    for (auto& row : intRows) {
      row.resize(1 + rng() % 12);
      for (int32_t& x : row) x = static_cast<int32_t>(rng() % 5);
    }
    const double pool[] = {0.0, -0.0, 1.5, -2.0, std::nan("")};
    for (auto& row : doubleRows) {
      row.resize(1 + rng() % 12);
      for (double& x : row) x = pool[rng() % 5];
    }
    // Long enough that sorting it takes scratch memory from the heap.
    doubleRows[700].resize(3000);
    for (double& x : doubleRows[700]) x = pool[rng() % 5];
    add(&ints, intRows);
    add(&doubles, doubleRows);
    for (int k = 0; k < 6; ++k) {
      intKeys.push_back(intRows[rng() % intRows.size()]);
      doubleKeys.push_back(doubleRows[rng() % doubleRows.size()]);
    }
    intKeys.push_back({7, 7});  // in no sub-list
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    std::free(ints.data);
    std::free(ints.counts);
    std::free(doubles.data);
    std::free(doubles.counts);
  }

  static void add(IntListStore* store, std::vector<std::vector<int32_t>>& rows) {
    std::vector<IntList> lists;
    for (auto& row : rows) lists.push_back({row.data(), static_cast<int32_t>(row.size())});
    ASSERT_EQ(addIntLists(store, lists.data(), static_cast<int32_t>(lists.size())), kListOk);
  }
  static void add(DoubleListStore* store, std::vector<std::vector<double>>& rows) {
    std::vector<DoubleList> lists;
    for (auto& row : rows) lists.push_back({row.data(), static_cast<int32_t>(row.size())});
    ASSERT_EQ(addDoubleLists(store, lists.data(), static_cast<int32_t>(lists.size())), kListOk);
  }

  void run() {
    IntList intCopy{};
    DoubleList doubleCopy{};
    for (auto& key : intKeys) {
      const IntList list{key.data(), static_cast<int32_t>(key.size())};
      found.push_back(findIntListIndex(&ints, &list, &intCopy));
    }
    for (auto& key : doubleKeys) {
      const DoubleList list{key.data(), static_cast<int32_t>(key.size())};
      found.push_back(findDoubleListIndex(&doubles, &list, &doubleCopy));
    }
    std::free(intCopy.items);
    std::free(doubleCopy.items);
  }

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> all(static_cast<size_t>(intStoreByteSize(&ints)) +
                                   static_cast<size_t>(doubleStoreByteSize(&doubles)));
    const size_t intBytes = static_cast<size_t>(intStoreByteSize(&ints));
    std::memcpy(all.data(), ints.data, intBytes);
    std::memcpy(all.data() + intBytes, doubles.data, all.size() - intBytes);
    return all;
  }
};

TEST(ThreadSearchTest, IndexSearchesOnSeparateStoresRunAtOnce) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<Work>> alone;
  std::vector<std::unique_ptr<Work>> together;
  for (int t = 0; t < kThreads; ++t) {
    alone.push_back(std::make_unique<Work>(t));
    together.push_back(std::make_unique<Work>(t));
  }
  for (auto& work : alone) work->run();

  std::vector<std::thread> threads;
  for (auto& work : together) threads.emplace_back([&work] { work->run(); });
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(together[t]->found, alone[t]->found);
    EXPECT_EQ(together[t]->bytes(), alone[t]->bytes());
  }
  // The keys were drawn from the stores: most searches find something.
  int matches = 0;
  for (int32_t index : alone[0]->found) matches += index >= 0;
  EXPECT_GE(matches, 6);
}

}  // namespace
