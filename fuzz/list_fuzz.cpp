// SPDX-License-Identifier: MIT
// Differential fuzzer: decodes its input into operations on a few lists, a
// store and a view per element type, runs each on the library and on the
// reference model (fuzz/list_model.h), and aborts at the first difference in
// any record, result or block. Allocation failures are injected on demand;
// a failed operation must answer -2 and change nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "files/list_file.h"
#include "fuzz/list_model.h"
#include "lists/element_list.h"
#include "lists/list_alloc.h"
#include "lists/list_store.h"
#include "search/list_search.h"
#include "support/list_kind.h"
#include "support/test_alloc.h"

namespace {

[[noreturn]] void differs(const char* what, int line) {
  std::fprintf(stderr, "list_fuzz: library and model differ: %s (line %d)\n", what, line);
  std::abort();
}

#define CHECK(condition)                             \
  do {                                               \
    if (!(condition)) differs(#condition, __LINE__); \
  } while (false)

// Bounds that keep every input fast: the exchange sort is quadratic.
constexpr size_t kMaxListLength = 48;
constexpr size_t kMaxSubLists = 32;
// Long lists, sorted on their own: past the sorting networks (16), the
// lengths where the vector or radix sort takes over (at most 384) and the
// zero walks' stack scratch (1024). At most kMaxLongSorts an input and
// element type: with zeros of both signs their model is the exchange sort.
constexpr int32_t kMaxLongList = 1500;
constexpr int kMaxLongSorts = 2;

// Fuzzed element values. Ints: any, or one of a pool of edge values.
int32_t fuzzedValue(FuzzedDataProvider& in, int32_t*) {
  static const int32_t pool[] = {
      0, 1, 2, 3, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  if (in.ConsumeBool()) return in.ConsumeIntegral<int32_t>();
  return pool[in.ConsumeIntegralInRange<size_t>(0, std::size(pool) - 1)];
}

// Doubles: raw bits half the time, so NaNs with payloads, infinities, signed
// zeros and subnormals all occur; a pool of near and equal values otherwise,
// so that equalities and matches happen, two of them within the tolerance
// on either side of an edge of the index's cells.
double fuzzedValue(FuzzedDataProvider& in, double*) {
  static const double pool[] = {
      0.0, -0.0, std::nan(""), -std::nan(""), INFINITY, -INFINITY,
      1.0, 2.0,  1.0 + 1e-13,  1.0 + 1e-12,   1e-12,    std::numeric_limits<double>::denorm_min()};
  static const double nearEdge[] = {1.0 + 0x1p-33 - 5e-13, 1.0 + 0x1p-33 + 4e-13};
  if (in.ConsumeBool()) {
    const auto raw = in.ConsumeIntegral<uint64_t>();
    double x;
    std::memcpy(&x, &raw, sizeof x);
    return x;
  }
  const auto k = in.ConsumeIntegralInRange<size_t>(0, std::size(pool) + std::size(nearEdge) - 1);
  return k < std::size(pool) ? pool[k] : nearEdge[k - std::size(pool)];
}

// x moved `steps` units (ints, wrapping) or ulps (doubles) up or down.
int32_t nearby(int32_t x, int steps) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(steps));
}

double nearby(double x, int steps) {
  for (; steps > 0; --steps) x = std::nextafter(x, INFINITY);
  for (; steps < 0; ++steps) x = std::nextafter(x, -INFINITY);
  return x;
}

// A long list's expected order. Ints: any ascending sort. Doubles without
// NaNs, with zeros of one sign: any ascending sort too, equal values being
// identical. With NaNs but zeros of one sign: the exchange sort's result is
// the NaN-free segments in reverse order, each sorted, with the NaNs
// reversed between them; tests/sort_equivalence_test.cpp holds that to the
// exchange sort on short lists. With zeros of both signs: the exchange sort
// itself, quadratic, hence the bounds on long lists.
void sortLongModel(std::vector<int32_t>& a) { std::sort(a.begin(), a.end()); }

void sortLongModel(std::vector<double>& a) {
  bool plus = false;
  bool minus = false;
  for (double x : a) {
    if (x == 0) (std::signbit(x) ? minus : plus) = true;
  }
  if (plus && minus) {
    literal::sortDoubles(a);
    return;
  }
  std::reverse(a.begin(), a.end());
  auto start = a.begin();
  for (auto k = a.begin();; ++k) {
    if (k != a.end() && *k == *k) continue;
    std::sort(start, k);
    if (k == a.end()) break;
    start = k + 1;
  }
}

template <typename T>
bool sameBits(const T* items, const std::vector<T>& model) {
  return model.empty() || std::memcmp(items, model.data(), model.size() * sizeof(T)) == 0;
}

// The library's records of one element type beside their model.
template <typename List>
class World {
 public:
  using A = Kind<List>;
  using T = typename A::Element;

  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World() {
    for (List& list : lists_) listFree(list.items);
    listFree(keyCopy_.items);
    IndexKind<List>::release(&index_);
    listFree(store_.data);
    listFree(store_.counts);
  }

