// SPDX-License-Identifier: MIT
// The vectorized sort of long lists: Highway's vqsort, which picks the
// widest instruction set of the processor it runs on.
#include "search/vector_sort.h"

#include <cstddef>
#include <new>

#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>

#include "search/sort_keys.h"

namespace tarnwick {

// A sorter per call: it holds no memory of its own (the sort's buffer is
// on the stack), and a sorter of its own keeps every call free of shared
// state, so threads may sort at once.
bool vectorSort(int32_t* a, int32_t n) {
  const hwy::Sorter sorter;
  sorter(a, static_cast<size_t>(n), hwy::SortAscending());
  return true;
}

// vqsort 1.0.3 sorts doubles with the largest finite double as padding and
// as the bound of its pivots, which can turn +inf into that double or
// leave -inf out of order; finite doubles it sorts as they are, as fast as
// any key. Lists with infinities are sorted as signed 64-bit keys instead
// (which vqsort also sorts faster than unsigned ones): each key takes its
// double's place in the list's storage, and each double its key's place
// again afterwards.
bool vectorSort(double* a, int32_t n, bool finite) {
  const auto count = static_cast<size_t>(n);
  const hwy::Sorter sorter;
  if (finite) {
    sorter(a, count, hwy::SortAscending());
    return true;
  }
  for (size_t i = 0; i < count; ++i) ::new (static_cast<void*>(a + i)) int64_t(signedKeyOf(a[i]));
  auto* keys = std::launder(reinterpret_cast<int64_t*>(a));
  sorter(keys, count, hwy::SortAscending());
  for (size_t i = 0; i < count; ++i) {
    const int64_t key = keys[i];
    ::new (static_cast<void*>(a + i)) double(valueOfSignedKey(key));
  }
  return true;
}

namespace {

struct CutOver {
  int32_t ints;
  int32_t doubles;
};

// Measured on batches of fresh random lists, each instruction set forced
// in turn (BENCHMARKS.md): about the first length from which vqsort is
// faster than the merge sort. With SSSE3 alone, and on processors not
// measured, the merge sort keeps every length below kVectorMinMost.
CutOver cutOverFor(int64_t targets) {
  if ((targets & (HWY_AVX3_DL | HWY_AVX3 | HWY_AVX2)) != 0) return {52, 48};
  if ((targets & HWY_SSE4) != 0) return {56, 72};
  return {kVectorMinMost, kVectorMinMost};
}

const CutOver& cutOver() {
  static const CutOver found = cutOverFor(hwy::SupportedTargets());
  return found;
}

}  // namespace

int32_t vectorSortMin(const int32_t*) { return cutOver().ints; }

int32_t vectorSortMin(const double*) { return cutOver().doubles; }

}  // namespace tarnwick
