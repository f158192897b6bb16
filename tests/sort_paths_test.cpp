// SPDX-License-Identifier: MIT
// The sorts take one of several paths by a list's length and order: sorting
// networks, the reverse of a descending list, a merge sort of network-sorted
// blocks, and the vector or radix sort of long lists. These tests hold every path, at every
// length where one gives way to the next, to std::sort for ints and to the
// literal exchange sort for doubles, bit for bit; and the radix sort's
// fallback when its scratch cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fuzz/list_model.h"
#include "search/sort_kernels.h"
#include "search/vector_sort.h"
#include "support/list_fixtures.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// What each sort must give: any ascending order for ints, the exchange
// sort's for doubles. Short double lists and those whose equal values are
// identical bit for bit (no NaN, zeros of one sign) also have std::sort's
// order, which is quick to get for long lists.
std::vector<int32_t> expectedSort(std::vector<int32_t> a) {
  std::sort(a.begin(), a.end());
  return a;
}

std::vector<double> expectedSort(std::vector<double> a) {
  bool plain = true;
  bool plus = false;
  bool minus = false;
  for (double x : a) {
    plain &= x == x;
    if (x == 0) (std::signbit(x) ? minus : plus) = true;
  }
  if (plain && !(plus && minus)) {
    std::sort(a.begin(), a.end());
  } else {
    literal::sortDoubles(a);
  }
  return a;
}

template <typename T>
void expectSortedAsExpected(const std::vector<T>& input, const char* what) {
  std::vector<T> sorted = input;
  ListOf<T> list{sorted.data(), static_cast<int32_t>(sorted.size())};
  Kind<ListOf<T>>::sort(&list);
  const std::vector<T> expected = expectedSort(input);
  ASSERT_EQ(bytesOf(sorted.data(), list.count), bytesOf(expected.data(), list.count))
      << what << ", " << input.size() << " elements";
}

// The lengths where one path gives way to the next, from both sides, and
// the stack scratch of the zero walks (1024 bytes).
template <typename T>
std::vector<int32_t> boundaryLengths() {
  std::vector<int32_t> lengths = {2, 3, 8, 1023, 1024, 1025};
  // Twice the vector network's length: the most sorted as two networked
  // halves and a merge.
  for (int32_t edge :
       {tarnwick::kNetworkMax, tarnwick::vectorNetworkMax<T>(), 2 * tarnwick::vectorNetworkMax<T>(),
        tarnwick::vectorSortMin<T>(), tarnwick::kVectorMinMost, tarnwick::kRadixMin<T>}) {
    if (edge < 2) continue;
    lengths.insert(lengths.end(), {edge - 1, edge, edge + 1});
  }
  return lengths;
}

template <typename T>
T randomValue(std::mt19937_64& rng, bool special) {
  if constexpr (std::is_same_v<T, int32_t>) {
    static const int32_t pool[] = {std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max(), 0, -1};
    return special ? pool[rng() % 4] : static_cast<int32_t>(rng());
  } else {
    static const double pool[] = {0.0, -0.0, kInf, -kInf, kNaNOne, kNaNTwo};
    if (special) return pool[rng() % 6];
    // Any bits but a NaN's, some of them with few significant bits.
    const double x = doubleWithBits(rng() & (rng() % 2 ? ~0ull : 0xfff0ffff00000000ull));
    return x == x ? x : doubleWithBits(rng() >> 2);
  }
}