  // Runs one operation chosen by the input, then compares every record.
  void step(FuzzedDataProvider& in, int32_t failAt) {
    testalloc::failRequest(failAt);
    switch (in.ConsumeIntegralInRange<int>(0, 24)) {
      // Arguments are read from the input one statement at a time: the order
      // in which a call's arguments are evaluated differs between compilers,
      // and an input must mean the same to the fuzzer and to the replay.
      case 0: {
        const size_t i = pick(in);
        append(i, fuzzedValue(in, static_cast<T*>(nullptr)));
        break;
      }
      case 1: {
        const size_t from = pick(in);
        copy(from, pick(in));
        break;
      }
      case 2:
        copyFromView(pick(in));
        break;
      case 3:
        add(pick(in));
        break;
      case 4:
        addView();
        break;
      case 5:
        view(in.ConsumeIntegralInRange<int32_t>(-2, static_cast<int32_t>(model_.size()) + 1));
        break;
      case 6:
        sort(pick(in));
        break;
      case 7:
        sortView();
        break;
      case 8: {
        const size_t a = pick(in);
        equal(a, pick(in));
        break;
      }
      case 9: {
        const size_t i = pick(in);
        find(lists_[i], models_[i]);
        break;
      }
      case 10:
        addMany(in);
        break;
      case 11:
        next(in.ConsumeIntegralInRange<int>(0, 2));
        break;
      case 12:
        findIndex(in);
        break;
      case 13:
        // The key is a view of the store being searched.
        if (viewIndex_ >= 0) find(view_, model_[viewIndex_]);
        break;
      case 14:
        copyFromOwnPart(pick(in), in);
        break;
      case 15:
        findIndexOfView();
        break;
      case 16:
        updateIndex();
        break;
      case 17: {
        // One byte: 255 forges an index, 254 asks every sub-list's first
        // match, 253 hashes the store and probes a key, 252 updates the
        // index with threads, 251 sends an index to be copied; otherwise its
        // remainder by 3 picks a find, as the same byte did before there
        // were these five.
        const auto which = in.ConsumeIntegral<uint8_t>();
        if (which == 252) {
          updateIndexThreads(in);
          break;
        }
        if (which == 251) {
          copyIndex(in);
          break;
        }
        if (which == 255) {
          forgeIndex(in);
          break;
        }
        if (which == 254) {
          findDuplicatesInIndex();
          break;
        }
        if (which == 253) {
          probeMultisets(in);
          break;
        }
        switch (which % 3) {
          case 0:
            findInIndex(in);
            break;
          case 1:
            findManyInIndex(in);
            break;
          default:
            findAllInIndex(in);
            break;
        }
        break;
      }
      case 18:
        IndexKind<List>::release(&index_);
        break;
      case 19:
        appendMany(pick(in), in);
        break;
      case 20:
        reserve(pick(in), in);
        break;
      case 21:
        release(pick(in));
        break;
      case 22:
        releaseStore();
        break;
      case 23:
        sortLong(in);
        break;
      default:
        freeSearchKeys();
        break;
    }
    testalloc::failRequest(0);
    compareAll();
  }

 private:
  size_t pick(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<size_t>(0, 2); }

  // A changing operation either succeeds, and the model follows it, or
  // meets the injected failure, answers -2 and leaves everything as it was.
  bool succeeded(int32_t result) {
    if (testalloc::failureHit()) {
      CHECK(result == kListNoMemory);
      return false;
    }
    CHECK(result == kListOk);
    return true;
  }

  void append(size_t i, T value) {
    if (models_[i].size() >= kMaxListLength) return;
    if (succeeded(A::append(&lists_[i], value))) {
      models_[i].push_back(value);
      room_[i] = models_[i].size();
    }
  }

  // A copy keeps the destination's block, spare room and all, when the
  // count stays; otherwise the block fits the copy exactly.
  void copied(size_t to, const std::vector<T>& elements) {
    if (elements.empty()) {
      room_[to] = 0;
    } else if (elements.size() != models_[to].size() || room_[to] == 0) {
      room_[to] = elements.size();
    }
    models_[to] = elements;
  }

  void copy(size_t from, size_t to) {
    if (from == to) {
      CHECK(A::copy(&lists_[from], &lists_[to]) == kListOk);
      return;
    }
    if (succeeded(A::copy(&lists_[from], &lists_[to]))) copied(to, models_[from]);
  }

  void copyFromView(size_t to) {
    const std::vector<T> viewed = viewIndex_ < 0 ? std::vector<T>{} : model_[viewIndex_];
    if (succeeded(A::copy(&view_, &lists_[to]))) copied(to, viewed);
  }

  // Up to six values, from an array of the fuzzer's own or from a part of
  // the list's own elements.
  void appendMany(size_t i, FuzzedDataProvider& in) {
    std::vector<T> array(in.ConsumeIntegralInRange<size_t>(0, 6));
    for (T& x : array) x = fuzzedValue(in, static_cast<T*>(nullptr));
    const T* values = array.data();
    std::vector<T> added = array;
    if (in.ConsumeBool() && !models_[i].empty()) {
      const auto size = models_[i].size();
      const auto first = in.ConsumeIntegralInRange<size_t>(0, size - 1);
      const auto n = in.ConsumeIntegralInRange<size_t>(0, size - first);
      values = lists_[i].items + first;
      added.assign(models_[i].begin() + static_cast<ptrdiff_t>(first),
                   models_[i].begin() + static_cast<ptrdiff_t>(first + n));
    }
    if (models_[i].size() + added.size() > kMaxListLength) return;
    const auto n = static_cast<int32_t>(added.size());
    if (succeeded(A::appendMany(&lists_[i], values, n)) && n > 0) {
      models_[i].insert(models_[i].end(), added.begin(), added.end());
      room_[i] = models_[i].size();
    }
  }

  void reserve(size_t i, FuzzedDataProvider& in) {
    const auto capacity = in.ConsumeIntegralInRange<int32_t>(-1, kMaxListLength + 8);
    const int32_t result = A::reserve(&lists_[i], capacity);
    if (capacity < 0) {
      CHECK(result == kListNoMemory);
    } else if (succeeded(result)) {
      room_[i] = std::max(models_[i].size(), static_cast<size_t>(capacity));
    }
  }

  void release(size_t i) {
    A::release(&lists_[i]);
    models_[i].clear();
    room_[i] = 0;
  }

