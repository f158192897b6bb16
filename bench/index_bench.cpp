// SPDX-License-Identifier: MIT
// The membership index against the plainest code that answers the same
// question: a std::unordered_map from sorted copies of the sub-lists to the
// first index that holds them, and a lookup that sorts the key and finds
// it. Each pair is named so that bench/ratios.py can divide them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"
#include "search/list_search.h"
#include "support/list_kind.h"

namespace {

constexpr size_t kQueries = 100000;

// The plainest hash of a vector: the usual combination of std::hash of
// each element.
template <typename T>
struct VectorHash {
  size_t operator()(const std::vector<T>& v) const {
    size_t h = v.size();
    for (const T& x : v) h ^= std::hash<T>{}(x) + 0x9e3779b9 + (h << 6) + (h >> 2);
    return h;
  }
};

template <typename T>
using FirstIndexMap = std::unordered_map<std::vector<T>, int32_t, VectorHash<T>>;

// Rows of a store and the queries asked of it: half of them a row of the
// store in another order (for doubles, each value moved by 1e-13 as well),
// half a row of fresh random values, which no sub-list holds.
template <typename T>
struct Workload {
  std::vector<std::vector<T>> rows;
  std::vector<std::vector<T>> queries;
  std::vector<std::vector<T>> exactQueries;  // the same, unmoved, for the map
  typename Kind<ListOf<T>>::Store store{};

  Workload(int32_t s, uint64_t seed) {
    std::mt19937_64 rng(seed);
    rows.resize(static_cast<size_t>(s));
    for (auto& row : rows) row = randomRow(rng);
    for (size_t q = 0; q < kQueries; ++q) {
      std::vector<T> key = q % 2 == 0 ? rows[rng() % rows.size()] : randomRow(rng);
      std::shuffle(key.begin(), key.end(), rng);
      exactQueries.push_back(key);
      if constexpr (std::is_same_v<T, double>) {
        for (double& x : key) x += rng() % 2 == 0 ? 1e-13 : -1e-13;
      }
      queries.push_back(key);
    }
    std::vector<ListOf<T>> lists;
    for (auto& row : rows) lists.push_back({row.data(), static_cast<int32_t>(row.size())});
    if (Kind<ListOf<T>>::addAll(&store, lists.data(), s) != kListOk) std::abort();
  }
  Workload(const Workload&) = delete;
  Workload& operator=(const Workload&) = delete;
  ~Workload() {
    std::free(store.data);
    std::free(store.counts);
  }

  // 8 ints in [0, 1000); 3 to 6 doubles in [0, 1000).
  static std::vector<T> randomRow(std::mt19937_64& rng) {
    if constexpr (std::is_same_v<T, int32_t>) {
      std::vector<int32_t> row(8);
      for (int32_t& x : row) x = static_cast<int32_t>(rng() % 1000);
      return row;
    } else {
      std::vector<double> row(3 + rng() % 4);
      for (double& x : row) x = std::uniform_real_distribution<double>(0.0, 1000.0)(rng);
      return row;
    }
  }
};

// One workload per element type and size, built once for all benchmarks.
template <typename T>
const Workload<T>& workload(int32_t s) {
  static std::unordered_map<int32_t, std::unique_ptr<Workload<T>>> built;
  auto& w = built[s];
  if (!w) w = std::make_unique<Workload<T>>(s, static_cast<uint64_t>(s));
  return *w;
}

template <typename T>
ListOf<T> listOf(const std::vector<T>& v) {
  return {const_cast<T*>(v.data()), static_cast<int32_t>(v.size())};
}

template <typename T>
FirstIndexMap<T> buildMap(const std::vector<std::vector<T>>& rows) {
  FirstIndexMap<T> map;
  map.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<T> sorted = rows[i];
    std::sort(sorted.begin(), sorted.end());
    map.emplace(std::move(sorted), static_cast<int32_t>(i));
  }
  return map;
}

// Extra bytes of the index per sub-list: the table and the per-sub-list
// arrays, as allocated.
template <typename Index>
double bytesPerSubList(const Index& index) {
  const double bytes =
      index.bucketCount * 64.0 + 64.0 * (index.bucketCount > 0) + index.memberRoom * 16.0;
  return bytes / std::max(index.seen, 1);
}

