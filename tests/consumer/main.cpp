// SPDX-License-Identifier: MIT
// The library used from C++ through its installed package.
#include <cstdio>
#include <initializer_list>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_search.h"

int main() {
  DoubleList key{};
  DoubleListStore store{};
  for (double v : {33.3, 11.1, 22.2}) {
    if (appendDouble(&key, v) != kListOk) return 1;
  }
  if (addDoubleList(&store, &key) != kListOk) return 1;
  DoubleList view{};
  getDoubleSubList(&store, 0, &view);
  sortDoubleList(&view);  // sorts the sub-list inside the store
  const bool ok =
      view.items[0] == 11.1 && findDoubleList(&store, &key) == 1 && key.items[0] == 33.3;
  freeDoubleList(&key);
  freeDoubleListStore(&store);
  freeSearchKeys();
  std::puts(ok ? "the library works from C++" : "unexpected result");
  return ok ? 0 : 1;
}
