// SPDX-License-Identifier: MIT
// The threaded sorts against the one-thread sorts, bit for bit: one list
// past the cut-over for each path through the partition (buckets sorted,
// bins of one key, a large bin partitioned again, the calling thread alone,
// the doubles' NaN-free runs with zeros of both signs, infinities), failed
// allocations, which leave the list sorted all the same, and the counts of
// threads. The tests labelled "long" (tests/CMakeLists.txt),
// which the runs under ThreadSanitizer, coverage and the emulators leave
// out: a table of structured classes (with NaNs of several payloads, zeros
// of both signs, infinities, subnormals) at the lengths either side of each
// class's cut-overs, where its list or its NaN-free run takes the threaded
// path and where its largest bin is partitioned again rather than sorted on
// one thread; and lists past 10^6 elements. Each list is sorted once on one
// thread and that result held against every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "search/list_search.h"
#include "search/parallel_sort.h"
#include "search/sort_threads.h"
#include "support/list_kind.h"
#include "support/test_alloc.h"

namespace {

enum Class {
  kRandom,
  kReversed,
  kNearlySorted,
  kConsecutive,
  kStrided,
  kFewDistinct,
  kNearRepeated,
  kExtremes,
  kZerosAndSubnormals,
  kNaNPayloads,
  kInfinities,
  kNeighbours,
  kPacked,
  kRepeatedPastTheSample,
  kClustered,
};

const char* nameOf(Class c) {
  static const char* const kNames[] = {"random",
                                       "reversed",
                                       "in order but for its first two",
                                       "consecutive",
                                       "strided",
                                       "few distinct",
                                       "near-repeated",
                                       "extremes",
                                       "both zero signs among subnormals",
                                       "NaNs with payloads",
                                       "infinities",
                                       "600 neighbouring values",
                                       "one low value, then 600 pairs of neighbours",
                                       "one value but where the sample looks",
                                       "clustered"};
  return kNames[c];
}

// The elements of a class that its cut-overs do not count: the NaNs and
// the one value between them that cut the NaN-free run of kNaNPayloads
// short, and the values that kPacked and kRepeatedPastTheSample keep out
// of their large bin.
constexpr int32_t kSample = 1024;  // elements the threaded sort samples
int32_t asideOf(Class c) {
  return c == kNaNPayloads ? 4 : c == kPacked ? 1 : c == kRepeatedPastTheSample ? kSample : 0;
}

// For kRepeatedPastTheSample: distinct low values at the places the
// threaded sort samples (1,024 at even steps), so that it does not take
// the list for one of few values, and one value everywhere else, one bin
// that holds one key.
template <typename T>
void hideFromTheSample(std::vector<T>& a, T repeated, T low) {
  std::fill(a.begin(), a.end(), repeated);
  const auto n = static_cast<int64_t>(a.size());
  if (n < kSample) return;
  for (int64_t k = 0; k < kSample; ++k)
    a[static_cast<size_t>(n * k / kSample)] = low - static_cast<T>(k);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSmallest = 4.9406564584124654e-324;

double nanWith(uint64_t payload, bool negative) {
  const uint64_t bits = 0x7ff8000000000000u | payload | (uint64_t{negative} << 63);
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The k-th double above x.
double above(double x, uint64_t k) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  bits += k;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

std::vector<int32_t> intInput(Class c, int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed + static_cast<uint64_t>(n));
  std::vector<int32_t> a(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    int32_t& x = a[static_cast<size_t>(i)];
    switch (c) {
      case kReversed:
      case kNearlySorted:
      case kConsecutive:
        x = i - n / 2;
        break;
      case kStrided:
        x = static_cast<int32_t>((int64_t{i} * 7919) % 1000003) * 1000;
        break;
      case kFewDistinct:
        x = static_cast<int32_t>(rng() % 16) - 8;
        break;
      case kNearRepeated:
        x = rng() % 10 == 0 ? 1000 + static_cast<int32_t>(rng() % 7) - 3 : 1000;
        break;
      case kExtremes: {
        static const int32_t kPool[] = {std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max(), 0, -1, 1};
        x = rng() % 2 == 0 ? kPool[rng() % 5] : static_cast<int32_t>(rng());
        break;
      }
      case kNeighbours:
      case kPacked:
        // One bin of the first level (its top 16 bits), one key a bin on
        // the next.
        x = 1000 + static_cast<int32_t>(rng() % 600);
        break;
      case kClustered:
        // A tenth over the whole range, the rest in 60,000 values.
        x = rng() % 10 == 0 ? static_cast<int32_t>(rng())
                            : 1000 + static_cast<int32_t>(rng() % 60000);
        break;
      default:
        x = static_cast<int32_t>(rng());
    }
  }
  if (c == kReversed) std::reverse(a.begin(), a.end());
  if (c == kNearlySorted && n > 1) std::swap(a[0], a[1]);
  if (c == kConsecutive) std::shuffle(a.begin(), a.end(), rng);
  if (c == kPacked && n > 0) a[static_cast<size_t>(n / 2)] = std::numeric_limits<int32_t>::min();
  if (c == kRepeatedPastTheSample) hideFromTheSample(a, 1000, -1000000);
  return a;
}

std::vector<double> doubleInput(Class c, int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed + static_cast<uint64_t>(n));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    double& x = a[static_cast<size_t>(i)];
    const uint64_t u = rng() % 100;
    switch (c) {
      case kReversed:
      case kNearlySorted:
        x = i * 0.5 - n / 4.0;
        break;
      case kConsecutive:
        // Consecutive doubles from 0.5 up, shuffled below.
        x = above(0.5, static_cast<uint64_t>(i));
        break;
      case kStrided:
        x = static_cast<double>((int64_t{i} * 7919) % 1000003) * 0.125;
        break;
      case kFewDistinct:
        x = static_cast<double>(rng() % 16) - 8;
        break;
      case kNearRepeated:
        // 0.25 for nine in ten, the rest a few ulps either side of it, a few
        // zeros of both signs and the smallest negative subnormal.
        x = u >= 10 ? 0.25 : std::nextafter(above(0.25, u % 4), u % 2 == 0 ? 0.0 : 1.0);
        if (u == 0) x = 0.0;
        if (u == 1) x = -0.0;
        if (u == 2) x = -kSmallest;
        break;
      case kExtremes:
        x = u < 5    ? std::numeric_limits<double>::max()
            : u < 10 ? -std::numeric_limits<double>::max()
                     : uniform(rng);
        break;
      case kZerosAndSubnormals:
        x = u < 30   ? static_cast<double>(rng() % 1000) * kSmallest
            : u < 35 ? -0.0
            : u < 40 ? 0.0
            : u < 45 ? -static_cast<double>(rng() % 1000) * kSmallest
                     : uniform(rng) * 1e-300;
        break;
      case kNaNPayloads:
        x = u == 0 ? 0.0 : u == 1 ? -0.0 : uniform(rng);
        break;
      case kInfinities:
        x = u == 0 ? kInf : u == 1 ? -kInf : uniform(rng);
        break;
      case kNeighbours:
        // Bins of one key from the first level on.
        x = above(0.5, rng() % 600);
        break;
      case kPacked:
        // On the second level, past the low value's bin: 600 pairs of
        // neighbours, 218 doubles apart, over 17 bits of key, so bins two
        // keys wide that each hold a pair.
        x = above(0.5, rng() % 600 * 218 + rng() % 2);
        break;
      case kClustered:
        // A tenth over [-1, 1), the rest within 1e-9 above 0.5.
        x = u < 10 ? uniform(rng) : 0.5 + (uniform(rng) + 1) * 5e-10;
        break;
      default:
        x = uniform(rng);
    }
  }
  if (c == kReversed) std::reverse(a.begin(), a.end());
  if (c == kNearlySorted && n > 1) std::swap(a[0], a[1]);
  if (c == kConsecutive) std::shuffle(a.begin(), a.end(), rng);
  if (c == kPacked && n > 0) a[static_cast<size_t>(n / 2)] = -1.0;
  if (c == kRepeatedPastTheSample) hideFromTheSample(a, 0.25, -1.0);
  if (c == kNaNPayloads && n >= 4) {
    // NaNs of both signs and three payloads: a NaN-free run of n - 4.
    a[0] = nanWith(0x123, true);
    a[2] = nanWith(0, false);
    a[static_cast<size_t>(n - 1)] = nanWith(0x7ffff, false);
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

// The first element whose bits differ, or -1.
template <typename T>
int64_t firstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return static_cast<int64_t>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<int64_t>(a.size());
}

// Sorts `pristine` with each thread count and holds the result to the
// one-thread sort's, computed once.
template <typename T>
void expectAsOneThread(const std::vector<T>& pristine, std::initializer_list<int32_t> threadCounts,
                       const char* what) {
  const std::vector<T> expected = sortedOnOneThread(pristine);
  const auto n = static_cast<int32_t>(pristine.size());
  for (const int32_t threads : threadCounts) {
    std::vector<T> a = pristine;
    ListOf<T> list{a.data(), n};
    ASSERT_EQ(sortThreads<T>(&list, threads), kListOk)
        << what << ", " << n << " elements, " << threads << " threads";
    ASSERT_EQ(list.items, a.data());
    ASSERT_EQ(list.count, n);
    ASSERT_EQ(firstDifference(a, expected), -1)
        << what << ", " << n << " elements, " << threads << " threads of "
        << tarnwick::processorCount() << " processors";
  }
}

// Lists for the split of two threads (a pivot drawn from a sample, each
// half partitioned in place, the values out of place traded): shapes whose
// pivot has no value below it, whose pivot is a zero (the doubles' bound
// then the negative subnormal nearest zero), values equal to the pivot over
// much of the list, and lists whose halves come out uneven, with the
// shapes of the other sorts: all equal, two values, strided, descending,
// both zero signs, NaNs of both signs with payloads.
enum SplitShape {
  kAllEqual,
  kTwoValues,
  kLowestMost,
  kZerosMost,
  kPivotRepeated,
  kStridedDown,
  kDescendingOdd,
  kBothZeroSigns,
  kSignedNaNs,
};

const char* nameOf(SplitShape shape) {
  static const char* const kNames[] = {"all equal",
                                       "two values",
                                       "the lowest value in most places",
                                       "zeros of both signs in most places",
                                       "the pivot's value in a third of the places",
                                       "strided, descending",
                                       "descending",
                                       "both zero signs among random values",
                                       "NaNs of both signs with payloads"};
  return kNames[shape];
}

template <typename T>
std::vector<T> splitInput(SplitShape shape, int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed + static_cast<uint64_t>(n));
  constexpr bool kDouble = std::is_same_v<T, double>;
  const T lowest = kDouble ? static_cast<T>(-kInf) : std::numeric_limits<T>::lowest();
  std::vector<T> a = input<T>(kRandom, n, seed);
  for (int32_t i = 0; i < n; ++i) {
    T& x = a[static_cast<size_t>(i)];
    const uint64_t u = rng() % 100;
    switch (shape) {
      case kAllEqual:
        x = static_cast<T>(7);
        break;
      case kTwoValues:
        x = static_cast<T>(u % 2 == 0 ? -3 : 5);
        break;
      case kLowestMost:
        if (u < 60) x = lowest;
        break;
      case kZerosMost:
        if (u < 60) x = static_cast<T>(u % 2 == 0 ? -0.0 : 0.0);
        break;
      case kPivotRepeated:
        if (u < 33) x = static_cast<T>(0);
        // Zero a third of the time, above it another third: the sample's
        // middle is zero, with as many below it as above.
        if (u >= 33 && u < 66 && x < 0) x = -x;
        if (u >= 33 && u < 66 && x == 0) x = static_cast<T>(1);
        break;
      case kStridedDown:
        x = static_cast<T>((int64_t{n - i} * 7919) % 1000003) * static_cast<T>(kDouble ? 0.5 : 1);
        break;
      case kDescendingOdd:
        x = static_cast<T>(n - 2 * i);
        break;
      case kBothZeroSigns:
        if (u < 10) x = static_cast<T>(u % 2 == 0 ? -0.0 : 0.0);
        break;
      case kSignedNaNs:
        break;
    }
  }
  if constexpr (kDouble) {
    if (shape == kSignedNaNs && n >= 8) {
      // Runs between the NaNs long enough for the threads.
      a[static_cast<size_t>(n / 3)] = nanWith(0x5, true);
      a[static_cast<size_t>(n / 3 + 1)] = nanWith(0x40000, false);
      a[static_cast<size_t>(2 * n / 3)] = nanWith(0, true);
      for (size_t i = 0; i < a.size(); i += 97) a[i] = i % 2 ? -0.0 : 0.0;
    }
  }
  return a;
}

