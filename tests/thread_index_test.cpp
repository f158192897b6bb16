// SPDX-License-Identifier: MIT
// Finds in an index write nothing: eight threads ask one index of one
// store at once (single finds, find-all and batches), and each must get what the same finds give
// one after another. Linked with the library as users get it; CI runs it under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"

namespace {

template <typename T>
struct Rows {
  std::vector<std::vector<T>> rows;
  std::vector<std::vector<T>> keys;
};

// Sub-lists over a small pool, so that many repeat, one of them long enough
// that its key takes scratch from the allocator; keys from the rows, in
// another order, and some that are in no row.
template <typename T>
Rows<T> makeRows(const std::vector<T>& pool, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Rows<T> r;
  r.rows.resize(3000);
  for (auto& row : r.rows) {
    row.resize(rng() % 9);
    for (T& x : row) x = pool[rng() % pool.size()];
  }
  r.rows[1700].resize(2000);
  for (T& x : r.rows[1700]) x = pool[rng() % pool.size()];
  for (int k = 0; k < 40; ++k) {
    std::vector<T> key = r.rows[rng() % r.rows.size()];
    std::shuffle(key.begin(), key.end(), rng);
    r.keys.push_back(key);
  }
  r.keys.push_back(r.rows[1700]);
  r.keys.push_back(std::vector<T>(5, pool[0]));
  return r;
}

template <typename T, typename List, typename Store, typename Index, auto add, auto update,
          auto find, auto findMany, auto findAll, auto release>
void findAtOnce(const Rows<T>& r) {
  Store store{};
  std::vector<List> lists;
  for (const auto& row : r.rows) {
    lists.push_back({const_cast<T*>(row.data()), static_cast<int32_t>(row.size())});
  }
  ASSERT_EQ(add(&store, lists.data(), static_cast<int32_t>(lists.size())), kListOk);
  Index index{};
  ASSERT_EQ(update(&index, &store), kListOk);

  // The keys as one store, for the batches.
  std::vector<T> keyData;
  std::vector<int32_t> keyCounts;
  for (const auto& key : r.keys) {
    keyData.insert(keyData.end(), key.begin(), key.end());
    keyCounts.push_back(static_cast<int32_t>(key.size()));
  }
  const Store keys{keyData.data(), keyCounts.data(), static_cast<int32_t>(keyCounts.size())};
  // Each find, then each key's count of matches and its first 4, then a
  // batch of all keys: all reads of one index, at once from every thread.
  const auto run = [&](std::vector<int32_t>* found) {
    for (const auto& key : r.keys) {
      const List list{const_cast<T*>(key.data()), static_cast<int32_t>(key.size())};
      for (int32_t from : {0, 1000, 2999}) found->push_back(find(&index, &store, &list, from));
      int32_t first[4] = {-7, -7, -7, -7};
      found->push_back(findAll(&index, &store, &list, 500, first, 4));
      found->insert(found->end(), first, first + 4);
    }
    std::vector<int32_t> batch(r.keys.size());
    found->push_back(findMany(&index, &store, &keys, 0, batch.data()));
    found->insert(found->end(), batch.begin(), batch.end());
  };
  std::vector<int32_t> alone;
  run(&alone);
  constexpr int kThreads = 8;
  std::vector<std::vector<int32_t>> together(kThreads);
  std::vector<std::thread> threads;
  for (auto& found : together) threads.emplace_back(run, &found);
  for (std::thread& thread : threads) thread.join();
  for (const auto& found : together) EXPECT_EQ(found, alone);
  // The keys were drawn from the rows (some with a NaN, which matches
  // nothing): many finds from 0 find something.
  int matches = 0;
  for (size_t k = 0; k + 1 < alone.size() && k < r.keys.size() * 8; k += 8) {
    matches += alone[k] >= 0;
  }
  EXPECT_GE(matches, 12);

  release(&index);
  std::free(store.data);
  std::free(store.counts);
}

TEST(ThreadIndexTest, FindsInOneIntIndexRunAtOnce) {
  findAtOnce<int32_t, IntList, IntListStore, IntListIndex, addIntLists, updateIntListIndex,
             findIntListInIndex, findIntListsInIndex, findAllIntListsInIndex, freeIntListIndex>(
      makeRows<int32_t>({0, 1, 2, -7}, 1));
}

TEST(ThreadIndexTest, FindsInOneDoubleIndexRunAtOnce) {
  // Zeros of both signs make the long key's sort take heap scratch too.
  findAtOnce<double, DoubleList, DoubleListStore, DoubleListIndex, addDoubleLists,
             updateDoubleListIndex, findDoubleListInIndex, findDoubleListsInIndex,
             findAllDoubleListsInIndex, freeDoubleListIndex>(
      makeRows<double>({0.0, -0.0, 1.5, 1.5 + 1e-13, std::nan("")}, 2));
}

}  // namespace
