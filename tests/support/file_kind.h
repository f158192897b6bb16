// SPDX-License-Identifier: MIT
// The store-file entry points of each element type under one set of names,
// and small helpers for tests and the fuzzer that handle files.
#ifndef TARNWICK_TESTS_SUPPORT_FILE_KIND_H
#define TARNWICK_TESTS_SUPPORT_FILE_KIND_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/list_file.h"
#include "lists/checksum.h"
#include "support/list_kind.h"

template <typename List>
struct FileKind;

template <>
struct FileKind<IntList> {
  using Map = IntListStoreMap;
  static constexpr auto save = saveIntListStore;
  static constexpr auto load = loadIntListStore;
  static constexpr auto map = mapIntListStore;
  static constexpr auto mapVerified = mapVerifiedIntListStore;
  static constexpr auto unmap = unmapIntListStore;
  static constexpr auto verify = verifyIntListStoreFile;
  static constexpr auto copyIndex = copyIntListIndex;
};

template <>
struct FileKind<DoubleList> {
  using Map = DoubleListStoreMap;
  static constexpr auto save = saveDoubleListStore;
  static constexpr auto load = loadDoubleListStore;
  static constexpr auto map = mapDoubleListStore;
  static constexpr auto mapVerified = mapVerifiedDoubleListStore;
  static constexpr auto unmap = unmapDoubleListStore;
  static constexpr auto verify = verifyDoubleListStoreFile;
  static constexpr auto copyIndex = copyDoubleListIndex;
};

// Whether this host maps store files: only little-endian hosts take the
// file's bytes as they are; big-endian ones answer kListBadFile.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool kHostMaps = false;
#else
inline constexpr bool kHostMaps = true;
#endif

// The list type of the other element type.
template <typename List>
using OtherList = std::conditional_t<std::is_same_v<List, IntList>, DoubleList, IntList>;

inline std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const unsigned char* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// Little-endian fields of a file, as the format document gives them.
inline uint64_t fileField(const std::vector<unsigned char>& bytes, size_t at, size_t width) {
  uint64_t x = 0;
  for (size_t k = width; k-- > 0;) x = x << 8 | bytes.at(at + k);
  return x;
}

inline void putField(std::vector<unsigned char>& bytes, size_t at, uint64_t x) {
  for (size_t k = 0; k < 8; ++k) bytes[at + k] = static_cast<unsigned char>(x >> (8 * k));
}

// The checksums of the sections the header names, where they lie in the
// file, and then the header's own.
inline void reseal(std::vector<unsigned char>& bytes) {
  if (bytes.size() < 128) return;
  const size_t sections[3][3] = {{40, 48, 88}, {56, 64, 96}, {72, 80, 104}};
  for (const auto& s : sections) {
    const uint64_t offset = fileField(bytes, s[0], 8);
    const uint64_t size = fileField(bytes, s[1], 8);
    const uint64_t padded = (size + 63) / 64 * 64;
    if (offset < 128 || padded < size || offset > bytes.size() || padded > bytes.size() - offset) {
      continue;
    }
    putField(bytes, s[2], tarnwick::checksumOf(bytes.data() + offset, padded));
  }
  putField(bytes, 120, tarnwick::checksumOf(bytes.data(), 120));
}

// Whether GuardedMap can always place its guard pages. ThreadSanitizer
// takes over mmap and lays out the address space its own way, and so does
// an emulator running the tests of a cross build, so that the pages around
// a mapping may already be taken; those runs map without guards where none
// fit (ThreadSanitizer does not look for reads outside a block anyway, and
// the native runs keep the guards).
#if defined(__SANITIZE_THREAD__) || defined(TARNWICK_TESTS_UNDER_EMULATOR)
constexpr bool kMapsCanBeGuarded = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMapsCanBeGuarded = false;
#else
constexpr bool kMapsCanBeGuarded = true;
#endif
#else
constexpr bool kMapsCanBeGuarded = true;
#endif

#ifndef _WIN32
// A map with a page no access may touch right before the mapping and one
// right after its last page, so that a read or write past either end
// faults instead of landing on another object's page. The room: a hole
// just as large as the file's pages between the two guard pages, reserved
// and given back just before the map, which the system's top-down search
// for room then picks. Where the map goes elsewhere, guards are put on the
// free pages around it; `guarded` says whether both ends have one.
template <typename Map>
struct GuardedMap {
  Map map{};
  bool guarded = false;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* guards[4] = {nullptr, nullptr, nullptr, nullptr};

  int32_t open(const std::string& path, int32_t (*how)(Map*, const char*), void (*unmap)(Map*)) {
    unmap_ = unmap;
    // The system may place the map in a gap just its size, elsewhere than
    // the hole (a sanitizer's allocations and threads' stacks leave such
    // gaps), where no guard fits. Such a map is kept while the next is
    // made, so that the next goes elsewhere; a few tries, then the kept
    // maps go.
    std::vector<Map> kept;
    int32_t result = kListOk;
    for (int attempt = 0; attempt < 16; ++attempt) {
      result = tryOpen(path, how);
      if (result != kListOk || guarded) break;
      kept.push_back(map);
      map = Map{};
      releaseGuards();
    }
    for (Map& m : kept) unmap_(&m);
    return result;
  }
  GuardedMap() = default;
  GuardedMap(const GuardedMap&) = delete;
  GuardedMap& operator=(const GuardedMap&) = delete;
  ~GuardedMap() { release(); }

 private:
  void (*unmap_)(Map*) = nullptr;

  // The map and its guard pages given back, as before open.
  void release() {
    if (unmap_ != nullptr) unmap_(&map);
    map = Map{};
    releaseGuards();
  }
  void releaseGuards() {
    for (void*& g : guards) {
      if (g != nullptr) munmap(g, page);
      g = nullptr;
    }
    guarded = false;
  }

  int32_t tryOpen(const std::string& path, int32_t (*how)(Map*, const char*)) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return how(&map, path.c_str());
    const size_t bytes = (static_cast<size_t>(st.st_size) + page - 1) / page * page;
    auto* hole = static_cast<char*>(
        mmap(nullptr, bytes + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (hole != MAP_FAILED) {
      guards[0] = hole;
      guards[1] = hole + page + bytes;
      if (bytes > 0) munmap(hole + page, bytes);
    }
    const int32_t result = how(&map, path.c_str());
    if (result != kListOk) return result;
    auto* start = static_cast<char*>(map.mapping);
    if (start == hole + page) {
      guarded = true;
      return result;
    }
    guards[2] = guardAt(start - page);
    guards[3] = guardAt(start + bytes);
    guarded = guards[2] != nullptr && guards[3] != nullptr;
    return result;
  }
  void* guardAt(char* at) const {
    void* got = mmap(at, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == at) return got;
    if (got != MAP_FAILED) munmap(got, page);
    return nullptr;
  }
};
#else
// Windows: the map alone, with no guard pages around it.
template <typename Map>
struct GuardedMap {
  Map map{};
  bool guarded = false;

  int32_t open(const std::string& path, int32_t (*how)(Map*, const char*), void (*unmap)(Map*)) {
    unmap_ = unmap;
    return how(&map, path.c_str());
  }
  GuardedMap() = default;
  GuardedMap(const GuardedMap&) = delete;
  GuardedMap& operator=(const GuardedMap&) = delete;
  ~GuardedMap() {
    if (unmap_ != nullptr) unmap_(&map);
  }

 private:
  void (*unmap_)(Map*) = nullptr;
};
#endif

#endif
