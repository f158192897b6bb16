// SPDX-License-Identifier: MIT
// Test helpers shared by the library's tests: the two element types behind
// one set of names, records that release what they own, bit-for-bit
// snapshots of records, the allocation-failure sweep, and the matching
// rule written out plainly.
#ifndef TARNWICK_TESTS_SUPPORT_LIST_FIXTURES_H
#define TARNWICK_TESTS_SUPPORT_LIST_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "lists/element_list.h"
#include "lists/list_alloc.h"
#include "lists/list_store.h"
#include "search/list_search.h"
#include "support/list_kind.h"
#include "support/test_alloc.h"

// The matching rule written out plainly: no NaN on either side, and,
// sorted, each pair equal or within 1e-12 (exact for ints).
template <typename T>
bool sameElements(std::vector<T> a, std::vector<T> b) {
  if (a.size() != b.size()) return false;
  for (const T x : a) {
    if (x != x) return false;
  }
  for (const T x : b) {
    if (x != x) return false;
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (size_t k = 0; k < a.size(); ++k) {
    if (!(a[k] == b[k] ||
          std::fabs(static_cast<double>(a[k]) - static_cast<double>(b[k])) <= 1e-12)) {
      return false;
    }
  }
  return true;
}

// Distinct, repeatable element values for fixtures.
template <typename List>
typename Kind<List>::Element sample(int i) {
  if constexpr (std::is_same_v<List, IntList>) {
    return static_cast<int32_t>(i * 7 - 20);
  } else {
    return i * 7.25 - 20.0;
  }
}

// A list that owns its block and releases it when the test ends.
template <typename List>
struct OwnedList {
  using Element = typename Kind<List>::Element;
  List list{};

  OwnedList() = default;
  OwnedList(std::initializer_list<Element> values) {
    for (Element v : values) append(v);
  }
  explicit OwnedList(int32_t n) {
    for (int32_t i = 0; i < n; ++i) append(sample<List>(i));
  }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  ~OwnedList() { listFree(list.items); }

  void append(Element v) {
    if (Kind<List>::append(&list, v) != kListOk) ADD_FAILURE() << "fixture append failed";
  }
};

// A store that releases its blocks when the test ends.
template <typename Store>
struct OwnedStore {
  Store store{};
  OwnedStore() = default;
  OwnedStore(const OwnedStore&) = delete;
  OwnedStore& operator=(const OwnedStore&) = delete;
  ~OwnedStore() {
    listFree(store.data);
    listFree(store.counts);
  }
};

template <typename T>
std::vector<unsigned char> bytesOf(const T* items, int32_t count) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count) * sizeof(T));
  if (count > 0) std::memcpy(bytes.data(), items, bytes.size());
  return bytes;
}

// Everything a caller can see of a list, elements bit for bit.
struct ListState {
  const void* items;
  int32_t count;
  std::vector<unsigned char> bytes;
  bool operator==(const ListState&) const = default;
};

template <typename List>
ListState listState(const List& list) {
  return {list.items, list.count, bytesOf(list.items, list.count)};
}

// Everything a caller can see of a store.
struct StoreState {
  const void* data;
  const void* counts;
  int32_t listCount;
  std::vector<int32_t> countValues;
  std::vector<unsigned char> bytes;
  bool operator==(const StoreState&) const = default;
};

template <typename Store>
StoreState storeState(const Store& store) {
  std::vector<int32_t> counts(store.counts, store.counts + store.listCount);
  int32_t used = 0;
  for (int32_t c : counts) used += c;
  return {store.data, store.counts, store.listCount, counts, bytesOf(store.data, used)};
}

// The double with these bits, built without a floating-point load (which
// on some processors would quiet a signaling NaN on its way).
inline double doubleWithBits(uint64_t bits) {
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// NaNs with payloads, so that a test sees which NaN went where.
inline const double kNaNOne = doubleWithBits(0x7ff8000000000001);
inline const double kNaNTwo = doubleWithBits(0xfff4000000000002);  // signaling, sign bit set

template <typename List>
std::vector<typename Kind<List>::Element> elementsOf(const List& list) {
  return {list.items, list.items + list.count};
}

// Runs `attempt(k)` for k = 1, 2, ... until an attempt no longer reaches the
// k-th allocation request. Each attempt builds its fixture, arms
// testalloc::failRequest(k), runs the operation and checks the outcome: -2
// with nothing changed when testalloc::failureHit(), success otherwise.
template <typename Attempt>
void sweepAllocationFailures(Attempt attempt) {
  for (int32_t k = 1; k <= 1000; ++k) {
    attempt(k);
    const bool hit = testalloc::failureHit();
    testalloc::reset();
    if (!hit) return;
  }
  ADD_FAILURE() << "the operation kept allocating";
}

// The element types every typed test runs for.
using ListKinds = testing::Types<IntList, DoubleList>;

// Base of the library's tests: every test ends with the plain allocator.
class LibraryTest : public testing::Test {
 protected:
  void TearDown() override { testalloc::reset(); }
};

#endif