template <typename T>
std::vector<SplitShape> splitShapesOf() {
  std::vector<SplitShape> shapes = {kAllEqual,      kTwoValues,   kLowestMost,
                                    kPivotRepeated, kStridedDown, kDescendingOdd};
  if constexpr (std::is_same_v<T, double>) {
    shapes.insert(shapes.end(), {kZerosMost, kBothZeroSigns, kSignedNaNs});
  }
  return shapes;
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
  std::vector<Class> classes = {kRandom,     kReversed,    kNearlySorted,         kConsecutive,
                                kStrided,    kFewDistinct, kNearRepeated,         kExtremes,
                                kNeighbours, kPacked,      kRepeatedPastTheSample};
  if constexpr (std::is_same_v<T, double>) {
    classes.insert(classes.end(), {kZerosAndSubnormals, kNaNPayloads, kInfinities});
  }
  return classes;
}

TYPED_TEST(ThreadedSortTest, TakesEachPathBitForBitAsTheOneThreadSort) {
  using T = TypeParam;
  // One past each class's edge: parts of the list uneven for 2 and 3
  // threads; buckets sorted (random), the calling thread alone (few
  // distinct), the large bin partitioned again into bins of one key
  // (kNeighbours for ints, kRepeatedPastTheSample) or of two (kPacked for
  // doubles), bins of one key from the first level (kNeighbours for
  // doubles), the NaN-free run with both zeros, infinities.
  std::vector<Class> classes = {kRandom, kFewDistinct, kNeighbours, kRepeatedPastTheSample};
  if constexpr (std::is_same_v<T, double>) {
    classes.insert(classes.end(), {kPacked, kNaNPayloads, kInfinities});
  }
  for (const Class c : classes) {
    const int32_t n = tarnwick::kThreadedSortMin<T> + 1 + asideOf(c);
    expectAsOneThread(input<T>(c, n, 17), {2, 3}, nameOf(c));
  }
}

