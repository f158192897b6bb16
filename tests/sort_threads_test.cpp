// SPDX-License-Identifier: MIT
// The threaded sorts against the one-thread sorts, bit for bit: a table of
// input classes (structured and random, with the doubles' NaNs, zeros of
// both signs, infinities and subnormals) at every length where the number
// of threads changes, from both sides, for several thread counts; and with
// each allocation failed in turn, which leaves the list sorted all the same.
// The tsan preset runs them under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "search/list_search.h"
#include "search/parallel_sort.h"
#include "search/sort_threads.h"
#include "support/list_fixtures.h"
#include "support/list_kind.h"
#include "support/test_alloc.h"

namespace {

enum Class {
  kRandom,
  kSorted,
  kReversed,
  kAllEqual,
  kFewDistinct,
  kConsecutive,
  kStrided,
  kNearRepeated,
  kExtremes,
  kBothZeros,
  kNaNs,
  kNaNsAndZeros,
  kLongRunsBetweenNaNs,
  kInfinities,
  kSubnormals,
  kClustered,
};

const char* nameOf(Class c) {
  static const char* const kNames[] = {"random",
                                       "sorted",
                                       "reversed",
                                       "all equal",
                                       "few distinct",
                                       "consecutive",
                                       "strided",
                                       "near-repeated",
                                       "extremes",
                                       "both zero signs",
                                       "NaNs",
                                       "NaNs and both zero signs",
                                       "long runs between NaNs",
                                       "infinities",
                                       "subnormals",
                                       "clustered"};
  return kNames[c];
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// A value near 0.25 (a few ulps either side) for 10% of the elements, 0.25
// itself for the rest.
double nearQuarter(std::mt19937_64& rng) {
  const uint64_t u = rng() % 100;
  if (u >= 10) return 0.25;
  double x = 0.25;
  for (uint64_t k = 0; k <= u / 2; ++k) x = std::nextafter(x, u % 2 == 0 ? -1.0 : 1.0);
  return x;
}

std::vector<int32_t> intInput(Class c, int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed + static_cast<uint64_t>(n));
  std::vector<int32_t> a(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    int32_t& x = a[static_cast<size_t>(i)];
    switch (c) {
      case kSorted:
      case kReversed:
      case kConsecutive:
        x = i - n / 2;
        break;
      case kAllEqual:
        x = 7;
        break;
      case kFewDistinct:
        x = static_cast<int32_t>(rng() % 16) - 8;
        break;
      case kStrided:
        x = static_cast<int32_t>((int64_t{i} * 7919) % 1000003) * 1000;
        break;
      case kNearRepeated:
        x = rng() % 10 == 0 ? 1000 + static_cast<int32_t>(rng() % 7) - 3 : 1000;
        break;
      case kClustered:
        // A tenth over the whole range, the rest packed into 60,000
        // values: one bin of the first partition, partitioned again.
        x = rng() % 10 == 0 ? static_cast<int32_t>(rng())
                            : 1000 + static_cast<int32_t>(rng() % 60000);
        break;
      case kExtremes: {
        static const int32_t kPool[] = {std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max(), 0, -1, 1};
        x = rng() % 2 == 0 ? kPool[rng() % 5] : static_cast<int32_t>(rng());
        break;
      }
      default:
        x = static_cast<int32_t>(rng());
    }
  }
  if (c == kReversed) std::reverse(a.begin(), a.end());
  if (c == kConsecutive) std::shuffle(a.begin(), a.end(), rng);
  return a;
}

std::vector<double> doubleInput(Class c, int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed + static_cast<uint64_t>(n));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(n));
  double chain = 1.0;
  for (int32_t i = 0; i < n; ++i) {
    double& x = a[static_cast<size_t>(i)];
    const uint64_t u = rng() % 100;
    switch (c) {
      case kSorted:
      case kReversed:
        x = i * 0.5 - n / 4.0;
        break;
      case kAllEqual:
        x = 0.25;
        break;
      case kFewDistinct:
        x = static_cast<double>(rng() % 16) - 8;
        break;
      case kConsecutive:
        // Consecutive doubles below 1.0, shuffled below.
        chain = std::nextafter(chain, 0.0);
        x = chain;
        break;
      case kStrided:
        x = static_cast<double>((int64_t{i} * 7919) % 1000003) * 0.125;
        break;
      case kNearRepeated:
        x = nearQuarter(rng);
        if (u == 0) x = 0.0;
        if (u == 1) x = -0.0;
        if (u == 2) x = -4.9406564584124654e-324;
        break;
      case kExtremes:
        x = u < 5    ? std::numeric_limits<double>::max()
            : u < 10 ? -std::numeric_limits<double>::max()
                     : uniform(rng);
        break;
      case kBothZeros:
        x = u == 0 ? 0.0 : u == 1 ? -0.0 : uniform(rng);
        break;
      case kNaNs: {
        // NaNs of both signs and several payloads.
        uint64_t bits = 0x7ff8000000000000u | (rng() & 0xfff);
        if (rng() % 2 == 0) bits |= uint64_t{1} << 63;
        double nan = 0;
        std::memcpy(&nan, &bits, sizeof nan);
        x = u == 0 ? nan : uniform(rng);
        break;
      }
      case kNaNsAndZeros:
        x = u == 0 ? std::nan("") : u == 1 ? 0.0 : u == 2 ? -0.0 : uniform(rng);
        break;
      case kLongRunsBetweenNaNs:
        x = u == 1 ? 0.0 : u == 2 ? -0.0 : uniform(rng);
        break;
      case kInfinities:
        x = u == 0 ? kInf : u == 1 ? -kInf : uniform(rng);
        break;
      case kClustered:
        // A tenth over [-1, 1), the rest within 1e-9 above 0.5.
        x = u < 10 ? uniform(rng) : 0.5 + (uniform(rng) + 1) * 5e-10;
        break;
      case kSubnormals:
        x = u < 30   ? static_cast<double>(rng() % 1000) * 4.9406564584124654e-324
            : u < 35 ? -0.0
            : u < 40 ? 0.0
                     : uniform(rng) * 1e-300;
        break;
      default:
        x = uniform(rng);
    }
  }
  if (c == kReversed) std::reverse(a.begin(), a.end());
  if (c == kConsecutive) std::shuffle(a.begin(), a.end(), rng);
  if (c == kLongRunsBetweenNaNs && n > 2) {
    // Two NaNs cut the list into three runs, the longest past the cut-over.
    a[static_cast<size_t>(n / 5)] = std::nan("");
    a[static_cast<size_t>(n / 5 + 3)] = -std::nan("");
  }
  return a;
}

