// SPDX-License-Identifier: MIT
// The C++ face used as a program uses it: lists, a store, range-for, a
// find, a hand-off to the C API, every result checked. Built by the tests,
// and by CI against an installed copy with gcc and clang at -O1 and -O2,
// warnings as errors, as user code.
#include <cstdio>
#include <exception>
#include <span>
#include <sstream>
#include <vector>

#include "tarnwick/lists.hpp"

#define CHECK(condition)                                                          \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #condition); \
      return 1;                                                                   \
    }                                                                             \
  } while (false)

namespace {

int run() {
  tarnwick::List<int32_t> a{3, 1, 2};
  a.push_back(3);
  const std::vector<int32_t> more = {7, 8};
  a.append(more);
  a.append(a);  // its own elements
  CHECK(a.size() == 12 && a[11] == 8);
  a.sort();
  CHECK(a[0] == 1 && a[11] == 8);

  tarnwick::Store<int32_t> store;
  store.add({3, 2, 1, 3});
  store.add({1, 2, 3});
  store.add(a);
  store.add(std::span<const int32_t>{});
  std::size_t elements = 0;
  for (std::span<const int32_t> sub : store) elements += sub.size();
  CHECK(store.size() == 4 && elements == 19 && store.byte_size() == 19 * sizeof(int32_t));
  CHECK(store.find(std::vector<int32_t>{3, 1, 2}) == 1u);
  CHECK(store.find(std::vector<int32_t>{1, 3, 3, 2}) == 0u);
  CHECK(!store.find(std::vector<int32_t>{1, 3, 3, 2}, 1));
  CHECK(store.find(std::span<const int32_t>{}) == 3u);

  // The C API takes the records: a view by index, then the block handed on.
  IntList view{};
  getIntSubList(&store.record(), 0, &view);
  CHECK(view.count == 4 && view.items[0] == 3);  // the find sorted nothing
  IntList record = a.release();
  CHECK(appendInt(&record, 9) == kListOk && record.count == 13);
  freeIntList(&record);

  const tarnwick::List<double> d{2.5, -0.0, 1.0};
  tarnwick::Store<double> doubles;
  doubles.add(d);
  CHECK(doubles.find(std::vector<double>{1.0, 0.0, 2.5 + 1e-13}) == 0u);

  // A whole container: built from vectors, reached by index, erased from,
  // every match found, printed.
  const std::vector<std::vector<int32_t>> words = {{2, 1}, {3}, {1, 2}, {}, {1, 2}};
  tarnwick::Store<int32_t> anagrams(words);
  CHECK(anagrams[2].size() == 2 && anagrams.at(1)[0] == 3 && anagrams.back().size() == 2);
  CHECK((anagrams.find_all({1, 2}) == std::vector<std::size_t>{0, 2, 4}));
  CHECK(anagrams.erase(anagrams.begin() + 1) == anagrams.begin() + 1);
  CHECK(anagrams.count({2, 1}) == 3 && !anagrams.contains({3}));
  CHECK((anagrams.find_many(std::vector<std::vector<int32_t>>{{3}, {}}) ==
         std::vector<std::ptrdiff_t>{-1, 2}));
  anagrams.pop_back();
  CHECK((anagrams == tarnwick::Store<int32_t>{{2, 1}, {1, 2}, {}}));
  tarnwick::List<int32_t> b(words[0].begin(), words[0].end());
  b.insert(b.begin(), 7);
  b.resize(5, 9);
  b.erase(b.begin() + 1);
  CHECK(b.front() == 7 && b.back() == 9 && b.size() == 4 && b < tarnwick::List<int32_t>{8});
  CHECK(tarnwick::lists_equal(d, std::vector<double>{2.5 + 1e-13, 0.0, 1.0}));
  std::ostringstream text;
  text << anagrams << ' ' << tarnwick::List<double>{-0.0, 0.5};
  CHECK(text.str() == "[[2, 1], [1, 2], []] [-0, 0.5]");
  std::puts("the C++ face works");
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the C++ face threw: %s\n", e.what());
    return 1;
  }
}
