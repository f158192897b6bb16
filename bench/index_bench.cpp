// SPDX-License-Identifier: MIT
// The membership index against the plainest code that answers the same
// question: a std::unordered_map from sorted copies of the sub-lists to the
// first index that holds them, and a lookup that sorts the key and finds
// it. Each pair is named so that bench/ratios.py can divide them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

#if TARNWICK_BENCH_ABSL
#include <absl/container/flat_hash_set.h>
#endif

#include "floor_table.h"
#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"
#include "search/list_search.h"
#include "support/list_kind.h"
#include "tarnwick/lists.hpp"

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

// Against absl::flat_hash_set of sorted std::vector keys, the set a user
// would reach for, on stores of S sub-lists of 4 to 16 values (ints in
// [0, 1000), doubles continuous in [0, 1000)); queries: half a sub-list of
// the store shuffled (doubles each moved by 1e-13 for the index; the set,
// which can only look up exact keys, gets them unmoved), half fresh values.
// Built straight into the store, so that 10^7 sub-lists fit in memory.
template <typename T>
struct MixedWorkload {
  using Store = typename Kind<ListOf<T>>::Store;
  Store store{};
  Store keys{};                  // the queries as a store, for the batched finds
  Store exactKeys{};             // the same unmoved
  std::vector<uint32_t> starts;  // where each sub-list begins

  MixedWorkload(int32_t s, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<T> row;
    std::vector<T> data;
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < s; ++i) {
      randomRow(rng, &row);
      starts.push_back(static_cast<uint32_t>(data.size()));
      data.insert(data.end(), row.begin(), row.end());
      counts.push_back(static_cast<int32_t>(row.size()));
    }
    store = makeStore(data, counts);
    std::vector<T> keyData;
    std::vector<T> exactData;
    std::vector<int32_t> keyCounts;
    for (size_t q = 0; q < kQueries; ++q) {
      if (q % 2 == 0) {
        const size_t i = rng() % static_cast<size_t>(s);
        row.assign(data.begin() + starts[i], data.begin() + starts[i] + counts[i]);
      } else {
        randomRow(rng, &row);
      }
      std::shuffle(row.begin(), row.end(), rng);
      exactData.insert(exactData.end(), row.begin(), row.end());
      if constexpr (std::is_same_v<T, double>) {
        for (double& x : row) x += rng() % 2 == 0 ? 1e-13 : -1e-13;
      }
      keyData.insert(keyData.end(), row.begin(), row.end());
      keyCounts.push_back(static_cast<int32_t>(row.size()));
    }
    keys = makeStore(keyData, keyCounts);
    exactKeys = makeStore(exactData, keyCounts);
  }
  MixedWorkload(const MixedWorkload&) = delete;
  MixedWorkload& operator=(const MixedWorkload&) = delete;
  ~MixedWorkload() {
    for (Store* st : {&store, &keys, &exactKeys}) {
      std::free(st->data);
      std::free(st->counts);
    }
  }

  static Store makeStore(const std::vector<T>& data, const std::vector<int32_t>& counts) {
    Store st{};
    st.data = static_cast<T*>(std::malloc(std::max<size_t>(1, data.size()) * sizeof(T)));
    st.counts = static_cast<int32_t*>(std::malloc(std::max<size_t>(1, counts.size()) * 4));
    if (st.data == nullptr || st.counts == nullptr) std::abort();
    std::copy(data.begin(), data.end(), st.data);
    std::copy(counts.begin(), counts.end(), st.counts);
    st.listCount = static_cast<int32_t>(counts.size());
    return st;
  }

  static void randomRow(std::mt19937_64& rng, std::vector<T>* row) {
    row->resize(4 + rng() % 13);
    for (T& x : *row) {
      if constexpr (std::is_same_v<T, int32_t>) {
        x = static_cast<int32_t>(rng() % 1000);
      } else {
        x = std::uniform_real_distribution<double>(0.0, 1000.0)(rng);
      }
    }
  }

  // Query q of `st` (keys or exactKeys) as a list record, in order.
  struct Cursor {
    const Store* st;
    int32_t q = 0;
    uint32_t offset = 0;
    ListOf<T> next() {
      if (q == st->listCount) {
        q = 0;
        offset = 0;
      }
      const ListOf<T> key{st->data + offset, st->counts[q]};
      offset += static_cast<uint32_t>(st->counts[q]);
      ++q;
      return key;
    }
  };
};

