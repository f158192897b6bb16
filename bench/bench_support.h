// SPDX-License-Identifier: MIT
// Baselines that more than one benchmark program measures its code against.
#ifndef TARNWICK_BENCH_BENCH_SUPPORT_H
#define TARNWICK_BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace tarnwick::bench {

// n push_backs into an empty std::vector, released afterwards: what code
// that appends one element at a time would write without the library.
template <typename T>
void vectorPushBack(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<T> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(static_cast<T>(i));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace tarnwick::bench

#endif  // TARNWICK_BENCH_BENCH_SUPPORT_H
