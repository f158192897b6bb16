// SPDX-License-Identifier: MIT
// Near-repeated values through both sorts, at every length where one path
// gives way to the next and up to 10^5: a value repeated over most of the
// list with neighbours a few ulps (units) away, subnormals beside zeros,
// zeros of both signs among tiny negatives. Each list sits in a block with
// guard elements after it, which no sort may touch; the result is held to
// the literal model of tests/support/near_repeated.h (std::sort for ints),
// never to the vector sort, so the Highway and radix builds are held to
// the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/list_model.h"
#include "search/list_search.h"
#include "search/sort_kernels.h"
#include "search/vector_sort.h"
#include "support/list_fixtures.h"
#include "support/near_repeated.h"

namespace {

// The lengths where the paths meet, from both sides, the first length at
// which vqsort on AVX2 goes past its own network (65), and powers of ten.
template <typename T>
std::vector<size_t> lengthsToCheck() {
  std::vector<size_t> lengths = {2, 3, 17, 33, 64, 65, 66, 100, 129, 1000, 10000, 100000};
  for (int32_t edge :
       {tarnwick::kNetworkMax, tarnwick::vectorNetworkMax<T>(), tarnwick::vectorSortMin<T>(),
        tarnwick::kVectorMinMost, tarnwick::kRadixMin<T>}) {
    if (edge < 2) continue;
    for (int32_t n : {edge - 1, edge, edge + 1}) lengths.push_back(static_cast<size_t>(n));
  }
  return lengths;
}

// A guard value no sort produces from the inputs here: a NaN with a payload.
constexpr uint64_t kGuardBits = 0x7ff80000deadbeefu;
constexpr size_t kGuards = 1200;

template <typename T>
T guardValue() {
  if constexpr (std::is_same_v<T, double>) {
    return doubleWithBits(kGuardBits);
  } else {
    return static_cast<T>(0x5a5a5a5a);
  }
}

// Sorts `input` in a block with guards after it; the guards must stay and
// the list must come out as `expected`, bit for bit.
template <typename List, typename T>
void expectSortedInPlace(const std::vector<T>& input, const std::vector<T>& expected,
                         const char* what) {
  std::vector<T> block(input.size() + kGuards, guardValue<T>());
  std::copy(input.begin(), input.end(), block.begin());
  List list{block.data(), static_cast<int32_t>(input.size())};
  Kind<List>::sort(&list);
  const auto n = static_cast<int32_t>(input.size());
  const std::vector<T> guards(kGuards, guardValue<T>());
  ASSERT_EQ(bytesOf(block.data() + n, static_cast<int32_t>(kGuards)),
            bytesOf(guards.data(), static_cast<int32_t>(kGuards)))
      << what << ", " << input.size() << " elements: written past the list";
  ASSERT_EQ(bytesOf(block.data(), n), bytesOf(expected.data(), n))
      << what << ", " << input.size() << " elements";
}

// The model itself, against the exchange sort that defines the order, on
// every class at short lengths (up to 1,100: past the vector sort's
// cut-overs and the zero walks' stack scratch).
TEST(NearRepeatedSortTest, TheModelOrdersEveryClassAsTheExchangeSortDoes) {
  for (const nearrep::DoubleClass& c : nearrep::kDoubleClasses) {
    for (size_t n : {2, 5, 17, 65, 130, 400, 1100}) {
      for (uint64_t seed : {1, 2}) {
        std::vector<double> exchanged = c.make(n, seed);
        literal::sortDoubles(exchanged);
        const std::vector<double> modelled = nearrep::sortedWithoutNaN(c.make(n, seed));
        ASSERT_EQ(bytesOf(modelled.data(), static_cast<int32_t>(n)),
                  bytesOf(exchanged.data(), static_cast<int32_t>(n)))
            << c.name << ", " << n << " elements";
      }
    }
  }
}

TEST(NearRepeatedSortTest, DoublesCloseToARepeatedValueSortExactlyAtEveryCutOver) {
  for (const nearrep::DoubleClass& c : nearrep::kDoubleClasses) {
    for (size_t n : lengthsToCheck<double>()) {
      for (uint64_t seed : {3, 29}) {
        const std::vector<double> input = c.make(n, seed);
        expectSortedInPlace<DoubleList>(input, nearrep::sortedWithoutNaN(input), c.name);
      }
    }
  }
}

// NaNs cut a list into segments that are each sorted on its own, with the
// zero walk of each: near-repeated segments between NaNs, against the
// exchange sort itself.
TEST(NearRepeatedSortTest, NearRepeatedSegmentsBetweenNaNsMatchTheExchangeSort) {
  for (const nearrep::DoubleClass& c : nearrep::kDoubleClasses) {
    for (size_t n : {70, 200, 1500}) {
      std::vector<double> input = c.make(n, 5);
      input[n / 3] = kNaNOne;
      input[n - 5] = kNaNTwo;
      std::vector<double> expected = input;
      literal::sortDoubles(expected);
      expectSortedInPlace<DoubleList>(input, expected, c.name);
    }
  }
}

TEST(NearRepeatedSortTest, IntsCloseToARepeatedValueSortExactlyAtEveryCutOver) {
  for (int32_t base : nearrep::kIntBases) {
    for (size_t n : lengthsToCheck<int32_t>()) {
      const std::vector<int32_t> input = nearrep::intsAround(n, base, 11);
      std::vector<int32_t> expected = input;
      std::sort(expected.begin(), expected.end());
      expectSortedInPlace<IntList>(input, expected, "ints around a repeated value");
    }
  }
}

// The zero block is looked up in whatever a sort left: on lists out of
// order it must still name zeros inside the list, never past it.
TEST(NearRepeatedSortTest, TheZeroBlockOfAListOutOfOrderLiesInsideIt) {
  struct Case {
    std::vector<double> list;
    int32_t first;
    int32_t zeros;
  };
  const double tiny = -0x1p-100;
  const Case cases[] = {
      {{}, 0, 0},
      {{0.0}, 0, 1},
      {{-1.0}, 1, 0},
      {{0.0, -0.0, 0.0}, 0, 3},
      {{-1.0, -0.0, 0.0, 2.0}, 1, 2},
      {{tiny, tiny, 0.0, 0.0}, 2, 2},  // the run ends with the list
      // Out of order: the bisection lands in a run of zeros, which ends at
      // the first value that is not one.
      {{0.0, 0.0, 0.0, tiny, 0.0}, 0, 3},
      {{tiny, tiny, 0.0, tiny, tiny}, 2, 1},
      {{tiny, 0.0, tiny, 0.0, tiny, 0.0, tiny}, 1, 1},
      // It runs off the end, or lands on a value that is not zero: none.
      {{0.0, 0.0, tiny, -1.0}, 4, 0},
      {{1.0, 0.0, 0.0, 0.0}, 0, 0},
  };
  for (const Case& c : cases) {
    const auto m = static_cast<int32_t>(c.list.size());
    int32_t first = -1;
    const int32_t zeros = tarnwick::zeroBlockOf(c.list.data(), m, &first);
    EXPECT_EQ(first, c.first) << m << " elements";
    EXPECT_EQ(zeros, c.zeros) << m << " elements";
    EXPECT_LE(first + zeros, m);
  }
}

}  // namespace
