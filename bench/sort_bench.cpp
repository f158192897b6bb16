// SPDX-License-Identifier: MIT
// The sorts against std::sort on the same data: long random lists, batches
// of short lists, reversed and few-distinct lists, and a first search over
// many short sub-lists against std::sort of each plus one pass; and, where
// Highway is found, against its vqsort called directly, by input class from
// 10^2 to 10^7 elements and on batches of lists of 32 to 95. Every
// benchmark restores its input with one memcpy per iteration, on both
// sides. bench/plot_sorts.py divides the pairs and draws ns per element.
// Last, the threaded sorts against the one-thread sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_search.h"
#include "support/list_kind.h"

#if defined(TARNWICK_BENCH_VQSORT)
#include <hwy/contrib/sort/vqsort.h>
#endif

namespace {

enum Shape { kRandom, kReversed, kFewDistinct };

// Random ints over the whole 32-bit range, random doubles in [0, 1); or
// descending (no two equal), or 16 distinct values.
template <typename T>
std::vector<T> input(size_t n, Shape shape, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> a(n);
  for (T& x : a) {
    if (shape == kFewDistinct) {
      x = static_cast<T>(rng() % 16);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      x = static_cast<int32_t>(rng());
    } else {
      x = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    }
  }
  if (shape == kReversed) {
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    std::reverse(a.begin(), a.end());
  }
  return a;
}

// The library's sort of a fresh copy of `pristine` in each iteration.
template <typename List>
void timeLibrarySort(benchmark::State& state,
                     const std::vector<typename Kind<List>::Element>& pristine) {
  using T = typename Kind<List>::Element;
  std::vector<T> work(pristine.size());
  List list{work.data(), static_cast<int32_t>(work.size())};
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    Kind<List>::sort(&list);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pristine.size()));
}

template <typename List, Shape shape>
void librarySort(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  timeLibrarySort<List>(state, input<T>(static_cast<size_t>(state.range(0)), shape, 1));
}

template <typename T, Shape shape>
void stdSort(benchmark::State& state) {
  const std::vector<T> pristine = input<T>(static_cast<size_t>(state.range(0)), shape, 1);
  std::vector<T> work(pristine.size());
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pristine.size()));
}

// 10^5 lists of `length` random elements side by side, each sorted on its
// own; for lists longer than 16, as many as make 2^20 elements.
constexpr size_t kBatch = 100000;

size_t listsOf(size_t length) { return length <= 16 ? kBatch : (size_t{1} << 20) / length; }

// The library's sort of each list of `length` in a fresh copy of
// `pristine`, in each iteration.
template <typename List>
void timeLibrarySorts(benchmark::State& state,
                      const std::vector<typename Kind<List>::Element>& pristine, size_t length) {
  using T = typename Kind<List>::Element;
  const size_t lists = pristine.size() / length;
  std::vector<T> work(pristine.size());
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    for (size_t k = 0; k < lists; ++k) {
      List list{work.data() + k * length, static_cast<int32_t>(length)};
      Kind<List>::sort(&list);
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pristine.size()));
}

template <typename List>
void librarySortBatch(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  const auto length = static_cast<size_t>(state.range(0));
  timeLibrarySorts<List>(state, input<T>(listsOf(length) * length, kRandom, 2), length);
}

template <typename T>
void stdSortBatch(benchmark::State& state) {
  const auto length = static_cast<size_t>(state.range(0));
  const size_t lists = listsOf(length);
  const std::vector<T> pristine = input<T>(lists * length, kRandom, 2);
  std::vector<T> work(pristine.size());
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    for (size_t k = 0; k < lists; ++k) {
      T* first = work.data() + k * length;
      std::sort(first, first + length);
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pristine.size()));
}