  // The store starts afresh, and so do the view, the cursor and the index,
  // which belongs to the store that was.
  void releaseStore() {
    A::releaseStore(&store_);
    IndexKind<List>::release(&index_);
    model_.clear();
    view_ = List{};
    viewIndex_ = -1;
    cursor_ = ListStoreCursor{};
    cursorIndex_ = 0;
  }

  // An add may move the store's block, so the caller's view is dropped.
  void addList(const List& list, const std::vector<T>& model) {
    if (model_.size() >= kMaxSubLists) return;
    const std::vector<T> added = model;
    if (succeeded(A::add(&store_, &list))) {
      model_.push_back(added);
      view_ = List{};
      viewIndex_ = -1;
    }
  }
  void add(size_t i) { addList(lists_[i], models_[i]); }
  void addView() {
    if (viewIndex_ >= 0) addList(view_, model_[viewIndex_]);
  }

  void view(int32_t index) {
    A::view(&store_, index, &view_);
    if (index >= 0 && index < static_cast<int32_t>(model_.size())) viewIndex_ = index;
  }

  void sort(size_t i) {
    A::sort(&lists_[i]);
    literal::sort(models_[i]);
  }

  void sortView() {
    A::sort(&view_);
    if (viewIndex_ >= 0) literal::sort(model_[viewIndex_]);
  }

  void equal(size_t a, size_t b) {
    CHECK(A::equal(&lists_[a], &lists_[b]) == (literal::equal(models_[a], models_[b]) ? 1 : 0));
    if (viewIndex_ >= 0) {
      CHECK(A::equal(&view_, &lists_[a]) ==
            (literal::equal(model_[viewIndex_], models_[a]) ? 1 : 0));
    }
  }

  // The search with the module's records, for `key` (a list of the world's,
  // or the view), whose elements before the search are `keyElements`.
  void find(const List& key, std::vector<T> keyElements) {
    const List keyBefore = A::searchKey();
    const std::vector<T> keyBitsBefore(keyBefore.items, keyBefore.items + keyBefore.count);
    const List viewBefore = A::searchView();
    const int32_t result = A::find(&store_, &key);
    if (testalloc::failureHit()) {
      // Nothing may change: the store is compared with its model below.
      CHECK(result == kListNoMemory);
      CHECK(A::searchKey().items == keyBefore.items);
      CHECK(A::searchKey().count == keyBefore.count);
      CHECK(sameBits(A::searchKey().items, keyBitsBefore));
      return;
    }
    const auto expected = literal::find(model_, keyElements);
    CHECK(result == expected.found);
    CHECK(A::searchKey().count == static_cast<int32_t>(expected.sortedKey.size()));
    CHECK(sameBits(A::searchKey().items, expected.sortedKey));
    if (expected.lastExamined < 0) {
      CHECK(A::searchView().items == viewBefore.items);
    } else {
      CHECK(A::searchView().items == store_.data + offsetOf(expected.lastExamined));
      CHECK(A::searchView().count == static_cast<int32_t>(model_[expected.lastExamined].size()));
    }
  }

  // The index search with the world's own key copy, for a list or the view.
  void findIndexWith(const List& key, std::vector<T> keyElements) {
    const ListStateBits copyBefore = stateOf(keyCopy_);
    const int32_t result = A::findIndex(&store_, &key, &keyCopy_);
    if (testalloc::failureHit()) {
      CHECK(result == kListNoMemory);
      CHECK(stateOf(keyCopy_) == copyBefore);
      return;
    }
    const auto expected = literal::find(model_, keyElements);
    CHECK(result == (expected.found == 1 ? expected.lastExamined : -1));
    CHECK(keyCopy_.count == static_cast<int32_t>(expected.sortedKey.size()));
    CHECK(sameBits(keyCopy_.items, expected.sortedKey));
  }
  void findIndex(FuzzedDataProvider& in) {
    const size_t i = pick(in);
    findIndexWith(lists_[i], models_[i]);
  }
  void findIndexOfView() {
    if (viewIndex_ >= 0) findIndexWith(view_, model_[viewIndex_]);
  }

  // The membership index of the store: an update either indexes every
  // sub-list or fails with -2; either way finds must answer as the scan.
  void updateIndex() {
    const int32_t seen = index_.seen;
    if (succeeded(IndexKind<List>::update(&index_, &store_))) {
      CHECK(index_.seen == static_cast<int32_t>(model_.size()));
    } else {
      CHECK(index_.seen == seen);
    }
  }

  // The bulk update by a team of threads. The world's own index, updated
  // with threads, must index all or nothing as one thread does. The world's
  // store is far below the size a team takes over at, so a store of its
  // sub-lists over and over past that size is indexed too, by a team and
  // by one thread with the same seed: the two must hold the same words,
  // and finds through the team's must answer as the model.
  void updateIndexThreads(FuzzedDataProvider& in) {
    using I = IndexKind<List>;
    const auto threads = in.ConsumeIntegralInRange<int32_t>(0, 4);
    const int32_t seen = index_.seen;
    if (succeeded(I::updateThreads(&index_, &store_, threads))) {
      CHECK(index_.seen == static_cast<int32_t>(model_.size()));
    } else {
      CHECK(index_.seen == seen);
    }
    if (model_.empty()) return;
    constexpr int32_t kTeamFrom = 4096;
    const int32_t n = kTeamFrom + in.ConsumeIntegralInRange<int32_t>(0, 64);
    std::vector<std::vector<T>> rows;
    std::vector<List> lists;
    for (int32_t i = 0; i < n; ++i) rows.push_back(model_[static_cast<size_t>(i) % model_.size()]);
    for (auto& row : rows) lists.push_back({row.data(), static_cast<int32_t>(row.size())});
    typename A::Store big{};
    typename I::Index one{};
    typename I::Index team{};
    if (A::addAll(&big, lists.data(), n) == kListOk) {
      one.seed = 0x9e3779b97f4a7c15ULL;
      team.seed = one.seed;
      const int32_t alone = I::update(&one, &big);
      const int32_t together = I::updateThreads(&team, &big, 2 + threads % 3);
      CHECK(alone == kListOk || testalloc::failureHit());
      CHECK(together == kListOk || testalloc::failureHit());
      if (alone == kListOk && together == kListOk) sameIndexWords(one, team);
      if (together == kListOk) {
        CHECK(I::check(&team, &big) == 1);
        for (int k = in.ConsumeIntegralInRange<int>(0, 3); k > 0; --k) {
          const size_t i = pick(in);
          const auto from = in.ConsumeIntegralInRange<int32_t>(-1, n);
          CHECK(I::find(&team, &big, &lists_[i], from) ==
                literal::findFrom(rows, models_[i], from));
        }
      }
    }
    I::release(&one);
    I::release(&team);
    listFree(big.data);
    listFree(big.counts);
  }