// Lists of a length in the shapes that pick different paths: random values
// (with each type's edge values), few distinct values, strictly descending,
// descending with one tie, ascending or descending but for the last
// element, small values, and for doubles a NaN or zeros of both signs in
// each of these.
template <typename T>
void checkEveryShape(int32_t n, std::mt19937_64& rng) {
  const auto count = static_cast<size_t>(n);
  std::vector<T> random(count);
  for (T& x : random) x = randomValue<T>(rng, rng() % 8 == 0);
  std::vector<T> few(count);
  for (T& x : few) x = static_cast<T>(rng() % 16) - 8;
  std::vector<T> descending(count);
  for (size_t i = 0; i < count; ++i) descending[i] = static_cast<T>(n - static_cast<int32_t>(i));
  std::vector<T> tie = descending;
  tie[count / 2] = tie[count / 2 - 1];
  std::vector<T> lastOut(descending.rbegin(), descending.rend());
  lastOut.back() = -7;
  std::vector<T> lastUp = descending;
  lastUp.back() = static_cast<T>(n + 5);
  // Values below 2^12: the radix sort skips the passes over their high
  // digits, which leaves its keys in either buffer.
  std::vector<T> small(count);
  for (T& x : small) x = static_cast<T>(rng() % 4096);
  std::vector<std::pair<const char*, std::vector<T>>> shapes = {
      {"random", random},
      {"16 distinct", few},
      {"strictly descending", descending},
      {"one tie", tie},
      {"ascending but the last", lastOut},
      {"descending but the last", lastUp},
      {"below 4096", small},
  };
  if constexpr (std::is_same_v<T, double>) {
    const size_t plain = shapes.size();
    for (size_t s = 0; s < plain; ++s) {
      std::vector<T> nan = shapes[s].second;
      nan[rng() % count] = kNaNTwo;
      std::vector<T> zeros = shapes[s].second;
      for (size_t i = 0; i < count; i += 7) zeros[i] = i % 2 ? -0.0 : 0.0;
      std::vector<T> both = zeros;
      both[rng() % count] = kNaNOne;
      shapes.push_back({"with a NaN", nan});
      shapes.push_back({"with zeros of both signs", zeros});
      shapes.push_back({"with a NaN and zeros of both signs", both});
    }
  }
  for (const auto& [what, list] : shapes) expectSortedAsExpected(list, what);
}

template <typename List>
class SortPathTest : public LibraryTest {};

TYPED_TEST_SUITE(SortPathTest, ListKinds);

TYPED_TEST(SortPathTest, EveryPathSortsExactlyAtTheLengthsWhereItBeginsAndEnds) {
  using T = typename Kind<TypeParam>::Element;
  std::mt19937_64 rng(15);
  for (int32_t n : boundaryLengths<T>()) {
    SCOPED_TRACE(n);
    checkEveryShape<T>(n, rng);
  }
}

// By the 0-1 principle a network that sorts every list of zeros and ones
// sorts every list: this covers each network, on every input.
TYPED_TEST(SortPathTest, NetworksSortEveryListOfZerosAndOnes) {
  using T = typename Kind<TypeParam>::Element;
  for (int32_t n = 2; n <= tarnwick::kNetworkMax; ++n) {
    for (uint32_t pattern = 0; pattern < (1u << n); ++pattern) {
      std::vector<T> a(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        a[static_cast<size_t>(i)] = static_cast<T>((pattern >> i) & 1);
      TypeParam list{a.data(), n};
      Kind<TypeParam>::sort(&list);
      ASSERT_TRUE(std::is_sorted(a.begin(), a.end())) << n << " elements, pattern " << pattern;
      ASSERT_EQ(std::count(a.begin(), a.end(), T{1}), std::bitset<16>(pattern).count());
    }
  }
}

TYPED_TEST(SortPathTest, LongRandomListsSortExactly) {
  using T = typename Kind<TypeParam>::Element;
  std::mt19937_64 rng(1015);
  for (int32_t n : {5000, 70000}) {
    std::vector<T> a(static_cast<size_t>(n));
    for (T& x : a) x = randomValue<T>(rng, false);
    expectSortedAsExpected(a, "random");
  }
}

// Long lists with NaNs and zeros of both signs: many segments, some of
// them long enough for the long-list sorts, with zeros to replay.
TEST(SortPathTest, LongDoubleListsWithNaNsAndBothZerosMatchTheExchangeSort) {
  std::mt19937_64 rng(2015);
  const int32_t n = 1024 + tarnwick::kRadixMin<double> * 2 + 5;
  for (int nans : {1, 3, 40}) {
    std::vector<double> a(static_cast<size_t>(n));
    for (double& x : a) x = static_cast<double>(rng() % 2000) - 1000.5;
    for (size_t i = 0; i < a.size(); i += 11) a[i] = rng() % 2 ? 0.0 : -0.0;
    for (int k = 0; k < nans; ++k) a[rng() % a.size()] = k % 2 ? kNaNOne : kNaNTwo;
    expectSortedAsExpected(a, "NaNs and both zeros");
  }
}

// Zeros of both signs, alone or with a NaN, at the edges of the blocks
// that the shape check and the reading of the zeros take whole (vectors of
// up to 8 doubles from the second element on, blocks of 16), and at the
// elements either side of them that are taken one at a time.
TEST(SortPathTest, ZerosAtTheEdgesOfTheVectorizedBlocksSortAsTheExchangeSortDoes) {
  std::mt19937_64 rng(5015);
  for (int32_t n : {17, 31, 32, 33, 48, 49, 64, 65, 100, 130}) {
    std::vector<double> values(static_cast<size_t>(n));
    for (double& x : values) x = static_cast<double>(rng() % 41) - 20.5;
    for (int32_t edge : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, n - 2, n - 1}) {
      if (edge >= n) continue;
      const auto at = static_cast<size_t>(edge);
      const size_t mirror = static_cast<size_t>(n) - 1 - at;
      for (bool withNaN : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << n << " elements, zero at " << edge << ", NaN " << withNaN);
        std::vector<double> a = values;
        a[at] = -0.0;
        a[mirror == at ? (at + 1) % a.size() : mirror] = 0.0;
        a[(at + 5) % a.size()] = at % 2 ? 0.0 : -0.0;
        if (withNaN) a[(at + static_cast<size_t>(n) / 2) % a.size()] = kNaNOne;
        expectSortedAsExpected(a, "zeros at block edges");
      }
    }
  }
}

