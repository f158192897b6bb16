// SPDX-License-Identifier: MIT
// The C++ face used as a program uses it: lists, a store, range-for, a
// find, a hand-off to the C API, every result checked. Built by the tests,
// and by CI against an installed copy with gcc and clang at -O1 and -O2,
// warnings as errors, as user code.
#include <cstdio>
#include <span>
#include <vector>

#include "tarnwick/lists.hpp"

#define CHECK(condition)                                                          \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #condition); \
      return 1;                                                                   \
    }                                                                             \
  } while (false)

int main() {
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
  std::puts("the C++ face works");
  return 0;
}