template <typename T>
std::vector<T> input(Class c, int32_t n, uint64_t seed) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return intInput(c, n, seed);
  } else {
    return doubleInput(c, n, seed);
  }
}

template <typename T>
int32_t sortThreads(ListOf<T>* list, int32_t threads) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return sortIntListThreads(list, threads);
  } else {
    return sortDoubleListThreads(list, threads);
  }
}

template <typename T>
std::vector<T> sortedOnOneThread(std::vector<T> a) {
  ListOf<T> list{a.data(), static_cast<int32_t>(a.size())};
  Kind<ListOf<T>>::sort(&list);
  return a;
}

// Lengths around each change of the number of threads: the cut-over, and
// the length from which a ninth thread joins.
template <typename T>
std::vector<int32_t> lengthsAroundCutOvers() {
  std::vector<int32_t> lengths = {0, 1, 2, 1000};
  for (int32_t edge : {tarnwick::kThreadedSortMin<T>, 9 * tarnwick::kThreadedSortShare}) {
    lengths.insert(lengths.end(), {edge - 1, edge, edge + 1});
  }
  return lengths;
}

template <typename T>
class ThreadedSortTest : public ::testing::Test {
 protected:
  void TearDown() override { testalloc::reset(); }
};

using ElementTypes = ::testing::Types<int32_t, double>;
TYPED_TEST_SUITE(ThreadedSortTest, ElementTypes);

template <typename T>
std::vector<Class> classesOf() {
  if constexpr (std::is_same_v<T, int32_t>) {
    return {kRandom,      kSorted,  kReversed,     kAllEqual, kFewDistinct,
            kConsecutive, kStrided, kNearRepeated, kExtremes, kClustered};
  } else {
    return {kRandom,
            kSorted,
            kReversed,
            kAllEqual,
            kFewDistinct,
            kConsecutive,
            kStrided,
            kNearRepeated,
            kExtremes,
            kBothZeros,
            kNaNs,
            kNaNsAndZeros,
            kLongRunsBetweenNaNs,
            kInfinities,
            kSubnormals,
            kClustered};
  }
}

TYPED_TEST(ThreadedSortTest, SortsEveryClassBitForBitAsTheOneThreadSortAtEveryCutOver) {
  using T = TypeParam;
  const int32_t processors = tarnwick::processorCount();
  for (const Class c : classesOf<T>()) {
    for (const int32_t n : lengthsAroundCutOvers<T>()) {
      const std::vector<T> pristine = input<T>(c, n, 11);
      const std::vector<T> expected = sortedOnOneThread(pristine);
      for (const int32_t threads : {1, 2, 3, 8, 0}) {
        std::vector<T> a = pristine;
        ListOf<T> list{a.data(), n};
        ASSERT_EQ(sortThreads<T>(&list, threads), kListOk)
            << nameOf(c) << ", " << n << " elements, " << threads << " threads";
        ASSERT_EQ(list.items, a.data());
        ASSERT_EQ(list.count, n);
        ASSERT_EQ(bytesOf(a.data(), n), bytesOf(expected.data(), n))
            << nameOf(c) << ", " << n << " elements, " << threads << " threads of " << processors;
      }
    }
  }
}

