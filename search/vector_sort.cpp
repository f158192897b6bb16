// SPDX-License-Identifier: MIT
// The vectorized sort of long lists: Highway's vqsort, which picks the
// widest instruction set of the processor it runs on.
#include "search/vector_sort.h"

#include <cstddef>
#include <new>

#include <hwy/contrib/sort/vqsort.h>

#include "search/sort_keys.h"

namespace tarnwick {

// A sorter per call: it holds a buffer of a few kilobytes, which costs
// little beside the long lists that come here, and a sorter of its own
// keeps every call free of shared state, so threads may sort at once.
bool vectorSort(int32_t* a, int32_t n) {
  const hwy::Sorter sorter;
  sorter(a, static_cast<size_t>(n), hwy::SortAscending());
  return true;
}

// Doubles are sorted as signed 64-bit keys: vqsort 1.0.3 sorts doubles with
// a padding value that can turn +inf into the largest finite double, and
// sorts signed keys faster than unsigned ones. Each key takes its double's
// place in the list's storage, and each double its key's place again
// afterwards.
bool vectorSort(double* a, int32_t n) {
  const auto count = static_cast<size_t>(n);
  for (size_t i = 0; i < count; ++i) ::new (static_cast<void*>(a + i)) int64_t(signedKeyOf(a[i]));
  auto* keys = std::launder(reinterpret_cast<int64_t*>(a));
  const hwy::Sorter sorter;
  sorter(keys, count, hwy::SortAscending());
  for (size_t i = 0; i < count; ++i) {
    const int64_t key = keys[i];
    ::new (static_cast<void*>(a + i)) double(valueOfSignedKey(key));
  }
  return true;
}

}  // namespace tarnwick