  static void sameIndexWords(const typename IndexKind<List>::Index& a,
                             const typename IndexKind<List>::Index& b) {
    CHECK(a.seen == b.seen && a.seenElements == b.seenElements);
    CHECK(a.bucketCount == b.bucketCount && a.entryCount == b.entryCount);
    CHECK(a.memberCount == b.memberCount);
    const size_t bucketWords = size_t{kBucketWords} * a.bucketCount;
    CHECK(bucketWords == 0 || std::memcmp(a.buckets, b.buckets, bucketWords * 8) == 0);
    CHECK(a.memberCount == 0 || std::memcmp(a.members, b.members, size_t{a.memberCount} * 16) == 0);
    const auto marks = (static_cast<size_t>(a.seen) + 63) / 64;
    CHECK(marks == 0 || std::memcmp(a.marks, b.marks, marks * 4) == 0);
  }

  // A find in the index for a list or the view, from anywhere around the
  // store; it allocates nothing for keys this short, and writes nothing.
  void findInIndex(FuzzedDataProvider& in) {
    const bool ofView = in.ConsumeBool() && viewIndex_ >= 0;
    const size_t i = pick(in);
    const List& key = ofView ? view_ : lists_[i];
    const std::vector<T> elements = ofView ? model_[viewIndex_] : models_[i];
    const auto from =
        in.ConsumeIntegralInRange<int32_t>(-2, static_cast<int32_t>(model_.size()) + 1);
    const int32_t result = IndexKind<List>::find(&index_, &store_, &key, from);
    CHECK(result == literal::findFrom(model_, elements, from));
    CHECK(sameBits(key.items, elements));
  }

  // Every sub-list of the store, and the world's lists, as keys of one
  // batch (the store is its own batch half the time): each answer is the
  // scan's. A key longer than the stack's room may meet the failure.
  void findManyInIndex(FuzzedDataProvider& in) {
    const auto from =
        in.ConsumeIntegralInRange<int32_t>(-2, static_cast<int32_t>(model_.size()) + 1);
    std::vector<std::vector<T>> keys;
    typename A::Store batch = store_;
    std::vector<T> data;
    std::vector<int32_t> counts;
    if (in.ConsumeBool()) {
      keys = model_;
    } else {
      keys.assign(models_, models_ + 3);
      for (const auto& key : keys) {
        data.insert(data.end(), key.begin(), key.end());
        counts.push_back(static_cast<int32_t>(key.size()));
      }
      batch = {data.data(), counts.data(), static_cast<int32_t>(counts.size())};
    }
    std::vector<int32_t> results(keys.size() + 1, -7);
    const int32_t result =
        IndexKind<List>::findMany(&index_, &store_, &batch, from, results.data());
    if (testalloc::failureHit()) {
      CHECK(result == kListNoMemory);
      return;
    }
    CHECK(result == kListOk);
    for (size_t k = 0; k < keys.size(); ++k) {
      CHECK(results[k] == literal::findFrom(model_, keys[k], from));
    }
    CHECK(results[keys.size()] == -7);
  }

  // Every sub-list's first match: the model's find of that sub-list from
  // 0, or the sub-list itself where that finds nothing (a NaN). The index
  // is brought up to date on success; on the injected failure it has
  // either caught up or seen what it saw, and answers as the scan anyway.
  void findDuplicatesInIndex() {
    const int32_t seen = index_.seen;
    std::vector<int32_t> first(model_.size() + 1, -7);
    const int32_t result = IndexKind<List>::findDuplicates(&index_, &store_, first.data());
    CHECK(first.back() == -7);
    if (testalloc::failureHit()) {
      CHECK(result == kListNoMemory);
      CHECK(index_.seen == seen || index_.seen == static_cast<int32_t>(model_.size()));
      return;
    }
    CHECK(result == kListOk);
    CHECK(index_.seen == static_cast<int32_t>(model_.size()));
    for (size_t i = 0; i < model_.size(); ++i) {
      const int32_t found = literal::findFrom(model_, model_[i], 0);
      CHECK(first[i] == (found < 0 ? static_cast<int32_t>(i) : found));
    }
  }