TYPED_TEST(ThreadedSortTest, SortsLongRandomListsBitForBitAsTheOneThreadSort) {
  using T = TypeParam;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    for (const Class c : {kRandom, kNearRepeated, kFewDistinct, kClustered}) {
      const int32_t n = (1 << 20) + static_cast<int32_t>(seed * 977);
      const std::vector<T> pristine = input<T>(c, n, seed);
      const std::vector<T> expected = sortedOnOneThread(pristine);
      for (const int32_t threads : {2, 5, 16}) {
        std::vector<T> a = pristine;
        ListOf<T> list{a.data(), n};
        ASSERT_EQ(sortThreads<T>(&list, threads), kListOk);
        ASSERT_EQ(bytesOf(a.data(), n), bytesOf(expected.data(), n))
            << nameOf(c) << ", seed " << seed << ", " << threads << " threads";
      }
    }
  }
}

TYPED_TEST(ThreadedSortTest, LeavesASortedListWhenEachAllocationFailsInTurn) {
  using T = TypeParam;
  // Classes whose zeros' scratch (n bytes) is not asked for, and one that
  // asks: failing that block would fall back on the exchange sort, O(n^2),
  // so for it the sweep starts at the request after it.
  for (const Class c :
       {kRandom, kClustered, kFewDistinct, kNearRepeated, kBothZeros, kLongRunsBetweenNaNs}) {
    if (std::is_same_v<T, int32_t> && c >= kBothZeros) continue;
    const int32_t n = tarnwick::kThreadedSortMin<T> + 5;
    const std::vector<T> pristine = input<T>(c, n, 5);
    const std::vector<T> expected = sortedOnOneThread(pristine);
    const bool zerosAsked = std::is_same_v<T, double> &&
                            (c == kBothZeros || c == kNearRepeated || c == kLongRunsBetweenNaNs);
    testalloc::reset();
    {
      std::vector<T> a = pristine;
      ListOf<T> list{a.data(), n};
      testalloc::failRequest(0);
      ASSERT_EQ(sortThreads<T>(&list, 3), kListOk);
    }
    const int32_t requests = testalloc::requests();
    // Few distinct values sort on the calling thread, perhaps with no
    // scratch at all; the others take the threaded sort's block.
    if (c == kRandom || c == kClustered) {
      ASSERT_GT(requests, 0) << nameOf(c);
    }
    for (int32_t k = zerosAsked ? 2 : 1; k <= requests + 1; ++k) {
      std::vector<T> a = pristine;
      ListOf<T> list{a.data(), n};
      testalloc::failRequest(k);
      const int32_t status = sortThreads<T>(&list, 3);
      const bool hit = testalloc::failureHit();
      testalloc::reset();
      EXPECT_TRUE(status == kListOk || (hit && status == kListNoMemory))
          << nameOf(c) << ", request " << k << " failed: " << status;
      ASSERT_EQ(bytesOf(a.data(), n), bytesOf(expected.data(), n))
          << nameOf(c) << ", request " << k << " of " << requests << " failed";
    }
  }
}

TYPED_TEST(ThreadedSortTest, ReportsMissingScratchAndStillSorts) {
  using T = TypeParam;
  const int32_t n = tarnwick::kThreadedSortMin<T> + 3;
  const std::vector<T> pristine = input<T>(kRandom, n, 9);
  std::vector<T> a = pristine;
  ListOf<T> list{a.data(), n};
  // The first request is the threaded sort's scratch block.
  testalloc::failRequest(1);
  EXPECT_EQ(sortThreads<T>(&list, 4), kListNoMemory);
  EXPECT_TRUE(testalloc::failureHit());
  testalloc::reset();
  EXPECT_EQ(bytesOf(a.data(), n), bytesOf(sortedOnOneThread(pristine).data(), n));
}

TYPED_TEST(ThreadedSortTest, OnlyReadsAListAlreadyInOrder) {
  using T = TypeParam;
  const int32_t n = tarnwick::kThreadedSortMin<T> * 2;
  std::vector<T> a = input<T>(kSorted, n, 1);
  const std::vector<unsigned char> before = bytesOf(a.data(), n);
  ListOf<T> list{a.data(), n};
  testalloc::failRequest(0);
  EXPECT_EQ(sortThreads<T>(&list, 4), kListOk);
  EXPECT_EQ(testalloc::requests(), 0);
  EXPECT_EQ(bytesOf(a.data(), n), before);
}

TEST(ThreadedSortCounts, AskForNoMoreThreadsThanTheListHasShares) {
  struct Case {
    int32_t threads;
    int32_t n;
    int32_t expected;
  };
  const int32_t share = tarnwick::kThreadedSortShare;
  const int32_t cut = tarnwick::kThreadedSortMin<int32_t>;
  const int32_t most = tarnwick::kSortThreadsMost;
  const int32_t processors = tarnwick::processorCount();
  const Case cases[] = {
      {8, cut - 1, 1},
      {8, cut, std::min(8, cut / share)},
      {9, 9 * share, 9},
      {9, 9 * share - 1, 8},
      {-5, 10 * share, 1},
      {1, 10 * share, 1},
      {0, 1000 * share, std::min({processors, most, 1000})},
      {100000, 1000 * share, most},
      {0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarnwick::sortThreadsFor<int32_t>(c.threads, c.n), c.expected)
        << c.threads << " threads asked for " << c.n << " elements";
  }
}

}  // namespace
