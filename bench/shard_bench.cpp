// SPDX-License-Identifier: MIT
// A sharded store against one store holding the same sub-lists: batched
// finds through the set (routing, per-shard batches, the merge of answers)
// beside one store's find_many, and the routing of a key alone. Rows of 8
// ints, half of the keys present, in random and in consecutive shapes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "tarnwick/shards.hpp"

namespace {

using tarnwick::ShardSet;
using tarnwick::Store;

constexpr std::size_t kShards = 8;
constexpr std::size_t kKeys = 1 << 18;

struct Fixture {
  Store<std::int32_t> one;
  ShardSet<std::int32_t> set;
  Store<std::int32_t> keys;
};

// Rows of 8 ints: random, or consecutive runs starting at i (the shape
// that crowds a weak hash). Keys: every other one a row, the rest absent.
const Fixture& fixture(std::int64_t rows, bool consecutive) {
  static std::map<std::pair<std::int64_t, bool>, Fixture> made;
  auto found = made.find({rows, consecutive});
  if (found != made.end()) return found->second;
  std::mt19937 random(7);
  Fixture f{Store<std::int32_t>(), ShardSet<std::int32_t>(kShards), Store<std::int32_t>()};
  std::vector<std::int32_t> row(8);
  const auto make = [&](std::int64_t i, std::vector<std::int32_t>& out) {
    for (int k = 0; k < 8; ++k) {
      out[static_cast<std::size_t>(k)] =
          consecutive ? static_cast<std::int32_t>(i * 3 + k) : static_cast<std::int32_t>(random());
    }
  };
  for (std::int64_t i = 0; i < rows; ++i) {
    make(i, row);
    f.one.add(row);
  }
  f.set = ShardSet<std::int32_t>::from_store(f.one, kShards);
  for (std::size_t k = 0; k < kKeys; ++k) {
    if (k % 2 == 0) {
      f.keys.add(f.one[random() % f.one.size()]);
    } else {
      make(rows + static_cast<std::int64_t>(k), row);
      row[0] = -1 - static_cast<std::int32_t>(k);
      f.keys.add(row);
    }
  }
  // Indexes built before timing: both sides answer from an index.
  benchmark::DoNotOptimize(f.one.find_many(f.keys));
  benchmark::DoNotOptimize(f.set.find_many(f.keys));
  return made.emplace(std::pair{rows, consecutive}, std::move(f)).first->second;
}

void oneStoreFindMany(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(f.one.find_many(f.keys));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kKeys));
}

void shardSetFindMany(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(f.set.find_many(f.keys, 1));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kKeys));
}

// Routing alone: the shard of each key, by its multiset hash.
void shardSetRoute(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (const auto key : f.keys) {
      sum += tarnwick::partition_of(tarnwick::multiset_hash(key, f.set.seed()), kShards);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kKeys));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t rows : {1'000'000, 10'000'000}) {
    for (std::int64_t consecutive : {0, 1}) b->Args({rows, consecutive});
  }
  b->ArgNames({"rows", "consecutive"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(oneStoreFindMany)->Apply(sizes);
BENCHMARK(shardSetFindMany)->Apply(sizes);
BENCHMARK(shardSetRoute)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