  // Every match of a list or the view, with room for a few: the count and
  // the first ones, ascending, as the scan finds them.
  void findAllInIndex(FuzzedDataProvider& in) {
    const bool ofView = in.ConsumeBool() && viewIndex_ >= 0;
    const size_t i = pick(in);
    const List& key = ofView ? view_ : lists_[i];
    const std::vector<T> elements = ofView ? model_[viewIndex_] : models_[i];
    const auto from =
        in.ConsumeIntegralInRange<int32_t>(-2, static_cast<int32_t>(model_.size()) + 1);
    const auto capacity = in.ConsumeIntegralInRange<int32_t>(0, 4);
    std::vector<int32_t> expected;
    for (int32_t at = literal::findFrom(model_, elements, from); at >= 0;
         at = literal::findFrom(model_, elements, at + 1)) {
      expected.push_back(at);
    }
    int32_t results[5] = {-7, -7, -7, -7, -7};
    const int32_t count = IndexKind<List>::findAll(&index_, &store_, &key, from,
                                                   capacity == 0 ? nullptr : results, capacity);
    CHECK(sameBits(key.items, elements));
    if (testalloc::failureHit()) {
      CHECK(count == kListNoMemory);
      return;
    }
    CHECK(count == static_cast<int32_t>(expected.size()));
    for (int32_t k = 0; k < 5; ++k) {
      CHECK(results[k] == (k < std::min(count, capacity) ? expected[k] : -7));
    }
  }

  // The stable hash of every sub-list, and the probes of a list or the
  // view: every sub-list that matches the key has one of the key's probe
  // hashes, unless the key has more probes than the room, or any.
  void probeMultisets(FuzzedDataProvider& in) {
    using H = HashKind<List>;
    const bool ofView = in.ConsumeBool() && viewIndex_ >= 0;
    const size_t i = pick(in);
    const List& key = ofView ? view_ : lists_[i];
    const std::vector<T> elements = ofView ? model_[viewIndex_] : models_[i];
    const auto seed = in.ConsumeIntegral<uint64_t>();
    std::vector<uint64_t> hashes(model_.size() + 1, 7);
    CHECK(H::hashStore(&store_, seed, hashes.data()) == kListOk);
    CHECK(hashes[model_.size()] == 7);
    std::vector<uint64_t> probes(kMaxMultisetProbes);
    const int32_t n = H::probe(&key, seed, probes.data(), kMaxMultisetProbes);
    CHECK(sameBits(key.items, elements));
    if (testalloc::failureHit() && n == kListNoMemory) return;
    CHECK(n >= 0 && n <= kMaxMultisetProbes + 1);
    if (n > kMaxMultisetProbes) return;
    probes.resize(static_cast<size_t>(n));
    for (int32_t at = literal::findFrom(model_, elements, 0); at >= 0;
         at = literal::findFrom(model_, elements, at + 1)) {
      CHECK((std::is_same_v<T, double> || hashes[at] == H::hash(&key, seed)));
      CHECK(std::find(probes.begin(), probes.end(), hashes[at]) != probes.end());
    }
  }

  // An index of the first sub-lists of the store with some of its words
  // forged, as a file whose checks could not tell might hold them: in the
  // index's own blocks, or in blocks of the fuzzer's lent to the record as
  // a mapped file's are. Finds, batches and find-all must end inside the
  // arrays and the store (the sanitizers and the run's time limit tell)
  // and answer sub-lists that exist; the update after, which indexes the
  // rest of the store, must end too. A lent index it builds afresh (or,
  // failing, leaves as it was), and that one must then answer exactly as
  // the model.
  void forgeIndex(FuzzedDataProvider& in) {
    using I = IndexKind<List>;
    const auto n = static_cast<int32_t>(model_.size());
    typename A::Store prefix = store_;
    prefix.listCount = in.ConsumeIntegralInRange<int32_t>(0, n);
    typename I::Index index{};
    const int32_t built = I::update(&index, &prefix);
    if (testalloc::failureHit()) {
      CHECK(built == kListNoMemory);
      I::release(&index);
      return;
    }
    CHECK(built == kListOk);
    const bool lent = in.ConsumeBool();
    std::vector<uint64_t> buckets;
    std::vector<uint64_t> members;
    std::vector<uint32_t> marks;
    if (lent) {
      buckets.assign(index.buckets, index.buckets + size_t{kBucketWords} * index.bucketCount);
      members.assign(index.members, index.members + 2 * size_t{index.memberCount});
      marks.assign(index.marks, index.marks + (static_cast<size_t>(index.seen) + 63) / 64);
      typename I::Index copy = index;
      copy.buckets = buckets.empty() ? nullptr : buckets.data();
      copy.members = members.empty() ? nullptr : members.data();
      copy.marks = marks.empty() ? nullptr : marks.data();
      copy.bucketBlock = nullptr;
      copy.memberRoom = index.memberCount;
      copy.markRoom = static_cast<uint32_t>(marks.size());
      copy.borrowed = 1;
      I::release(&index);
      index = copy;
    }
    for (int w = in.ConsumeIntegralInRange<int>(1, 8); w > 0; --w) forgeWord(in, &index);
    const int32_t checked = I::check(&index, &store_);
    CHECK(checked == 0 || checked == 1);
    askForged(in, index);

    const typename I::Index before = index;
    const int32_t result = I::update(&index, &store_);
    CHECK(result == kListOk || (result == kListNoMemory && testalloc::failureHit()));
    if (result == kListNoMemory) {
      if (lent) CHECK(index.buckets == before.buckets && index.borrowed == 1);
      askForged(in, index);
    } else {
      CHECK(index.seen == n);
      if (lent) {
        CHECK(index.borrowed == 0);
        askExactly(in, index);
      } else {
        askForged(in, index);
      }
    }
    I::release(&index);
  }