// Blocks of 16 that hold several zeros of both signs among negatives,
// which the vector pass marks in bit masks, read forward (no NaN) and
// backward (the runs between NaNs), at every offset of the block.
TEST(SortPathTest, BlocksOfSeveralZerosAmongNegativesSortAsTheExchangeSortDoes) {
  std::mt19937_64 rng(6015);
  static const double kPool[] = {-2.0, -0.0, 0.0, 3.0, -1.0, 0.0, -0.0};
  for (int32_t n : {16, 47, 64, 100, 257}) {
    for (int nans : {0, 1, 2}) {
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<double> a(static_cast<size_t>(n));
        for (double& x : a) x = kPool[rng() % 7];
        for (int k = 0; k < nans; ++k) a[rng() % a.size()] = k % 2 ? kNaNOne : kNaNTwo;
        SCOPED_TRACE(testing::Message() << n << " elements, " << nans << " NaNs, trial " << trial);
        expectSortedAsExpected(a, "zeros among negatives");
      }
    }
  }
}

// vqsort takes finite doubles as they are and lists with infinities as
// keys; lists of the values at the ends of the finite range (which it pads
// with and bounds its pivots by) come out whole either way.
TEST(SortPathTest, ListsOfTheLargestFiniteDoublesAndInfinitiesSortExactly) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* what;
    std::vector<double> pool;
    int32_t commonShare;  // percent of the list that is the pool's first value
  };
  const Case cases[] = {
      {"mostly the largest double", {kMax, 1.0, -1.0, 0.5}, 95},
      {"mostly the lowest double", {-kMax, 1.0, -1.0, 0.5}, 95},
      {"both ends of the finite range", {kMax, -kMax, 2.0, kTiny}, 50},
      {"infinity among the largest doubles", {kMax, kInf, 3.0, -2.0}, 60},
      {"minus infinity among the lowest", {-kMax, -kInf, 3.0, -2.0}, 60},
      {"both infinities", {kInf, -kInf, kMax, -kMax, 0.0}, 30},
  };
  std::mt19937_64 rng(6015);
  for (const Case& c : cases) {
    for (int32_t n : {tarnwick::kNetworkMax + 1, tarnwick::vectorNetworkMax<double>(),
                      tarnwick::vectorSortMin<double>(), 215, 1000, 5000}) {
      if (n < 2) continue;
      std::vector<double> a(static_cast<size_t>(n));
      for (double& x : a) {
        x = static_cast<int32_t>(rng() % 100) < c.commonShare ? c.pool[0]
                                                              : c.pool[rng() % c.pool.size()];
      }
      expectSortedAsExpected(a, c.what);
    }
  }
}

