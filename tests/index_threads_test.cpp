// SPDX-License-Identifier: MIT
// The bulk index update with threads against the one-thread update: the
// same store, the same seed, and the index must come out the same, word for
// word, for every team size, on sizes either side of where the team takes
// over, after an earlier update that indexed part of the store, and on
// allocation failure (where the old index must stay as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "search/index_check.h"
#include "search/list_index.h"
#include "support/list_fixtures.h"
#include "support/list_kind.h"
#include "support/test_alloc.h"

namespace {

template <typename T>
using Rows = std::vector<std::vector<T>>;

constexpr uint64_t kSeed = 0x5eed5eed12345679ULL;

// The smallest store the team builds; one below it takes the one-thread
// path whatever the threads asked for.
constexpr int32_t kTeamFrom = 4096;

template <typename List>
struct Store {
  using K = Kind<List>;
  using T = typename K::Element;
  OwnedStore<typename K::Store> owned;

  explicit Store(const Rows<T>& rows) {
    std::vector<List> lists;
    for (const auto& row : rows) {
      lists.push_back({const_cast<T*>(row.data()), static_cast<int32_t>(row.size())});
    }
    if (K::addAll(&owned.store, lists.data(), static_cast<int32_t>(lists.size())) != kListOk) {
      ADD_FAILURE() << "fixture add failed";
    }
  }
  // The store as it was after its first n adds.
  typename K::Store firstOf(int32_t n) const {
    typename K::Store prefix = owned.store;
    prefix.listCount = n;
    return prefix;
  }
};

template <typename List>
struct OwnedIndex {
  using I = IndexKind<List>;
  typename I::Index index{};
  OwnedIndex() { index.seed = kSeed; }
  OwnedIndex(const OwnedIndex&) = delete;
  OwnedIndex& operator=(const OwnedIndex&) = delete;
  ~OwnedIndex() { I::release(&index); }
};

// The words and sizes two indexes of one store answer from, spare room
// aside.
template <typename Index>
void expectSameIndex(const Index& a, const Index& b, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(a.seed, b.seed);
  ASSERT_EQ(a.seen, b.seen);
  ASSERT_EQ(a.seenElements, b.seenElements);
  ASSERT_EQ(a.bucketCount, b.bucketCount);
  ASSERT_EQ(a.entryCount, b.entryCount);
  ASSERT_EQ(a.memberCount, b.memberCount);
  for (uint64_t w = 0; w < uint64_t{a.bucketCount} * 8; ++w) {
    ASSERT_EQ(a.buckets[w], b.buckets[w]) << "bucket word " << w;
  }
  for (uint64_t w = 0; w < uint64_t{a.memberCount} * 2; ++w) {
    ASSERT_EQ(a.members[w], b.members[w]) << "member word " << w;
  }
  for (int32_t k = 0; k < (a.seen + 63) / 64; ++k)
    ASSERT_EQ(a.marks[k], b.marks[k]) << "mark " << k;
}

// ------------------------------------------------------------ row shapes

template <typename T>
T valueOf(int64_t x) {
  return static_cast<T>(x);
}

template <typename T>
struct Shape {
  const char* name;
  std::function<std::vector<T>(int32_t i, std::mt19937_64& rng)> row;
};

template <typename T>
std::vector<Shape<T>> commonShapes() {
  return {
      {"random, widths 0 to 6, values in [0, 50): many repeats",
       [](int32_t, std::mt19937_64& rng) {
         std::vector<T> row(rng() % 7);
         for (T& x : row) x = valueOf<T>(static_cast<int64_t>(rng() % 50));
         return row;
       }},
      {"consecutive values",
       [](int32_t i, std::mt19937_64&) {
         return std::vector<T>{valueOf<T>(i), valueOf<T>(i + 1), valueOf<T>(i + 2)};
       }},
      {"strided values, 4096 apart",
       [](int32_t i, std::mt19937_64&) {
         return std::vector<T>{valueOf<T>(int64_t{i} * 4096), valueOf<T>(-int64_t{i} * 4096)};
       }},
      {"eleven rows over and over: long chains",
       [](int32_t i, std::mt19937_64&) {
         return std::vector<T>{valueOf<T>(i % 11), valueOf<T>(7)};
       }},
  };
}

template <typename T>
std::vector<Shape<T>> shapesOf() {
  std::vector<Shape<T>> shapes = commonShapes<T>();
  if constexpr (std::is_same_v<T, double>) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    shapes.push_back({"near-repeated doubles, both zero signs, NaN and infinities",
                      [nan, inf](int32_t i, std::mt19937_64& rng) {
                        const double pick[] = {0.0, -0.0, 1.0, 1.0 + 1e-13, 1.0 - 1e-13,
                                               0.1, nan,  inf, -inf,        1e300};
                        std::vector<double> row(1 + rng() % 4);
                        for (double& x : row) x = pick[rng() % 10];
                        if (i % 97 == 0) row.push_back(nan);
                        return row;
                      }});
  } else {
    shapes.push_back({"extreme ints", [](int32_t i, std::mt19937_64&) {
                        return std::vector<int32_t>{INT32_MIN + i % 3, INT32_MAX - i, 0};
                      }});
  }
  return shapes;
}