  // An index built for the store, perhaps forged, then sent to be copied
  // as an unpickled store takes it (copyIntListIndex): refused, or a copy
  // of blocks of its own whose every answer is a sub-list that holds the
  // key; exactly the model's when nothing was forged.
  void copyIndex(FuzzedDataProvider& in) {
    using I = IndexKind<List>;
    typename I::Index built{};
    if (I::update(&built, &store_) != kListOk) {
      CHECK(testalloc::failureHit());
      I::release(&built);
      return;
    }
    const int forgeries = in.ConsumeIntegralInRange<int>(0, 3);
    for (int w = forgeries; w > 0; --w) forgeWord(in, &built);
    typename I::Index copy{};
    int32_t result = kListOk;
    if constexpr (std::is_same_v<List, IntList>) {
      result = copyIntListIndex(&copy, &built, &store_);
    } else {
      result = copyDoubleListIndex(&copy, &built, &store_);
    }
    I::release(&built);
    const auto n = static_cast<int32_t>(model_.size());
    CHECK(result == kListOk || result == kListBadFile ||
          (result == kListNoMemory && testalloc::failureHit()));
    if (result == kListBadFile) CHECK(forgeries > 0 || n == 0);
    if (result == kListOk) {
      CHECK(copy.borrowed == 0 && copy.seen == n);
      if (forgeries == 0) {
        askExactly(in, copy);
      } else {
        for (int32_t k = 0; k < n; ++k) {
          List key{};
          A::view(&store_, k, &key);
          const int32_t found = I::find(&copy, &store_, &key, 0);
          CHECK(found == -1 || (found < n && literal::findFrom(model_, model_[k], found) == found));
        }
      }
    }
    I::release(&copy);
  }

  // The index's layout (search/list_index.cpp): buckets of 8 words, a
  // header of tag bytes and an overflow bit, then entries of a sub-list's
  // number (bits 0..28), its offset (29..57) and its count (58..63, 63 for
  // a chain's entry, whose low bits then name a member).
  static constexpr uint32_t kBucketWords = 8;
  static constexpr uint64_t kOverflowBit = uint64_t{1} << 63;

