// SPDX-License-Identifier: MIT
// Benchmarks of the list library against the plainest code that does the
// same work. Each pair is named so that bench/ratios.py can divide them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "bench_support.h"
#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_search.h"
#include "support/list_kind.h"

namespace {

// The unnamed pointer parameter carries no data; its type alone selects the overload. The
// remainder keeps ints in 0 to 999999, a bound that missingKey relies on.
int32_t randomValue(std::mt19937_64& rng, int32_t*) {
  return static_cast<int32_t>(rng() % 1000000);
}
// Doubles fall in [0, 1e6), so they share the upper bound of the ints.
double randomValue(std::mt19937_64& rng, double*) {
  return std::uniform_real_distribution<double>(0.0, 1e6)(rng);
}

// Overloads cannot differ by return type alone, so this passes a null T* as a tag to pick one of
// the two functions above. An element type without its own overload fails to compile.
template <typename T>
T randomValue(std::mt19937_64& rng) {
  return randomValue(rng, static_cast<T*>(nullptr));
}

enum Order { kRandom, kSorted, kReversed };

// The generator is seeded with n, so two calls with the same type, size and order return the same
// values. That is what lets a library benchmark and its baseline run on equal data without sharing
// it.
template <typename T>
std::vector<T> input(size_t n, Order order) {
  std::mt19937_64 rng(n);
  std::vector<T> a(n);
  for (T& x : a) x = randomValue<T>(rng);
  // A reversed list passes through both steps: it is sorted ascending here and turned round on the
  // next line, so equal values may stand next to each other in it.
  if (order != kRandom) std::sort(a.begin(), a.end());
  if (order == kReversed) std::reverse(a.begin(), a.end());
  return a;
}

// Appends, exact fit, against a bare realloc per element and push_back.
template <typename List>
void appendList(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    List list{};
    // The list starts zeroed in each iteration, so the timing covers growth from no block at all
    // up to n elements.
    for (int32_t i = 0; i < n; ++i) Kind<List>::append(&list, static_cast<T>(i));
    benchmark::DoNotOptimize(list.items);
    // The block is released inside the loop, so its cost is part of the measurement, as it is in
    // reallocLoop. Moving it out would leak one block per iteration.
    std::free(list.items);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <typename T>
void reallocLoop(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    T* items = nullptr;
    for (int32_t i = 0; i < n; ++i) {
      // On the first pass items is null and realloc acts as malloc. The index is widened before
      // the addition, so the byte count is computed in size_t: for doubles, i = 2 asks for 3 * 8 =
      // 24 bytes.
      auto* grown = static_cast<T*>(std::realloc(items, (static_cast<size_t>(i) + 1) * sizeof(T)));
      if (grown == nullptr) std::abort();
      items = grown;
      items[i] = static_cast<T>(i);
    }
    // Handing the pointer to the library makes the block count as used, so the compiler cannot
    // drop the loop that filled it.
    benchmark::DoNotOptimize(items);
    std::free(items);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

using tarnwick::bench::vectorPushBack;

// Copies into a destination that holds an earlier copy, against memcpy into
// a buffer that already exists.
template <typename List>
void copyList(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  std::vector<T> source = input<T>(static_cast<size_t>(state.range(0)), kRandom);
  // This list borrows the vector's storage. The vector must outlive it, and its items must not be
  // passed to free.
  const List from{source.data(), static_cast<int32_t>(source.size())};
  // The destination is declared outside the loop so that it keeps its block between iterations.
  // Only the first copy meets an empty list; copyIntoEmpty measures that case on its own.
  List to{};
  for (auto _ : state) {
    Kind<List>::copy(&from, &to);
    benchmark::DoNotOptimize(to.items);
  }
  std::free(to.items);
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(T));
}

template <typename T>
void memcpyList(benchmark::State& state) {
  std::vector<T> source = input<T>(static_cast<size_t>(state.range(0)), kRandom);
  // The buffer is allocated and zeroed before timing starts, so the loop below measures the copy
  // alone.
  std::vector<T> to(source.size());
  for (auto _ : state) {
    std::memcpy(to.data(), source.data(), source.size() * sizeof(T));
    benchmark::DoNotOptimize(to.data());
    // Tells the compiler that memory may be read here. Without it, repeated copies of the same
    // bytes into the same buffer could be merged or moved out of the loop.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(T));
}

// Sorts. Both sides restore the unsorted input with memcpy each iteration.
template <typename List, Order order>
void sortList(benchmark::State& state) {
  using T = typename Kind<List>::Element;
  const std::vector<T> pristine = input<T>(static_cast<size_t>(state.range(0)), order);
  std::vector<T> work(pristine.size());
  // The list points into work, so the memcpy in the loop refills the very elements that the sort
  // is given. work must not be resized while the list is in use.
  List list{work.data(), static_cast<int32_t>(work.size())};
  for (auto _ : state) {
    // Without this copy, the second and later iterations would sort a list that is already in
    // order, whatever the order parameter says.
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    Kind<List>::sort(&list);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <typename T, Order order>
void stdSort(benchmark::State& state) {
  const std::vector<T> pristine = input<T>(static_cast<size_t>(state.range(0)), order);
  std::vector<T> work(pristine.size());
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(T));
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The double sort by input class: NaNs and signed zeros among random
// values, against std::sort of the same list without its NaNs.
enum DoubleClass {
  kOneNaN,
  kNaNs,            // 1% NaNs
  kSignedZeros,     // 1% of each signed zero
  kReversedOneNaN,  // descending, one NaN
  kSortedNaNs,      // ascending, a NaN every 100 elements
  kOneNaNZeros,     // one NaN, 1% of each signed zero
  kNaNsZeros,       // 1% NaNs, 1% of each signed zero
  // Descending, with one NaN and 1% of each signed zero.
  kReversedOneNaNZeros,
};

// Builds the base list first and then overwrites single elements. Zeros and NaNs therefore land
// after any sorting and interrupt the ascending or descending run. Equal n and c give an equal
// list, which the two templates below depend on.
std::vector<double> doublesOfClass(size_t n, DoubleClass c) {
  const bool reversed = c == kReversedOneNaN || c == kReversedOneNaNZeros;
  std::vector<double> a = input<double>(n, reversed           ? kReversed
                                           : c == kSortedNaNs ? kSorted
                                                              : kRandom);
  // A different seed from the one input uses, so that the positions chosen here do not replay the
  // draws that made the values.
  std::mt19937_64 rng(n + 1);
  const bool zeros =
      c == kSignedZeros || c == kOneNaNZeros || c == kNaNsZeros || c == kReversedOneNaNZeros;
  const bool nans = c == kNaNs || c == kNaNsZeros;
  for (size_t i = 0; i < n; ++i) {
    // One draw per element, made whether or not the class needs it, so for a given n the marked
    // positions are the same in each class. The values 0, 1 and 2 stand for 0.0, -0.0 and NaN,
    // about 1% each, and cannot collide on one element.
    const uint64_t u = rng() % 100;
    if (zeros && u < 2) a[i] = u == 0 ? 0.0 : -0.0;
    if (nans && u == 2) a[i] = std::nan("");
    // Hits indices 99, 199 and so on, so a list of 1000 gets 10 NaNs and the runs between them
    // stay ascending.
    if (c == kSortedNaNs && i % 100 == 99) a[i] = std::nan("");
  }
  if (c == kOneNaN || c == kReversedOneNaN || c == kOneNaNZeros || c == kReversedOneNaNZeros) {
    // Placed after the loop so that a zero cannot overwrite the single NaN, though the NaN may
    // replace a zero. The remainder needs n to be above zero.
    a[rng() % n] = std::nan("");
  }
  return a;
}

template <DoubleClass c>
void sortDoubleClass(benchmark::State& state) {
  const std::vector<double> pristine = doublesOfClass(static_cast<size_t>(state.range(0)), c);
  std::vector<double> work(pristine.size());
  DoubleList list{work.data(), static_cast<int32_t>(work.size())};
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(double));
    sortDoubleList(&list);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <DoubleClass c>
void stdSortWithoutNaNs(benchmark::State& state) {
  std::vector<double> pristine = doublesOfClass(static_cast<size_t>(state.range(0)), c);
  // A NaN is the one double that differs from itself. They have to go because std::sort requires a
  // strict weak ordering, which < does not give once NaNs are present.
  std::erase_if(pristine, [](double x) { return x != x; });
  std::vector<double> work(pristine.size());
  for (auto _ : state) {
    std::memcpy(work.data(), pristine.data(), pristine.size() * sizeof(double));
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  // Counts the full size, NaNs included, so both sides divide by the same number. For kSortedNaNs
  // at 1000 this sorts 990 elements and reports 1000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A store of `subLists` sub-lists of 8 to 100 random elements, built
// directly: the record is plain, and building it by adds would spend the
// setup summing counts.
template <typename List>
struct BigStore {
  using T = typename Kind<List>::Element;
  typename Kind<List>::Store store{};
  // The elements in their unsorted order. It is not changed after construction, and restore copies
  // from it.
  std::vector<T> pristine;

  // Seeding with the number of sub-lists gives benchmarks of the same type and size the same
  // lengths and the same elements.
  explicit BigStore(int32_t subLists) {
    std::mt19937_64 rng(static_cast<uint64_t>(subLists));
    std::vector<int32_t> counts(static_cast<size_t>(subLists));
    // The remainder runs from 0 to 92, which gives lengths of 8 to 100 and an average near 54.
    for (int32_t& c : counts) c = 8 + static_cast<int32_t>(rng() % 93);
    // The size_t start value makes the whole sum run in size_t rather than in the int32_t of the
    // counts.
    const size_t total = std::accumulate(counts.begin(), counts.end(), size_t{0});
    pristine.resize(total);
    for (T& x : pristine) x = randomValue<T>(rng);
    store.data = static_cast<T*>(std::malloc(total * sizeof(T)));
    store.counts = static_cast<int32_t*>(std::malloc(counts.size() * sizeof(int32_t)));
    std::memcpy(store.counts, counts.data(), counts.size() * sizeof(int32_t));
    store.listCount = subLists;
    // Comes last because it needs both the allocated block and the filled pristine vector.
    restore();
  }
  ~BigStore() {
    std::free(store.data);
    std::free(store.counts);
  }
  // Rewrites the elements but leaves the counts alone, so it undoes a reordering within sub-lists
  // and nothing else.
  void restore() { std::memcpy(store.data, pristine.data(), pristine.size() * sizeof(T)); }
  size_t elements() const { return pristine.size(); }
};

template <typename List>
void getSubList(benchmark::State& state) {
  BigStore<List> big(100000);
  // Maps the argument to an index: with 100000 sub-lists, 0 gives 0, 1 gives 99999 / 2 = 49999 and
  // 2 gives 99999.
  const auto at = static_cast<int32_t>(state.range(0) * (big.store.listCount - 1) / 2);
  List view{};
  for (auto _ : state) {
    Kind<List>::view(&big.store, at, &view);
    benchmark::DoNotOptimize(view.items);
  }
}

// A key that no sub-list holds: its values lie outside theirs.
template <typename List>
std::vector<typename Kind<List>::Element> missingKey() {
  // The value 5000000 lies above the 1000000 that bounds the stored elements. The length of 50
  // lies inside the 8 to 100 of the sub-lists, so a sub-list may agree with the key in length but
  // not in content.
  return std::vector<typename Kind<List>::Element>(50, 5e6);
}

// First search: every sub-list unsorted, restored each iteration.
template <typename List>
void findFirst(benchmark::State& state) {
  BigStore<List> big(static_cast<int32_t>(state.range(0)));
  auto key = missingKey<List>();
  const List keyList{key.data(), static_cast<int32_t>(key.size())};
  for (auto _ : state) {
    // A search leaves the sub-lists sorted, so without this step every iteration after the first
    // would measure what findRepeated measures. The copy is timed here and in the baseline alike.
    big.restore();
    benchmark::DoNotOptimize(Kind<List>::find(&big.store, &keyList));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(big.elements()));
}

template <typename T>
T onePass(const T* data, size_t n) {
  T sum = 0;
  for (size_t i = 0; i < n; ++i) sum += data[i];
  return sum;
}

// Its baseline: restore, std::sort every sub-list, then read every element.
template <typename List>
void sortEachThenPass(benchmark::State& state) {
  BigStore<List> big(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    big.restore();
    // Sub-lists lie side by side, so each one starts at the sum of the counts before it: counts of
    // 8, 30 and 12 start at 0, 8 and 38.
    size_t offset = 0;
    for (int32_t i = 0; i < big.store.listCount; ++i) {
      auto* first = big.store.data + offset;
      std::sort(first, first + big.store.counts[i]);
      offset += static_cast<size_t>(big.store.counts[i]);
    }
    benchmark::DoNotOptimize(onePass(big.store.data, big.elements()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(big.elements()));
}

// Repeated search: the sub-lists are sorted by a first search beforehand.
template <typename List>
void findRepeated(benchmark::State& state) {
  BigStore<List> big(static_cast<int32_t>(state.range(0)));
  auto key = missingKey<List>();
  const List keyList{key.data(), static_cast<int32_t>(key.size())};
  // Runs untimed and does the sorting. The loop must not call restore, or the sub-lists would be
  // unsorted again.
  Kind<List>::find(&big.store, &keyList);
  for (auto _ : state) benchmark::DoNotOptimize(Kind<List>::find(&big.store, &keyList));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(big.elements()));
}

// Its baseline: one pass that reads every element of the store.
template <typename List>
void readStore(benchmark::State& state) {
  BigStore<List> big(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(onePass(big.store.data, big.elements()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(big.elements()));
}

// Stores at scale: S sub-lists of 8 ints each, built and walked.
constexpr int32_t kSubListLength = 8;

struct SubLists {
  // Owns the numbers that the lists point into, so it must not be resized once they are made.
  std::vector<int32_t> elements;
  std::vector<IntList> lists;
  // The vector gets its full size before the body runs, so the pointers taken below stay valid.
  // With s = 3 it holds 0 to 23 and the lists start at 0, 8 and 16.
  explicit SubLists(int32_t s) : elements(static_cast<size_t>(s) * kSubListLength) {
    std::iota(elements.begin(), elements.end(), 0);
    for (int32_t i = 0; i < s; ++i)
      lists.push_back({elements.data() + i * kSubListLength, kSubListLength});
  }
};

// Frees the two blocks but not the record itself, then empties it so that no dangling pointer
// remains. An empty store is accepted, since free ignores null.
void freeStore(IntListStore* store) {
  std::free(store->data);
  std::free(store->counts);
  *store = IntListStore{};
}

void storeBuildBulk(benchmark::State& state) {
  const SubLists input(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    IntListStore store{};
    if (addIntLists(&store, input.lists.data(), static_cast<int32_t>(input.lists.size())) !=
        kListOk) {
      state.SkipWithError("addIntLists failed");
    }
    benchmark::DoNotOptimize(store.data);
    freeStore(&store);
  }
  // Items are sub-lists here, not elements, in this and the other store benchmarks below. A linear
  // path therefore shows a steady rate as S grows, and a quadratic one a falling rate.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void storeBuildOneByOne(benchmark::State& state) {
  const SubLists input(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    // Starting from an empty store each time makes the number of sub-lists already present run
    // from 0 to S - 1 over the adds.
    IntListStore store{};
    for (const IntList& list : input.lists) {
      if (addIntList(&store, &list) != kListOk) state.SkipWithError("addIntList failed");
    }
    benchmark::DoNotOptimize(store.data);
    freeStore(&store);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline of the bulk add: the plainest CSR builder, two vectors.
void storeBuildVectors(benchmark::State& state) {
  const SubLists input(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    // Both vectors are created inside the loop and without a reserve, so their growth and release
    // are timed along with the copying.
    std::vector<int32_t> data;
    std::vector<int32_t> counts;
    for (const IntList& list : input.lists) {
      data.insert(data.end(), list.items, list.items + list.count);
      counts.push_back(list.count);
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline of single adds: the sum over the counts each add must make, as
// one std::accumulate per add, since the records keep no total.
void storeBuildSumPerAdd(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const std::vector<int32_t> counts(static_cast<size_t>(s), kSubListLength);
  for (auto _ : state) {
    // The add that finds k sub-lists present sums k counts, so one iteration makes S(S - 1) / 2
    // additions: 499500 for S = 1000.
    for (int32_t k = 0; k < s; ++k) {
      benchmark::DoNotOptimize(std::accumulate(counts.begin(), counts.begin() + k, int64_t{0}));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Owns a filled store for the walks, built before their timing starts and released when the
// benchmark returns.
struct BuiltStore {
  IntListStore store{};
  explicit BuiltStore(int32_t s) {
    // This input ends with the constructor while the store lives on, so the store must not point
    // into it.
    const SubLists input(s);
    if (addIntLists(&store, input.lists.data(), s) != kListOk) std::abort();
  }
  // The destructor frees the blocks, so a copied record would free them a second time.
  BuiltStore(const BuiltStore&) = delete;
  BuiltStore& operator=(const BuiltStore&) = delete;
  ~BuiltStore() { freeStore(&store); }
};

void storeWalkCursor(benchmark::State& state) {
  const BuiltStore built(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    // A zeroed cursor starts a new walk. One kept from the previous iteration would already stand
    // at the end.
    ListStoreCursor cursor{};
    IntList view{};
    // The first element of sub-list i is 8i, so the sum reaches about 4 * 10^12 for 10^6 sub-lists
    // and needs 64 bits. Using it also keeps the compiler from discarding the walk.
    int64_t sum = 0;
    while (nextIntSubList(&built.store, &cursor, &view) == 1) sum += view.items[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same walk with the inline step, whose cursor stays in registers.
void storeWalkStep(benchmark::State& state) {
  const BuiltStore built(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    ListStoreCursor cursor{};
    IntList view{};
    int64_t sum = 0;
    while (stepIntSubList(&built.store, &cursor, &view) == 1) sum += view.items[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void storeWalkByIndex(benchmark::State& state) {
  const BuiltStore built(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    IntList view{};
    int64_t sum = 0;
    // Each call receives just an index, so no position carries over from one step to the next as
    // it does with a cursor.
    for (int32_t i = 0; i < built.store.listCount; ++i) {
      getIntSubList(&built.store, i, &view);
      sum += view.items[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline of the walks: a running offset over the two blocks.
void storeWalkRaw(benchmark::State& state) {
  const BuiltStore built(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    const IntListStore& store = built.store;
    size_t offset = 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < store.listCount; ++i) {
      // The element is read before the offset moves on. The other order would miss the first
      // sub-list and read past the end after the last.
      sum += store.data[offset];
      offset += static_cast<size_t>(store.counts[i]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A copy into a destination that has no block yet, released afterwards,
// against malloc, memcpy and free.
void copyIntoEmpty(benchmark::State& state) {
  const std::vector<int32_t> source = input<int32_t>(static_cast<size_t>(state.range(0)), kRandom);
  // The cast is needed because the list type holds a pointer to non-const elements. The vector is
  // const, so nothing may write through this list.
  const IntList from{const_cast<int32_t*>(source.data()), static_cast<int32_t>(source.size())};
  for (auto _ : state) {
    // Declared inside the loop, unlike the destination in copyList, so each iteration pays for a
    // new block.
    IntList to{};
    copyIntList(&from, &to);
    benchmark::DoNotOptimize(to.items);
    std::free(to.items);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(int32_t));
}

void mallocMemcpy(benchmark::State& state) {
  const std::vector<int32_t> source = input<int32_t>(static_cast<size_t>(state.range(0)), kRandom);
  for (auto _ : state) {
    auto* to = static_cast<int32_t*>(std::malloc(source.size() * sizeof(int32_t)));
    if (to == nullptr) std::abort();
    std::memcpy(to, source.data(), source.size() * sizeof(int32_t));
    // Must come before the free: a block that is filled and released without being observed can be
    // optimised away entirely.
    benchmark::DoNotOptimize(to);
    std::free(to);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(int32_t));
}

// Expands to the tail of a registration, after the arrow, and yields 1000, 10000, 100000 and
// 1000000. Both members of a pair need the same range, or some sizes have nothing to be divided
// by.
#define SIZES RangeMultiplier(10)->Range(1000, 1000000)
#define STORES RangeMultiplier(10)->Range(1000, 100000)

BENCHMARK(appendList<IntList>)->SIZES;
BENCHMARK(reallocLoop<int32_t>)->SIZES;
BENCHMARK(vectorPushBack<int32_t>)->SIZES;
BENCHMARK(appendList<DoubleList>)->SIZES;
BENCHMARK(reallocLoop<double>)->SIZES;
BENCHMARK(vectorPushBack<double>)->SIZES;

BENCHMARK(copyList<IntList>)->SIZES;
BENCHMARK(memcpyList<int32_t>)->SIZES;
BENCHMARK(copyList<DoubleList>)->SIZES;
BENCHMARK(copyIntoEmpty)->SIZES;
BENCHMARK(mallocMemcpy)->SIZES;
BENCHMARK(memcpyList<double>)->SIZES;

// Each library sort is followed by its partner, with the list type replaced by its element type
// and the same order.
BENCHMARK(sortList<IntList, kRandom>)->SIZES;
BENCHMARK(stdSort<int32_t, kRandom>)->SIZES;
BENCHMARK(sortList<IntList, kSorted>)->SIZES;
BENCHMARK(stdSort<int32_t, kSorted>)->SIZES;
BENCHMARK(sortList<IntList, kReversed>)->SIZES;
BENCHMARK(stdSort<int32_t, kReversed>)->SIZES;
BENCHMARK(sortList<DoubleList, kRandom>)->SIZES;
BENCHMARK(stdSort<double, kRandom>)->SIZES;
BENCHMARK(sortList<DoubleList, kSorted>)->SIZES;
BENCHMARK(stdSort<double, kSorted>)->SIZES;
BENCHMARK(sortList<DoubleList, kReversed>)->SIZES;
BENCHMARK(stdSort<double, kReversed>)->SIZES;

BENCHMARK(sortDoubleClass<kOneNaN>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kOneNaN>)->SIZES;
BENCHMARK(sortDoubleClass<kNaNs>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kNaNs>)->SIZES;
BENCHMARK(sortDoubleClass<kSignedZeros>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kSignedZeros>)->SIZES;
BENCHMARK(sortDoubleClass<kReversedOneNaN>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kReversedOneNaN>)->SIZES;
BENCHMARK(sortDoubleClass<kSortedNaNs>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kSortedNaNs>)->SIZES;
BENCHMARK(sortDoubleClass<kOneNaNZeros>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kOneNaNZeros>)->SIZES;
BENCHMARK(sortDoubleClass<kNaNsZeros>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kNaNsZeros>)->SIZES;
BENCHMARK(sortDoubleClass<kReversedOneNaNZeros>)->SIZES;
BENCHMARK(stdSortWithoutNaNs<kReversedOneNaNZeros>)->SIZES;

// Argument: 0 for the first sub-list, 1 the middle one, 2 the last.
BENCHMARK(getSubList<IntList>)->DenseRange(0, 2);
BENCHMARK(getSubList<DoubleList>)->DenseRange(0, 2);

// findFirst pairs with sortEachThenPass, and findRepeated with readStore.
BENCHMARK(findFirst<IntList>)->STORES;
BENCHMARK(sortEachThenPass<IntList>)->STORES;
BENCHMARK(findRepeated<IntList>)->STORES;
BENCHMARK(readStore<IntList>)->STORES;
BENCHMARK(findFirst<DoubleList>)->STORES;
BENCHMARK(sortEachThenPass<DoubleList>)->STORES;
BENCHMARK(findRepeated<DoubleList>)->STORES;
BENCHMARK(readStore<DoubleList>)->STORES;

// Store build and walk against S: the linear paths up to 10^6, the
// quadratic ones (single adds, views by index) up to 10^5.
#define STORE_SIZES RangeMultiplier(10)->Range(1000, 1000000)
// At 10^5 sub-lists the summing baseline already makes about 5 * 10^9 additions per iteration;
// 10^6 would take a hundred times as many.
#define QUADRATIC_SIZES RangeMultiplier(10)->Range(1000, 100000)
BENCHMARK(storeBuildBulk)->STORE_SIZES;
BENCHMARK(storeBuildVectors)->STORE_SIZES;
BENCHMARK(storeBuildOneByOne)->QUADRATIC_SIZES;
BENCHMARK(storeBuildSumPerAdd)->QUADRATIC_SIZES;
BENCHMARK(storeWalkCursor)->STORE_SIZES;
BENCHMARK(storeWalkStep)->STORE_SIZES;
// The common baseline of the three walks. Its range also covers the shorter one of
// storeWalkByIndex.
BENCHMARK(storeWalkRaw)->STORE_SIZES;
BENCHMARK(storeWalkByIndex)->QUADRATIC_SIZES;

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace. The registrations above have run
// by the time main starts.
BENCHMARK_MAIN();
