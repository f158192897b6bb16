// SPDX-License-Identifier: MIT
// The reference model of the library: lists as std::vector, a store as a
// vector of sub-lists, and the sorts, equalities and search walk written
// literally, step by step, as they are defined. The library computes the
// same results with less work; the tests and the fuzzer compare it against
// this model, bit for bit.
#ifndef TARNWICK_FUZZ_LIST_MODEL_H
#define TARNWICK_FUZZ_LIST_MODEL_H

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace literal {

constexpr double kTolerance = 1e-12;

// Bubble sort with always n - 1 passes over a shrinking range; a pair is
// exchanged unless the second is greater than the first.
inline void sortInts(std::vector<int32_t>& a) {
  const auto n = static_cast<int64_t>(a.size());
  for (int64_t pass = n - 1; pass >= 1; --pass) {
    for (int64_t k = 0; k < pass; ++k) {
      if (!(a[k + 1] > a[k])) std::swap(a[k], a[k + 1]);
    }
  }
}

// Exchange sort: a[i] and a[j], j > i, are exchanged unless a[j] >= a[i].
inline void sortDoubles(std::vector<double>& a) {
  const auto n = a.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (!(a[j] >= a[i])) std::swap(a[i], a[j]);
    }
  }
}

inline void sort(std::vector<int32_t>& a) { sortInts(a); }
inline void sort(std::vector<double>& a) { sortDoubles(a); }

inline bool equal(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

// Equal values match, and so do values at most the tolerance apart; a NaN
// matches nothing.
inline bool equal(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (!(a[k] == b[k] || std::fabs(a[k] - b[k]) <= kTolerance)) return false;
  }
  return true;
}

template <typename T>
struct SearchResult {
  int32_t found;         // 1 or 0
  int32_t lastExamined;  // index of the last sub-list examined, or -1
  std::vector<T> sortedKey;
};

// The search walk over a store modelled as a vector of sub-lists: sort a
// copy of the key, then sort and compare sub-lists 0, 1, ... until one
// matches. The sub-lists stay sorted, as in a real store.
template <typename T>
SearchResult<T> find(std::vector<std::vector<T>>& store, const std::vector<T>& key) {
  SearchResult<T> result{0, -1, key};
  sort(result.sortedKey);
  for (size_t i = 0; i < store.size(); ++i) {
    result.lastExamined = static_cast<int32_t>(i);
    sort(store[i]);
    if (equal(store[i], result.sortedKey)) {
      result.found = 1;
      break;
    }
  }
  return result;
}

// The first sub-list from `from` on (below 0 counts as 0) whose sorted copy
// equals the sorted key, or -1; the store is not changed.
template <typename T>
int32_t findFrom(const std::vector<std::vector<T>>& store, std::vector<T> key, int32_t from) {
  sort(key);
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < store.size(); ++i) {
    std::vector<T> copy = store[i];
    sort(copy);
    if (equal(copy, key)) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace literal

#endif
