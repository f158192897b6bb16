// SPDX-License-Identifier: MIT
// Fuzzer of store files: its input is a flag byte and a file. The file is
// loaded, verified and mapped, and the answers must agree: a file one
// accepts, all accept; a refused load changes nothing; what loads, maps to
// the same store and index, saves back to the very same bytes, and
// answers finds with real matches only. With the flag's low bit set the
// fuzzer first recomputes the file's checksums, so that its mutations
// reach the checks behind them; the next bit picks the element type.
//
// A plain map reads no checksums, so it accepts damaged files whose counts
// and marks fit. Whatever it accepts is mapped between two guard pages and
// read through every face: walks and views, the walking search (which
// sorts in the private pages), finds through the index one, many and all
// at a time, a copy, a save that loads back, and the C++ MappedStore's
// members. Every view must lie inside the mapping, every find answer a
// real match, and no access may reach a guard page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/list_file.h"
#include "support/file_kind.h"
#include "support/list_kind.h"
#include "tarnwick/lists.hpp"

namespace {

[[noreturn]] void fails(const char* what, int line) {
  std::fprintf(stderr, "file_fuzz: %s (line %d)\n", what, line);
  std::abort();
}

#define CHECK(condition)                           \
  do {                                             \
    if (!(condition)) fails(#condition, __LINE__); \
  } while (false)

template <typename Record>
bool zeroFilled(const Record& record) {
  const Record zero{};
  return std::memcmp(&record, &zero, sizeof record) == 0;
}

// memcmp, but also for blocks of no bytes, which may be null.
bool sameBytes(const void* a, const void* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

template <typename Store>
bool sameStore(const Store& a, const Store& b, size_t elementSize) {
  if (a.listCount != b.listCount) return false;
  if (a.listCount == 0) return true;
  size_t total = 0;
  for (int32_t i = 0; i < a.listCount; ++i) {
    if (a.counts[i] != b.counts[i]) return false;
    total += static_cast<size_t>(a.counts[i]);
  }
  return sameBytes(a.data, b.data, total * elementSize);
}

template <typename Index>
bool sameIndex(const Index& a, const Index& b) {
  if (a.seed != b.seed || a.bucketCount != b.bucketCount || a.entryCount != b.entryCount ||
      a.memberCount != b.memberCount || a.seen != b.seen || a.seenElements != b.seenElements) {
    return false;
  }
  if (a.seen == 0) return true;
  const auto marks = (static_cast<size_t>(a.seen) + 63) / 64;
  return sameBytes(a.buckets, b.buckets, 64 * size_t{a.bucketCount}) &&
         sameBytes(a.members, b.members, 16 * size_t{a.memberCount}) &&
         sameBytes(a.marks, b.marks, 4 * marks);
}

// The files of this process, removed when it ends. The name outlives
// every static object, so that the removal can still read it.
const std::string& scratchPath() {
  static const std::string* const path = [] {
    std::random_device seed;
    const auto* name = new std::string((std::filesystem::temp_directory_path() /
                                        ("tarnwick-file-fuzz-" + std::to_string(seed()) + ".tls"))
                                           .string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(scratchPath(), ignored);
      std::filesystem::remove(scratchPath() + ".again", ignored);
    });
    return name;
  }();
  return *path;
}

// Whether [items, items + count) lies inside [begin, end).
template <typename T>
bool inside(const T* items, int32_t count, const void* begin, const void* end) {
  if (count < 0) return false;
  if (count == 0) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(items);
  const auto* b = static_cast<const unsigned char*>(begin);
  const auto* e = static_cast<const unsigned char*>(end);
  return p >= b && p <= e && static_cast<size_t>(e - p) >= static_cast<size_t>(count) * sizeof(T);
}

// Every reading face on a store that a plain map accepted: see above.
template <typename List, typename Map>
void everyFace(Map* map, const std::string& path) {
  using K = Kind<List>;
  using I = IndexKind<List>;
  using F = FileKind<List>;
  using T = typename K::Element;
  const auto& store = map->store;
  const int32_t n = store.listCount;
  const void* begin = map->mapping;
  const void* end = static_cast<const unsigned char*>(map->mapping) + map->mappedBytes;
  CHECK(n == 0 || inside(store.counts, n, begin, end));

  // Walks, both of them, and views: each sub-list inside the mapping.
  std::vector<List> views;
  ListStoreCursor cursor{};
  List view{};
  int64_t total = 0;
  while (K::next(&store, &cursor, &view) == 1) {
    CHECK(inside(view.items, view.count, begin, end));
    views.push_back(view);
    total += view.count;
  }
  CHECK(views.size() == static_cast<size_t>(n));
  cursor = ListStoreCursor{};
  for (int32_t i = 0; K::step(&store, &cursor, &view) == 1; ++i) {
    CHECK(view.items == views[static_cast<size_t>(i)].items);
  }
  for (int32_t i = 0; i < n; i += 1 + n / 32) {
    List got{};
    K::view(&store, i, &got);
    CHECK(got.items == views[static_cast<size_t>(i)].items && got.count == views[i].count);
  }
  CHECK(K::byteSize(&store) == static_cast<int32_t>(total * static_cast<int64_t>(sizeof(T))));

  // A copy, and a save of the mapped store with its index that loads back.
  typename K::Store copy{};
  CHECK(K::addAll(&copy, views.data(), n) == kListOk);
  CHECK(sameStore(copy, store, sizeof(T)));
  const std::string again = path + ".again";
  CHECK(F::save(&store, &map->index, again.c_str()) == kListOk);
  typename K::Store back{};
  typename I::Index backIndex{};
  CHECK(F::load(&back, &backIndex, again.c_str()) == kListOk);
  CHECK(sameStore(back, store, sizeof(T)));
  I::release(&backIndex);
  K::releaseStore(&back);

  // Finds through the mapped index: -1 or a sub-list from `from` on that
  // the scan finds there. A plain map does not check the entries: a find
  // holds each candidate to the store's bounds and to where its sub-list
  // begins, so a forged entry can make it miss, never answer a sub-list
  // that does not hold the key, nor read outside.
  const typename I::Index none{};
  const auto real = [&](int32_t found, const List& key, int32_t from) {
    if (found == -1) return true;
    if (found < from || found >= n) return false;
    return I::find(&none, &copy, &key, found) == found;
  };
  const int32_t keys = n < 128 ? n : 128;
  std::vector<int32_t> many(static_cast<size_t>(n) + 1, -2);
  CHECK(I::findMany(&map->index, &store, &copy, 0, many.data()) == kListOk);
  CHECK(many[static_cast<size_t>(n)] == -2);
  for (int32_t i = 0; i < keys; ++i) {
    List key{};
    K::view(&copy, i, &key);
    CHECK(real(many[static_cast<size_t>(i)], key, 0));
    const int32_t found = I::find(&map->index, &store, &key, i / 2);
    CHECK(real(found, key, i / 2));
    int32_t all[8];
    const int32_t matched = I::findAll(&map->index, &store, &key, 0, all, 8);
    CHECK(matched >= 0);
    for (int32_t a = 0; a < matched && a < 8; ++a) CHECK(real(all[a], key, 0));
  }
  // The walking search last: it sorts the sub-lists it passes.
  for (int32_t i = 0; i < keys; i += 1 + keys / 8) {
    List key{};
    K::view(&copy, i, &key);
    List keyCopy{};
    const int32_t found = K::findIndex(const_cast<typename K::Store*>(&store), &key, &keyCopy);
    bool nan = false;
    for (int32_t k = 0; k < key.count; ++k) nan |= key.items[k] != key.items[k];
    // A NaN matches nothing; any other key at least itself.
    CHECK(nan ? found == -1
              : found >= 0 && found <= i && I::find(&none, &copy, &key, found) == found);
    K::release(&keyCopy);
  }
  K::releaseStore(&copy);
}

// The C++ face's MappedStore over the same file: sizes, spans inside the
// mapping, finds, and a copy into a Store.
template <typename T>
void mappedStoreFace(const std::string& path, uint64_t elementCount) {
  std::optional<tarnwick::MappedStore<T>> mapped;
  try {
    mapped.emplace(path);
  } catch (const tarnwick::bad_file&) {
    fails("MappedStore refused a file the map took", __LINE__);
  }
  const auto& m = *mapped;
  const auto& record = m.record();
  const T* begin = record.data;
  const T* end = record.data + elementCount;
  CHECK(m.size() == static_cast<size_t>(record.listCount));
  const tarnwick::Store<T> copy(m);
  size_t i = 0;
  for (const auto sub : m) {
    CHECK(sub.empty() || (sub.data() >= begin && sub.data() + sub.size() <= end));
    if (i < 256) {
      const auto at = m[i];
      CHECK(at.data() == sub.data() && at.size() == sub.size());
      const std::optional<size_t> found = m.find(sub);
      CHECK(!found || (*found < m.size() && copy.find(sub, *found) == found));
    }
    ++i;
  }
  CHECK(i == m.size());
  CHECK(copy.size() == m.size());
  for (size_t k = 0; k < m.size(); ++k) {
    CHECK(copy[k].size() == m[k].size() &&
          std::equal(copy[k].begin(), copy[k].end(), m[k].begin(),
                     [](T a, T b) { return std::memcmp(&a, &b, sizeof a) == 0; }));
  }
}

template <typename List>
void exerciseMap(const std::vector<unsigned char>& file, const std::string& path, int32_t loaded) {
  using F = FileKind<List>;
  using T = typename Kind<List>::Element;
  {
    GuardedMap<typename F::Map> verified;
    const int32_t got = verified.open(path, F::mapVerified, F::unmap);
    CHECK(got == (kHostMaps ? loaded : kListBadFile));
  }
  GuardedMap<typename F::Map> guarded;
  const int32_t mapped = guarded.open(path, F::map, F::unmap);
  CHECK(mapped == kListOk || mapped == kListBadFile);
  if (mapped != kListOk) {
    CHECK(zeroFilled(guarded.map));
    return;
  }
  everyFace<List>(&guarded.map, path);
  mappedStoreFace<T>(path, fileField(file, 32, 8));
}

template <typename List>
void exercise(const std::vector<unsigned char>& file, const std::string& path, bool resealed) {
  using K = Kind<List>;
  using I = IndexKind<List>;
  using F = FileKind<List>;
  using T = typename K::Element;
  typename K::Store store{};
  typename I::Index index{};
  const int32_t loaded = F::load(&store, &index, path.c_str());
  const int32_t verified = F::verify(path.c_str());
  CHECK(loaded == kListOk || loaded == kListBadFile);
  CHECK(verified == loaded);
  typename F::Map map{};
  const int32_t mapped = F::map(&map, path.c_str());
  CHECK(mapped == kListOk || mapped == kListBadFile);
  F::unmap(&map);
  exerciseMap<List>(file, path, loaded);
  map = typename F::Map{};
  CHECK(F::map(&map, path.c_str()) == mapped);
  if (loaded != kListOk) {
    CHECK(zeroFilled(store));
    CHECK(zeroFilled(index));
    F::unmap(&map);
    return;
  }
  if (kHostMaps) {
    CHECK(mapped == kListOk);
    CHECK(sameStore(map.store, store, sizeof(T)));
    CHECK(sameIndex(map.index, index));
  }
  F::unmap(&map);
  CHECK(zeroFilled(map));

  // Saved again, the store and index give the file byte for byte; a file
  // whose index section is of an earlier version loads without it, and
  // saves back as the store alone, which loads as the same store.
  const std::string again = path + ".again";
  const bool fileHasIndex = fileField(file, 72, 8) != 0;
  const bool staleIndex = fileHasIndex && index.seen == 0;
  CHECK(F::save(&store, fileHasIndex ? &index : nullptr, again.c_str()) == kListOk);
  if (staleIndex) {
    typename K::Store back{};
    CHECK(F::load(&back, nullptr, again.c_str()) == kListOk);
    CHECK(sameStore(back, store, sizeof(T)));
    K::releaseStore(&back);
  } else {
    CHECK(fileBytes(again) == file);
  }

  // Every find through the loaded index reports a sub-list that matches;
  // with the checksums of a writer (not resealed), the same one a scan
  // finds.
  const typename I::Index none{};
  ListStoreCursor cursor{};
  List key{};
  for (int32_t i = 0; i < 64 && K::next(&store, &cursor, &key) == 1; ++i) {
    const int32_t found = I::find(&index, &store, &key, i / 2);
    const int32_t scanned = I::find(&none, &store, &key, i / 2);
    if (!resealed) CHECK(found == scanned);
    if (found >= 0) {
      CHECK(found >= i / 2);
      CHECK(I::find(&none, &store, &key, found) == found);
    }
  }
  CHECK(K::byteSize(&store) == static_cast<int32_t>(fileField(file, 32, 8) * sizeof(T)));
  I::release(&index);
  K::releaseStore(&store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool resealed = (data[0] & 1) != 0;
  std::vector<unsigned char> file(data + 1, data + size);
  if (resealed) reseal(file);
  const std::string& path = scratchPath();
  writeBytes(path, file.data(), file.size());
  if ((data[0] & 2) != 0) {
    exercise<DoubleList>(file, path, resealed);
  } else {
    exercise<IntList>(file, path, resealed);
  }
  return 0;
}
