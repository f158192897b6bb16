// SPDX-License-Identifier: MIT
// The vector sums over a store's counts, both widths, against a plain loop.
#include "lists/count_sum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using tarnwick::CountSum;

CountSum plainSum(const std::vector<int32_t>& counts) {
  CountSum sum;
  for (int32_t c : counts) {
    sum.total += static_cast<uint32_t>(c);
    sum.bits |= static_cast<uint32_t>(c);
  }
  return sum;
}

// Every way of summing that this processor runs.
std::vector<CountSum (*)(const int32_t*, int32_t)> sums() {
  std::vector<CountSum (*)(const int32_t*, int32_t)> all = {tarnwick::sumCountsNarrow,
                                                            tarnwick::sumCounts};
  if (tarnwick::hasWideCountSum()) all.push_back(tarnwick::sumCountsWide);
  return all;
}

TEST(CountSumTest, VectorSumsMatchAPlainLoopAtEveryBlockBoundary) {
  constexpr int32_t kLargest = (1 << 29) - 1;  // the largest count of an int list
  std::mt19937 rng(5);
  // Lengths around the 32- and 64-count blocks and their multiples.
  for (int32_t n : {0, 1, 7, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000}) {
    for (int fill = 0; fill < 3; ++fill) {
      SCOPED_TRACE(testing::Message() << n << " counts, fill " << fill);
      std::vector<int32_t> counts(static_cast<size_t>(n));
      for (int32_t& c : counts) {
        c = fill == 0 ? static_cast<int32_t>(rng() % 100) : fill == 1 ? kLargest : 0;
      }
      const CountSum expected = plainSum(counts);
      for (auto sum : sums()) {
        const CountSum got = sum(counts.data(), n);
        EXPECT_EQ(got.total, expected.total);
        EXPECT_EQ(got.bits, expected.bits);
      }
    }
  }
}

TEST(CountSumTest, ACorruptCountShowsInTheBitsWhereverItStands) {
  for (int32_t bad : {-1, 1 << 29, INT32_MIN, INT32_MAX}) {
    for (int32_t at : {0, 5, 31, 32, 63, 64, 99}) {
      SCOPED_TRACE(testing::Message() << bad << " at " << at);
      std::vector<int32_t> counts(100, 3);
      counts[static_cast<size_t>(at)] = bad;
      for (auto sum : sums()) {
        EXPECT_EQ(sum(counts.data(), 100).bits, plainSum(counts).bits);
      }
    }
  }
}

}  // namespace
