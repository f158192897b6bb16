// SPDX-License-Identifier: MIT
#include "search/sort_kernels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "lists/list_alloc.h"
#include "search/sort_keys.h"
#include "search/vector_sort.h"

namespace tarnwick {
namespace {

// Sorting networks: Batcher's odd-even merge sort, cut to n inputs (every
// comparator that would reach past the last input dropped). Comparator
// (lo, hi) puts the smaller of the two values at lo.
struct Comparator {
  uint8_t lo;
  uint8_t hi;
};

// Calls add(lo, hi) for each comparator of the network for n inputs, in
// order.
template <typename Add>
constexpr void oddEvenMergeNetwork(int32_t n, Add&& add) {
  for (int32_t p = 1; p < n; p *= 2) {
    for (int32_t k = p; k >= 1; k /= 2) {
      for (int32_t j = k % p; j + k < n; j += 2 * k) {
        for (int32_t i = 0; i < k && i + j + k < n; ++i) {
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) add(i + j, i + j + k);
        }
      }
    }
  }
}

constexpr size_t networkSize(int32_t n) {
  size_t size = 0;
  oddEvenMergeNetwork(n, [&size](int32_t, int32_t) { ++size; });
  return size;
}

template <int32_t N>
constexpr std::array<Comparator, networkSize(N)> makeNetwork() {
  std::array<Comparator, networkSize(N)> network{};
  size_t k = 0;
  oddEvenMergeNetwork(N, [&network, &k](int32_t lo, int32_t hi) {
    network[k++] = Comparator{static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)};
  });
  return network;
}

template <int32_t N>
constexpr std::array<Comparator, networkSize(N)> kNetwork = makeNetwork<N>();

// Branch-free: two comparisons, which compilers turn into min and max
// (or conditional moves), where one comparison and a swap becomes a branch.
// Equal values may come out as two copies of one of them: for ints, and for
// doubles other than zeros of both signs, these are the same bits; see
// sortAscending for the zeros.
template <typename T>
inline void compareExchange(T& a, T& b) {
  const T x = a;
  const T y = b;
  a = y < x ? y : x;
  b = x < y ? y : x;
}

template <int32_t N, typename T, size_t... I>
inline void runNetwork(T* v, std::index_sequence<I...> /*comparators*/) {
  (compareExchange(v[kNetwork<N>[I].lo], v[kNetwork<N>[I].hi]), ...);
}

// The network unrolled over a local copy, which the compiler keeps in
// registers. The list is written only when its values change, so that a
// list in order is only read (and keeps its zeros as they were).
template <int32_t N, typename T>
void sortNetwork(T* a) {
  T v[N];
  std::copy(a, a + N, v);
  runNetwork<N>(v, std::make_index_sequence<networkSize(N)>());
  if (!std::equal(v, v + N, a)) std::copy(v, v + N, a);
}

template <typename T, int32_t... N>
void sortShort(T* a, int32_t n, std::integer_sequence<int32_t, N...> /*lengths*/) {
  using Sort = void (*)(T*);
  static constexpr Sort kSorts[] = {&sortNetwork<N + 2, T>...};
  kSorts[n - 2](a);
}

// Whether no element is greater than the one before it: branch-free in
// blocks of 16 pairs, stopping at the first block out of order. On random
// data the first pair or two decide.
template <typename T>
bool isDescending(const T* a, int32_t n) {
  constexpr int32_t kBlock = 16;
  if (!(a[1] <= a[0])) return false;
  int32_t k = 1;
  for (; k + kBlock <= n; k += kBlock) {
    unsigned down = 1;
    for (int32_t j = 0; j < kBlock; ++j) down &= static_cast<unsigned>(a[k + j] <= a[k + j - 1]);
    if (down == 0) return false;
  }
  for (; k < n; ++k) {
    if (!(a[k] <= a[k - 1])) return false;
  }
  return true;
}