// A first search over a store of 10^5 unsorted sub-lists of 8 for a key
// that matches none, against std::sort of each sub-list and one pass that
// reads every element.
template <typename List>
struct ShortStore {
  using T = typename Kind<List>::Element;
  typename Kind<List>::Store store{};
  std::vector<T> pristine = input<T>(kBatch * 8, kRandom, 3);
  std::vector<int32_t> counts = std::vector<int32_t>(kBatch, 8);

  ShortStore() {
    store.data = static_cast<T*>(std::malloc(pristine.size() * sizeof(T)));
    store.counts = counts.data();
    store.listCount = static_cast<int32_t>(kBatch);
  }
  ShortStore(const ShortStore&) = delete;
  ShortStore& operator=(const ShortStore&) = delete;
  ~ShortStore() { std::free(store.data); }
  void restore() { std::memcpy(store.data, pristine.data(), pristine.size() * sizeof(T)); }
};

template <typename List>
void libraryFirstSearch(benchmark::State& state) {
  ShortStore<List> s;
  std::vector<typename Kind<List>::Element> key(8, -5);  // below every value
  const List keyList{key.data(), 8};
  for (auto _ : state) {
    s.restore();
    benchmark::DoNotOptimize(Kind<List>::find(&s.store, &keyList));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.pristine.size()));
}

template <typename List>
void stdSortEachThenPass(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  ShortStore<List> s;
  for (auto _ : state) {
    s.restore();
    for (size_t k = 0; k < kBatch; ++k) std::sort(s.store.data + k * 8, s.store.data + k * 8 + 8);
    T sum = 0;
    for (size_t i = 0; i < s.pristine.size(); ++i) sum += s.store.data[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.pristine.size()));
}

// Input classes for the comparison with vqsort: random values (ints over
// the whole range, doubles in [-1, 1)), an organ pipe (up to n/2, then
// down again), 16 distinct values; for doubles also 1% of each signed zero,
// 1% NaNs, and descending with one NaN and 1% of each zero; and a value
// repeated over most of the list with neighbours a few ulps below and above
// it (the pivot choice of vqsort 1.0.3 cannot tell them apart, so its
// output has to be checked), with subnormals and both zeros among them.
enum Class {
  kRandomValues,
  kOrganPipe,
  kSixteen,
  kBothZeros,
  kNaNs,
  kReversedNaNZeros,
  kNearRepeated
};

// One of 0.25's neighbours (up to 3 ulps either side), a subnormal, a zero
// of either sign or -1, or else 0.25 itself (90%).
double nearRepeated(std::mt19937_64& rng) {
  const uint64_t u = rng() % 100;
  if (u >= 10) return 0.25;
  if (u < 6) {
    double x = 0.25;
    for (uint64_t k = 0; k <= u / 2; ++k) x = std::nextafter(x, u % 2 == 0 ? -1.0 : 1.0);
    return x;
  }
  static const double kOthers[] = {-4.9406564584124654e-324, 0.0, -0.0, -1.0};
  return kOthers[u - 6];
}

template <typename T>
std::vector<T> classInput(size_t n, Class c, uint64_t seed) {
  std::mt19937_64 rng(seed + n);
  std::vector<T> a(n);
  for (size_t i = 0; i < n; ++i) {
    if (c == kOrganPipe) {
      a[i] = static_cast<T>(i < n / 2 ? i : n - i);
    } else if (c == kSixteen) {
      a[i] = static_cast<T>(static_cast<int32_t>(rng() % 16) - 8);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      a[i] = static_cast<int32_t>(rng());
    } else if (c == kNearRepeated) {
      a[i] = nearRepeated(rng);
    } else {
      a[i] = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
    }
  }
  if constexpr (std::is_same_v<T, double>) {
    if (c == kReversedNaNZeros) std::sort(a.rbegin(), a.rend());
    for (double& x : a) {
      const uint64_t u = rng() % 100;
      if (c != kNaNs && c >= kBothZeros && u < 2) x = u == 0 ? 0.0 : -0.0;
      if (c == kNaNs && u == 2) x = std::nan("");
    }
    if (c == kReversedNaNZeros) a[rng() % n] = std::nan("");
  }
  return a;
}