template <typename T>
Rows<T> rowsOf(const Shape<T>& shape, int32_t n) {
  std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + 7);
  Rows<T> rows;
  rows.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) rows.push_back(shape.row(i, rng));
  return rows;
}

template <typename T>
int32_t firstHolding(const Rows<T>& rows, const std::vector<T>& key, int32_t from) {
  for (size_t i = static_cast<size_t>(from); i < rows.size(); ++i) {
    if (sameElements(rows[i], key)) return static_cast<int32_t>(i);
  }
  return -1;
}

template <typename List>
class IndexThreadsTest : public ::testing::Test {};
using ListKinds = ::testing::Types<IntList, DoubleList>;
TYPED_TEST_SUITE(IndexThreadsTest, ListKinds);

// Sizes either side of the team's start, of 1024 buckets (where the
// buckets first come in chunks of more than one), and larger.
constexpr int32_t kSizes[] = {kTeamFrom - 1, kTeamFrom, kTeamFrom + 1, 5734, 5735, 30001};
constexpr int32_t kThreads[] = {1, 2, 3, 8, 0};

TYPED_TEST(IndexThreadsTest, AThreadedUpdateLeavesTheIndexTheOneThreadUpdateLeaves) {
  using List = TypeParam;
  using I = IndexKind<List>;
  using T = typename Kind<List>::Element;
  for (const Shape<T>& shape : shapesOf<T>()) {
    for (const int32_t n : kSizes) {
      const Store<List> store(rowsOf(shape, n));
      OwnedIndex<List> alone;
      ASSERT_EQ(I::update(&alone.index, &store.owned.store), kListOk);
      for (const int32_t threads : kThreads) {
        OwnedIndex<List> team;
        ASSERT_EQ(I::updateThreads(&team.index, &store.owned.store, threads), kListOk);
        expectSameIndex(alone.index, team.index,
                        std::string(shape.name) + ", n " + std::to_string(n) + ", threads " +
                            std::to_string(threads));
        EXPECT_EQ(I::check(&team.index, &store.owned.store), 1);
        EXPECT_EQ(tarnwick::checkIndexWords(&team.index, &store.owned.store), kListOk);
      }
    }
  }
}

// Earlier updates that indexed part of the store: the next one adds a few
// (in place), fills the buckets past 4/5 (twice as many), or adds more
// than 1/16 of those seen (afresh, as many buckets as before or enough).
TYPED_TEST(IndexThreadsTest, AThreadedUpdateAfterAPartialOneLeavesWhatOneThreadLeaves) {
  using List = TypeParam;
  using I = IndexKind<List>;
  using T = typename Kind<List>::Element;
  constexpr int32_t kN = 20000;
  const int32_t firstParts[] = {1, 100, 4000, 9000, 17000, 19990, kN};
  for (const Shape<T>& shape : shapesOf<T>()) {
    const Store<List> store(rowsOf(shape, kN));
    for (const int32_t first : firstParts) {
      const auto prefix = store.firstOf(first);
      OwnedIndex<List> alone;
      OwnedIndex<List> team;
      ASSERT_EQ(I::update(&alone.index, &prefix), kListOk);
      ASSERT_EQ(I::update(&team.index, &prefix), kListOk);
      ASSERT_EQ(I::update(&alone.index, &store.owned.store), kListOk);
      ASSERT_EQ(I::updateThreads(&team.index, &store.owned.store, 3), kListOk);
      expectSameIndex(alone.index, team.index,
                      std::string(shape.name) + ", first " + std::to_string(first));
    }
  }
}