// Merges the sorted runs a[0 .. m-1] and b[0 .. k-1] into out. The choice
// of each element is a conditional move, not a branch: which run it comes
// from is as unpredictable as the data.
template <typename T>
void mergeRuns(const T* a, int32_t m, const T* b, int32_t k, T* out) {
  int32_t i = 0;
  int32_t j = 0;
  int32_t o = 0;
  while (i < m && j < k) {
    const T x = a[i];
    const T y = b[j];
    const bool takeB = y < x;
    out[o++] = takeB ? y : x;
    i += static_cast<int32_t>(!takeB);
    j += static_cast<int32_t>(takeB);
  }
  while (i < m) out[o++] = a[i++];
  while (j < k) out[o++] = b[j++];
}

// Sorts blocks of 16 with the network, then merges runs of 16, 32, ...
// between a and `buffer` (room for n). Two to three times as fast as
// std::sort on short random lists, whose branches no predictor can learn.
template <typename T>
void mergeSort(T* a, int32_t n, T* buffer) {
  int32_t b = 0;
  for (; b + kNetworkMax <= n; b += kNetworkMax) sortNetwork<kNetworkMax>(a + b);
  if (n - b >= 2) sortShort(a + b, n - b, std::make_integer_sequence<int32_t, kNetworkMax - 1>());
  T* from = a;
  T* to = buffer;
  for (int32_t width = kNetworkMax; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, n);
      const int32_t hi = std::min(lo + 2 * width, n);
      mergeRuns(from + lo, mid - lo, from + mid, hi - mid, to + lo);
    }
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + n, a);
}

// The merge sort of the lists below the long-list sorts' thresholds, with
// its buffer on the stack (at most 3 KiB).
template <typename T>
constexpr int32_t kMergeMax = kHaveVectorSort ? kVectorMinMost - 1 : kRadixMin<T> - 1;

// LSD radix sort over unsigned keys of K, 11 bits a digit: three passes
// for 32-bit keys, six for 64-bit ones. The keys are read and written with
// memcpy, so that doubles can hold their keys in their own storage.
constexpr int kDigitBits = 11;
constexpr uint32_t kBuckets = 1u << kDigitBits;
template <typename K>
constexpr int kPasses = (8 * static_cast<int>(sizeof(K)) + kDigitBits - 1) / kDigitBits;

template <typename K>
K loadKey(const unsigned char* base, size_t i) {
  K k;
  std::memcpy(&k, base + i * sizeof(K), sizeof k);
  return k;
}

template <typename K>
void storeKey(unsigned char* base, size_t i, K k) {
  std::memcpy(base + i * sizeof(K), &k, sizeof k);
}

template <typename K>
uint32_t digitOf(K key, int pass) {
  return static_cast<uint32_t>(key >> (pass * kDigitBits)) & (kBuckets - 1);
}

// The scratch of a radix sort of n keys of K: the counters of every pass,
// then room for n keys. n stays below 2^31 bytes' worth of elements, so the
// size fits a size_t.
template <typename K>
size_t radixScratchBytes(size_t n) {
  return sizeof(uint32_t) * kBuckets * kPasses<K> + n * sizeof(K);
}

// Sorts the n keys at `keys` with the scratch, given the counts of every
// digit in `counts` (kPasses<K> tables of kBuckets). A pass whose digit is
// the same in every key moves nothing and is skipped.
template <typename K>
void radixSortKeys(unsigned char* keys, unsigned char* other, uint32_t* counts, size_t n) {
  unsigned char* from = keys;
  unsigned char* to = other;
  const K first = loadKey<K>(keys, 0);
  for (int pass = 0; pass < kPasses<K>; ++pass) {
    uint32_t* const c = counts + static_cast<size_t>(pass) * kBuckets;
    if (c[digitOf(first, pass)] == n) continue;
    uint32_t sum = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      const uint32_t count = c[b];
      c[b] = sum;
      sum += count;
    }
    for (size_t i = 0; i < n; ++i) {
      const K key = loadKey<K>(from, i);
      storeKey(to, c[digitOf(key, pass)]++, key);
    }
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, n * sizeof(K));
}