template <typename List, Class c>
void libraryClass(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  timeLibrarySort<List>(state, classInput<T>(static_cast<size_t>(state.range(0)), c, 5));
}

template <typename T, Class c>
void stdSortClass(benchmark::State& state) {
  std::vector<T> pristine = classInput<T>(static_cast<size_t>(state.range(0)), c, 5);
  const size_t n = pristine.size();
  if constexpr (std::is_same_v<T, double>) {
    std::erase_if(pristine, [](double x) { return x != x; });
  }
  std::vector<T> work(pristine.size());
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// 2^20 elements an iteration in fresh lists of n, as in librarySortBatch,
// from the class inputs.
template <typename List, Class c>
void libraryClassBatch(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  const auto length = static_cast<size_t>(state.range(0));
  timeLibrarySorts<List>(state, classInput<T>(listsOf(length) * length, c, 6), length);
}

#if defined(TARNWICK_BENCH_VQSORT)
// vqsort as a user would call it: one Sorter kept for every call. Doubles
// holding NaNs go as the int64 keys of their bits (vqsort 1.0.3 does not
// sort doubles with NaNs); other doubles as doubles.
template <typename T>
auto vqsortElements(std::vector<T> a) {
  if constexpr (std::is_same_v<T, double>) {
    if (std::any_of(a.begin(), a.end(), [](double x) { return x != x; })) {
      std::vector<int64_t> keys(a.size());
      std::memcpy(keys.data(), a.data(), a.size() * sizeof(double));
      return std::make_pair(std::vector<double>{}, keys);
    }
  }
  return std::make_pair(a, std::vector<int64_t>{});
}

template <typename T>
void vqsortEach(const hwy::Sorter& sorter, T* first, size_t lists, size_t length) {
  for (size_t k = 0; k < lists; ++k) sorter(first + k * length, length, hwy::SortAscending());
}

template <typename T, Class c>
void vqsortClass(benchmark::State& state, size_t lists, size_t length, uint64_t seed) {
  const auto [values, keys] = vqsortElements(classInput<T>(lists * length, c, seed));
  const hwy::Sorter sorter;
  auto run = [&](const auto& pristine) {
    auto work = pristine;
    for (auto _ : state) {
      std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(pristine[0]));
      vqsortEach(sorter, work.data(), lists, length);
      benchmark::DoNotOptimize(work.data());
    }
  };
  if (keys.empty()) {
    run(values);
  } else {
    run(keys);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lists * length));
}

template <typename T, Class c>
void vqsortDirect(benchmark::State& state) {
  vqsortClass<T, c>(state, 1, static_cast<size_t>(state.range(0)), 5);
}

template <typename T, Class c>
void vqsortBatch(benchmark::State& state) {
  const auto length = static_cast<size_t>(state.range(0));
  vqsortClass<T, c>(state, listsOf(length), length, 6);
}
#define AGAINST_VQSORT(List, T, c)               \
  BENCHMARK(libraryClass<List, c>)->CLASS_LISTS; \
  BENCHMARK(vqsortDirect<T, c>)->CLASS_LISTS;
#define AGAINST_VQSORT_BATCH(List, T, c)            \
  BENCHMARK(libraryClassBatch<List, c>)->MID_LISTS; \
  BENCHMARK(vqsortBatch<T, c>)->MID_LISTS;
#else
#define AGAINST_VQSORT(List, T, c)               \
  BENCHMARK(libraryClass<List, c>)->CLASS_LISTS; \
  BENCHMARK(stdSortClass<T, c>)->CLASS_LISTS;
#define AGAINST_VQSORT_BATCH(List, T, c) BENCHMARK(libraryClassBatch<List, c>)->MID_LISTS;
#endif

