// SPDX-License-Identifier: MIT
// Store files against the plainest code that moves the same bytes: save
// against write + fsync of the store's bytes, load against read of the
// file into a new block (the load verifying every checksum); map, and the
// first find through a mapped file's index, against nothing: their goal
// is a time that does not grow with the file's elements. The map reads
// the counts once, to check them: mapTenMillion against readCounts, the
// plainest pass over the same counts of the same file (mapped, from the
// page cache), with and without an index; finds through a mapped file's
// index against finds through the index the store built itself; 10^4
// finds through a cold file, mapped with and without the map's advice to
// the system, against a load and the same finds. Files go to the folder in
// TARNWICK_BENCH_DIR, else the system's temporary folder, and are removed
// at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/list_file.h"
#include "lists/list_store.h"
#include "search/list_index.h"

namespace {

namespace fs = std::filesystem;

std::string benchFile(const std::string& name) {
  const char* folder = std::getenv("TARNWICK_BENCH_DIR");
  const fs::path base = folder != nullptr ? fs::path(folder) : fs::temp_directory_path();
  return (base / ("tarnwick-file-bench-" + name)).string();
}

// A store of `lists` sub-lists of `each` elements, saved (with its index
// when `indexed`) to a file of its own, kept for the whole run.
struct SavedStore {
  IntListStore store{};
  IntListIndex index{};
  std::string path;
  uint64_t fileBytes = 0;

