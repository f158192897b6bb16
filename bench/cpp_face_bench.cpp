// SPDX-License-Identifier: MIT
// Benchmarks of the C++ face (tarnwick/lists.hpp) against the standard
// library code a C++ user would write instead. Pairs are named so that
// bench/ratios.py can divide them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if TARNWICK_BENCH_ABSL
#include <absl/container/flat_hash_set.h>
#endif

#include "bench_support.h"
#include "tarnwick/lists.hpp"

namespace {

// n push_backs into an empty list, released afterwards, against the same
// into a std::vector (vectorPushBack, the baseline list_bench uses too).
template <typename T>
void cppListPushBack(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    tarnwick::List<T> list;
    for (int32_t i = 0; i < n; ++i) list.push_back(static_cast<T>(i));
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Sub-list lengths 1 to 16 (8.5 on average), drawn once, and the values
// they are cut from.
struct Shapes {
  std::vector<std::size_t> lengths;
  std::vector<int32_t> values;
  explicit Shapes(std::size_t n) : values(16) {
    std::mt19937_64 rng(n);
    for (std::size_t i = 0; i < n; ++i) lengths.push_back(1 + rng() % 16);
    for (int32_t& v : values) v = static_cast<int32_t>(rng() % 1000);
  }
  [[nodiscard]] std::span<const int32_t> cut(std::size_t length) const {
    return {values.data(), length};
  }
};

// n single adds into an empty store, against a CSR builder of two
// std::vector (insert of the elements, push_back of the count).
void cppStoreAdds(benchmark::State& state) {
  const Shapes shapes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tarnwick::Store<int32_t> store;
    for (const std::size_t length : shapes.lengths) store.add(shapes.cut(length));
    benchmark::DoNotOptimize(store.record().data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void cppVectorCsrAdds(benchmark::State& state) {
  const Shapes shapes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<int32_t> data;
    std::vector<int32_t> counts;
    for (const std::size_t length : shapes.lengths) {
      const std::span<const int32_t> list = shapes.cut(length);
      data.insert(data.end(), list.begin(), list.end());
      counts.push_back(static_cast<int32_t>(length));
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A store of n sub-lists of those lengths, each of random values below 10^6,
// so that nearly every sub-list holds a multiset of its own.
tarnwick::Store<int32_t> storeOf(std::size_t n) {
  const Shapes shapes(n);
  std::mt19937_64 rng(n + 1);
  tarnwick::Store<int32_t> store;
  std::vector<int32_t> sub;
  for (const std::size_t length : shapes.lengths) {
    sub.resize(length);
    for (int32_t& x : sub) x = static_cast<int32_t>(rng() % 1000000);
    store.add(sub);
  }
  return store;
}

// Range-for over the sub-lists of a store, reading each one's size and
// first element, against a running-offset loop over the same blocks.
void cppStoreRangeFor(benchmark::State& state) {
  const tarnwick::Store<int32_t> store = storeOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::span<const int32_t> sub : store)
      sum += sub[0] + static_cast<int64_t>(sub.size());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void cppOffsetLoop(benchmark::State& state) {
  const tarnwick::Store<int32_t> store = storeOf(static_cast<std::size_t>(state.range(0)));
  const IntListStore& csr = store.record();
  for (auto _ : state) {
    int64_t sum = 0;
    std::size_t offset = 0;
    for (int32_t i = 0; i < csr.listCount; ++i) {
      sum += csr.data[offset] + static_cast<int64_t>(csr.counts[i]);
      offset += static_cast<std::size_t>(csr.counts[i]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keys for finds: sub-lists of the store, shuffled, so that every find
// matches (the first sub-list with that multiset).
std::vector<std::vector<int32_t>> keysOf(const tarnwick::Store<int32_t>& store, std::size_t n) {
  std::vector<std::span<const int32_t>> subs(store.begin(), store.end());
  std::mt19937_64 rng(n);
  std::vector<std::vector<int32_t>> keys;
  for (std::size_t k = 0; k < n; ++k) {
    const std::span<const int32_t> sub = subs[rng() % subs.size()];
    keys.emplace_back(sub.begin(), sub.end());
    std::shuffle(keys.back().begin(), keys.back().end(), rng);
  }
  return keys;
}

constexpr std::size_t kFinds = 100000;

// 10^5 finds on a store of n sub-lists, with its index up to date,
// against lookups in an unordered_map from sorted copies of the sub-lists
// to the first index that holds them (each find sorts a copy of its key).
void cppStoreFinds(benchmark::State& state) {
  const tarnwick::Store<int32_t> store = storeOf(static_cast<std::size_t>(state.range(0)));
  const auto keys = keysOf(store, kFinds);
  benchmark::DoNotOptimize(store.find(keys[0]));  // brings the index up to date
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const auto& key : keys) sum += store.find(key).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFinds));
}

struct SortedHash {
  std::size_t operator()(const std::vector<int32_t>& v) const noexcept {
    uint64_t h = v.size();
    for (const int32_t x : v) {
      h ^= static_cast<uint32_t>(x) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

void cppUnorderedMapFinds(benchmark::State& state) {
  const tarnwick::Store<int32_t> store = storeOf(static_cast<std::size_t>(state.range(0)));
  const auto keys = keysOf(store, kFinds);
  std::unordered_map<std::vector<int32_t>, std::size_t, SortedHash> firsts;
  std::size_t i = 0;
  for (const std::span<const int32_t> sub : store) {
    std::vector<int32_t> sorted(sub.begin(), sub.end());
    std::sort(sorted.begin(), sorted.end());
    firsts.emplace(std::move(sorted), i++);
  }
  std::vector<int32_t> sorted;
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const auto& key : keys) {
      sorted.assign(key.begin(), key.end());
      std::sort(sorted.begin(), sorted.end());
      const auto found = firsts.find(sorted);
      sum += found == firsts.end() ? 0 : found->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFinds));
}

constexpr std::size_t kReads = 10000000;

// 10^7 indices drawn at random below n, once.
std::vector<uint32_t> randomIndices(std::size_t n) {
  std::mt19937_64 rng(n + 2);
  std::vector<uint32_t> at(kReads);
  for (uint32_t& i : at) i = static_cast<uint32_t>(rng() % n);
  return at;
}

// 10^7 reads of sub-lists by index, each its size and last element, on a
// store of n sub-lists, against the same reads from a CSR pair of
// std::vector (offsets, n + 1 of them, and values) holding the same.
void cppStoreIndexReads(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const tarnwick::Store<int32_t> store = storeOf(n);
  const std::vector<uint32_t> at = randomIndices(n);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const uint32_t i : at) {
      const std::span<const int32_t> sub = store[i];
      sum += sub[sub.size() - 1] + static_cast<int64_t>(sub.size());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kReads));
}

void cppCsrIndexReads(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const tarnwick::Store<int32_t> store = storeOf(n);
  std::vector<int32_t> offsets{0};
  std::vector<int32_t> values;
  for (const std::span<const int32_t> sub : store) {
    values.insert(values.end(), sub.begin(), sub.end());
    offsets.push_back(static_cast<int32_t>(values.size()));
  }
  const std::vector<uint32_t> at = randomIndices(n);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const uint32_t i : at) {
      const int32_t begin = offsets[i];
      const int32_t end = offsets[i + 1];
      sum += values[static_cast<std::size_t>(end - 1)] + static_cast<int64_t>(end - begin);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kReads));
}

// find_all of a key that k sub-lists of a store of 10^5 match, placed at
// random among sub-lists that match nothing: the time per match shows how
// the cost grows with k (O(key + k) is flat per match once k outgrows
// the key).
void cppStoreFindAll(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kSubLists = 100000;
  tarnwick::Store<int32_t> others = storeOf(kSubLists - k);
  std::mt19937_64 rng(k);
  std::vector<bool> isMatch(kSubLists, false);
  for (std::size_t placed = 0; placed < k;) {
    const std::size_t i = rng() % kSubLists;
    if (!isMatch[i]) {
      isMatch[i] = true;
      ++placed;
    }
  }
  const std::vector<int32_t> match = {-1, -2, -3, -4, -5, -6, -7, -8};
  tarnwick::Store<int32_t> store;
  std::size_t next = 0;
  for (std::size_t i = 0; i < kSubLists; ++i) {
    store.add(isMatch[i] ? std::span<const int32_t>(match) : others[next++]);
  }
  const std::vector<int32_t> key = {-8, -7, -6, -5, -4, -3, -2, -1};
  if (store.find_all(key).size() != k) state.SkipWithError("wrong number of matches");
  for (auto _ : state) {
    const std::vector<std::size_t> all = store.find_all(key);
    benchmark::DoNotOptimize(all.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k));
}

// 10^6 itemsets for the duplicate removals, each drawn from 10^6 kinds, so
// that about 37% of them repeat an earlier kind (1 - (1 - 1/e) of them
// are first occurrences). Random: a kind is 4 to 16 distinct values of
// 0..99, and each occurrence comes shuffled. Structured: a kind is a run
// from its own start with a stride of 1 to 3, 4 to 16 long, always in
// ascending order (consecutive and strided values, as counters and
// ranges give).
constexpr std::size_t kItemsets = 1000000;

enum Itemsets { kRandomItemsets, kStructuredItemsets };

tarnwick::Store<int32_t> itemsetsOf(Itemsets kind) {
  std::mt19937_64 rng(kind == kRandomItemsets ? 17 : 18);
  tarnwick::Store<int32_t> store;
  store.reserve(kItemsets, kItemsets * 10);
  std::vector<int32_t> universe(100);
  std::vector<int32_t> set;
  for (std::size_t i = 0; i < kItemsets; ++i) {
    const uint64_t k = rng() % kItemsets;
    set.resize(4 + k % 13);
    if (kind == kRandomItemsets) {
      std::mt19937_64 ofKind(k);  // the same values for every occurrence of k
      for (std::size_t v = 0; v < universe.size(); ++v) universe[v] = static_cast<int32_t>(v);
      for (std::size_t v = 0; v < set.size(); ++v) {
        std::swap(universe[v], universe[v + ofKind() % (universe.size() - v)]);
        set[v] = universe[v];
      }
      std::shuffle(set.begin(), set.end(), rng);
    } else {
      for (std::size_t v = 0; v < set.size(); ++v) {
        set[v] = static_cast<int32_t>(k + v * (1 + k % 3));
      }
    }
    store.add(set);
  }
  return store;
}

// Store::unique of a copy that has no index yet, so that the index's
// build is part of each measured call, as the set's build is below.
void cppStoreUnique(benchmark::State& state) {
  const tarnwick::Store<int32_t> store = itemsetsOf(static_cast<Itemsets>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const tarnwick::Store<int32_t> fresh = store;
    state.ResumeTiming();
    const tarnwick::Store<int32_t> unique = fresh.unique();
    kept = unique.size();
    benchmark::DoNotOptimize(unique.record().data);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItemsets));
}

// What a user would write with find_many: every sub-list's first match,
// then the first occurrences added to a new store.
void cppFindManySelfUnique(benchmark::State& state) {
  const tarnwick::Store<int32_t> store = itemsetsOf(static_cast<Itemsets>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const tarnwick::Store<int32_t> fresh = store;
    state.ResumeTiming();
    const std::vector<std::ptrdiff_t> first = fresh.find_many(fresh);
    tarnwick::Store<int32_t> unique;
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (first[i] == static_cast<std::ptrdiff_t>(i)) unique.add(fresh[i]);
    }
    kept = unique.size();
    benchmark::DoNotOptimize(unique.record().data);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItemsets));
}

// The set of sorted copies a C++ user would otherwise keep: each sub-list
// sorted into a vector, inserted, and added to the result when it is new.
template <typename Set>
void setUnique(benchmark::State& state) {
  const tarnwick::Store<int32_t> store = itemsetsOf(static_cast<Itemsets>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    Set seen;
    seen.reserve(store.size());
    tarnwick::Store<int32_t> unique;
    std::vector<int32_t> sorted;
    for (const std::span<const int32_t> sub : store) {
      sorted.assign(sub.begin(), sub.end());
      std::sort(sorted.begin(), sorted.end());
      if (seen.insert(sorted).second) unique.add(sub);
    }
    kept = unique.size();
    benchmark::DoNotOptimize(unique.record().data);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItemsets));
}