#define CLASS_LISTS RangeMultiplier(10)->Range(100, 10000000)
// Up to twice the length of vqsort's sorting network (64 doubles, 128 ints
// on AVX2) the library sorts two networked halves and merges them.
#define MID_LISTS DenseRange(32, 64, 8)->Arg(80)->Arg(95)->Arg(128)->Arg(160)->Arg(200)->Arg(256)
AGAINST_VQSORT(IntList, int32_t, kRandomValues)
AGAINST_VQSORT(IntList, int32_t, kOrganPipe)
AGAINST_VQSORT(IntList, int32_t, kSixteen)
AGAINST_VQSORT(DoubleList, double, kRandomValues)
AGAINST_VQSORT(DoubleList, double, kOrganPipe)
AGAINST_VQSORT(DoubleList, double, kSixteen)
AGAINST_VQSORT(DoubleList, double, kBothZeros)
AGAINST_VQSORT(DoubleList, double, kNaNs)
AGAINST_VQSORT(DoubleList, double, kReversedNaNZeros)
AGAINST_VQSORT(DoubleList, double, kNearRepeated)
#if defined(TARNWICK_BENCH_VQSORT)
BENCHMARK(stdSortClass<double, kReversedNaNZeros>)->CLASS_LISTS;
#endif
AGAINST_VQSORT_BATCH(IntList, int32_t, kRandomValues)
AGAINST_VQSORT_BATCH(DoubleList, double, kRandomValues)

#define LONG_LISTS RangeMultiplier(10)->Range(10000, 10000000)
#define PLOT_LISTS RangeMultiplier(4)->Range(32, 32768)
BENCHMARK(librarySort<IntList, kRandom>)->LONG_LISTS;
BENCHMARK(stdSort<int32_t, kRandom>)->LONG_LISTS;
BENCHMARK(librarySort<DoubleList, kRandom>)->LONG_LISTS;
BENCHMARK(stdSort<double, kRandom>)->LONG_LISTS;

// ns per element against n, for the plot: 2^20 elements an iteration in
// lists of n, each list fresh, so that no branch predictor learns one.
BENCHMARK(librarySortBatch<IntList>)->PLOT_LISTS;
BENCHMARK(stdSortBatch<int32_t>)->PLOT_LISTS;
BENCHMARK(librarySortBatch<DoubleList>)->PLOT_LISTS;
BENCHMARK(stdSortBatch<double>)->PLOT_LISTS;

BENCHMARK(librarySort<IntList, kReversed>)->Arg(1000000);
BENCHMARK(stdSort<int32_t, kReversed>)->Arg(1000000);
BENCHMARK(librarySort<DoubleList, kReversed>)->Arg(1000000);
BENCHMARK(stdSort<double, kReversed>)->Arg(1000000);
BENCHMARK(librarySort<IntList, kFewDistinct>)->Arg(1000000);
BENCHMARK(stdSort<int32_t, kFewDistinct>)->Arg(1000000);
BENCHMARK(librarySort<DoubleList, kFewDistinct>)->Arg(1000000);
BENCHMARK(stdSort<double, kFewDistinct>)->Arg(1000000);

// Argument: the length of each of the 10^5 lists.
BENCHMARK(librarySortBatch<IntList>)->Arg(8)->Arg(16);
BENCHMARK(stdSortBatch<int32_t>)->Arg(8)->Arg(16);
BENCHMARK(librarySortBatch<DoubleList>)->Arg(8)->Arg(16);
BENCHMARK(stdSortBatch<double>)->Arg(8)->Arg(16);

// Argument: the number of sub-lists of 8.
BENCHMARK(libraryFirstSearch<IntList>)->Arg(kBatch);
BENCHMARK(stdSortEachThenPass<IntList>)->Arg(kBatch);
BENCHMARK(libraryFirstSearch<DoubleList>)->Arg(kBatch);
BENCHMARK(stdSortEachThenPass<DoubleList>)->Arg(kBatch);