template <typename T>
const MixedWorkload<T>& mixedWorkload(int32_t s) {
  static std::unordered_map<int32_t, std::unique_ptr<MixedWorkload<T>>> built;
  auto& w = built[s];
  if (!w) w = std::make_unique<MixedWorkload<T>>(s, static_cast<uint64_t>(s) + 7);
  return *w;
}

// The index of a mixed workload, built once per size.
template <typename T>
const typename IndexKind<ListOf<T>>::Index& mixedIndex(int32_t s) {
  using I = IndexKind<ListOf<T>>;
  static std::unordered_map<int32_t, std::unique_ptr<typename I::Index>> built;
  auto& index = built[s];
  if (!index) {
    index = std::make_unique<typename I::Index>();
    if (I::update(index.get(), &mixedWorkload<T>(s).store) != kListOk) std::abort();
  }
  return *index;
}

template <typename T>
void mixedIndexQuery(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  const auto& index = mixedIndex<T>(s);
  typename MixedWorkload<T>::Cursor keys{&w.keys};
  int64_t found = 0;
  for (auto _ : state) {
    const ListOf<T> key = keys.next();
    const int32_t at = IndexKind<ListOf<T>>::find(&index, &w.store, &key, 0);
    found += at >= 0;
    benchmark::DoNotOptimize(at);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.counters["bytes_per_sublist"] = bytesPerSubList(index);
}

// Batched finds, kBatch keys an iteration; per_key is the time per key.
template <typename T>
void mixedIndexBatch(benchmark::State& state) {
  constexpr int32_t kBatch = 1024;
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  const auto& index = mixedIndex<T>(s);
  std::vector<int32_t> results(kBatch);
  int32_t q = 0;
  uint32_t offset = 0;
  int64_t found = 0;
  for (auto _ : state) {
    if (q + kBatch > w.keys.listCount) {
      q = 0;
      offset = 0;
    }
    // The next kBatch queries, as a store record over the query store.
    typename MixedWorkload<T>::Store batch{w.keys.data + offset, w.keys.counts + q, kBatch};
    if (IndexKind<ListOf<T>>::findMany(&index, &w.store, &batch, 0, results.data()) != kListOk) {
      state.SkipWithError("batch failed");
    }
    for (int32_t k = 0; k < kBatch; ++k) {
      offset += static_cast<uint32_t>(w.keys.counts[q + k]);
      found += results[k] >= 0;
    }
    q += kBatch;
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["found"] =
      static_cast<double>(found) / static_cast<double>(state.iterations() * kBatch);
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(kBatch),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor of the finds: the hand-written table of bench/floor_table.h
// over the same store, built once per size and checked to answer every
// query as the index does (for doubles it is asked the unmoved keys, which
// sit in their sub-lists' own cells: it tries no neighbouring cell).
template <typename T>
using Floor = floor_table::Table<T, typename Kind<ListOf<T>>::Store>;

template <typename T>
const Floor<T>& mixedFloor(int32_t s) {
  static std::unordered_map<int32_t, std::unique_ptr<Floor<T>>> built;
  auto& table = built[s];
  if (!table) {
    const MixedWorkload<T>& w = mixedWorkload<T>(s);
    table = std::make_unique<Floor<T>>(w.store);
    std::vector<int32_t> floorAnswers(static_cast<size_t>(w.keys.listCount));
    std::vector<int32_t> indexAnswers(floorAnswers.size());
    table->template findMany<16>(w.exactKeys, floorAnswers.data());
    if (IndexKind<ListOf<T>>::findMany(&mixedIndex<T>(s), &w.store, &w.keys, 0,
                                       indexAnswers.data()) != kListOk ||
        floorAnswers != indexAnswers) {
      std::abort();
    }
    typename MixedWorkload<T>::Cursor keys{&w.exactKeys};
    for (size_t q = 0; q < floorAnswers.size(); ++q) {
      const ListOf<T> key = keys.next();
      if (table->find(key.items, key.count) != floorAnswers[q]) std::abort();
    }
  }
  return *table;
}

template <typename T>
void floorQuery(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  const Floor<T>& table = mixedFloor<T>(s);
  typename MixedWorkload<T>::Cursor keys{&w.exactKeys};
  int64_t found = 0;
  for (auto _ : state) {
    const ListOf<T> key = keys.next();
    const int32_t at = table.find(key.items, key.count);
    found += at >= 0;
    benchmark::DoNotOptimize(at);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// The floor's batched finds, kBatch keys an iteration in groups of kGroup.
template <typename T, int32_t kGroup>
void floorBatch(benchmark::State& state) {
  constexpr int32_t kBatch = 1024;
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  const Floor<T>& table = mixedFloor<T>(s);
  std::vector<int32_t> results(kBatch);
  int32_t q = 0;
  uint32_t offset = 0;
  int64_t found = 0;
  for (auto _ : state) {
    if (q + kBatch > w.exactKeys.listCount) {
      q = 0;
      offset = 0;
    }
    typename MixedWorkload<T>::Store batch{w.exactKeys.data + offset, w.exactKeys.counts + q,
                                           kBatch};
    table.template findMany<kGroup>(batch, results.data());
    for (int32_t k = 0; k < kBatch; ++k) {
      offset += static_cast<uint32_t>(w.exactKeys.counts[q + k]);
      found += results[k] >= 0;
    }
    q += kBatch;
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["found"] =
      static_cast<double>(found) / static_cast<double>(state.iterations() * kBatch);
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(kBatch),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One bulk update of the whole store.
template <typename T>
void mixedIndexUpdate(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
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
  state.counters["per_sublist"] =
      benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// One update after each add: the store as it stands after i adds is the
// record of its first i sub-lists, so only the updates are timed. Then the
// finds on the index so built.
template <bool kFinds>
void mixedIndexStepUpdates(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<int32_t>& w = mixedWorkload<int32_t>(s);
  IntListIndex index{};
  const auto build = [&] {
    IntListStore prefix = w.store;
    for (int32_t i = 1; i <= s; ++i) {
      prefix.listCount = i;
      if (updateIntListIndex(&index, &prefix) != kListOk) state.SkipWithError("update failed");
    }
  };
  if (kFinds) {
    build();
    MixedWorkload<int32_t>::Cursor keys{&w.keys};
    for (auto _ : state) {
      const IntList key = keys.next();
      benchmark::DoNotOptimize(findIntListInIndex(&index, &w.store, &key, 0));
    }
  } else {
    for (auto _ : state) {
      build();
      state.PauseTiming();
      freeIntListIndex(&index);
      state.ResumeTiming();
    }
    state.counters["per_sublist"] =
        benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  }
  state.counters["bytes_per_sublist"] = bytesPerSubList(index);
  freeIntListIndex(&index);
}

// The bulk update by a team of `threads` (state.range(0)) against the
// one-thread bulk update (mixedIndexUpdate, the same store), and 1 for the
// one-thread path itself through the same call.
template <typename T>
void teamIndexUpdate(benchmark::State& state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  const auto s = static_cast<int32_t>(state.range(1));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  using I = IndexKind<ListOf<T>>;
  double bytes = 0;
  for (auto _ : state) {
    typename I::Index index{};
    if (I::updateThreads(&index, &w.store, threads) != kListOk) {
      state.SkipWithError("update failed");
    }
    benchmark::DoNotOptimize(index.buckets);
    state.PauseTiming();
    bytes = bytesPerSubList(index);
    I::release(&index);
    state.ResumeTiming();
  }
  state.counters["bytes_per_sublist"] = bytes;
  state.counters["per_sublist"] =
      benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// Structured stores of four values a row for the team: consecutive and
// strided values, doubles near-repeated (2^-44 apart, many to a hash cell,
// so long chains) and doubles with both signs of zero.
enum class TeamShape { kConsecutive, kStrided, kNearRepeated, kZeroSigns };

template <typename T>
typename Kind<ListOf<T>>::Store teamShapedStore(TeamShape shape, int32_t s) {
  std::vector<T> data;
  data.reserve(4 * static_cast<size_t>(s));
  for (int64_t i = 0; i < s; ++i) {
    for (int64_t j = 0; j < 4; ++j) {
      switch (shape) {
        case TeamShape::kConsecutive:
          data.push_back(static_cast<T>(4 * i + j));
          break;
        case TeamShape::kStrided:
          data.push_back(static_cast<T>((4 * i + j) * 1024));
          break;
        case TeamShape::kNearRepeated:
          data.push_back(static_cast<T>(static_cast<double>(j) +
                                        static_cast<double>(i % 4096) * 0x1p-44 +
                                        static_cast<double>(i / 4096)));
          break;
        case TeamShape::kZeroSigns:
          data.push_back(static_cast<T>(j == 0 ? (i % 2 == 0 ? 0.0 : -0.0)
                                               : static_cast<double>(3 * i + j) * 0.25));
          break;
      }
    }
  }
  const std::vector<int32_t> counts(static_cast<size_t>(s), 4);
  return MixedWorkload<T>::makeStore(data, counts);
}

template <typename T>
void teamShapedUpdate(benchmark::State& state) {
  const auto shape = static_cast<TeamShape>(state.range(0));
  const auto threads = static_cast<int32_t>(state.range(1));
  const auto s = static_cast<int32_t>(state.range(2));
  auto store = teamShapedStore<T>(shape, s);
  using I = IndexKind<ListOf<T>>;
  for (auto _ : state) {
    typename I::Index index{};
    if (I::updateThreads(&index, &store, threads) != kListOk) state.SkipWithError("update failed");
    benchmark::DoNotOptimize(index.buckets);
    state.PauseTiming();
    I::release(&index);
    state.ResumeTiming();
  }
  state.counters["per_sublist"] =
      benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  std::free(store.data);
  std::free(store.counts);
}

// The loop a user writes either way, adds timed too, through the C++ face
// (whose adds cost O(1) amortized; the C record's each read every count):
// every sub-list added and the index updated after each (kEach), or all
// added and the index updated once, both on one thread. The store starts
// empty each time; per_sublist is the time a sub-list.
template <typename T, bool kEach>
void addAndUpdate(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  double bytes = 0;
  for (auto _ : state) {
    tarnwick::Store<T> store;
    for (int32_t i = 0; i < s; ++i) {
      store.add(std::span<const T>(w.store.data + w.starts[static_cast<size_t>(i)],
                                   static_cast<size_t>(w.store.counts[i])));
      if (kEach) store.update_index(1);
    }
    if (!kEach) store.update_index(1);
    state.PauseTiming();
    bytes = static_cast<double>(store.byte_size()) / s;
    state.ResumeTiming();
  }
  state.counters["store_bytes_per_sublist"] = bytes;
  state.counters["per_sublist"] =
      benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// One update after each add (the store after i adds is the record of its
// first i sub-lists, so only the updates are timed), for either element
// type; with kFinds, the finds on the index so built instead, against
// mixedIndexQuery's on the bulk index.
// With kTeam, each update is the threaded one on 8 threads: the few
// sub-lists added in place take the one-thread path, the rebuilds when the
// buckets fill go to the team.
template <typename T, bool kFinds, bool kTeam = false>
void stepUpdates(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  using I = IndexKind<ListOf<T>>;
  typename I::Index index{};
  const auto build = [&] {
    auto prefix = w.store;
    for (int32_t i = 1; i <= s; ++i) {
      prefix.listCount = i;
      const int32_t result =
          kTeam ? I::updateThreads(&index, &prefix, 8) : I::update(&index, &prefix);
      if (result != kListOk) state.SkipWithError("update failed");
    }
  };
  if (kFinds) {
    build();
    typename MixedWorkload<T>::Cursor keys{&w.keys};
    for (auto _ : state) {
      const ListOf<T> key = keys.next();
      benchmark::DoNotOptimize(I::find(&index, &w.store, &key, 0));
    }
  } else {
    for (auto _ : state) {
      build();
      state.PauseTiming();
      I::release(&index);
      state.ResumeTiming();
    }
    build();
    state.counters["per_sublist"] =
        benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  }
  state.counters["bytes_per_sublist"] = bytesPerSubList(index);
  I::release(&index);
}

#if TARNWICK_BENCH_ABSL
template <typename T>
using SortedSet = absl::flat_hash_set<std::vector<T>>;

template <typename T>
SortedSet<T> buildSet(const MixedWorkload<T>& w) {
  SortedSet<T> set;
  set.reserve(static_cast<size_t>(w.store.listCount));
  typename MixedWorkload<T>::Cursor rows{&w.store};
  for (int32_t i = 0; i < w.store.listCount; ++i) {
    const ListOf<T> row = rows.next();
    std::vector<T> sorted(row.items, row.items + row.count);
    std::sort(sorted.begin(), sorted.end());
    set.insert(std::move(sorted));
  }
  return set;
}

template <typename T>
void abslSetBuild(benchmark::State& state) {
  const MixedWorkload<T>& w = mixedWorkload<T>(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    SortedSet<T> set = buildSet(w);
    benchmark::DoNotOptimize(set.size());
    state.PauseTiming();
    set = SortedSet<T>{};
    state.ResumeTiming();
  }
  state.counters["per_sublist"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Copy the key into a reused vector, sort it, look it up.
template <typename T>
void abslSetQuery(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  const MixedWorkload<T>& w = mixedWorkload<T>(s);
  static std::unordered_map<int32_t, std::unique_ptr<SortedSet<T>>> sets;
  auto& set = sets[s];
  if (!set) set = std::make_unique<SortedSet<T>>(buildSet(w));
  typename MixedWorkload<T>::Cursor keys{&w.exactKeys};
  std::vector<T> key;
  int64_t found = 0;
  for (auto _ : state) {
    const ListOf<T> query = keys.next();
    key.assign(query.items, query.items + query.count);
    std::sort(key.begin(), key.end());
    const bool in = set->contains(key);
    found += in;
    benchmark::DoNotOptimize(in);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
#endif

// Structured rows of four, against random rows of the same size: each
// class's row i, place j. Every class gives distinct multisets for all the
// rows asked of it (i below 2·10^7, twice the largest store: the absent
// keys are rows past the store), so that no key said to be absent is
// stored and no rows share a chain. Build: one update of the whole store,
// per sub-list. Find: one find a key, keys alternately a stored row
// reversed and a row of the same class past the store (absent).
enum class Shape {
  kRandom,
  kConsecutive,
  kSliding,
  kStride1024,
  kAligned65536,
  kAllButOne,
  kPermuted,
  kSmallRange,
  kMirrored
};

// Place j of the i-th multiset of four values from 0, 1, 2, ... in colex
// order (the combinatorial number system: multiset c0 <= c1 <= c2 <= c3 is
// the set c0 < c1 + 1 < c2 + 2 < c3 + 3): rows 0 .. C(a + 3, 4) - 1 are
// every multiset of values below a, so the rows of a store use the
// smallest range that holds that many distinct multisets (about 20 values
// for 2·10^4 rows, 150 for 2·10^7). Value j is the largest c with
// C(c + j, j + 1) at most what is left of i after the values above j.
int32_t smallRangeValue(int64_t i, int64_t j) {
  const auto choose = [](int64_t n, int64_t k) {
    int64_t c = 1;
    for (int64_t t = 0; t < k; ++t) c = c * (n - t) / (t + 1);
    return n < k ? 0 : c;
  };
  int64_t rest = i;
  int64_t value = 0;
  for (int64_t place = 3; place >= j; --place) {
    int64_t low = place;
    int64_t high = place + 1;
    while (choose(high, place + 1) <= rest) high *= 2;
    while (high - low > 1) {  // the largest c with C(c, place + 1) <= rest
      const int64_t mid = (low + high) / 2;
      (choose(mid, place + 1) <= rest ? low : high) = mid;
    }
    rest -= choose(low, place + 1);
    value = low - place;
  }
  return static_cast<int32_t>(value);
}

template <typename T>
T shapeValue(Shape shape, int64_t i, int64_t j) {
  const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  const auto scrambled = [](int64_t v) {
    uint64_t x = static_cast<uint64_t>(v) * 0x9e3779b97f4a7c15ULL;
    return x ^ (x >> 29);
  };
  if constexpr (std::is_same_v<T, int32_t>) {
    switch (shape) {
      case Shape::kRandom:
        return wrap(static_cast<int64_t>(scrambled(4 * i + j) >> 16));
      case Shape::kConsecutive:
        return wrap(4 * i + j);
      case Shape::kSliding:
        return wrap(i + j);
      case Shape::kStride1024:
        // Progressions of stride 2^10 over the multiples of 2^10, one
        // starting at each: distinct below 2^22 - 3 rows.
        return wrap((i + j) << 10);
      case Shape::kAligned65536:
        // Block i mod 2^16 of 2^16 values, four consecutive values in it,
        // at 4 (i / 2^16): past 65,536 rows the blocks come round again
        // with the four values further in.
        return wrap((i & 0xffff) << 16 | (4 * (i >> 16) + j));
      case Shape::kAllButOne:
        return j < 3 ? wrap(7 + 4 * j) : wrap(i);
      case Shape::kPermuted:
        return wrap((4 * i + j) * 0x9e3779b1LL);
      case Shape::kSmallRange:
        return smallRangeValue(i, j);
      case Shape::kMirrored:
        return wrap(i % 2 == 0 ? 4 * (i / 2) + j + 1 : -(4 * (i / 2) + j + 1));
    }
  } else {
    switch (shape) {
      case Shape::kRandom:
        return static_cast<double>(scrambled(4 * i + j) >> 11) * 0x1p-33;
      case Shape::kConsecutive:
        return static_cast<double>(4 * i + j);
      case Shape::kSliding:
        return static_cast<double>(4 * i + j) * 0x1p-32;  // the 2^-32 grid
      case Shape::kStride1024:
        // Consecutive doubles from 2^20 on: the 2^-52 grid, relative.
        return 0x1p20 * (1 + static_cast<double>(4 * i + j) * 0x1p-52);
      case Shape::kMirrored: {
        const double v = static_cast<double>(4 * (i / 2) + j) + 0.5;
        return i % 2 == 0 ? v : -v;
      }
      default:
        return 0;
    }
  }
  return 0;
}

template <typename T>
struct ShapedStore {
  using Store = typename Kind<ListOf<T>>::Store;
  Store store{};
  std::vector<T> keyData;
  std::vector<ListOf<T>> keys;
  ShapedStore(Shape shape, int32_t s) {
    std::vector<T> data;
    for (int64_t i = 0; i < s; ++i) {
      for (int64_t j = 0; j < 4; ++j) data.push_back(shapeValue<T>(shape, i, j));
    }
    std::vector<int32_t> counts(static_cast<size_t>(s), 4);
    store = MixedWorkload<T>::makeStore(data, counts);
    std::mt19937_64 rng(static_cast<uint64_t>(s));
    constexpr size_t kKeys = 1 << 16;
    keyData.resize(4 * kKeys);
    for (size_t q = 0; q < kKeys; ++q) {
      const int64_t i = q % 2 == 0 ? static_cast<int64_t>(rng() % static_cast<uint64_t>(s))
                                   : s + static_cast<int64_t>(rng() % static_cast<uint64_t>(s));
      for (int64_t j = 0; j < 4; ++j)
        keyData[4 * q + static_cast<size_t>(3 - j)] = shapeValue<T>(shape, i, j);
    }
    for (size_t q = 0; q < kKeys; ++q) keys.push_back({keyData.data() + 4 * q, 4});
    if (!distinct(data, s)) std::abort();
  }

  // Whether the stored rows are distinct multisets and no absent key is
  // one of them (compared sorted, exactly: every class keeps its values
  // far more than the tolerance apart).
  bool distinct(const std::vector<T>& data, int32_t s) const {
    using Row = std::array<T, 4>;
    const auto sorted = [](const T* a) {
      Row row{a[0], a[1], a[2], a[3]};
      std::sort(row.begin(), row.end());
      return row;
    };
    std::vector<Row> rows;
    for (int32_t i = 0; i < s; ++i) rows.push_back(sorted(data.data() + 4 * i));
    std::sort(rows.begin(), rows.end());
    if (std::adjacent_find(rows.begin(), rows.end()) != rows.end()) return false;
    for (size_t q = 1; q < keys.size(); q += 2) {
      if (std::binary_search(rows.begin(), rows.end(), sorted(keys[q].items))) return false;
    }
    return true;
  }
  ShapedStore(const ShapedStore&) = delete;
  ShapedStore& operator=(const ShapedStore&) = delete;
  ~ShapedStore() {
    std::free(store.data);
    std::free(store.counts);
  }
};

template <typename T>
void shapedBuild(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(1));
  const ShapedStore<T> w(static_cast<Shape>(state.range(0)), s);
  using I = IndexKind<ListOf<T>>;
  for (auto _ : state) {
    typename I::Index index{};
    if (I::update(&index, &w.store) != kListOk) state.SkipWithError("update failed");
    benchmark::DoNotOptimize(index.buckets);
    state.PauseTiming();
    I::release(&index);
    state.ResumeTiming();
  }
  state.counters["per_sublist"] =
      benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

template <typename T>
void shapedFind(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(1));
  const ShapedStore<T> w(static_cast<Shape>(state.range(0)), s);
  using I = IndexKind<ListOf<T>>;
  typename I::Index index{};
  if (I::update(&index, &w.store) != kListOk) state.SkipWithError("update failed");
  size_t q = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const int32_t at = I::find(&index, &w.store, &w.keys[q], 0);
    found += at >= 0;
    benchmark::DoNotOptimize(at);
    q = q + 1 == w.keys.size() ? 0 : q + 1;
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  I::release(&index);
}

// The shaped keys as a store record, for the batched finds.
template <typename T>
typename Kind<ListOf<T>>::Store shapedKeys(const ShapedStore<T>& w, std::vector<int32_t>* counts) {
  counts->assign(w.keys.size(), 4);
  return {const_cast<T*>(w.keyData.data()), counts->data(), static_cast<int32_t>(w.keys.size())};
}

// Batched finds of the shaped keys, 1024 an iteration (per_key the time per
// key); kFloor picks the floor table (checked against the index first),
// otherwise the index.
template <typename T, bool kFloor>
void shapedBatch(benchmark::State& state) {
  constexpr int32_t kBatch = 1024;
  const auto s = static_cast<int32_t>(state.range(1));
  const ShapedStore<T> w(static_cast<Shape>(state.range(0)), s);
  using I = IndexKind<ListOf<T>>;
  typename I::Index index{};
  if (I::update(&index, &w.store) != kListOk) state.SkipWithError("update failed");
  std::vector<int32_t> counts;
  const auto keys = shapedKeys(w, &counts);
  const Floor<T> table(w.store);
  std::vector<int32_t> expected(w.keys.size());
  std::vector<int32_t> got(w.keys.size());
  if (I::findMany(&index, &w.store, &keys, 0, expected.data()) != kListOk) std::abort();
  table.template findMany<16>(keys, got.data());
  if (got != expected) std::abort();
  int32_t q = 0;
  for (auto _ : state) {
    if (q + kBatch > keys.listCount) q = 0;
    const typename Kind<ListOf<T>>::Store batch{keys.data + 4 * q, keys.counts + q, kBatch};
    if (kFloor) {
      table.template findMany<16>(batch, got.data());
    } else if (I::findMany(&index, &w.store, &batch, 0, got.data()) != kListOk) {
      state.SkipWithError("batch failed");
    }
    q += kBatch;
    benchmark::DoNotOptimize(got.data());
  }
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(kBatch),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  I::release(&index);
}

// Single finds of the shaped keys by the floor table.
template <typename T>
void shapedFloorFind(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(1));
  const ShapedStore<T> w(static_cast<Shape>(state.range(0)), s);
  const Floor<T> table(w.store);
  size_t q = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const int32_t at = table.find(w.keys[q].items, 4);
    found += at >= 0;
    benchmark::DoNotOptimize(at);
    q = q + 1 == w.keys.size() ? 0 : q + 1;
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// TARNWICK_BENCH_HUGE=1 adds 10^7 sub-lists for every class that stays
// distinct that far (not stride 2^10, whose rows run out at 2^22).
void shapedInts(benchmark::internal::Benchmark* b) {
  for (int64_t shape = 0; shape <= static_cast<int64_t>(Shape::kMirrored); ++shape) {
    for (int64_t s = 10000; s <= 1000000; s *= 10) b->Args({shape, s});
  }
  const char* huge = std::getenv("TARNWICK_BENCH_HUGE");
  if (huge != nullptr && huge[0] == '1') {
    for (const Shape shape :
         {Shape::kRandom, Shape::kConsecutive, Shape::kSliding, Shape::kAligned65536,
          Shape::kAllButOne, Shape::kPermuted, Shape::kSmallRange, Shape::kMirrored}) {
      b->Args({static_cast<int64_t>(shape), 10000000});
    }
  }
}
void shapedDoubles(benchmark::internal::Benchmark* b) {
  for (const Shape shape : {Shape::kRandom, Shape::kConsecutive, Shape::kSliding,
                            Shape::kStride1024, Shape::kMirrored}) {
    for (int64_t s = 10000; s <= 1000000; s *= 10) b->Args({static_cast<int64_t>(shape), s});
  }
  const char* huge = std::getenv("TARNWICK_BENCH_HUGE");
  if (huge != nullptr && huge[0] == '1') {
    for (const Shape shape : {Shape::kRandom, Shape::kConsecutive}) {
      b->Args({static_cast<int64_t>(shape), 10000000});
    }
  }
}

BENCHMARK(shapedBuild<int32_t>)->Apply(shapedInts)->Unit(benchmark::kMillisecond);
BENCHMARK(shapedFind<int32_t>)->Apply(shapedInts);
BENCHMARK(shapedBuild<double>)->Apply(shapedDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(shapedFind<double>)->Apply(shapedDoubles);
BENCHMARK(shapedFloorFind<int32_t>)->Apply(shapedInts);
BENCHMARK(shapedBatch<int32_t, false>)->Apply(shapedInts);
BENCHMARK(shapedBatch<int32_t, true>)->Apply(shapedInts);
BENCHMARK(shapedFloorFind<double>)->Apply(shapedDoubles);
BENCHMARK(shapedBatch<double, false>)->Apply(shapedDoubles);
BENCHMARK(shapedBatch<double, true>)->Apply(shapedDoubles);

// 10^7 sub-lists take minutes and gigabytes: only when asked for, with
// TARNWICK_BENCH_HUGE=1 in the environment.
void mixedSizes(benchmark::internal::Benchmark* b) {
  for (int64_t s = 1000; s <= 1000000; s *= 10) b->Arg(s);
  const char* huge = std::getenv("TARNWICK_BENCH_HUGE");
  if (huge != nullptr && huge[0] == '1') b->Arg(10000000);
}
void largeSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000000);
  const char* huge = std::getenv("TARNWICK_BENCH_HUGE");
  if (huge != nullptr && huge[0] == '1') b->Arg(10000000);
}

// Teams of 1, 2, 4 and 8 threads.
void teamSizes(benchmark::internal::Benchmark* b) {
  std::vector<int64_t> sizes{1000000};
  const char* huge = std::getenv("TARNWICK_BENCH_HUGE");
  if (huge != nullptr && huge[0] == '1') sizes.push_back(10000000);
  for (const int64_t s : sizes) {
    for (const int64_t threads : {1, 2, 4, 8}) b->Args({threads, s});
  }
}
template <bool kDoubles>
void teamShapes(benchmark::internal::Benchmark* b) {
  std::vector<TeamShape> shapes{TeamShape::kConsecutive, TeamShape::kStrided};
  if (kDoubles) shapes.insert(shapes.end(), {TeamShape::kNearRepeated, TeamShape::kZeroSigns});
  for (const TeamShape shape : shapes) {
    for (const int64_t threads : {1, 8}) b->Args({static_cast<int64_t>(shape), threads, 1000000});
  }
}

BENCHMARK(mixedIndexQuery<int32_t>)->Apply(mixedSizes);
BENCHMARK(mixedIndexBatch<int32_t>)->Apply(mixedSizes);
BENCHMARK(mixedIndexQuery<double>)->Apply(mixedSizes);
BENCHMARK(mixedIndexBatch<double>)->Apply(mixedSizes);
BENCHMARK(floorQuery<int32_t>)->Apply(mixedSizes);
BENCHMARK(floorBatch<int32_t, 16>)->Apply(mixedSizes);
BENCHMARK(floorBatch<int32_t, 32>)->Apply(mixedSizes);
BENCHMARK(floorQuery<double>)->Apply(mixedSizes);
BENCHMARK(floorBatch<double, 16>)->Apply(mixedSizes);
BENCHMARK(floorBatch<double, 32>)->Apply(mixedSizes);
BENCHMARK(mixedIndexUpdate<int32_t>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(mixedIndexUpdate<double>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(teamIndexUpdate<int32_t>)->Apply(teamSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(teamIndexUpdate<double>)->Apply(teamSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(teamShapedUpdate<int32_t>)->Apply(teamShapes<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(teamShapedUpdate<double>)->Apply(teamShapes<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(addAndUpdate<int32_t, true>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(addAndUpdate<int32_t, false>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(addAndUpdate<double, true>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(addAndUpdate<double, false>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(stepUpdates<double, false>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(stepUpdates<double, true>)->Apply(largeSizes);
BENCHMARK(stepUpdates<int32_t, false>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(stepUpdates<int32_t, true>)->Apply(largeSizes);
BENCHMARK(stepUpdates<int32_t, false, true>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(stepUpdates<double, false, true>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(mixedIndexStepUpdates<false>)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(mixedIndexStepUpdates<true>)->Arg(1000000);
#if TARNWICK_BENCH_ABSL
BENCHMARK(abslSetQuery<int32_t>)->Apply(mixedSizes);
BENCHMARK(abslSetBuild<int32_t>)->Apply(largeSizes)->Unit(benchmark::kMillisecond);
#endif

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