  uint64_t forgedEntry(FuzzedDataProvider& in, const typename IndexKind<List>::Index& index) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return in.ConsumeIntegral<uint64_t>();
      case 1: {
        const auto number = in.ConsumeIntegralInRange<uint64_t>(0, uint64_t{index.memberCount} + 1);
        return number | uint64_t{63} << 58;
      }
      case 2:
        // Another word of the table, so that entries repeat.
        if (index.bucketCount > 0) {
          return index.buckets[in.ConsumeIntegralInRange<size_t>(
              0, size_t{kBucketWords} * index.bucketCount - 1)];
        }
        return 0;
      default: {
        const auto number = in.ConsumeIntegralInRange<uint64_t>(0, uint64_t(index.seen) + 1);
        const auto offset =
            in.ConsumeIntegralInRange<uint64_t>(0, uint64_t{index.seenElements} + 1);
        const auto count = in.ConsumeIntegralInRange<uint64_t>(0, 63);
        return number | offset << 29 | count << 58;
      }
    }
  }

  void forgeWord(FuzzedDataProvider& in, typename IndexKind<List>::Index* index) {
    const size_t bucketWords = size_t{kBucketWords} * index->bucketCount;
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
      case 0:
        if (bucketWords > 0) {
          const auto at = in.ConsumeIntegralInRange<size_t>(0, bucketWords - 1);
          index->buckets[at] = forgedEntry(in, *index);
        }
        break;
      case 1:
        // A header: one tag byte, or the overflow bit.
        if (bucketWords > 0) {
          uint64_t& header = index->buckets[kBucketWords * in.ConsumeIntegralInRange<size_t>(
                                                               0, index->bucketCount - 1)];
          const auto byte = in.ConsumeIntegralInRange<int>(0, 7);
          const auto value = in.ConsumeIntegral<uint8_t>();
          const uint64_t mask = byte == 7 ? kOverflowBit : uint64_t{0xff} << (8 * byte);
          header = byte == 7 ? header ^ mask : (header & ~mask) | uint64_t{value} << (8 * byte);
        }
        break;
      case 2:
        if (index->memberCount > 0) {
          const auto at = in.ConsumeIntegralInRange<size_t>(0, 2 * size_t{index->memberCount} - 1);
          index->members[at] = at % 2 == 0 ? forgedEntry(in, *index)
                                           : in.ConsumeIntegralInRange<uint64_t>(
                                                 0, uint64_t{index->memberCount} + 1);
        }
        break;
      case 3:
        if (index->seen > 0) {
          const auto used = (static_cast<size_t>(index->seen) + 63) / 64;
          const auto at = in.ConsumeIntegralInRange<size_t>(0, used - 1);
          const bool raw = in.ConsumeBool();
          index->marks[at] = raw ? in.ConsumeIntegral<uint32_t>()
                                 : in.ConsumeIntegralInRange<uint32_t>(0, index->seenElements + 1);
        }
        break;
      case 4:
        index->entryCount = in.ConsumeIntegralInRange<uint32_t>(0, 7 * index->bucketCount);
        break;
      case 5:
        index->memberCount = in.ConsumeIntegralInRange<uint32_t>(0, index->memberRoom);
        break;
      default:
        // A bucket full of one entry: seven equal tags, seven copies.
        if (bucketWords > 0) {
          uint64_t* bucket = index->buckets + kBucketWords * in.ConsumeIntegralInRange<size_t>(
                                                                 0, index->bucketCount - 1);
          const uint64_t tag = in.ConsumeIntegralInRange<uint64_t>(1, 255);
          const uint64_t entry = forgedEntry(in, *index);
          bucket[0] = (bucket[0] & kOverflowBit) | tag * 0x0001010101010101ULL;
          for (uint32_t k = 1; k < kBucketWords; ++k) bucket[k] = entry;
        }
        break;
    }
  }

  // Every find of a forged index ends, inside the arrays and the store, and
  // answers a sub-list from `from` on, or -1.
  void askForged(FuzzedDataProvider& in, const typename IndexKind<List>::Index& index) {
    using I = IndexKind<List>;
    const auto n = static_cast<int32_t>(model_.size());
    const auto from = in.ConsumeIntegralInRange<int32_t>(-2, n + 1);
    const int32_t first = std::max(from, 0);
    const auto inRange = [&](int32_t at) { return at == -1 || (at >= first && at < n); };
    for (const List& key : lists_) CHECK(inRange(I::find(&index, &store_, &key, from)));
    std::vector<int32_t> results(model_.size() + 1, -7);
    const int32_t batch = I::findMany(&index, &store_, &store_, from, results.data());
    // An allocation failure armed for this operation may be met here.
    CHECK(batch == kListOk || (batch == kListNoMemory && testalloc::failureHit()));
    if (batch == kListOk) {
      for (size_t k = 0; k < model_.size(); ++k) CHECK(inRange(results[k]));
    }
    CHECK(results[model_.size()] == -7);
    int32_t all[4] = {-7, -7, -7, -7};
    const int32_t count = I::findAll(&index, &store_, &lists_[pick(in)], from, all, 4);
    CHECK(count >= 0 || (count == kListNoMemory && testalloc::failureHit()));
    for (int32_t k = 0; k < std::min(count, 4); ++k) CHECK(all[k] >= first && all[k] < n);
  }

  // Finds of every sub-list and of the world's lists, a batch of the store
  // and find-all, all as the model answers.
  void askExactly(FuzzedDataProvider& in, const typename IndexKind<List>::Index& index) {
    using I = IndexKind<List>;
    const auto n = static_cast<int32_t>(model_.size());
    const auto from = in.ConsumeIntegralInRange<int32_t>(-2, n + 1);
    for (size_t k = 0; k < model_.size(); ++k) {
      List key{};
      A::view(&store_, static_cast<int32_t>(k), &key);
      CHECK(I::find(&index, &store_, &key, from) == literal::findFrom(model_, model_[k], from));
    }
    for (size_t i = 0; i < 3; ++i) {
      CHECK(I::find(&index, &store_, &lists_[i], from) ==
            literal::findFrom(model_, models_[i], from));
      int32_t expected = 0;
      for (int32_t at = literal::findFrom(model_, models_[i], from); at >= 0;
           at = literal::findFrom(model_, models_[i], at + 1)) {
        ++expected;
      }
      CHECK(I::findAll(&index, &store_, &lists_[i], from, nullptr, 0) == expected);
    }
    std::vector<int32_t> results(model_.size() + 1, -7);
    CHECK(I::findMany(&index, &store_, &store_, from, results.data()) == kListOk);
    for (size_t k = 0; k < model_.size(); ++k) {
      CHECK(results[k] == literal::findFrom(model_, model_[k], from));
    }
  }

  struct ListStateBits {
    const T* items;
    int32_t count;
    std::vector<T> elements;
    bool operator==(const ListStateBits& other) const {
      return items == other.items && count == other.count &&
             (count == 0 || std::memcmp(elements.data(), other.elements.data(),
                                        elements.size() * sizeof(T)) == 0);
    }
  };
  static ListStateBits stateOf(const List& list) {
    return {list.items, list.count, std::vector<T>(list.items, list.items + list.count)};
  }

  // A bulk add of up to four lists: the world's lists, the view, and views
  // of other sub-lists of the same store.
  void addMany(FuzzedDataProvider& in) {
    const auto n = in.ConsumeIntegralInRange<size_t>(0, 4);
    if (model_.size() + n > kMaxSubLists) return;
    List lists[4]{};
    std::vector<std::vector<T>> added;
    for (size_t k = 0; k < n; ++k) {
      const int source = in.ConsumeIntegralInRange<int>(0, 2);
      if (source == 0 || model_.empty()) {
        const size_t i = pick(in);
        lists[k] = lists_[i];
        added.push_back(models_[i]);
      } else if (source == 1 && viewIndex_ >= 0) {
        lists[k] = view_;
        added.push_back(model_[viewIndex_]);
      } else {
        const auto index =
            in.ConsumeIntegralInRange<int32_t>(0, static_cast<int32_t>(model_.size()) - 1);
        A::view(&store_, index, &lists[k]);
        added.push_back(model_[index]);
      }
    }
    if (succeeded(A::addAll(&store_, lists, static_cast<int32_t>(n))) && n > 0) {
      model_.insert(model_.end(), added.begin(), added.end());
      view_ = List{};
      viewIndex_ = -1;
    }
  }

  // A fresh cursor (0), or one step of the world's cursor by the library's
  // next (1) or by the header's inline step (2).
  void next(int how) {
    if (how == 0) {
      cursor_ = ListStoreCursor{};
      cursorIndex_ = 0;
      return;
    }
    const List before = cursorView_;
    const int32_t result = how == 1 ? A::next(&store_, &cursor_, &cursorView_)
                                    : A::step(&store_, &cursor_, &cursorView_);
    if (cursorIndex_ < model_.size()) {
      CHECK(result == 1);
      CHECK(cursorView_.items == store_.data + offsetOf(static_cast<int32_t>(cursorIndex_)));
      CHECK(cursorView_.count == static_cast<int32_t>(model_[cursorIndex_].size()));
      ++cursorIndex_;
    } else {
      CHECK(result == 0);
      CHECK(cursorView_.items == before.items && cursorView_.count == before.count);
    }
  }

  // A copy of a part of a list's own block into that list.
  void copyFromOwnPart(size_t i, FuzzedDataProvider& in) {
    if (models_[i].empty()) return;
    const auto size = static_cast<int32_t>(models_[i].size());
    const auto first = in.ConsumeIntegralInRange<int32_t>(0, size - 1);
    const auto count = in.ConsumeIntegralInRange<int32_t>(0, size - first);
    const List part{lists_[i].items + first, count};
    const std::vector<T> expected(models_[i].begin() + first, models_[i].begin() + first + count);
    if (succeeded(A::copy(&part, &lists_[i]))) copied(i, expected);
  }

  // A long list from a few fuzzed values and a seeded generator, in one of
  // the orders the sorts treat apart (or near-repeated values), sorted on
  // its own. An injected failure may hit the sort's scratch; the sort then
  // falls back, with the same result.
  void sortLong(FuzzedDataProvider& in) {
    if (++longSorts_ > kMaxLongSorts) return;
    const auto n = in.ConsumeIntegralInRange<int32_t>(kMaxListLength, kMaxLongList);
    const int order = in.ConsumeIntegralInRange<int>(0, 4);
    const auto share = in.ConsumeIntegral<uint8_t>();  // of palette values, in 256ths
    T palette[4];
    for (T& x : palette) x = fuzzedValue(in, static_cast<T*>(nullptr));
    uint64_t state = in.ConsumeIntegral<uint64_t>();
    auto next = [&state] {  // splitmix64
      uint64_t z = (state += 0x9e3779b97f4a7c15u);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
      return z ^ (z >> 31);
    };
    std::vector<T> a(static_cast<size_t>(n));
    for (size_t i = 0; i < a.size(); ++i) {
      if (order == 4) {
        // The first palette value repeated, one element in eight moved a
        // few steps (ulps, for doubles) off it: values a vector sort may
        // take as equal to a repeated pivot.
        const uint64_t r = next();
        a[i] = (r & 7) == 0 ? nearby(palette[0], static_cast<int>((r >> 3) % 7) - 3) : palette[0];
      } else if (order == 1) {
        a[i] = static_cast<T>(i);
      } else if (order == 2) {
        a[i] = static_cast<T>(n - static_cast<int32_t>(i));
      } else {
        const uint64_t r = next();
        a[i] = order == 3 ? static_cast<T>(r % 16) : static_cast<T>(static_cast<int32_t>(r));
      }
      if ((next() & 255) < share) a[i] = palette[next() % 4];
    }
    std::vector<T> expected = a;
    sortLongModel(expected);
    List list{a.data(), n};
    A::sort(&list);
    CHECK(sameBits(a.data(), expected));
  }

  size_t offsetOf(int32_t index) const {
    size_t offset = 0;
    for (int32_t k = 0; k < index; ++k) offset += model_[k].size();
    return offset;
  }

  void compareAll() const {
    for (size_t i = 0; i < 3; ++i) {
      const List& list = lists_[i];
      CHECK(list.count == static_cast<int32_t>(models_[i].size()));
      CHECK(sameBits(list.items, models_[i]));
      // Exact fit, but after a reserve: a list's block holds just its
      // elements, and none while it has none.
      CHECK((list.items == nullptr) == (room_[i] == 0));
      if (list.items != nullptr) CHECK(testalloc::blockBytes(list.items) == room_[i] * sizeof(T));
    }
    CHECK(store_.listCount == static_cast<int32_t>(model_.size()));
    std::vector<T> flat;
    for (size_t k = 0; k < model_.size(); ++k) {
      CHECK(store_.counts[k] == static_cast<int32_t>(model_[k].size()));
      flat.insert(flat.end(), model_[k].begin(), model_[k].end());
    }
    CHECK(sameBits(store_.data, flat));
    CHECK(A::byteSize(&store_) == static_cast<int32_t>(flat.size() * sizeof(T)));
    if (!model_.empty()) {
      // A store that holds sub-lists keeps a block, even for no elements.
      CHECK(store_.data != nullptr);
      CHECK(testalloc::blockBytes(store_.data) == std::max<size_t>(flat.size(), 1) * sizeof(T));
      CHECK(testalloc::blockBytes(store_.counts) == model_.size() * sizeof(int32_t));
    }
    if (viewIndex_ >= 0) {
      CHECK(view_.items == store_.data + offsetOf(viewIndex_));
      CHECK(view_.count == static_cast<int32_t>(model_[viewIndex_].size()));
    } else {
      CHECK(view_.items == nullptr && view_.count == 0);
    }
  }

  List lists_[3]{};
  std::vector<T> models_[3];
  size_t room_[3] = {};  // elements each list's block has room for
  typename A::Store store_{};
  std::vector<std::vector<T>> model_;
  List view_{};
  int32_t viewIndex_ = -1;                   // sub-list the view shows, -1 while it is empty
  List keyCopy_{};                           // the index searches' key copy
  typename IndexKind<List>::Index index_{};  // an index of the store
  ListStoreCursor cursor_{};
  size_t cursorIndex_ = 0;  // the sub-list the cursor is at
  List cursorView_{};
  int longSorts_ = 0;
};

int64_t scratchBlocks() {
  return (intSearchKey.items != nullptr) + (doubleSearchKey.items != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  testalloc::reset();
  testalloc::setZeroSizeGivesNull(in.ConsumeBool());
  testalloc::setAlwaysMove(in.ConsumeBool());
  const int64_t blocksBefore = testalloc::liveBlocks() - scratchBlocks();
  {
    World<IntList> ints;
    World<DoubleList> doubles;
    for (int steps = 0; steps < 256 && in.remaining_bytes() > 0; ++steps) {
      // Now and then the next operation's k-th allocation fails.
      const int32_t failAt =
          in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegralInRange<int32_t>(1, 2) : 0;
      if (in.ConsumeBool()) {
        ints.step(in, failAt);
      } else {
        doubles.step(in, failAt);
      }
    }
  }
  // Every block is released with its records but the searches' key copies.
  CHECK(testalloc::liveBlocks() == blocksBefore + scratchBlocks());
  testalloc::reset();
  return 0;
}