TYPED_TEST(ThreadedSortTest, SplitsBetweenTwoThreadsBitForBitAsTheOneThreadSort) {
  using T = TypeParam;
  for (const SplitShape shape : splitShapesOf<T>()) {
    const int32_t n = tarnwick::kThreadedSortMin<T> + 2 * 4096 + 1;
    expectAsOneThread(splitInput<T>(shape, n, 23), {2}, nameOf(shape));
  }
}

TYPED_TEST(ThreadedSortTest, SortsOnTwoThreadsWithNoScratchBlock) {
  using T = TypeParam;
  // Every request fails: two threads need no block of their own (the
  // team's records, refused, leave the calling thread alone), so the sort
  // reports no missing memory.
  for (const Class c : {kRandom, kReversed}) {
    const int32_t n = tarnwick::kThreadedSortMin<T> + 7;
    const std::vector<T> pristine = input<T>(c, n, 31);
    const std::vector<T> expected = sortedOnOneThread(pristine);
    std::vector<T> a = pristine;
    ListOf<T> list{a.data(), n};
    testalloc::failRequest(0, 1 << 20);
    EXPECT_EQ(sortThreads<T>(&list, 2), kListOk) << nameOf(c);
    testalloc::reset();
    EXPECT_EQ(firstDifference(a, expected), -1) << nameOf(c);
  }
}

