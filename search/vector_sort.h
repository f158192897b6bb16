// SPDX-License-Identifier: MIT
// Internal: the vectorized sort of long lists, where the library is built
// with one (TARNWICK_HAVE_VECTOR_SORT); none otherwise.
#ifndef TARNWICK_SEARCH_VECTOR_SORT_H
#define TARNWICK_SEARCH_VECTOR_SORT_H

#include <cstdint>

namespace tarnwick {

#if defined(TARNWICK_HAVE_VECTOR_SORT)
constexpr bool kHaveVectorSort = true;
// Sort a[0 .. n-1] ascending and return true; the doubles hold no NaN.
// Where there is no vector sort, return false and leave a as it is.
bool vectorSort(int32_t* a, int32_t n);
bool vectorSort(double* a, int32_t n);
#else
constexpr bool kHaveVectorSort = false;
inline bool vectorSort(int32_t*, int32_t) { return false; }
inline bool vectorSort(double*, int32_t) { return false; }
#endif

}  // namespace tarnwick

#endif
