// SPDX-License-Identifier: MIT
// One run past a single store's cap: 10^9 int elements (1.25 * 10^8
// sub-lists of 8) streamed in batches into a ShardSet, saved, opened
// mapped and queried. Prints each step's time and the process's peak
// resident memory during it (Linux: VmHWM, reset before each step).
//
//   shard_scale FOLDER [ELEMENTS [SHARDS]]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/shards.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Peak resident memory since the last reset, in MiB (0 where unknown).
double peakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Step {
  const char* name;
  Clock::time_point start = Clock::now();
  explicit Step(const char* n) : name(n) { resetPeak(); }
  ~Step() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-34s %8.2f s   peak %8.0f MiB\n", name, seconds, peakMiB());
    std::fflush(stdout);
  }
};

// Sub-list i: 8 ints from a counter-based generator, so that any batch
// can be made again for the queries without keeping it.
void row(std::int64_t i, std::int32_t* out) {
  std::uint64_t x = static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ULL + 1;
  for (int k = 0; k < 8; ++k) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    out[k] = static_cast<std::int32_t>(x >> 32);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shard_scale FOLDER [ELEMENTS [SHARDS]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::int64_t elements = argc > 2 ? std::atoll(argv[2]) : 1'000'000'000;
  const std::size_t shards = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 8;
  const std::int64_t rows = elements / 8;
  constexpr std::int64_t kBatch = 10'000'000;
  std::printf("%lld sub-lists of 8 ints over %zu shards\n", static_cast<long long>(rows), shards);

  {
    tarnwick::ShardSet<std::int32_t> set(shards, 1);
    {
      Step step("build (batches of 10^7, indexed)");
      tarnwick::Store<std::int32_t> batch;
      std::int32_t values[8];
      for (std::int64_t at = 0; at < rows; at += kBatch) {
        batch.clear();
        for (std::int64_t i = at; i < std::min(rows, at + kBatch); ++i) {
          row(i, values);
          batch.add(values);
        }
        set.add_batch(batch);
      }
      // The first finds build every shard's index.
      for (std::size_t s = 0; s < set.shard_count(); ++s) (void)set.shard(s).find({1});
    }
    Step step("save");
    set.save(folder);
  }
  const auto opened = [&] {
    Step step("open (mapped)");
    return tarnwick::ShardSet<std::int32_t>::open(folder);
  }();
  constexpr std::int64_t kKeys = 1'000'000;
  tarnwick::Store<std::int32_t> keys;
  std::mt19937_64 random(3);
  std::int32_t values[8];
  for (std::int64_t k = 0; k < kKeys; ++k) {
    const std::int64_t i = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(rows));
    row(k % 2 == 0 ? i : rows + i, values);
    keys.add(values);
  }
  std::vector<std::int64_t> found;
  {
    Step step("find_many of 10^6 keys, 1 thread");
    found = opened.find_many(keys, 1);
  }
  {
    Step step("find_many again, 1 thread");
    found = opened.find_many(keys, 1);
  }
  {
    Step step("find_many again, all threads");
    found = opened.find_many(keys, 0);
  }
  // Every present key answers its own row (the rows are distinct with
  // overwhelming odds), every absent one nothing.
  std::int64_t wrong = 0;
  std::mt19937_64 again(3);
  for (std::int64_t k = 0; k < kKeys; ++k) {
    const std::int64_t i = static_cast<std::int64_t>(again() % static_cast<std::uint64_t>(rows));
    wrong += found[static_cast<std::size_t>(k)] != (k % 2 == 0 ? i : -1);
  }
  std::printf("answers that differ from the rows': %lld\n", static_cast<long long>(wrong));
  return wrong == 0 ? 0 : 1;
}
