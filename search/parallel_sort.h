// SPDX-License-Identifier: MIT
// Internal: the ascending sorts of long lists on several threads, under
// sortIntListThreads and sortDoubleListThreads. Like the kernels in
// sort_kernels.h they order values and nothing more.
#ifndef TARNWICK_SEARCH_PARALLEL_SORT_H
#define TARNWICK_SEARCH_PARALLEL_SORT_H

#include <cstdint>

namespace tarnwick {

// Lists shorter than this sort on the calling thread alone: below it the
// threads' start, the scratch's first touch and the partition's passes over
// its 2^16 bins cost more than they save (measured on random lists with 2
// and 4 threads, BENCHMARKS.md: ints gain from 2^19 on, doubles from 2^18).
template <typename T>
constexpr int32_t kThreadedSortMin = sizeof(T) == 4 ? 1 << 19 : 1 << 18;

// Each thread of a threaded sort gets at least this many elements.
constexpr int32_t kThreadedSortShare = 1 << 16;

// The most threads a sort runs; a larger request runs these.
constexpr int32_t kSortThreadsMost = 256;

// The threads to sort n elements of T with when `threads` are asked for (0
// for the processor count, below 0 as 1): at most kSortThreadsMost, at most
// one per kThreadedSortShare elements, and 1 below kThreadedSortMin<T>.
int32_t sortThreadsFor(int32_t threads, int32_t n, int32_t minimum);
template <typename T>
int32_t sortThreadsFor(int32_t threads, int32_t n) {
  return sortThreadsFor(threads, n, kThreadedSortMin<T>);
}

// Sorts a[0 .. n-1] ascending with up to `threads` threads (the calling
// thread among them), or on the calling thread alone where an even sample
// of the list holds few distinct values (for doubles, on three threads or
// more), and
// returns true; the values come out as sortAscending leaves them (for doubles: zeros as one block
// with their signs in no particular order). Two threads split the list in place and take no
// scratch; more return false, with a unchanged, when theirs (n elements and the threads' counters)
// cannot be had. Threads that cannot be started leave their share to the others.
bool sortAscendingThreads(int32_t* a, int32_t n, int32_t threads);

// The same for doubles, which must hold no NaN; with `finite`, no
// infinity either.
bool sortAscendingThreads(double* a, int32_t n, int32_t threads, bool finite);

}  // namespace tarnwick

#endif
