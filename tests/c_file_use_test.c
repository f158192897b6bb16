/* SPDX-License-Identifier: MIT */
/* Store files used from C, compiled as C11 and linked by the C compiler:
 * a store saved with its index loads and maps back and answers a find.
 * The file goes to the path given, or to the current folder. */
#include <stdio.h>
#include <string.h>

#include "files/list_file.h"

static int check(int ok, const char* what) {
  if (!ok) fprintf(stderr, "c_file_use_test: %s\n", what);
  return ok;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "c_file_use_test.tls";
  int32_t values[] = {3, 1, 2, 7};
  const IntList lists[] = {{values, 3}, {values + 3, 1}, {values, 0}};
  IntListStore store = {0};
  IntListIndex index = {0};
  int32_t key[] = {1, 2, 3};
  const IntList k = {key, 3};
  int ok = check(addIntLists(&store, lists, 3) == kListOk, "add") &&
           check(updateIntListIndex(&index, &store) == kListOk, "update") &&
           check(saveIntListStore(&store, &index, path) == kListOk, "save") &&
           check(verifyIntListStoreFile(path) == kListOk, "verify");
  IntListStore loaded = {0};
  IntListIndex loadedIndex = {0};
  ok =
      ok && check(loadIntListStore(&loaded, &loadedIndex, path) == kListOk, "load") &&
      check(loaded.listCount == 3 && memcmp(loaded.data, values, sizeof values) == 0, "elements") &&
      check(findIntListInIndex(&loadedIndex, &loaded, &k, 0) == 0, "find after load");
  IntListStoreMap map = {0};
  const int32_t mapped = mapIntListStore(&map, path);
  ok = ok && check(mapped == kListOk || mapped == kListBadFile, "map");
  if (ok && mapped == kListOk) {
    ok = check(findIntListInIndex(&map.index, &map.store, &k, 0) == 0, "find after map");
  }
  unmapIntListStore(&map);
  DoubleListStore other = {0};
  ok = ok && check(loadDoubleListStore(&other, NULL, path) == kListBadFile, "other type");
  freeIntListIndex(&loadedIndex);
  freeIntListStore(&loaded);
  freeIntListIndex(&index);
  freeIntListStore(&store);
  remove(path);
  printf("c_file_use_test: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
