// SPDX-License-Identifier: MIT
// The library's entry points for each element type under one set of names,
// so that tests, the fuzzer and the benchmarks can be written once for both.
#ifndef TARNWICK_TESTS_SUPPORT_LIST_KIND_H
#define TARNWICK_TESTS_SUPPORT_LIST_KIND_H

#include <cstdint>
#include <type_traits>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"
#include "search/list_search.h"
#include "search/multiset_hash.h"
#include "search/search_scratch.h"

// Maps a list type to the library's functions and types for it at compile time, so that a template
// written over List calls the right one with no run-time dispatch. Kind covers the lists and their
// stores, IndexKind the membership index, HashKind the hash. The primary templates are declared
// but not defined, so using one with a type that has no specialization fails to compile. Shared
// code looks members up when it is instantiated: a name present for one element type only breaks
// the other's instantiation.
template <typename List>
struct Kind;

template <>
struct Kind<IntList> {
  using Element = int32_t;
  using Store = IntListStore;
  static constexpr int32_t kMaxCount = kIntListMaxCount;
  // auto deduces a function pointer here, so the name on the right must stand for a single
  // function; an overloaded one would not compile. Calls through the pointer must pass each
  // argument, since default arguments do not carry over.
  static constexpr auto append = appendInt;
  static constexpr auto appendMany = appendInts;
  static constexpr auto reserve = reserveIntList;
  static constexpr auto release = freeIntList;
  static constexpr auto releaseStore = freeIntListStore;
  static constexpr auto copy = copyIntList;
  static constexpr auto add = addIntList;
  static constexpr auto addAll = addIntLists;
  static constexpr auto next = nextIntSubList;
  static constexpr auto step = stepIntSubList;
  static constexpr auto findIndex = findIntListIndex;
  static constexpr auto byteSize = intStoreByteSize;
  static constexpr auto view = getIntSubList;
  static constexpr auto sort = sortIntList;
  static constexpr auto equal = intListsEqual;
  static constexpr auto find = findIntList;
  // A function returning a reference, not a constexpr member like the others: the caller reaches
  // the library's own object, and a write through the result changes it instead of a copy.
  static IntList& searchKey() { return intSearchKey; }
  static IntList& searchView() { return intSearchView; }
};

template <>
struct Kind<DoubleList> {
  using Element = double;
  using Store = DoubleListStore;
  // int32_t as for IntList, so shared code can compare it with int32_t counts without a cast.
  static constexpr int32_t kMaxCount = kDoubleListMaxCount;
  static constexpr auto append = appendDouble;
  static constexpr auto appendMany = appendDoubles;
  static constexpr auto reserve = reserveDoubleList;
  static constexpr auto release = freeDoubleList;
  static constexpr auto releaseStore = freeDoubleListStore;
  static constexpr auto copy = copyDoubleList;
  static constexpr auto add = addDoubleList;
  static constexpr auto addAll = addDoubleLists;
  static constexpr auto next = nextDoubleSubList;
  static constexpr auto step = stepDoubleSubList;
  static constexpr auto findIndex = findDoubleListIndex;
  static constexpr auto byteSize = doubleStoreByteSize;
  static constexpr auto view = getDoubleSubList;
  static constexpr auto sort = sortDoubleList;
  static constexpr auto equal = doubleListsEqual;
  static constexpr auto find = findDoubleList;
  static DoubleList& searchKey() { return doubleSearchKey; }
  static DoubleList& searchView() { return doubleSearchView; }
};

// The membership index of each element type.
template <typename List>
struct IndexKind;

template <>
struct IndexKind<IntList> {
  using Index = IntListIndex;
  // Comes before the finds: thread_index_test.cpp fills a store, updates a zeroed index from it,
  // then passes both index and store to each find.
  static constexpr auto update = updateIntListIndex;
  static constexpr auto updateThreads = updateIntListIndexThreads;
  static constexpr auto find = findIntListInIndex;
  static constexpr auto findMany = findIntListsInIndex;
  // Takes the room in the output array as its last argument: with 4, the caller supplies four
  // int32_t slots, and the count of matches is the return value.
  static constexpr auto findAll = findAllIntListsInIndex;
  static constexpr auto findDuplicates = findIntListDuplicatesInIndex;
  static constexpr auto check = checkIntListIndex;
  static constexpr auto release = freeIntListIndex;
};

template <>
struct IndexKind<DoubleList> {
  using Index = DoubleListIndex;
  static constexpr auto update = updateDoubleListIndex;
  static constexpr auto updateThreads = updateDoubleListIndexThreads;
  static constexpr auto find = findDoubleListInIndex;
  static constexpr auto findMany = findDoubleListsInIndex;
  static constexpr auto findAll = findAllDoubleListsInIndex;
  static constexpr auto findDuplicates = findDoubleListDuplicatesInIndex;
  static constexpr auto check = checkDoubleListIndex;
  // Takes the index alone; the store it was built from is released separately.
  static constexpr auto release = freeDoubleListIndex;
};

// The list type that holds elements of type T.
template <typename T>
using ListOf = std::conditional_t<std::is_same_v<T, int32_t>, IntList, DoubleList>;

// The stable multiset hash of one element type.
template <typename List>
struct HashKind;

// Has no Element alias; shared code takes that from Kind.
template <>
struct HashKind<IntList> {
  static constexpr auto hash = hashIntList;
  static constexpr auto hashStore = hashIntListStore;
  static constexpr auto probe = probeIntList;
};

template <>
struct HashKind<DoubleList> {
  static constexpr auto hash = hashDoubleList;
  static constexpr auto hashStore = hashDoubleListStore;
  static constexpr auto probe = probeDoubleList;
};

#endif
