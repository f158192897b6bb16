// SPDX-License-Identifier: MIT
// Store files move between hosts of either byte order. `write FOLDER` saves
// a fixed store of each element type there, with its index and without;
// `read FOLDER` loads them, wherever they were written, and checks them
// against the same fixed stores, bit for bit, and the loaded indexes
// against a scan. Run by a big-endian build on a little-endian one's files
// and the other way round; files without an index are the same bytes on
// every host.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/list_file.h"
#include "support/file_kind.h"
#include "support/list_kind.h"

namespace {

// The fixed store: sub-list i has i % 5 elements; the doubles include NaNs
// with payloads, -0 and infinities, set by their bits.
template <typename T>
std::vector<std::vector<T>> fixedRows() {
  std::vector<std::vector<T>> rows(200);
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t k = 0; k < i % 5; ++k) {
      const uint64_t n = i * 31 + k * 7;
      if constexpr (std::is_same_v<T, int32_t>) {
        rows[i].push_back(k == 3 ? INT32_MIN + static_cast<int32_t>(n % 9)
                                 : static_cast<int32_t>(n % 9) - 4);
      } else {
        static const uint64_t kBits[] = {0x7ff8000000000001ULL, 0xfff4000000000002ULL,
                                         0x8000000000000000ULL, 0x7ff0000000000000ULL};
        double x = static_cast<double>(n % 9) * 0.25 - 1.0;
        if (i % 17 == 3) std::memcpy(&x, &kBits[k % 4], sizeof x);
        rows[i].push_back(x);
      }
    }
  }
  return rows;
}

template <typename List>
bool build(typename Kind<List>::Store* store) {
  using T = typename Kind<List>::Element;
  static const std::vector<std::vector<T>> rows = fixedRows<T>();
  std::vector<List> lists;
  for (const auto& row : rows) {
    lists.push_back(List{const_cast<T*>(row.data()), static_cast<int32_t>(row.size())});
  }
  return Kind<List>::addAll(store, lists.data(), static_cast<int32_t>(lists.size())) == kListOk;
}

template <typename List>
bool write(const std::string& folder, const char* name) {
  typename Kind<List>::Store store{};
  typename IndexKind<List>::Index index{};
  const bool done =
      build<List>(&store) && IndexKind<List>::update(&index, &store) == kListOk &&
      FileKind<List>::save(&store, &index, (folder + "/" + name + ".tls").c_str()) == kListOk &&
      FileKind<List>::save(&store, nullptr, (folder + "/" + name + "-plain.tls").c_str()) ==
          kListOk;
  IndexKind<List>::release(&index);
  Kind<List>::releaseStore(&store);
  return done;
}

template <typename List>
bool sameBits(const typename Kind<List>::Store& a, const typename Kind<List>::Store& b) {
  if (a.listCount != b.listCount) return false;
  size_t total = 0;
  for (int32_t i = 0; i < a.listCount; ++i) {
    if (a.counts[i] != b.counts[i]) return false;
    total += static_cast<size_t>(a.counts[i]);
  }
  return std::memcmp(a.data, b.data, total * sizeof(typename Kind<List>::Element)) == 0;
}

// Loads a file, checks it against the fixed store, and its index (when it
// has one) against finds without one.
template <typename List>
bool read(const std::string& path, bool withIndex) {
  typename Kind<List>::Store expected{};
  typename Kind<List>::Store loaded{};
  typename IndexKind<List>::Index index{};
  const typename IndexKind<List>::Index none{};
  bool right = build<List>(&expected) && FileKind<List>::verify(path.c_str()) == kListOk &&
               FileKind<List>::load(&loaded, &index, path.c_str()) == kListOk &&
               sameBits<List>(expected, loaded) && (index.seen == loaded.listCount) == withIndex;
  ListStoreCursor cursor{};
  List key{};
  while (right && Kind<List>::next(&expected, &cursor, &key) == 1) {
    right = IndexKind<List>::find(&index, &loaded, &key, 0) ==
            IndexKind<List>::find(&none, &expected, &key, 0);
  }
  IndexKind<List>::release(&index);
  Kind<List>::releaseStore(&loaded);
  Kind<List>::releaseStore(&expected);
  if (!right)
    std::fprintf(stderr, "file_endian_check: %s does not read back right\n", path.c_str());
  return right;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_endian_check write|read FOLDER\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  bool right = false;
  if (mode == "write") {
    right = write<IntList>(folder, "ints") && write<DoubleList>(folder, "doubles");
  } else if (mode == "read") {
    right = read<IntList>(folder + "/ints.tls", true) &&
            read<IntList>(folder + "/ints-plain.tls", false) &&
            read<DoubleList>(folder + "/doubles.tls", true) &&
            read<DoubleList>(folder + "/doubles-plain.tls", false);
  }
  std::printf("file_endian_check %s: %s\n", mode.c_str(), right ? "ok" : "FAILED");
  return right ? 0 : 1;
}
