// SPDX-License-Identifier: MIT
// Fuzzer of store files: its input is a flag byte and a file. The file is
// loaded, verified and mapped, and the answers must agree: a file one
// accepts, all accept; a refused load changes nothing; what loads, maps to
// the same store and index, saves back to the very same bytes, and
// answers finds with real matches only. With the flag's low bit set the
// fuzzer first recomputes the file's checksums, so that its mutations
// reach the checks behind them; the next bit picks the element type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lists/list_file.h"
#include "support/file_kind.h"
#include "support/list_kind.h"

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

  // Saved again, the store and index give the file byte for byte.
  const std::string again = path + ".again";
  const bool fileHasIndex = fileField(file, 72, 8) != 0;
  CHECK(F::save(&store, fileHasIndex ? &index : nullptr, again.c_str()) == kListOk);
  CHECK(fileBytes(again) == file);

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