void cppUnorderedSetUnique(benchmark::State& state) {
  setUnique<std::unordered_set<std::vector<int32_t>, SortedHash>>(state);
}

#if TARNWICK_BENCH_ABSL
void abslSetUnique(benchmark::State& state) {
  setUnique<absl::flat_hash_set<std::vector<int32_t>>>(state);
}
#endif

#define CPP_SIZES RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)

// The shared baseline keeps this program's names for it, the ones
// ratios.py pairs with cppListPushBack and the recorded results carry.
BENCHMARK(cppListPushBack<int32_t>)->CPP_SIZES;
BENCHMARK(tarnwick::bench::vectorPushBack<int32_t>)->Name("cppVectorPushBack<int32_t>")->CPP_SIZES;
BENCHMARK(cppListPushBack<double>)->CPP_SIZES;
BENCHMARK(tarnwick::bench::vectorPushBack<double>)->Name("cppVectorPushBack<double>")->CPP_SIZES;
BENCHMARK(cppStoreAdds)->CPP_SIZES;
BENCHMARK(cppVectorCsrAdds)->CPP_SIZES;
BENCHMARK(cppStoreRangeFor)->CPP_SIZES;
BENCHMARK(cppOffsetLoop)->CPP_SIZES;
BENCHMARK(cppStoreFinds)->CPP_SIZES;
BENCHMARK(cppUnorderedMapFinds)->CPP_SIZES;
BENCHMARK(cppStoreIndexReads)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(cppCsrIndexReads)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(cppStoreFindAll)->RangeMultiplier(10)->Range(1, 10000)->Unit(benchmark::kMicrosecond);
// Argument 0: random itemsets, 1: structured ones.
BENCHMARK(cppStoreUnique)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(cppFindManySelfUnique)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(cppUnorderedSetUnique)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
#if TARNWICK_BENCH_ABSL
BENCHMARK(abslSetUnique)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
