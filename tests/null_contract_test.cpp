// SPDX-License-Identifier: MIT
// The pointers the header contracts forbid to be NULL stop a build without
// NDEBUG at once, instead of crashing somewhere inside. (That the frees take
// NULL, c_use_test shows from C.) Where the library is built with NDEBUG
// (the coverage build compiles it so), there is nothing to see.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"
#include "search/list_search.h"
#include "search/multiset_hash.h"

namespace {

#if !defined(NDEBUG) && !defined(TARNWICK_LIBRARY_WITHOUT_ASSERTS)
struct NullCall {
  std::string name;
  std::function<void()> call;
};

TEST(NullContractDeathTest, AForbiddenNullStopsTheCallWithAnAssertion) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  static const int32_t values[] = {1, 2};
  IntList list{};
  IntListStore store{};
  IntListIndex index{};
  int32_t results[1] = {};
  const std::vector<NullCall> calls = {
      {"appendInt", [] { appendInt(nullptr, 1); }},
      {"appendInts", [] { appendInts(nullptr, values, 2); }},
      {"appendInts values", [&] { appendInts(&list, nullptr, 2); }},
      {"copyIntList", [&] { copyIntList(nullptr, &list); }},
      {"reserveIntList", [] { reserveIntList(nullptr, 4); }},
      {"addIntList", [&] { addIntList(&store, nullptr); }},
      {"addIntLists", [&] { addIntLists(&store, nullptr, 1); }},
      {"getIntSubList", [&] { getIntSubList(&store, 0, nullptr); }},
      {"sortIntList", [] { sortIntList(nullptr); }},
      {"sortIntListThreads", [] { sortIntListThreads(nullptr, 2); }},
      {"sortDoubleListThreads", [] { sortDoubleListThreads(nullptr, 2); }},
      {"intListsEqual", [&] { intListsEqual(&list, nullptr); }},
      {"findIntListIndex", [&] { findIntListIndex(&store, nullptr, &list); }},
      {"updateIntListIndex", [&] { updateIntListIndex(&index, nullptr); }},
      {"findIntListInIndex", [&] { findIntListInIndex(&index, &store, nullptr, 0); }},
      {"findIntListsInIndex", [&] { findIntListsInIndex(&index, &store, nullptr, 0, results); }},
      {"findAllIntListsInIndex",
       [&] { findAllIntListsInIndex(&index, &store, nullptr, 0, results, 1); }},
      {"findIntListDuplicatesInIndex index",
       [&] { findIntListDuplicatesInIndex(nullptr, &store, results); }},
      {"findIntListDuplicatesInIndex store",
       [&] { findIntListDuplicatesInIndex(&index, nullptr, results); }},
      {"hashIntList", [] { hashIntList(nullptr, 0); }},
      {"hashDoubleListStore", [] { hashDoubleListStore(nullptr, 0, nullptr); }},
      {"probeDoubleList", [] { probeDoubleList(nullptr, 0, nullptr, 0); }},
  };
  for (const NullCall& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(), "ssertion");
  }
}
#endif

}  // namespace