// A store with fewer sub-lists than the index has seen is a new store: the
// team builds afresh, as one thread does.
TYPED_TEST(IndexThreadsTest, AThreadedUpdateOfAShorterStoreBuildsAfreshAsOneThreadDoes) {
  using List = TypeParam;
  using I = IndexKind<List>;
  using T = typename Kind<List>::Element;
  const Shape<T> shape = commonShapes<T>()[0];
  const Store<List> store(rowsOf(shape, 12000));
  const auto shorter = store.firstOf(9000);
  OwnedIndex<List> alone;
  OwnedIndex<List> team;
  ASSERT_EQ(I::update(&alone.index, &store.owned.store), kListOk);
  ASSERT_EQ(I::update(&team.index, &store.owned.store), kListOk);
  ASSERT_EQ(I::update(&alone.index, &shorter), kListOk);
  ASSERT_EQ(I::updateThreads(&team.index, &shorter, 4), kListOk);
  expectSameIndex(alone.index, team.index, "shorter store");
}

// Finds through the threaded index answer as a plain search does.
TYPED_TEST(IndexThreadsTest, FindsThroughAThreadedIndexAnswerAsTheWalkingSearch) {
  using List = TypeParam;
  using K = Kind<List>;
  using I = IndexKind<List>;
  using T = typename K::Element;
  for (const Shape<T>& shape : shapesOf<T>()) {
    Rows<T> rows = rowsOf(shape, 9000);
    const Store<List> store(rows);
    OwnedIndex<List> team;
    ASSERT_EQ(I::updateThreads(&team.index, &store.owned.store, 8), kListOk);
    std::mt19937_64 rng(3);
    for (int32_t q = 0; q < 300; ++q) {
      std::vector<T> key = rows[rng() % rows.size()];
      std::shuffle(key.begin(), key.end(), rng);
      if (q % 3 == 0) key.push_back(valueOf<T>(123456789));
      const List list{key.data(), static_cast<int32_t>(key.size())};
      const auto from = static_cast<int32_t>(rng() % rows.size());
      EXPECT_EQ(I::find(&team.index, &store.owned.store, &list, from),
                firstHolding(rows, key, from))
          << shape.name << ", query " << q;
    }
  }
}

// Every allocation the threaded update makes, failed in turn: the update
// answers kListNoMemory and the index is the one the earlier update left,
// or it succeeds (a thread that could not start leaves a smaller team) with
// the index one thread leaves.
TYPED_TEST(IndexThreadsTest, AFailedAllocationLeavesTheEarlierIndexAsItWas) {
  using List = TypeParam;
  using I = IndexKind<List>;
  using T = typename Kind<List>::Element;
  const Shape<T> shape = commonShapes<T>()[0];
  const Store<List> store(rowsOf(shape, 12000));
  const auto prefix = store.firstOf(3000);
  OwnedIndex<List> before;
  OwnedIndex<List> after;
  ASSERT_EQ(I::update(&before.index, &prefix), kListOk);
  ASSERT_EQ(I::update(&after.index, &store.owned.store), kListOk);
  bool failed = true;
  for (int32_t k = 1; failed; ++k) {
    OwnedIndex<List> team;
    ASSERT_EQ(I::update(&team.index, &prefix), kListOk);
    testalloc::failRequest(k);
    const int32_t result = I::updateThreads(&team.index, &store.owned.store, 4);
    failed = testalloc::failureHit();
    testalloc::reset();
    if (result == kListOk) {
      expectSameIndex(after.index, team.index, "request " + std::to_string(k) + " failed");
    } else {
      EXPECT_TRUE(failed);
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_EQ(I::check(&team.index, &prefix), 1);
      expectSameIndex(before.index, team.index, "request " + std::to_string(k) + " failed");
    }
    ASSERT_LT(k, 200) << "the update never stopped allocating";
  }
}

// A million sub-lists over a team of eight: long.
TYPED_TEST(IndexThreadsTest, LongAMillionSubListsOverEightThreadsGiveTheOneThreadIndex) {
  using List = TypeParam;
  using I = IndexKind<List>;
  using T = typename Kind<List>::Element;
  const Shape<T> shape = commonShapes<T>()[0];
  const Store<List> store(rowsOf(shape, 1000000));
  OwnedIndex<List> alone;
  OwnedIndex<List> team;
  ASSERT_EQ(I::update(&alone.index, &store.owned.store), kListOk);
  ASSERT_EQ(I::updateThreads(&team.index, &store.owned.store, 8), kListOk);
  expectSameIndex(alone.index, team.index, "a million sub-lists");
}

}  // namespace
