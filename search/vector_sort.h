// SPDX-License-Identifier: MIT
// Internal: the vectorized sort of long lists, where the library is built
// with one (TARNWICK_HAVE_VECTOR_SORT); none otherwise.
#ifndef TARNWICK_SEARCH_VECTOR_SORT_H
#define TARNWICK_SEARCH_VECTOR_SORT_H

#include <cstdint>

namespace tarnwick {

// The longest cut-over to the vector sort on any processor: the merge sort
// below it keeps a buffer of this many elements on the stack.
constexpr int32_t kVectorMinMost = 96;

// What decides how a list of doubles is sorted: whether it is in order
// already (no element smaller than, or unordered with, the one before it),
// whether it holds NaNs, zeros of both signs, and whether it may hold
// infinities (false only when it holds none).
struct DoubleShape {
  bool ascending = false;
  bool hasNaN = false;
  bool bothZeros = false;
  bool hasInfinity = false;
};

#if defined(TARNWICK_HAVE_VECTOR_SORT)
constexpr bool kHaveVectorSort = true;
// The shape of a[0 .. n-1], n >= 1, in one vectorized pass for the
// instruction set found at run time; true. Where there is no vector sort,
// false, and the caller finds the shape itself.
bool vectorShapeOf(const double* a, int32_t n, DoubleShape* shape);
// Sort a[0 .. n-1] ascending, n > 16, and return true where the vector
// sort beats the library's merge sort at this length on the instruction
// set found at run time (always from kVectorMinMost on); otherwise, and
// where there is no vector sort, return false and leave a as it is. The
// doubles hold no NaN, and with `finite` no infinity either. Doubles are
// sorted as integer keys (vqsort 1.0.3 misorders doubles within 2^-52 of a
// value repeated over most of the list, and may read past it), and the
// result is checked: where it is not in order, false, with a holding the
// same values in some order, for the caller's own sort.
bool vectorSort(int32_t* a, int32_t n);
bool vectorSort(double* a, int32_t n, bool finite);
// Blocks of 16 of a[0 .. m-1] (read from its end when `reversed`), the
// one at *k first (*k a multiple of 16): skips those that hold no zero of
// either sign, adding their elements below zero to *negatives, and sets *k
// to where the first block holding a zero begins, or to where the last
// whole block ends; for the block holding a zero, bit j of *zeroBits and
// of *belowBits is set where its element j, in the order read, is a zero
// or below zero. True; where there is no vector sort, false, with *k and
// *negatives as they were.
bool vectorSkipBlocksWithoutZero(const double* a, int32_t m, int32_t* k, bool reversed,
                                 int64_t* negatives, uint32_t* zeroBits, uint32_t* belowBits);
// The lengths where it does: up to vectorNetworkMax (lists that vqsort's
// sorting network takes alone, which needs no random seed), and from
// vectorSortMin on (at most kVectorMinMost), through hwy::Sorter.
int32_t vectorSortMin(const int32_t* /*type*/);
int32_t vectorSortMin(const double* /*type*/);
int32_t vectorNetworkMax(const int32_t* /*type*/);
int32_t vectorNetworkMax(const double* /*type*/);
#else
constexpr bool kHaveVectorSort = false;
inline bool vectorShapeOf(const double*, int32_t, DoubleShape*) { return false; }
inline bool vectorSort(int32_t*, int32_t) { return false; }
inline bool vectorSort(double*, int32_t, bool) { return false; }
inline bool vectorSkipBlocksWithoutZero(const double*, int32_t, int32_t*, bool, int64_t*, uint32_t*,
                                        uint32_t*) {
  return false;
}
inline int32_t vectorSortMin(const int32_t* /*type*/) { return kVectorMinMost; }
inline int32_t vectorSortMin(const double* /*type*/) { return kVectorMinMost; }
inline int32_t vectorNetworkMax(const int32_t* /*type*/) { return 0; }
inline int32_t vectorNetworkMax(const double* /*type*/) { return 0; }
#endif

// The same, by element type.
template <typename T>
int32_t vectorSortMin() {
  return vectorSortMin(static_cast<const T*>(nullptr));
}
template <typename T>
int32_t vectorNetworkMax() {
  return vectorNetworkMax(static_cast<const T*>(nullptr));
}

}  // namespace tarnwick

#endif
