// SPDX-License-Identifier: MIT
// Internal: the sum over a store's counts that every add makes, since the
// records keep no total. Exposed to the tests, which hold both widths to a
// plain loop.
#ifndef TARNWICK_LISTS_COUNT_SUM_H
#define TARNWICK_LISTS_COUNT_SUM_H

#include <cstdint>

// The wide sum needs a processor check and a function built for AVX2.
#if defined(__GNUC__) && defined(__x86_64__)
#define TARNWICK_WIDE_COUNT_SUM 1
#else
#define TARNWICK_WIDE_COUNT_SUM 0
#endif

namespace tarnwick {

// The sum of n counts (as unsigned 32-bit values) and all their bits
// or-ed together. The sum is exact whenever every count is below 2^29; a
// caller that finds a larger value in `bits` treats the record as corrupt.
struct CountSum {
  uint64_t total = 0;
  uint32_t bits = 0;
};

// The sum in 16-byte vectors, on any processor.
CountSum sumCountsNarrow(const int32_t* counts, int32_t n);

// The sum in 32-byte vectors; only where hasWideCountSum() (otherwise the
// narrow one).
CountSum sumCountsWide(const int32_t* counts, int32_t n);

// Whether the processor runs the wide sum.
bool hasWideCountSum();

// The sum in the widest vectors the processor has.
CountSum sumCounts(const int32_t* counts, int32_t n);

}  // namespace tarnwick

#endif
