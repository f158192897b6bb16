// SPDX-License-Identifier: MIT
// A stress run of both sorts on near-repeated values from 10^2 to 10^6
// elements, each list in a heap block of its own exact size, so that under
// AddressSanitizer (the sanitize preset runs it) a write past a list stops
// the run; every result is held to the literal model of
// tests/support/near_repeated.h. Bounded: about 2*10^7 elements in all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lists/element_list.h"
#include "search/list_search.h"
#include "support/near_repeated.h"

namespace {

// Copies of a list from 10^2 to 10^6 elements: fewer as they grow.
struct StressRun {
  size_t length;
  int copies;
};
constexpr StressRun kRuns[] = {{100, 40}, {1000, 12}, {10000, 6}, {100000, 2}, {1000000, 1}};

template <typename T>
bool sameBits(const T* a, const std::vector<T>& b) {
  return std::memcmp(a, b.data(), b.size() * sizeof(T)) == 0;
}

TEST(SortStressTest, NearRepeatedDoublesSortInsideTheirBlocksUpToAMillion) {
  for (const nearrep::DoubleClass& c : nearrep::kDoubleClasses) {
    for (const StressRun& run : kRuns) {
      for (int copy = 0; copy < run.copies; ++copy) {
        const std::vector<double> input = c.make(run.length, 100 + static_cast<uint64_t>(copy));
        const auto block = std::make_unique<double[]>(run.length);
        std::copy(input.begin(), input.end(), block.get());
        DoubleList list{block.get(), static_cast<int32_t>(run.length)};
        sortDoubleList(&list);
        ASSERT_TRUE(sameBits(block.get(), nearrep::sortedWithoutNaN(input)))
            << c.name << ", " << run.length << " elements, copy " << copy;
      }
    }
  }
}

TEST(SortStressTest, IntsAroundARepeatedValueSortInsideTheirBlocksUpToAMillion) {
  for (int32_t base : nearrep::kIntBases) {
    for (const StressRun& run : kRuns) {
      const std::vector<int32_t> input = nearrep::intsAround(run.length, base, 7);
      const auto block = std::make_unique<int32_t[]>(run.length);
      std::copy(input.begin(), input.end(), block.get());
      IntList list{block.get(), static_cast<int32_t>(run.length)};
      sortIntList(&list);
      std::vector<int32_t> expected = input;
      std::sort(expected.begin(), expected.end());
      ASSERT_TRUE(sameBits(block.get(), expected)) << base << ", " << run.length << " elements";
    }
  }
}

}  // namespace