// The radix sort of values: each value becomes its key in place, counted
// as it goes; the keys are sorted, then turned back. Returns false, with a
// unchanged, when the scratch cannot be had.
template <typename T>
bool radixSort(T* a, int32_t n) {
  using K = decltype(keyOf(T{}));
  static_assert(sizeof(K) == sizeof(T), "a key takes its value's place");
  const auto count = static_cast<size_t>(n);
  auto* scratch = static_cast<unsigned char*>(listRealloc(nullptr, radixScratchBytes<K>(count)));
  if (scratch == nullptr) return false;
  auto* counts = reinterpret_cast<uint32_t*>(scratch);
  std::fill(counts, counts + kBuckets * kPasses<K>, 0u);
  auto* keys = reinterpret_cast<unsigned char*>(a);
  for (size_t i = 0; i < count; ++i) {
    const K key = keyOf(a[i]);
    storeKey(keys, i, key);
    for (int pass = 0; pass < kPasses<K>; ++pass) {
      ++counts[static_cast<size_t>(pass) * kBuckets + digitOf(key, pass)];
    }
  }
  radixSortKeys<K>(keys, scratch + sizeof(uint32_t) * kBuckets * kPasses<K>, counts, count);
  for (size_t i = 0; i < count; ++i) a[i] = valueOfKey(loadKey<K>(keys, i));
  listFree(scratch);
  return true;
}

// The vector sort, where it beats the merge sort at this length.
bool vectorSortIfFaster(int32_t* a, int32_t n, bool /*finite*/) { return vectorSort(a, n); }

bool vectorSortIfFaster(double* a, int32_t n, bool finite) { return vectorSort(a, n, finite); }

// Lists up to twice as long as the vector sort's network takes (and at
// most kNetworkedMost) are sorted as two halves, each by the network
// alone, then merged, through a buffer on the stack (1 KiB at most).
// hwy::Sorter, the other way, draws a seed from the system on every call,
// which costs as much as sorting a hundred elements: the runs between the
// NaNs of a list each paid for one. Three or four blocks merged lose to it
// on doubles (batches of random lists of 160 to 256, bench/sort_bench.cpp).
constexpr int32_t kNetworkedMost = 256;

template <typename T>
bool sortNetworkedHalves(T* a, int32_t n) {
  const int32_t network = vectorNetworkMax<T>();
  if (n <= network || n > 2 * network || n > kNetworkedMost) return false;
  const int32_t half = n / 2;
  // A half the network leaves out of order (see vectorSort) leaves the
  // list holding its values in some order, for the caller's sort.
  if (!vectorSortIfFaster(a, half, false) || !vectorSortIfFaster(a + half, n - half, false)) {
    return false;
  }
  // The merge reads the second half in place: it writes an element only
  // where one has already been read.
  T buffer[kNetworkedMost / 2];
  std::copy(a, a + half, buffer);
  mergeRuns(buffer, half, a + half, n - half, a);
  return true;
}

template <typename T>
void sortAscendingAny(T* a, int32_t n, bool finite) {
  if (n < 2) return;
  if (n <= kNetworkMax) {
    sortShort(a, n, std::make_integer_sequence<int32_t, kNetworkMax - 1>());
    return;
  }
  // Descending values reversed are in ascending order. Equal values change
  // places, which changes no bits but those of zeros (see the header).
  if (isDescending(a, n)) {
    std::reverse(a, a + n);
    return;
  }
  if (kHaveVectorSort && sortNetworkedHalves(a, n)) return;
  if (kHaveVectorSort && vectorSortIfFaster(a, n, finite)) return;
  if (n <= kMergeMax<T>) {
    T buffer[kMergeMax<T>];
    mergeSort(a, n, buffer);
    return;
  }
  if (!radixSort(a, n)) std::sort(a, a + n);
}

}  // namespace

void sortAscending(int32_t* a, int32_t n) { sortAscendingAny(a, n, true); }

void sortAscending(double* a, int32_t n) { sortAscendingAny(a, n, false); }

void sortFiniteAscending(double* a, int32_t n) { sortAscendingAny(a, n, true); }

int32_t zeroBlockOf(const double* a, int32_t m, int32_t* first) {
  // A bisection of its own rather than std::lower_bound, whose answer on a
  // range out of order the standard leaves open: this one stays inside it.
  int32_t lo = 0;
  int32_t hi = m > 0 ? m : 0;
  const int32_t end = hi;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (a[mid] < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  int32_t past = lo;
  while (past < end && a[past] == 0) ++past;
  *first = lo;
  return past - lo;
}

}  // namespace tarnwick
