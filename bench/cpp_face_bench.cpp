// SPDX-License-Identifier: MIT
// Benchmarks of the C++ face (tarnwick/lists.hpp) against the standard
// library code a C++ user would write instead. Pairs are named so that
// bench/ratios.py can divide them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "tarnwick/lists.hpp"

namespace {

// n push_backs into an empty list, released afterwards, against the same
// into a std::vector.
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

template <typename T>
void cppVectorPushBack(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<T> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(static_cast<T>(i));
    benchmark::DoNotOptimize(v.data());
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

tarnwick::Store<int32_t> storeOf(std::size_t n) {
  const Shapes shapes(n);
  tarnwick::Store<int32_t> store;
  for (const std::size_t length : shapes.lengths) store.add(shapes.cut(length));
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

#define CPP_SIZES RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)

BENCHMARK(cppListPushBack<int32_t>)->CPP_SIZES;
BENCHMARK(cppVectorPushBack<int32_t>)->CPP_SIZES;
BENCHMARK(cppListPushBack<double>)->CPP_SIZES;
BENCHMARK(cppVectorPushBack<double>)->CPP_SIZES;
BENCHMARK(cppStoreAdds)->CPP_SIZES;
BENCHMARK(cppVectorCsrAdds)->CPP_SIZES;
BENCHMARK(cppStoreRangeFor)->CPP_SIZES;
BENCHMARK(cppOffsetLoop)->CPP_SIZES;

}  // namespace

BENCHMARK_MAIN();