// The threaded sorts against the one-thread sort on the same data: random
// values, consecutive ones shuffled, strided ones (i * 7919 mod 1000003, in
// that order), near-repeated ones (ints 90% one value, the rest a few units
// off it; doubles as kNearRepeated), and for doubles 1% of each signed zero
// among random values and 1% NaNs; 10^7 and 10^8 elements; argument 1 is
// the threads (1: sortIntList / sortDoubleList themselves). Each iteration
// restores the list with one memcpy, timed with the sort, as above; 10^8
// takes 0.4 GB (ints) or 0.8 GB (doubles) per list, three lists' worth in
// all with the sort's scratch.
enum Threaded { kThreadedRandom, kConsecutive, kStrided, kThreadedNear, kSignedZeros, kSomeNaNs };

template <typename T>
std::vector<T> threadedInput(size_t n, Threaded c) {
  if (c == kThreadedRandom) return classInput<T>(n, kRandomValues, 7);
  if (c == kSignedZeros) return classInput<T>(n, kBothZeros, 7);
  if (c == kSomeNaNs) return classInput<T>(n, kNaNs, 7);
  std::mt19937_64 rng(7 + n);
  std::vector<T> a(n);
  for (size_t i = 0; i < n; ++i) {
    if (c == kConsecutive) {
      a[i] = static_cast<T>(static_cast<int64_t>(i) - static_cast<int64_t>(n / 2));
    } else if (c == kStrided) {
      a[i] = static_cast<T>(static_cast<int64_t>(i * 7919 % 1000003) - 500000);
    } else if constexpr (std::is_same_v<T, double>) {
      a[i] = nearRepeated(rng);
    } else {
      a[i] = rng() % 10 == 0 ? 1000 + static_cast<int32_t>(rng() % 7) - 3 : 1000;
    }
  }
  if (c == kConsecutive) std::shuffle(a.begin(), a.end(), rng);
  return a;
}

template <typename List, Threaded c>
void threadedSort(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  const auto threads = static_cast<int32_t>(state.range(1));
  const std::vector<T> pristine = threadedInput<T>(static_cast<size_t>(state.range(0)), c);
  std::vector<T> work(pristine.size());
  List list{work.data(), static_cast<int32_t>(work.size())};
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    if (threads == 1) {
      Kind<List>::sort(&list);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      benchmark::DoNotOptimize(sortIntListThreads(&list, threads));
    } else {
      benchmark::DoNotOptimize(sortDoubleListThreads(&list, threads));
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pristine.size()));
}

#define THREADED_LISTS \
  ArgsProduct({{10000000, 100000000}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(threadedSort<IntList, kThreadedRandom>)->THREADED_LISTS;
BENCHMARK(threadedSort<IntList, kConsecutive>)->THREADED_LISTS;
BENCHMARK(threadedSort<IntList, kStrided>)->THREADED_LISTS;
BENCHMARK(threadedSort<IntList, kThreadedNear>)->THREADED_LISTS;
BENCHMARK(threadedSort<DoubleList, kThreadedRandom>)->THREADED_LISTS;
BENCHMARK(threadedSort<DoubleList, kConsecutive>)->THREADED_LISTS;
BENCHMARK(threadedSort<DoubleList, kStrided>)->THREADED_LISTS;
BENCHMARK(threadedSort<DoubleList, kThreadedNear>)->THREADED_LISTS;
BENCHMARK(threadedSort<DoubleList, kSignedZeros>)->THREADED_LISTS;
BENCHMARK(threadedSort<DoubleList, kSomeNaNs>)->THREADED_LISTS;
// Around the cut-over to threads (kThreadedSortMin: 2^19 ints, 2^18 doubles).
BENCHMARK(threadedSort<IntList, kThreadedRandom>)
    ->ArgsProduct({{65536, 131072, 262144, 1048576}, {1, 2, 4}})
    ->UseRealTime();
BENCHMARK(threadedSort<DoubleList, kThreadedRandom>)
    ->ArgsProduct({{65536, 131072, 262144, 1048576}, {1, 2, 4}})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