// Building the index of the whole store in one update.
template <typename T>
void indexUpdate(benchmark::State& state) {
  const Workload<T>& w = workload<T>(static_cast<int32_t>(state.range(0)));
  using I = IndexKind<ListOf<T>>;
  double bytes = 0;
  for (auto _ : state) {
    typename I::Index index{};
    if (I::update(&index, &w.store) != kListOk) state.SkipWithError("update failed");
    benchmark::DoNotOptimize(index.buckets);
    state.PauseTiming();
    bytes = bytesPerSubList(index);
    I::release(&index);
    state.ResumeTiming();
  }
  state.counters["bytes_per_sublist"] = bytes;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same store grown in 100 steps, the index updated after each: the
// total time of the updates, and the most bytes per sub-list the index
// held after any of them (its blocks grow by a quarter, so they have spare
// room between growths).
void indexUpdateInSteps(benchmark::State& state) {
  const Workload<int32_t>& w = workload<int32_t>(static_cast<int32_t>(state.range(0)));
  constexpr int32_t kSteps = 100;
  const int32_t s = w.store.listCount;
  double most = 0;
  for (auto _ : state) {
    IntListStore store{};
    IntListIndex index{};
    for (int32_t step = 1; step <= kSteps; ++step) {
      state.PauseTiming();
      // The first sub-lists of the workload's store, as a store of their own.
      std::vector<IntList> lists;
      const int32_t begin = store.listCount;
      const int32_t end = static_cast<int32_t>(static_cast<int64_t>(s) * step / kSteps);
      for (int32_t i = begin; i < end; ++i) lists.push_back(listOf(w.rows[i]));
      if (addIntLists(&store, lists.data(), end - begin) != kListOk) state.SkipWithError("add");
      state.ResumeTiming();
      if (updateIntListIndex(&index, &store) != kListOk) state.SkipWithError("update failed");
      most = std::max(most, bytesPerSubList(index));
    }
    state.PauseTiming();
    freeIntListIndex(&index);
    std::free(store.data);
    std::free(store.counts);
    state.ResumeTiming();
  }
  state.counters["bytes_per_sublist"] = most;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Its baseline: the map of sorted copies, reserved for every sub-list.
template <typename T>
void mapBuild(benchmark::State& state) {
  const Workload<T>& w = workload<T>(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    FirstIndexMap<T> map = buildMap(w.rows);
    benchmark::DoNotOptimize(map.size());
    state.PauseTiming();
    map = FirstIndexMap<T>{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One query an iteration, cycling through the queries.
template <typename T>
void indexQuery(benchmark::State& state) {
  const Workload<T>& w = workload<T>(static_cast<int32_t>(state.range(0)));
  using I = IndexKind<ListOf<T>>;
  typename I::Index index{};
  if (I::update(&index, &w.store) != kListOk) state.SkipWithError("update failed");
  std::vector<ListOf<T>> keys;
  for (const auto& q : w.queries) keys.push_back(listOf(q));
  size_t q = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const int32_t at = I::find(&index, &w.store, &keys[q], 0);
    found += at >= 0;
    benchmark::DoNotOptimize(at);
    q = q + 1 == keys.size() ? 0 : q + 1;
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  I::release(&index);
}

// Its baseline: copy the key into a reused vector, sort it, find it.
template <typename T>
void mapQuery(benchmark::State& state) {
  const Workload<T>& w = workload<T>(static_cast<int32_t>(state.range(0)));
  const FirstIndexMap<T> map = buildMap(w.rows);
  std::vector<T> key;
  size_t q = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const std::vector<T>& query = w.exactQueries[q];
    key.assign(query.begin(), query.end());
    std::sort(key.begin(), key.end());
    const auto it = map.find(key);
    const int32_t at = it == map.end() ? -1 : it->second;
    found += at >= 0;
    benchmark::DoNotOptimize(at);
    q = q + 1 == w.exactQueries.size() ? 0 : q + 1;
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// The walking search the index replaces (findIntListIndex), on the same
// queries: it sorts the store's sub-lists on its first pass, then reads
// them all for a key that is not there.
template <typename T>
void scanQuery(benchmark::State& state) {
  Workload<T> w(static_cast<int32_t>(state.range(0)), static_cast<uint64_t>(state.range(0)));
  ListOf<T> keyCopy{};
  size_t q = 0;
  for (auto _ : state) {
    const ListOf<T> key = listOf(w.queries[q]);
    benchmark::DoNotOptimize(Kind<ListOf<T>>::findIndex(&w.store, &key, &keyCopy));
    q = q + 1 == w.queries.size() ? 0 : q + 1;
  }
  std::free(keyCopy.items);
}

// Worst case: every sub-list holds the same multiset, and each query asks
// for it from a random `from`, so the index would walk the one chain up to
// it, while the scan from `from` finds it at once; the scan that joins the
// walk answers. Against the direct scan from `from`, which an index that
// was never updated makes.
template <bool kIndexed>
void equalMultisets(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(s), {1, 2, 3, 4, 5, 6, 7, 8});
  IntListStore store{};
  std::vector<IntList> lists;
  for (auto& row : rows) lists.push_back(listOf(row));
  if (addIntLists(&store, lists.data(), s) != kListOk) state.SkipWithError("add failed");
  IntListIndex index{};
  if (kIndexed && updateIntListIndex(&index, &store) != kListOk) {
    state.SkipWithError("update failed");
  }
  std::vector<int32_t> key{8, 7, 6, 5, 4, 3, 2, 1};
  const IntList keyList = listOf(key);
  std::mt19937 rng(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        findIntListInIndex(&index, &store, &keyList, static_cast<int32_t>(rng() % s)));
  }
  freeIntListIndex(&index);
  std::free(store.data);
  std::free(store.counts);
}

// Worst cases of doubles: keys of six values that each sit at a cell edge
// (so 2^6 cell multisets are tried), and sub-lists whose values all fall in
// the same cells (one chain, each member checked). `kEdges` picks the
// first, otherwise the second; `kIndexed` the index or the direct scan.
template <bool kEdges, bool kIndexed>
void doubleWorstCase(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  std::mt19937_64 rng(2);
  std::vector<std::vector<double>> rows(static_cast<size_t>(s));
  const double cell = 0x1p-32;
  for (auto& row : rows) {
    row.resize(6);
    for (size_t k = 0; k < 6; ++k) {
      if (kEdges) {
        row[k] = static_cast<double>(rng() % 1000);
      } else {
        // All in the cells of 1..6, each a different fraction of a cell
        // off centre: one chain of s members, none matching the key.
        row[k] = static_cast<double>(k + 1) + cell * (0.01 + 0.3 * (rng() % 1000) / 1000.0);
      }
    }
  }
  DoubleListStore store{};
  std::vector<DoubleList> lists;
  for (auto& row : rows) lists.push_back(listOf(row));
  if (addDoubleLists(&store, lists.data(), s) != kListOk) state.SkipWithError("add failed");
  DoubleListIndex index{};
  if (kIndexed && updateDoubleListIndex(&index, &store) != kListOk) {
    state.SkipWithError("update failed");
  }
  std::vector<double> key(6);
  for (size_t k = 0; k < 6; ++k) {
    key[k] = kEdges ? static_cast<double>(k * 100 + 7) + cell / 2 : static_cast<double>(k + 1);
  }
  const DoubleList keyList = listOf(key);
  for (auto _ : state) benchmark::DoNotOptimize(findDoubleListInIndex(&index, &store, &keyList, 0));
  freeDoubleListIndex(&index);
  std::free(store.data);
  std::free(store.counts);
}

#define STORE_SIZES RangeMultiplier(10)->Range(1000, 1000000)

BENCHMARK(indexUpdate<int32_t>)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(mapBuild<int32_t>)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(indexUpdateInSteps)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(indexUpdate<double>)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(mapBuild<double>)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK(indexQuery<int32_t>)->STORE_SIZES;
BENCHMARK(mapQuery<int32_t>)->STORE_SIZES;
BENCHMARK(indexQuery<double>)->STORE_SIZES;
BENCHMARK(mapQuery<double>)->STORE_SIZES;
BENCHMARK(scanQuery<int32_t>)->STORE_SIZES;
BENCHMARK(scanQuery<double>)->STORE_SIZES;

BENCHMARK(equalMultisets<true>)->Arg(100000);
BENCHMARK(equalMultisets<false>)->Arg(100000);
BENCHMARK(doubleWorstCase<true, true>)->Arg(100000);
BENCHMARK(doubleWorstCase<true, false>)->Arg(100000);
BENCHMARK(doubleWorstCase<false, true>)->Arg(100000);
BENCHMARK(doubleWorstCase<false, false>)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