  SavedStore(int32_t lists, int32_t each, bool indexed, const std::string& name) {
    std::vector<int32_t> values(static_cast<size_t>(lists) * static_cast<size_t>(each));
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<int32_t>(k * 2654435761u);
    std::vector<IntList> rows(static_cast<size_t>(lists));
    for (int32_t i = 0; i < lists; ++i) {
      rows[static_cast<size_t>(i)] = IntList{values.data() + static_cast<size_t>(i) * each, each};
    }
    if (addIntLists(&store, rows.data(), lists) != kListOk) std::abort();
    if (indexed && updateIntListIndex(&index, &store) != kListOk) std::abort();
    path = benchFile(name);
    if (saveIntListStore(&store, indexed ? &index : nullptr, path.c_str()) != kListOk) std::abort();
    fileBytes = fs::file_size(path);
  }
  ~SavedStore() {
    freeIntListIndex(&index);
    freeIntListStore(&store);
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// 10^8 elements in 10^6 sub-lists of 100.
SavedStore& large() {
  static SavedStore saved(1000000, 100, false, "large.tls");
  return saved;
}

void saveStore(benchmark::State& state) {
  SavedStore& s = large();
  const std::string path = benchFile("save.tls");
  for (auto _ : state) {
    if (saveIntListStore(&s.store, nullptr, path.c_str()) != kListOk) state.SkipWithError("save");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
  fs::remove(path);
}

// The same bytes, written as a user would without the library: one write
// of the elements and one of the counts, then fsync.
void writeAndFsync(benchmark::State& state) {
  SavedStore& s = large();
  const std::string path = benchFile("write.bin");
  const size_t elements = static_cast<size_t>(intStoreByteSize(&s.store));
  const size_t counts = static_cast<size_t>(s.store.listCount) * sizeof(int32_t);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool done =
        fd >= 0 && write(fd, s.store.counts, counts) == static_cast<ssize_t>(counts) &&
        write(fd, s.store.data, elements) == static_cast<ssize_t>(elements) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!done) state.SkipWithError("write");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (counts + elements)));
  fs::remove(path);
}

void loadStore(benchmark::State& state) {
  SavedStore& s = large();
  for (auto _ : state) {
    IntListStore loaded{};
    if (loadIntListStore(&loaded, nullptr, s.path.c_str()) != kListOk) state.SkipWithError("load");
    benchmark::DoNotOptimize(loaded.data);
    freeIntListStore(&loaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
}

// The same file read whole into a new block, unchecked.
void readFile(benchmark::State& state) {
  SavedStore& s = large();
  for (auto _ : state) {
    const int fd = open(s.path.c_str(), O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    const auto bytes = static_cast<size_t>(st.st_size);
    auto* block = static_cast<char*>(std::malloc(bytes));
    size_t got = 0;
    while (got < bytes) {
      const ssize_t n = read(fd, block + got, bytes - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != bytes) state.SkipWithError("read");
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
}

// Map and unmap a file of 10^4 to 10^8 elements in 10^2 to 10^6 sub-lists:
// a time that grows with the sub-lists, not with the elements.
void mapStore(benchmark::State& state) {
  static SavedStore small(100, 100, true, "map-small.tls");
  static SavedStore middle(10000, 100, true, "map-middle.tls");
  SavedStore* const files[] = {&small, &middle, &large()};
  SavedStore& s = *files[state.range(0)];
  for (auto _ : state) {
    IntListStoreMap map{};
    if (mapIntListStore(&map, s.path.c_str()) != kListOk) state.SkipWithError("map");
    benchmark::DoNotOptimize(map.store.data);
    unmapIntListStore(&map);
  }
  state.counters["file_MB"] = static_cast<double>(s.fileBytes) / 1e6;
}

// 10^7 sub-lists of two elements, saved with or without the index.
SavedStore& tenMillion(bool indexed) {
  static SavedStore with(10000000, 2, true, "ten-million-indexed.tls");
  static SavedStore without(10000000, 2, false, "ten-million.tls");
  return indexed ? with : without;
}

// Map and unmap the file of 10^7 sub-lists: a pass over its 40 MB of
// counts (and, with the index, its marks) checks them.
void mapTenMillion(benchmark::State& state) {
  SavedStore& s = tenMillion(state.range(0) != 0);
  for (auto _ : state) {
    IntListStoreMap map{};
    if (mapIntListStore(&map, s.path.c_str()) != kListOk) state.SkipWithError("map");
    benchmark::DoNotOptimize(map.store.data);
    unmapIntListStore(&map);
  }
  state.counters["counts_MB"] = static_cast<double>(s.store.listCount) * 4 / 1e6;
}

// The same file opened, mapped read-only and its counts summed in a plain
// loop, unmapped: the least any check of every count can cost.
void readCounts(benchmark::State& state) {
  SavedStore& s = tenMillion(state.range(0) != 0);
  for (auto _ : state) {
    const int fd = open(s.path.c_str(), O_RDONLY);
    const auto bytes = static_cast<size_t>(s.fileBytes);
    void* base = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (base == MAP_FAILED) {
      state.SkipWithError("mmap");
      break;
    }
    const auto* counts = reinterpret_cast<const int32_t*>(static_cast<const char*>(base) + 128);
    uint64_t sum = 0;
    for (int32_t i = 0; i < s.store.listCount; ++i) sum += static_cast<uint32_t>(counts[i]);
    benchmark::DoNotOptimize(sum);
    munmap(base, bytes);
  }
  state.counters["counts_MB"] = static_cast<double>(s.store.listCount) * 4 / 1e6;
}

// The counts section read() from the page cache into a block of the
// benchmark's own (touched before the timing) and summed: one read pass
// through the system's copy instead of the mapping's page faults.
void readCountsByRead(benchmark::State& state) {
  SavedStore& s = tenMillion(state.range(0) != 0);
  const auto bytes = static_cast<size_t>(s.store.listCount) * sizeof(int32_t);
  std::vector<int32_t> counts(static_cast<size_t>(s.store.listCount), 1);
  for (auto _ : state) {
    const int fd = open(s.path.c_str(), O_RDONLY);
    size_t got = 0;
    auto* to = reinterpret_cast<char*>(counts.data());
    while (got < bytes) {
      const ssize_t n = pread(fd, to + got, bytes - got, static_cast<off_t>(128 + got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != bytes) state.SkipWithError("read");
    uint64_t sum = 0;
    for (const int32_t c : counts) sum += static_cast<uint32_t>(c);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["counts_MB"] = static_cast<double>(bytes) / 1e6;
}

// A verified map of the same file: every checksum, the counts, the
// index's entries and answers, all on the mapped pages.
void mapVerifiedTenMillion(benchmark::State& state) {
  SavedStore& s = tenMillion(state.range(0) != 0);
  for (auto _ : state) {
    IntListStoreMap map{};
    if (mapVerifiedIntListStore(&map, s.path.c_str()) != kListOk) state.SkipWithError("map");
    benchmark::DoNotOptimize(map.store.data);
    unmapIntListStore(&map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
}

// Map a file of 10^7 sub-lists saved with its index, find one sub-list
// through the mapped index, unmap: the index is used as the file holds it.
void firstFindAfterMap(benchmark::State& state) {
  SavedStore& s = tenMillion(true);
  // The keys, found before the timing: a view walks the counts before it.
  std::vector<int32_t> probes;
  std::vector<IntList> keys;
  for (int32_t k = 0, probe = 0; k < 32; ++k) {
    probe = (probe + 7919 * 1021) % s.store.listCount;
    IntList key{};
    getIntSubList(&s.store, probe, &key);
    probes.push_back(probe);
    keys.push_back(key);
  }
  size_t k = 0;
  for (auto _ : state) {
    IntListStoreMap map{};
    if (mapIntListStore(&map, s.path.c_str()) != kListOk) state.SkipWithError("map");
    const int32_t found = findIntListInIndex(&map.index, &map.store, &keys[k], 0);
    if (found != probes[k]) state.SkipWithError("find");
    unmapIntListStore(&map);
    k = (k + 1) % keys.size();
  }
  state.counters["file_MB"] = static_cast<double>(s.fileBytes) / 1e6;
}

// 4096 keys, each the elements of a sub-list of the file of 10^7 drawn at
// random, copied into a store of their own, and the sub-lists they are.
struct FindKeys {
  std::vector<int32_t> values;
  std::vector<int32_t> counts;
  std::vector<int32_t> probes;
  IntListStore keys{};

  explicit FindKeys(const IntListStore& store, int32_t count = 4096) {
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (int32_t k = 0; k < count; ++k) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      const auto probe = static_cast<int32_t>((x >> 33) % static_cast<uint64_t>(store.listCount));
      IntList key{};
      getIntSubList(&store, probe, &key);
      values.insert(values.end(), key.items, key.items + key.count);
      counts.push_back(key.count);
      probes.push_back(probe);
    }
    keys = IntListStore{values.data(), counts.data(), static_cast<int32_t>(counts.size())};
  }
};

// Finds of present keys in the file of 10^7 sub-lists, through the index
// the store built itself (0) and through the mapped file's index (1),
// whose arrays the map borrows from the file's pages, one key at a time:
// the cost of holding each candidate of a borrowed index to where its
// sub-list begins.
void findThroughMap(benchmark::State& state) {
  SavedStore& s = tenMillion(true);
  static const FindKeys keys(s.store);
  IntListStoreMap map{};
  if (mapIntListStore(&map, s.path.c_str()) != kListOk) {
    state.SkipWithError("map");
    return;
  }
  const bool mapped = state.range(0) != 0;
  const IntListIndex* index = mapped ? &map.index : &s.index;
  const IntListStore* store = mapped ? &map.store : &s.store;
  const auto n = static_cast<int32_t>(keys.probes.size());
  for (auto _ : state) {
    int32_t offset = 0;
    for (int32_t k = 0; k < n; ++k) {
      const IntList key{const_cast<int32_t*>(keys.values.data()) + offset, keys.counts[k]};
      offset += keys.counts[k];
      if (findIntListInIndex(index, store, &key, 0) != keys.probes[k]) state.SkipWithError("find");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  unmapIntListStore(&map);
}

// The same keys as one batch (findIntListsInIndex).
void findManyThroughMap(benchmark::State& state) {
  SavedStore& s = tenMillion(true);
  static const FindKeys keys(s.store);
  IntListStoreMap map{};
  if (mapIntListStore(&map, s.path.c_str()) != kListOk) {
    state.SkipWithError("map");
    return;
  }
  const bool mapped = state.range(0) != 0;
  const IntListIndex* index = mapped ? &map.index : &s.index;
  const IntListStore* store = mapped ? &map.store : &s.store;
  std::vector<int32_t> results(keys.probes.size());
  for (auto _ : state) {
    if (findIntListsInIndex(index, store, &keys.keys, 0, results.data()) != kListOk ||
        results != keys.probes) {
      state.SkipWithError("find");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(results.size()));
  unmapIntListStore(&map);
}

// 10^6 sub-lists of two elements, saved with the index.
SavedStore& millionIndexed() {
  static SavedStore saved(1000000, 2, true, "million-indexed.tls");
  return saved;
}

// Drops the file's pages from the page cache (the save flushed them, so
// they are clean and go), so that the next read of it comes from the disk.
void dropCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  fsync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// A cold file of 10^6 (arg 0 = 0) or 10^7 (1) indexed sub-lists, and then
// 48 or 10^4 (arg 2) finds of sub-lists drawn at random through its index,
// each checked:
// mapped as the library maps it, advising the system (arg 1 = 0); mapped,
// the advice then taken back with MADV_NORMAL, as a map without it would
// read (1); loaded whole first (2). The cache is dropped outside the timing
// before each run; the keys are copies made beforehand.
void coldFinds(benchmark::State& state) {
  SavedStore& s = state.range(0) == 0 ? millionIndexed() : tenMillion(true);
  const FindKeys keys(s.store, static_cast<int32_t>(state.range(2)));
  const int64_t mode = state.range(1);
  const auto n = static_cast<int32_t>(keys.probes.size());
  int64_t faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dropCache(s.path);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    state.ResumeTiming();
    IntListStoreMap map{};
    IntListStore loaded{};
    IntListIndex loadedIndex{};
    const IntListStore* store = &map.store;
    const IntListIndex* index = &map.index;
    if (mode == 2) {
      if (loadIntListStore(&loaded, &loadedIndex, s.path.c_str()) != kListOk) {
        state.SkipWithError("load");
      }
      store = &loaded;
      index = &loadedIndex;
    } else {
      if (mapIntListStore(&map, s.path.c_str()) != kListOk) state.SkipWithError("map");
      if (mode == 1) madvise(map.mapping, static_cast<size_t>(map.mappedBytes), MADV_NORMAL);
    }
    int32_t offset = 0;
    for (int32_t k = 0; k < n; ++k) {
      const IntList key{const_cast<int32_t*>(keys.values.data()) + offset, keys.counts[k]};
      offset += keys.counts[k];
      if (findIntListInIndex(index, store, &key, 0) != keys.probes[k]) state.SkipWithError("find");
    }
    state.PauseTiming();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    faults += after.ru_majflt - before.ru_majflt;
    unmapIntListStore(&map);
    freeIntListIndex(&loadedIndex);
    freeIntListStore(&loaded);
    state.ResumeTiming();
  }
  state.counters["major_faults"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["file_MB"] = static_cast<double>(s.fileBytes) / 1e6;
}

}  // namespace

BENCHMARK(coldFinds)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {48, 10000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(saveStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(writeAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(loadStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(readFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(mapStore)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(mapTenMillion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readCounts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readCountsByRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mapVerifiedTenMillion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(firstFindAfterMap)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);
BENCHMARK(findThroughMap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(findManyThroughMap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
