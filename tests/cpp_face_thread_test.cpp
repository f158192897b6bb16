// SPDX-License-Identifier: MIT
// Const finds of one tarnwick::Store from eight threads at once, the first
// of them bringing the index up to date after adds: every thread must get
// what a plain walk gives; and of one MappedStore of a file without an
// index, the first of them building one. CI runs it under ThreadSanitizer
// too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "lists/list_file.h"
#include "tarnwick/lists.hpp"

namespace {

TEST(CppFaceThreadTest, ConstFindsOfOneStoreRunAtOnceWhileTheIndexCatchesUp) {
  std::mt19937_64 rng(7);
  std::vector<std::vector<int32_t>> rows(3000);
  for (auto& row : rows) {
    row.resize(rng() % 6);
    for (int32_t& x : row) x = static_cast<int32_t>(rng() % 4);
  }
  std::vector<std::vector<int32_t>> keys;
  for (int k = 0; k < 40; ++k) {
    keys.push_back(rows[rng() % rows.size()]);
    std::shuffle(keys.back().begin(), keys.back().end(), rng);
  }
  keys.push_back({9});  // in no sub-list

  // The answers of a walk over sorted copies.
  std::vector<std::vector<int32_t>> sortedRows = rows;
  for (auto& row : sortedRows) std::sort(row.begin(), row.end());
  const auto walk = [&](std::vector<int32_t> key, size_t from) -> std::optional<size_t> {
    std::sort(key.begin(), key.end());
    for (size_t i = from; i < sortedRows.size(); ++i) {
      if (sortedRows[i] == key) return i;
    }
    return std::nullopt;
  };

  tarnwick::Store<int32_t> store;
  for (size_t half : {rows.size() / 2, rows.size()}) {
    for (size_t i = store.size(); i < half; ++i) store.add(rows[i]);
    const tarnwick::Store<int32_t>& shared = store;
    std::vector<std::vector<std::optional<size_t>>> found(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < found.size(); ++t) {
      threads.emplace_back([&, t] {
        for (const auto& key : keys) found[t].push_back(shared.find(key, t * 100));
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < found.size(); ++t) {
      for (size_t k = 0; k < keys.size(); ++k) {
        std::optional<size_t> expected = walk(keys[k], t * 100);
        if (expected && *expected >= half) expected.reset();
        EXPECT_EQ(found[t][k], expected) << "thread " << t << ", key " << k;
      }
    }
  }
}

// After an erase the index is gone: the first of eight threads to ask
// builds it again, while the others wait for it or read sub-lists by index;
// then each takes the store's unique() through it.
TEST(CppFaceThreadTest, ConstFindAllsOfOneStoreRunAtOnceWhileTheIndexIsBuiltAgain) {
  std::mt19937_64 rng(9);
  std::vector<std::vector<int32_t>> rows(2000);
  for (auto& row : rows) {
    row.resize(1 + rng() % 3);
    for (int32_t& x : row) x = static_cast<int32_t>(rng() % 3);
  }
  tarnwick::Store<int32_t> store(rows);
  (void)store.find(rows[0]);  // an index, which the erase drops
  store.erase(store.begin() + 10, store.begin() + 500);
  rows.erase(rows.begin() + 10, rows.begin() + 500);
  const std::vector<std::vector<int32_t>> keys = {{0}, {1, 0}, {2, 2}, {0, 1, 2}, {5}};

  std::vector<std::vector<std::vector<size_t>>> found(8);
  std::vector<std::vector<std::ptrdiff_t>> firsts(8);
  std::vector<int64_t> sums(8, 0);
  std::vector<tarnwick::Store<int32_t>> uniques(8);
  const tarnwick::Store<int32_t>& shared = store;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < found.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < shared.size(); i += 8) sums[t] += shared[i].back();
      for (const auto& key : keys) found[t].push_back(shared.find_all(key));
      firsts[t] = shared.find_many(keys);
      uniques[t] = shared.unique();
    });
  }
  for (std::thread& thread : threads) thread.join();

  const auto sorted = [](std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The first row of each multiset, in order.
  std::vector<std::vector<int32_t>> firstOfEach;
  for (const auto& row : rows) {
    const bool seen = std::ranges::any_of(
        firstOfEach, [&](const std::vector<int32_t>& kept) { return sorted(kept) == sorted(row); });
    if (!seen) firstOfEach.push_back(row);
  }
  for (size_t t = 0; t < found.size(); ++t) {
    EXPECT_TRUE(uniques[t] == tarnwick::Store<int32_t>(firstOfEach)) << "thread " << t;
    int64_t sum = 0;
    for (size_t i = t; i < rows.size(); i += 8) sum += rows[i].back();
    EXPECT_EQ(sums[t], sum) << "thread " << t;
    for (size_t k = 0; k < keys.size(); ++k) {
      std::vector<size_t> all;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (sorted(rows[i]) == sorted(keys[k])) all.push_back(i);
      }
      EXPECT_EQ(found[t][k], all) << "thread " << t << ", key " << k;
      EXPECT_EQ(firsts[t][k], all.empty() ? -1 : static_cast<std::ptrdiff_t>(all[0]));
    }
  }
}

// A file saved without an index: the first of eight threads to find in
// its map builds an index over the mapped pages, the others wait for it,
// and every answer is the store's own.
TEST(CppFaceThreadTest, ConstFindsOfAMappedFileWithoutAnIndexRunAtOnceWhileOneIsBuilt) {
  std::mt19937_64 rng(13);
  tarnwick::Store<int32_t> store;
  for (int i = 0; i < 3000; ++i) {
    std::vector<int32_t> row(rng() % 5);
    for (int32_t& x : row) x = static_cast<int32_t>(rng() % 4);
    store.add(row);
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tarnwick-thread-" + std::to_string(rng()) + ".tls"))
                               .string();
  ASSERT_EQ(saveIntListStore(&store.record(), nullptr, path.c_str()), kListOk);
  std::optional<tarnwick::MappedStore<int32_t>> mapped;
  try {
    mapped.emplace(path);
  } catch (const tarnwick::bad_file&) {
    std::remove(path.c_str());
    GTEST_SKIP() << "this host does not map store files";
  }
  const tarnwick::MappedStore<int32_t>& shared = *mapped;
  std::vector<std::vector<std::optional<size_t>>> found(8);
  std::vector<std::vector<size_t>> counts(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < found.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < 400; i += 8) {
        found[t].push_back(shared.find(store[i], t));
        counts[t].push_back(shared.count(store[i]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < found.size(); ++t) {
    for (size_t i = t, k = 0; i < 400; i += 8, ++k) {
      EXPECT_EQ(found[t][k], store.find(store[i], t)) << "thread " << t << ", sub-list " << i;
      EXPECT_EQ(counts[t][k], store.count(store[i]));
    }
  }
  mapped.reset();
  std::remove(path.c_str());
}

}  // namespace