// The vector sort checks its own result as it turns the keys back into
// doubles, a block of 512 at a time. Negative doubles' keys differ from
// their bits, so a check that read the last key of a block after that block
// went back to doubles would find a descent at every block edge with a
// negative there, and send every such list to the slower sort a second
// time: the result would still be right, but the vector sort would report
// failure. Lists of negatives, of both signs and of one sign across the
// block edges, at lengths on and around them.
TEST(SortPathTest, TheVectorSortAcceptsItsOwnResultAcrossEveryBlockEdge) {
  if (!tarnwick::kHaveVectorSort) GTEST_SKIP() << "no vector sort in this build";
  struct Case {
    const char* what;
    double low;
    double high;
  };
  const Case cases[] = {
      {"negatives only", -1e6, -1.0},
      {"both signs", -1e6, 1e6},
      {"positives only", 1.0, 1e6},
  };
  std::mt19937_64 rng(5120);
  for (const Case& c : cases) {
    for (int32_t n : {tarnwick::vectorSortMin<double>(), 1023, 1024, 1025, 4096 + 7, 100000}) {
      if (n < tarnwick::vectorSortMin<double>()) continue;
      std::vector<double> a(static_cast<size_t>(n));
      std::uniform_real_distribution<double> value(c.low, c.high);
      for (double& x : a) x = value(rng);
      std::vector<double> want = a;
      std::sort(want.begin(), want.end());
      EXPECT_TRUE(tarnwick::vectorSort(a.data(), n, true)) << c.what << ", " << n;
      EXPECT_EQ(a, want) << c.what << ", " << n;
    }
  }
}

// The zeros' order after many passes from before their segment: few zeros
// with long runs of negatives between them (rotations of either direction
// and of more than their number), behind many NaNs.
TEST(SortPathTest, FewZerosFarApartBehindManyNaNsMatchTheExchangeSort) {
  std::mt19937_64 rng(7015);
  for (int32_t zeros : {2, 3, 5, 40}) {
    for (int32_t nans : {0, 1, 30, 300}) {
      std::vector<double> a(1500);
      for (double& x : a) x = rng() % 3 == 0 ? 1.0 + static_cast<double>(rng() % 9) : -2.5;
      for (int32_t k = 0; k < zeros; ++k) a[rng() % a.size()] = k % 2 ? 0.0 : -0.0;
      for (int32_t k = 0; k < nans; ++k) a[rng() % (a.size() / 2)] = kNaNTwo;
      SCOPED_TRACE(testing::Message() << zeros << " zeros, " << nans << " NaNs");
      expectSortedAsExpected(a, "few zeros far apart");
    }
  }
}

// Without the vector sort, long lists take n elements of scratch for the
// radix sort; when that fails they go to the comparison sort, with the
// same result. With it, no scratch comes from the library's allocator.
TYPED_TEST(SortPathTest, LongListsSortTheSameWhenTheRadixScratchCannotBeHad) {
  using T = typename Kind<TypeParam>::Element;
  std::mt19937_64 rng(3015);
  std::vector<T> a(static_cast<size_t>(tarnwick::kRadixMin<T>) + 3);
  for (T& x : a) x = randomValue<T>(rng, false);
  testalloc::failRequest(1);
  expectSortedAsExpected(a, "first request failed");
  EXPECT_EQ(testalloc::failureHit(), !tarnwick::kHaveVectorSort);
}

// A list with zeros of both signs gets the zero walks' scratch first, then
// each long segment its radix scratch: failing the second leaves the walks
// their scratch and the segment the comparison sort.
TEST(SortPathTest, DoubleSegmentsSortTheSameWhenTheirRadixScratchCannotBeHad) {
  std::mt19937_64 rng(4015);
  // Past the walks' stack scratch, with two segments long enough for the
  // radix sort.
  std::vector<double> a(1024 + static_cast<size_t>(tarnwick::kRadixMin<double>) * 2 + 9);
  for (double& x : a) x = static_cast<double>(rng() % 500) - 250;
  for (size_t i = 0; i < a.size(); i += 5) a[i] = i % 2 ? 0.0 : -0.0;
  a[a.size() / 3] = kNaNOne;
  for (int32_t k : {1, 2, 3}) {
    SCOPED_TRACE(k);
    testalloc::failRequest(k);
    expectSortedAsExpected(a, "a request failed");
    testalloc::reset();
  }
}

}  // namespace