TYPED_TEST(ThreadedSortTest, LeavesASortedListWhateverAllocationFails) {
  using T = TypeParam;
  // The threaded sort's block, the team's, then those of the buckets'
  // sorts where they take scratch (the radix sort: one or more a bucket),
  // each failed alone: the first few in turn and a spread of the rest;
  // then every request from one of those on. For doubles with zeros of
  // both signs the zeros' scratch (n bytes) comes first: failing that
  // block would fall back on the exchange sort, O(n^2), so for those the
  // failures start at the request after it.
  std::vector<Class> classes = {kRandom};
  if constexpr (std::is_same_v<T, double>) classes.insert(classes.end(), {kNaNPayloads});
  for (const Class c : classes) {
    const int32_t n = tarnwick::kThreadedSortMin<T> + 5 + asideOf(c);
    const std::vector<T> pristine = input<T>(c, n, 5);
    const std::vector<T> expected = sortedOnOneThread(pristine);
    testalloc::reset();
    {
      std::vector<T> a = pristine;
      ListOf<T> list{a.data(), n};
      testalloc::failRequest(0);
      ASSERT_EQ(sortThreads<T>(&list, 3), kListOk);
    }
    const int32_t requests = testalloc::requests();
    ASSERT_GT(requests, 0) << nameOf(c);
    const int32_t first = c == kNaNPayloads ? 2 : 1;
    struct Failure {
      int32_t k;
      int32_t howMany;
    };
    std::vector<Failure> failures;
    for (int32_t k = first; k <= requests + 1; ++k) {
      if (k < first + 4 || k == (requests + first) / 2 || k >= requests) failures.push_back({k, 1});
    }
    failures.push_back({first, requests});
    failures.push_back({first + 2, requests});
    for (const Failure& f : failures) {
      std::vector<T> a = pristine;
      ListOf<T> list{a.data(), n};
      testalloc::failRequest(f.k, f.howMany);
      const int32_t status = sortThreads<T>(&list, 3);
      const bool hit = testalloc::failureHit();
      testalloc::reset();
      EXPECT_TRUE(status == kListOk || (hit && status == kListNoMemory))
          << nameOf(c) << ", request " << f.k << " failed: " << status;
      ASSERT_EQ(firstDifference(a, expected), -1)
          << nameOf(c) << ", requests " << f.k << " to " << f.k + f.howMany - 1 << " of "
          << requests << " failed";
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
  EXPECT_EQ(firstDifference(a, sortedOnOneThread(pristine)), -1);
}

TYPED_TEST(ThreadedSortTest, OnlyReadsAListAlreadyInOrder) {
  using T = TypeParam;
  const int32_t n = tarnwick::kThreadedSortMin<T> * 2;
  std::vector<T> a(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i)] = static_cast<T>(i - n / 2);
  const std::vector<T> before = a;
  ListOf<T> list{a.data(), n};
  testalloc::failRequest(0);
  EXPECT_EQ(sortThreads<T>(&list, 4), kListOk);
  EXPECT_EQ(testalloc::requests(), 0);
  EXPECT_EQ(firstDifference(a, before), -1);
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
  EXPECT_EQ(tarnwick::sortThreadsFor<double>(8, tarnwick::kThreadedSortMin<double> - 1), 1);
  EXPECT_EQ(tarnwick::sortThreadsFor<double>(8, tarnwick::kThreadedSortMin<double>), 4);
}

// The tests labelled long: every class either side of its cut-overs, and
// lists past 10^6 elements.
template <typename T>
class LongThreadedSortTest : public ::testing::Test {};
TYPED_TEST_SUITE(LongThreadedSortTest, ElementTypes);

TYPED_TEST(LongThreadedSortTest, SortsEveryClassBitForBitAsTheOneThreadSortAtItsCutOvers) {
  using T = TypeParam;
  const int32_t edge = tarnwick::kThreadedSortMin<T>;
  for (const Class c : classesOf<T>()) {
    // Below the edge (the list, its NaN-free run or its large bin shorter
    // than kThreadedSortMin) every thread count is one path.
    for (const int32_t n : {0, 1, 2, 1000, edge - 1 + asideOf(c)}) {
      expectAsOneThread(input<T>(c, n, 11), {2}, nameOf(c));
    }
    // At the edge the threads' parts and the buckets' parts come out even;
    // past it they do not. The large bin of kNeighbours (ints), kPacked and
    // kRepeatedPastTheSample is sorted on one thread at the edge and
    // partitioned again by every thread past it.
    for (const int32_t n : {edge, edge + 1, edge + 2}) {
      expectAsOneThread(input<T>(c, n + asideOf(c), 11), {2, 3, 0}, nameOf(c));
    }
  }
}

// The split's shapes at the cut-over to threads and past it (halves of
// odd and even length), with one, two, three and eight threads.
TYPED_TEST(LongThreadedSortTest, SortsEverySplitShapeBitForBitAsTheOneThreadSort) {
  using T = TypeParam;
  const int32_t edge = tarnwick::kThreadedSortMin<T>;
  for (const SplitShape shape : splitShapesOf<T>()) {
    for (const int32_t n : {edge, edge + 1, 3 * edge + 2}) {
      expectAsOneThread(splitInput<T>(shape, n, 29), {1, 2, 3, 8}, nameOf(shape));
    }
  }
}

// Past 10^6 elements: several levels of partition with buckets of every
// kind at once, and more threads than the machine may have (16: one per
// share of the list).
TYPED_TEST(LongThreadedSortTest, SortsLongListsBitForBitAsTheOneThreadSort) {
  using T = TypeParam;
  const int32_t n = (1 << 20) + 977;
  for (const Class c : {kRandom, kClustered, kNaNPayloads}) {
    if (std::is_same_v<T, int32_t> && c == kNaNPayloads) continue;
    expectAsOneThread(input<T>(c, n, 3), {2, 5, 16}, nameOf(c));
  }
}

}  // namespace
