// SPDX-License-Identifier: MIT
// Internal: the ascending sorts under sortIntList and sortDoubleList. They
// order values and nothing more: where equal values differ in their bits
// (zeros of both signs), the callers fix the order themselves.
#ifndef TARNWICK_SEARCH_SORT_KERNELS_H
#define TARNWICK_SEARCH_SORT_KERNELS_H

#include <cstdint>

namespace tarnwick {

// Lists up to this long go through a sorting network.
constexpr int32_t kNetworkMax = 16;

// Lists from this length on go to the radix sort where the library has no
// vectorized sort; those between the networks and it to a merge sort of
// network-sorted blocks. Where the library has a vectorized sort, it takes
// the lengths at which it is the faster on the processor found at run time
// (vector_sort.h), and the merge sort the others. Measured on fresh random
// lists (BENCHMARKS.md): below them the vector sort's fixed cost per call,
// or the radix sort's passes over its counters, cost more than they save.
template <typename T>
constexpr int32_t kRadixMin = sizeof(T) == 4 ? 256 : 384;

// Sorts a[0 .. n-1] ascending in place. Up to 16 elements by a sorting
// network, which writes the list only when that changes its values; a
// descending (non-increasing) list by reversing it; then by the vectorized
// sort where the library was built with one and it is the faster at this
// length; otherwise by merging network-sorted blocks of 16 through a stack
// buffer up to the thresholds above, and beyond them by a radix sort with
// n elements of scratch (or, should that not be had, by std::sort).
void sortAscending(int32_t* a, int32_t n);

// The same for doubles, which must hold no NaN. The values come out in
// ascending order, equal values identical bit for bit but for zeros: the
// zeros come out as one block, as many as went in, with their signs in no
// particular order (a network may turn 0.0, -0.0 into 0.0, 0.0). Callers
// with zeros of both signs set the signs afterwards.
void sortAscending(double* a, int32_t n);

// The same for doubles that are all finite (no NaN, no infinity), which the
// vector sort takes as they are, without turning them into keys and back.
void sortFiniteAscending(double* a, int32_t n);

// The block of zeros (of either sign) in a[0 .. m-1], m >= 0, which a
// sorted list holds in one piece: sets *first to the index of the first
// element not below zero (found by bisection, m when there is none) and
// returns how many zeros follow it without a break. On a list that is not
// in order this is still a run of zeros inside a[0 .. m-1] (perhaps none),
// so first + the count never passes m. Reads the list alone.
int32_t zeroBlockOf(const double* a, int32_t m, int32_t* first);

}  // namespace tarnwick

#endif
