// SPDX-License-Identifier: MIT
// The membership index, held to a literal scan: sort a copy of each
// sub-list from `from` on and compare it with the sorted key.
#include "search/list_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "search/index_hash.h"
#include "support/list_fixtures.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. A difference this small is far inside the tolerance, so it has to
// match zero.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

template <typename T>
int32_t referenceFind(const std::vector<std::vector<T>>& rows, const std::vector<T>& key,
                      int32_t from) {
  // A negative `from` is raised to 0 before the cast, which would otherwise wrap it to a huge
  // index. A `from` at or past the end skips the loop and gives -1.
  for (auto i = static_cast<size_t>(std::max(from, 0)); i < rows.size(); ++i) {
    if (sameElements(rows[i], key)) return static_cast<int32_t>(i);
  }
  return -1;
}

template <typename T>
std::vector<int32_t> referenceFindAll(const std::vector<std::vector<T>>& rows,
                                      const std::vector<T>& key, int32_t from) {
  std::vector<int32_t> found;
  // Walking upwards makes the result ascending, the order findAll is held to. Its size is the full
  // count, whatever capacity the caller later gives.
  for (auto i = static_cast<size_t>(std::max(from, 0)); i < rows.size(); ++i) {
    if (sameElements(rows[i], key)) found.push_back(static_cast<int32_t>(i));
  }
  return found;
}

// Every row's first match written out plainly: the first j <= i whose row
// holds the same elements, or i itself when none does (a row with a NaN).
template <typename T>
std::vector<int32_t> referenceFirstMatches(const std::vector<std::vector<T>>& rows) {
  std::vector<int32_t> first(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    first[i] = static_cast<int32_t>(i);
    for (size_t j = 0; j < i; ++j) {
      if (sameElements(rows[j], rows[i])) {
        first[i] = static_cast<int32_t>(j);
        break;
      }
    }
  }
  return first;
}

// What an index record holds, to show a call left it as it was.
struct IndexState {
  const void* buckets;
  const void* members;
  const void* marks;
  uint32_t entryCount;
  uint32_t memberCount;
  int32_t seen;
  bool operator==(const IndexState&) const = default;
};
template <typename Index>
IndexState indexState(const Index& index) {
  return {index.buckets,    index.members,     index.marks,
          index.entryCount, index.memberCount, index.seen};
}

// The keys of a batch as a store record over vectors of the test's own,
// so that building it allocates nothing through the library.
template <typename List>
struct KeyStore {
  using T = typename Kind<List>::Element;
  std::vector<T> data;
  std::vector<int32_t> counts;
  typename Kind<List>::Store store{};
  // Keys are laid end to end in data, with their lengths in counts: {{2, 1}, {4}} becomes data 2,
  // 1, 4 and counts 2, 1.
  explicit KeyStore(const std::vector<std::vector<T>>& keys) {
    for (const auto& key : keys) {
      data.insert(data.end(), key.begin(), key.end());
      counts.push_back(static_cast<int32_t>(key.size()));
    }
    // The record borrows the vectors' pointers, so it is filled only after the last insertion,
    // when no reallocation can move them. A later in-place change to counts is seen through store
    // as well.
    store = {data.data(), counts.data(), static_cast<int32_t>(counts.size())};
  }
};

// A store of literal rows with an index of it, both released at the end.
template <typename List>
struct Indexed {
  using K = Kind<List>;
  using I = IndexKind<List>;
  using T = typename K::Element;
  // Mirrors the store: rows[i] holds what sub-list i was given, so positions from the reference
  // scan compare directly with positions from the index.
  std::vector<std::vector<T>> rows;
  OwnedStore<typename K::Store> owned;
  // Starts zeroed, which is the state of an index that has never been updated. Such an index
  // answers by scanning.
  typename I::Index index{};

  explicit Indexed(const std::vector<std::vector<T>>& initial) { add(initial); }
  Indexed(std::initializer_list<std::vector<T>> initial) { add(initial); }
  // A copy would hold the same index blocks, and both destructors would release them.
  Indexed(const Indexed&) = delete;
  Indexed& operator=(const Indexed&) = delete;
  ~Indexed() { I::release(&index); }

  void add(const std::vector<std::vector<T>>& more) {
    for (auto row : more) {
      const List list{row.data(), static_cast<int32_t>(row.size())};
      if (K::add(&owned.store, &list) != kListOk) ADD_FAILURE() << "fixture add failed";
      rows.push_back(row);
    }
  }
  // The same in one call, for stores of many rows.
  void addAtOnce(const std::vector<std::vector<T>>& more) {
    std::vector<std::vector<T>> copies = more;
    std::vector<List> lists;
    lists.reserve(copies.size());
    for (auto& row : copies) lists.push_back({row.data(), static_cast<int32_t>(row.size())});
    if (K::addAll(&owned.store, lists.data(), static_cast<int32_t>(lists.size())) != kListOk) {
      ADD_FAILURE() << "fixture add failed";
    }
    rows.insert(rows.end(), more.begin(), more.end());
  }
  int32_t update() { return I::update(&index, &owned.store); }
  // Every sub-list's first match, with room for one entry more, which must
  // stay as it was.
  std::vector<int32_t> firstMatches(int32_t* result) {
    std::vector<int32_t> first(rows.size() + 1, -7);
    *result = I::findDuplicates(&index, &owned.store, first.data());
    if (first.back() != -7) ADD_FAILURE() << "written past the sub-lists";
    first.pop_back();
    return first;
  }
  int32_t find(std::vector<T> key, int32_t from = 0) const {
    const List list{key.data(), static_cast<int32_t>(key.size())};
    return I::find(&index, &owned.store, &list, from);
  }
  // Every match with room for `capacity`, as findAll gives it: the count,
  // then the matches written.
  std::vector<int32_t> findAll(std::vector<T> key, int32_t from, int32_t capacity) const {
    const List list{key.data(), static_cast<int32_t>(key.size())};
    std::vector<int32_t> results(static_cast<size_t>(std::max(capacity, 0)) + 1, -7);
    const int32_t count = I::findAll(&index, &owned.store, &list, from,
                                     capacity == 0 ? nullptr : results.data(), capacity);
    std::vector<int32_t> got{count};
    for (int32_t k = 0; k < std::min(count, capacity); ++k) got.push_back(results[k]);
    // Nothing past the first `capacity` is written.
    if (results[static_cast<size_t>(std::max(capacity, 0))] != -7) got.push_back(-99);
    return got;
  }
  // Every key at every `from` (and one either side) answers as the scan
  // does: one at a time, all keys in one batch, and every match.
  void expectScanAnswers(const std::vector<std::vector<T>>& keys) const {
    const KeyStore<List> batch(keys);
    for (int32_t from = -1; from <= static_cast<int32_t>(rows.size()) + 1; ++from) {
      std::vector<int32_t> many(keys.size() + 1, -7);
      ASSERT_EQ(I::findMany(&index, &owned.store, &batch.store, from, many.data()), kListOk);
      for (size_t k = 0; k < keys.size(); ++k) {
        const std::vector<T>& key = keys[k];
        const int32_t expected = referenceFind(rows, key, from);
        ASSERT_EQ(find(key, from), expected) << testing::PrintToString(key) << " from " << from;
        ASSERT_EQ(many[k], expected) << testing::PrintToString(key) << " from " << from;
        const std::vector<int32_t> all = referenceFindAll(rows, key, from);
        const auto total = static_cast<int32_t>(all.size());
        std::vector<int32_t> expectedAll{total};
        expectedAll.insert(expectedAll.end(), all.begin(), all.end());
        ASSERT_EQ(findAll(key, from, total + 1), expectedAll) << testing::PrintToString(key);
        ASSERT_EQ(findAll(key, from, 0), std::vector<int32_t>{total});
        if (total > 1) {
          ASSERT_EQ(findAll(key, from, 1), (std::vector<int32_t>{total, all[0]}));
        }
      }
      ASSERT_EQ(many[keys.size()], -7) << "written past the keys";
    }
  }
};

template <typename List>
class ListIndexTest : public LibraryTest {};

// Each TYPED_TEST below is instantiated once for every list type in ListKinds, with TypeParam
// naming the list and Kind giving its element type and store functions.
TYPED_TEST_SUITE(ListIndexTest, ListKinds);

TYPED_TEST(ListIndexTest, FindsTheFirstSubListFromFromWithTheKeysElements) {
  using T = typename Kind<TypeParam>::Element;
  struct Case {
    std::vector<T> key;
    int32_t from;
    int32_t found;
  };
  // The rows are those given to `s` below. {1, 3} from 2 passes rows 0 and 1 and stops at 4, and
  // from 5 nothing is left. {7, 7} fails because row 6 holds three sevens. The empty key matches
  // the empty rows 2 and 5.
  const Case cases[] = {
      {{3, 1}, 0, 0},  {{1, 3}, 1, 1}, {{1, 3}, 2, 4},  {{1, 3}, 5, -1},    {{}, 0, 2},
      {{}, 3, 5},      {{2}, -7, 3},   {{3, 3}, 0, -1}, {{1, 3, 3}, 0, -1}, {{2}, 6, -1},
      {{2}, 1000, -1}, {{1}, 0, -1},   {{3, 1}, 4, 4},  {{7, 7, 7}, 0, 6},  {{7, 7}, 0, -1},
  };
  Indexed<TypeParam> s({{3, 1}, {1, 3}, {}, {2}, {3, 1}, {}, {7, 7, 7}});
  ASSERT_EQ(s.update(), kListOk);
  const StoreState before = storeState(s.owned.store);
  for (const Case& c : cases) {
    EXPECT_EQ(s.find(c.key, c.from), c.found) << testing::PrintToString(c.key) << " " << c.from;
    // The reference scan is held to the same literal answers, so a mistake in the scan cannot hide
    // one in the index in the tests that rely on it.
    EXPECT_EQ(referenceFind(s.rows, c.key, c.from), c.found);
  }
  // Finds write nothing: the store keeps its order.
  EXPECT_EQ(storeState(s.owned.store), before);
}

TYPED_TEST(ListIndexTest, SubListsAddedAfterAnUpdateAreFoundBeforeAndAfterTheNext) {
  using T = typename Kind<TypeParam>::Element;
  Indexed<TypeParam> s({{1, 2}, {4}});
  const std::vector<std::vector<T>> keys = {{2, 1}, {4}, {5, 6}, {6, 5}, {}, {9}};
  s.expectScanAnswers(keys);  // never updated: the index scans
  ASSERT_EQ(s.update(), kListOk);
  s.add({{6, 5}, {}, {2, 1}});
  s.expectScanAnswers(keys);  // the new sub-lists are scanned
  ASSERT_EQ(s.update(), kListOk);
  // Two sub-lists from the first update and three from the second. A smaller number would mean
  // that some are still being scanned.
  EXPECT_EQ(s.index.seen, 5);
  s.expectScanAnswers(keys);
  ASSERT_EQ(s.update(), kListOk);  // nothing new: nothing changes
  s.expectScanAnswers(keys);
}

// Updates after every few adds, so that the table grows and rehashes
// several times.
TYPED_TEST(ListIndexTest, AnIndexUpdatedAsTheStoreGrowsAnswersAsTheScan) {
  using T = typename Kind<TypeParam>::Element;
  Indexed<TypeParam> s(std::vector<std::vector<T>>{});
  std::vector<std::vector<T>> keys;
  for (int step = 0; step < 30; ++step) {
    std::vector<std::vector<T>> more;
    // Row step * 7 + k holds {step, k, 3}, so the thirty steps make 210 rows.
    for (int k = 0; k < 7; ++k) more.push_back({static_cast<T>(step), static_cast<T>(k), 3});
    s.add(more);
    // A reordering of one row just added. At step 10 the key is {3, 10, 3}, whose match is row 10
    // * 7 + 3 = 73.
    keys.push_back({3, static_cast<T>(step), static_cast<T>(step % 7)});
    ASSERT_EQ(s.update(), kListOk);
  }
  EXPECT_GT(s.index.bucketCount, 1u);
  // Matches row 24. Step 3 has already pushed the same key, so the batch also carries a duplicate,
  // and both copies must get the same answer.
  keys.push_back({3, 3, 3});
  s.expectScanAnswers(keys);
}

TYPED_TEST(ListIndexTest, CorruptRecordsAreRefused) {
  using K = Kind<TypeParam>;
  using I = IndexKind<TypeParam>;
  Indexed<TypeParam> s({{1}, {2}});
  ASSERT_EQ(s.update(), kListOk);
  // Only the record is copied. It shares the fixture's arrays, so changing its fields leaves the
  // real store intact, and it must not be released.
  typename K::Store corrupt = s.owned.store;
  corrupt.listCount = -1;
  EXPECT_EQ(I::update(&s.index, &corrupt), kListNoMemory);
  // The negative count belongs to a third sub-list, one beyond the two the index has seen.
  const std::vector<int32_t> counts{1, 2, -5};
  typename K::Store badCount = s.owned.store;
  badCount.counts = const_cast<int32_t*>(counts.data());
  badCount.listCount = 3;
  EXPECT_EQ(I::update(&s.index, &badCount), kListNoMemory);
  // A refused update must not move the index forward. It still describes the real store, which the
  // scan comparison at the end confirms.
  EXPECT_EQ(s.index.seen, 2);
  // A key with a negative count is corrupt too: no find answers it.
  const TypeParam negative{nullptr, -1};
  EXPECT_EQ(I::find(&s.index, &s.owned.store, &negative, 0), kListNoMemory);
  s.expectScanAnswers({{1}, {2}});
}

TYPED_TEST(ListIndexTest, AFreedIndexIsEmptyAndStillAnswersByScanning) {
  using I = IndexKind<TypeParam>;
  Indexed<TypeParam> s({{1, 2}, {2, 1}, {3}});
  ASSERT_EQ(s.update(), kListOk);
  I::release(&s.index);
  const typename I::Index zero{};
  // Comparing whole records byte by byte catches a pointer or count left behind in any field. The
  // update further down then shows that a released record can be filled again.
  EXPECT_EQ(std::memcmp(&s.index, &zero, sizeof zero), 0);
  s.expectScanAnswers({{2, 1}, {3}, {4}});
  ASSERT_EQ(s.update(), kListOk);
  s.expectScanAnswers({{2, 1}, {3}, {4}});
}

TYPED_TEST(ListIndexTest, AStoreWithFewerSubListsThanSeenStartsTheIndexOver) {
  using K = Kind<TypeParam>;
  using I = IndexKind<TypeParam>;
  Indexed<TypeParam> big({{1}, {2}, {3}, {4}});
  Indexed<TypeParam> small({{4}, {1, 1}});
  ASSERT_EQ(big.update(), kListOk);
  // Before an update the index of `big` is not trusted for `small`.
  using T = typename K::Element;
  std::vector<T> ones{1, 1};
  const TypeParam onesKey{ones.data(), 2};
  // The index has seen four sub-lists and this store has two, so its entries describe other data.
  // The answer has to come from the store's own sub-list 1.
  EXPECT_EQ(I::find(&big.index, &small.owned.store, &onesKey, 0), 1);
  // Two sub-lists are fewer than the four seen, so the update rebuilds from the beginning and
  // `seen` drops to 2.
  ASSERT_EQ(I::update(&big.index, &small.owned.store), kListOk);
  EXPECT_EQ(big.index.seen, 2);
  std::vector<T> four{4};
  const TypeParam fourKey{four.data(), 1};
  // {4} was sub-list 3 in `big` and is sub-list 0 here. An entry kept from the old store would
  // show up as a wrong or missing position.
  EXPECT_EQ(I::find(&big.index, &small.owned.store, &fourKey, 0), 0);
  EXPECT_EQ(I::find(&big.index, &small.owned.store, &onesKey, 0), 1);
}

TYPED_TEST(ListIndexTest, ManyEqualMultisetsAnswerAsTheScanFromEveryFrom) {
  using T = typename Kind<TypeParam>::Element;
  std::vector<std::vector<T>> rows;
  // Two multisets are interleaved: {2, 1} sits at 3, 10, 17 and so on up to 297, which makes 43
  // rows, and {1, 2, 2} fills the other 257. Long runs of equal rows make starting in the middle
  // of a chain matter.
  for (int i = 0; i < 300; ++i)
    rows.push_back(i % 7 == 3 ? std::vector<T>{2, 1} : std::vector<T>{1, 2, 2});
  // These rows put a stretch without matches behind the chains, so a large `from` lies past every
  // match while indexed rows remain.
  for (int i = 0; i < 100; ++i) rows.push_back({9});
  Indexed<TypeParam> s(rows);
  ASSERT_EQ(s.update(), kListOk);
  s.expectScanAnswers({{2, 2, 1}, {1, 2}, {1}});
}

// A chain of 100 that ends before `from`: while it is walked, the scan
// that joins the walk passes the indexed sub-lists and goes on into the
// new ones, where the walk's end must leave it.
TYPED_TEST(ListIndexTest, AScanThatPassedTheIndexGoesOnWhereItWas) {
  using T = typename Kind<TypeParam>::Element;
  // Rows 0 to 99 match the key and rows 100 to 149 do not; these are indexed. The later adds put
  // non-matching rows at 150 to 189 and matching ones at 190 to 209, so from 100 the answer is
  // 190.
  std::vector<std::vector<T>> rows(100, {1, 2, 2});
  rows.resize(150, {9});
  Indexed<TypeParam> s(rows);
  ASSERT_EQ(s.update(), kListOk);
  s.add(std::vector<std::vector<T>>(40, {9}));
  s.add(std::vector<std::vector<T>>(20, {2, 1, 2}));
  s.expectScanAnswers({{2, 2, 1}});
}

TYPED_TEST(ListIndexTest, LongKeysAndSubListsAnswerAsTheScan) {
  using T = typename Kind<TypeParam>::Element;
  std::vector<T> longRow(200);
  // The values repeat every 37 places, so a long key has many duplicates whose multiplicity must
  // be compared as well.
  for (size_t k = 0; k < longRow.size(); ++k) longRow[k] = static_cast<T>(k % 37);
  std::vector<T> reversed(longRow.rbegin(), longRow.rend());
  std::vector<T> other = longRow;
  // Changes one element from 5 to 99. Row 0 then differs from longRow in a single value, and
  // longRow must be found at row 2, its reversed copy.
  other[5] = 99;
  Indexed<TypeParam> s({other, {1}, reversed});
  ASSERT_EQ(s.update(), kListOk);
  s.expectScanAnswers({longRow, other});
}

// Finds of short keys allocate nothing, so each attempt checks its answers
// with the failure still armed; the second update gets its memory.
TYPED_TEST(ListIndexTest, AFailedUpdateLeavesAnIndexThatAnswersAsBefore) {
  using T = typename Kind<TypeParam>::Element;
  const std::vector<std::vector<T>> keys = {{2, 1}, {3}, {5, 5}, {}, {8}};
  sweepAllocationFailures([&](int32_t k) {
    Indexed<TypeParam> s({{1, 2}, {3}, {}});
    ASSERT_EQ(s.update(), kListOk);
    s.add({{5, 5}, {2, 1}, {8}});
    // Armed after the first update and the adds, so that only requests made from here on can fail.
    // `k` selects which one.
    testalloc::failRequest(k);
    const int32_t result = s.update();
    // An update that makes fewer than k requests never reaches the failure and succeeds. The
    // expectations therefore follow failureHit rather than k.
    EXPECT_EQ(result, testalloc::failureHit() ? kListNoMemory : kListOk);
    // The update is all or nothing: `seen` is either the old 3 or the full 6, with no value
    // between for a half-added batch.
    EXPECT_EQ(s.index.seen, testalloc::failureHit() ? 3 : 6);
    s.expectScanAnswers(keys);
    ASSERT_EQ(s.update(), kListOk);
    EXPECT_EQ(s.index.seen, 6);
    s.expectScanAnswers(keys);
  });
}

// Pointing an index at a store with fewer sub-lists forces a rebuild. The old contents may be
// given up only once the new ones have their memory.
TYPED_TEST(ListIndexTest, AFailedRestartKeepsTheOldIndex) {
  sweepAllocationFailures([&](int32_t k) {
    Indexed<TypeParam> big({{1}, {2}, {3}});
    Indexed<TypeParam> small({{2}});
    ASSERT_EQ(big.update(), kListOk);
    testalloc::failRequest(k);
    const int32_t result = IndexKind<TypeParam>::update(&big.index, &small.owned.store);
    EXPECT_EQ(result, testalloc::failureHit() ? kListNoMemory : kListOk);
    EXPECT_EQ(big.index.seen, testalloc::failureHit() ? 3 : 1);
    if (testalloc::failureHit()) {
      // After a failure the index still describes `big`. After a success it describes `small`, so
      // only that store is queried in the other branch.
      big.expectScanAnswers({{1}, {2}, {3}});
    } else {
      const std::vector<typename Kind<TypeParam>::Element> two{2};
      const TypeParam key{const_cast<typename Kind<TypeParam>::Element*>(two.data()), 1};
      EXPECT_EQ(IndexKind<TypeParam>::find(&big.index, &small.owned.store, &key, 0), 0);
    }
  });
}

TYPED_TEST(ListIndexTest, AKeyWhoseScratchCannotBeHadGivesNoMemory) {
  using T = typename Kind<TypeParam>::Element;
  // The length matters: a find with this key may ask for scratch memory, while the one-element key
  // further down must not.
  std::vector<T> longKey(65, 1);
  Indexed<TypeParam> s({longKey, {1}});
  ASSERT_EQ(s.update(), kListOk);
  sweepAllocationFailures([&](int32_t k) {
    testalloc::failRequest(k);
    const int32_t result = s.find(longKey);
    EXPECT_EQ(result, testalloc::failureHit() ? kListNoMemory : 0);
  });
  // Short keys need no allocation at all.
  testalloc::failRequest(1, 1000);
  EXPECT_EQ(s.find({1}), 1);
  // This would be true had the short find made even one request.
  EXPECT_FALSE(testalloc::failureHit());
}

TYPED_TEST(ListIndexTest, ASubListWrittenThroughAViewIsNeverReportedFalsely) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  Indexed<TypeParam> s({{1, 2}, {3, 4}, {3, 4}});
  ASSERT_EQ(s.update(), kListOk);
  TypeParam view{};
  // The view points into the store's own elements, so a write through it changes the sub-list
  // without the index being told.
  K::view(&s.owned.store, 1, &view);
  view.items[0] = 9;  // sub-list 1 is now 9, 4
  // The index was built when sub-list 1 still held 3, 4. A find must compare with the store's
  // present contents, pass over 1 and go on to 2.
  EXPECT_EQ(s.find({4, 3}), 2);
  const int32_t moved = s.find({9, 4});
  // Missing the changed sub-list is allowed, because the index was built from its old elements.
  // Reporting a sub-list that does not hold 9, 4 is not.
  EXPECT_TRUE(moved == -1 || moved == 1) << moved;
  EXPECT_EQ(s.find(std::vector<T>{9, 4}, 2), -1);
}

// Random stores over a few values, every key of a row and some not there.
TYPED_TEST(ListIndexTest, RandomStoresAnswerAsTheScan) {
  using T = typename Kind<TypeParam>::Element;
  // A fixed seed gives the same stores in each run, so a failure can be repeated.
  std::mt19937 rng(14);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<T>> rows(1 + rng() % 40);
    for (auto& row : rows) {
      // Zero to four elements with values 0 to 3 leave few distinct multisets, so equal rows and
      // empty rows come up often.
      row.resize(rng() % 5);
      for (T& x : row) x = static_cast<T>(rng() % 4);
    }
    // The first half is indexed and the rest added afterwards, so finds cross from seen to unseen
    // sub-lists. With a single row the half is empty and the update runs on an empty store.
    const auto half = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
    Indexed<TypeParam> s(std::vector<std::vector<T>>(rows.begin(), half));
    ASSERT_EQ(s.update(), kListOk);
    s.add(std::vector<std::vector<T>>(half, rows.end()));
    std::vector<std::vector<T>> keys = rows;
    // Five elements are more than a row can have here, so this key has no match.
    keys.push_back({0, 1, 2, 3, 3});
    s.expectScanAnswers(keys);
  }
}

// Each sub-list's first match, against the quadratic model, through an
// index never updated, one updated for part of the store, and one up to
// date (which the call only reads). The store and what the index answers
// stay as they were.
TYPED_TEST(ListIndexTest, DuplicatesNameEachSubListsFirstMatchAsTheQuadraticModel) {
  using T = typename Kind<TypeParam>::Element;
  using Rows = std::vector<std::vector<T>>;
  struct Case {
    const char* what;
    Rows rows;
    std::vector<int32_t> first;
  };
  const Case cases[] = {
      {"no sub-lists", {}, {}},
      {"one", {{4, 2}}, {0}},
      {"repeated", {{1, 2}, {3}, {1, 2}, {3}, {1, 2}}, {0, 1, 0, 1, 0}},
      {"permuted", {{1, 2, 3}, {3, 1, 2}, {2, 3, 1}, {1, 2, 2}, {2, 1, 2}}, {0, 0, 0, 3, 3}},
      {"empty sub-lists", {{}, {0}, {}, {0, 0}, {}}, {0, 1, 0, 3, 0}},
      {"all equal", {{5, 5, 6}, {5, 6, 5}, {6, 5, 5}, {5, 5, 6}}, {0, 0, 0, 0}},
      {"all distinct", {{1}, {2}, {1, 1}, {1, 2}, {2, 2}, {}}, {0, 1, 2, 3, 4, 5}},
      {"multisets, not sets", {{1, 1, 2}, {1, 2, 2}, {2, 1, 1}, {1, 2}}, {0, 1, 0, 3}},
      {"a later first occurrence", {{7}, {8}, {9}, {9}, {8}, {7}}, {0, 1, 2, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(referenceFirstMatches(c.rows), c.first);
    for (const size_t seen : {size_t{0}, c.rows.size() / 2, c.rows.size()}) {
      SCOPED_TRACE(testing::Message() << "index seen " << seen);
      Indexed<TypeParam> s(
          Rows(c.rows.begin(), c.rows.begin() + static_cast<std::ptrdiff_t>(seen)));
      if (seen > 0) {
        ASSERT_EQ(s.update(), kListOk);
      }
      s.add(Rows(c.rows.begin() + static_cast<std::ptrdiff_t>(seen), c.rows.end()));
      const StoreState before = storeState(s.owned.store);
      int32_t result = 0;
      EXPECT_EQ(s.firstMatches(&result), c.first);
      EXPECT_EQ(result, kListOk);
      EXPECT_EQ(s.index.seen, static_cast<int32_t>(c.rows.size()));
      EXPECT_EQ(storeState(s.owned.store), before);
      // Up to date now: read only, the same answers.
      const IndexState indexBefore = indexState(s.index);
      EXPECT_EQ(s.firstMatches(&result), c.first);
      EXPECT_EQ(indexState(s.index), indexBefore);
      s.expectScanAnswers(c.rows);
    }
  }
  // Random stores over a few values, with many repeats and permutations,
  // and runs of one multiset long enough to chain.
  std::mt19937 rng(31);
  for (int round = 0; round < 30; ++round) {
    Rows rows(1 + rng() % 200);
    for (auto& row : rows) {
      row.resize(rng() % 5);
      for (T& x : row) x = static_cast<T>(rng() % 3);
    }
    Indexed<TypeParam> s(rows);
    int32_t result = 0;
    ASSERT_EQ(s.firstMatches(&result), referenceFirstMatches(rows));
    ASSERT_EQ(result, kListOk);
  }
}

// An allocation that fails at any point of the update or of a long
// sub-list's scratch gives kListNoMemory; the store is as it was and the
// index answers every find as the scan. Corrupt records are refused.
TYPED_TEST(ListIndexTest, DuplicatesThatCannotHaveTheirMemoryGiveNoMemory) {
  using T = typename Kind<TypeParam>::Element;
  const std::vector<std::vector<T>> rows = {
      std::vector<T>(70, 1), {1}, std::vector<T>(70, 1), {2, 1}, {1, 2}};
  // Seen 0: the update builds the index. Seen 2: it adds to it. Seen 5:
  // only the long sub-lists' scratch is asked for.
  for (const size_t seen : {size_t{0}, size_t{2}, rows.size()}) {
    SCOPED_TRACE(testing::Message() << "index seen " << seen);
    int failures = 0;
    sweepAllocationFailures([&](int32_t k) {
      const auto cut = rows.begin() + static_cast<std::ptrdiff_t>(seen);
      Indexed<TypeParam> s(std::vector<std::vector<T>>(rows.begin(), cut));
      if (seen > 0) {
        ASSERT_EQ(s.update(), kListOk);
      }
      s.add(std::vector<std::vector<T>>(cut, rows.end()));
      const StoreState before = storeState(s.owned.store);
      testalloc::failRequest(k);
      int32_t result = 0;
      const std::vector<int32_t> first = s.firstMatches(&result);
      const bool failed = testalloc::failureHit();
      testalloc::reset();
      EXPECT_EQ(storeState(s.owned.store), before);
      if (failed) {
        ++failures;
        EXPECT_EQ(result, kListNoMemory);
      } else {
        EXPECT_EQ(result, kListOk);
        EXPECT_EQ(first, (std::vector<int32_t>{0, 1, 0, 3, 3}));
      }
      s.expectScanAnswers(rows);
    });
    EXPECT_GT(failures, 0);
  }

  Indexed<TypeParam> s({{1}, {1}});
  int32_t first[2] = {-7, -7};
  typename Kind<TypeParam>::Store negative = s.owned.store;
  negative.listCount = -1;
  EXPECT_EQ(IndexKind<TypeParam>::findDuplicates(&s.index, &negative, first), kListNoMemory);
  int32_t badCounts[] = {1, -1};
  typename Kind<TypeParam>::Store badCount = {s.owned.store.data, badCounts, 2};
  EXPECT_EQ(IndexKind<TypeParam>::findDuplicates(&s.index, &badCount, first), kListNoMemory);
  typename Kind<TypeParam>::Store none{};
  EXPECT_EQ(IndexKind<TypeParam>::findDuplicates(&s.index, &none, nullptr), kListOk);
}

TYPED_TEST(ListIndexTest, FindAllCountsEveryMatchAndWritesTheFirstCapacityAscending) {
  using T = typename Kind<TypeParam>::Element;
  struct Case {
    std::vector<T> key;
    int32_t from;
    int32_t capacity;
    std::vector<int32_t> expected;  // the count, then what is written
  };
  // {1, 3} is at 0, 1, 4 and at 7, which is added after the update. Capacity 2 still counts four
  // but writes only 0 and 1. From 5 with capacity 0 the result is just the count 1, and capacity
  // -4 behaves like no room.
  const Case cases[] = {
      {{1, 3}, 0, 10, {4, 0, 1, 4, 7}},
      {{1, 3}, 0, 2, {4, 0, 1}},
      {{3, 1}, 2, 10, {2, 4, 7}},
      {{3, 1}, 5, 0, {1}},
      {{3, 1}, 8, 5, {0}},
      {{}, -3, 5, {2, 2, 5}},
      {{2}, 0, -4, {1}},
      {{9, 9}, 0, 3, {0}},
      {{7, 7, 7}, 6, 1, {1, 6}},
  };
  Indexed<TypeParam> s({{3, 1}, {1, 3}, {}, {2}, {3, 1}, {}, {7, 7, 7}});
  ASSERT_EQ(s.update(), kListOk);
  s.add({{3, 1}});  // one the index has not seen
  for (const Case& c : cases) {
    EXPECT_EQ(s.findAll(c.key, c.from, c.capacity), c.expected)
        << testing::PrintToString(c.key) << " from " << c.from << " room " << c.capacity;
  }
}

// More matches than the stack holds take their room from the allocator.
TYPED_TEST(ListIndexTest, FindAllWhoseMatchesCannotHaveRoomGivesNoMemory) {
  using T = typename Kind<TypeParam>::Element;
  Indexed<TypeParam> s(std::vector<std::vector<T>>(150, {4, 5}));
  ASSERT_EQ(s.update(), kListOk);
  sweepAllocationFailures([&](int32_t k) {
    testalloc::failRequest(k);
    // The capacity is 0 and nothing is written, yet collecting 150 matches can still need memory,
    // so even a call that only counts can fail.
    const std::vector<int32_t> got = s.findAll({5, 4}, 0, 0);
    EXPECT_EQ(got, std::vector<int32_t>{testalloc::failureHit() ? kListNoMemory : 150});
  });
}

TYPED_TEST(ListIndexTest, BatchesAndFindsOfCorruptKeysGiveNoMemory) {
  using I = IndexKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  Indexed<TypeParam> s({{1}, {2}});
  ASSERT_EQ(s.update(), kListOk);
  KeyStore<TypeParam> keys(std::vector<std::vector<T>>{{1}, {2}, {3}});
  int32_t results[3] = {};
  // The store record points at this vector, so the change reaches findMany without rebuilding the
  // record.
  keys.counts[1] = -1;
  EXPECT_EQ(I::findMany(&s.index, &s.owned.store, &keys.store, 0, results), kListNoMemory);
  keys.counts[1] = 1;
  keys.store.listCount = -1;
  EXPECT_EQ(I::findMany(&s.index, &s.owned.store, &keys.store, 0, results), kListNoMemory);
  keys.store.listCount = 0;
  // With no keys there is nothing to write, so a null results pointer is accepted.
  EXPECT_EQ(I::findMany(&s.index, &s.owned.store, &keys.store, 0, nullptr), kListOk);
  const TypeParam negative{nullptr, -1};
  EXPECT_EQ(I::findAll(&s.index, &s.owned.store, &negative, 0, results, 3), kListNoMemory);
}

TYPED_TEST(ListIndexTest, ABatchWhoseLongKeyCannotHaveScratchGivesNoMemory) {
  using I = IndexKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  std::vector<T> longKey(70, 3);
  Indexed<TypeParam> s({{1}, longKey});
  ASSERT_EQ(s.update(), kListOk);
  // The long key stands between two short ones. A failure to get its scratch fails the whole
  // batch, although the keys around it could be answered.
  KeyStore<TypeParam> keys(std::vector<std::vector<T>>{{1}, longKey, {2}});
  sweepAllocationFailures([&](int32_t k) {
    int32_t results[3] = {};
    testalloc::failRequest(k);
    const int32_t result = I::findMany(&s.index, &s.owned.store, &keys.store, 0, results);
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
    } else {
      ASSERT_EQ(result, kListOk);
      // {1} is sub-list 0, the long key is sub-list 1 and {2} is absent.
      EXPECT_EQ(std::vector<int32_t>(results, results + 3), (std::vector<int32_t>{0, 1, -1}));
    }
  });
}

// Structured rows of 4 to 16 values, as the batch's fetch-ahead paths
// meet them: consecutive runs, strided runs, near-repeated values (for
// doubles one step apart, -0 beside +0, and values a little off a cell
// edge), and one multiset held by every 997th row, in one chain.
template <typename T>
T structuredValue(int32_t i, int32_t j) {
  if (i % 3 == 0) return static_cast<T>(16 * i + j);    // consecutive
  if (i % 3 == 1) return static_cast<T>(i + 1024 * j);  // strided
  if constexpr (std::is_same_v<T, double>) {
    const double x = 1.0 + i + 0x1p-33;  // at a cell edge
    switch (j % 4) {
      case 0:
        return std::nextafter(x, 0.0);
      case 1:
        return x + 3e-13 * j;
      case 2:
        return j % 8 == 2 ? -0.0 : 0.0;
      default:
        return x - 4e-13;
    }
  } else {
    return static_cast<T>(i / 2 + (j % 2));  // near-repeated
  }
}

template <typename T>
std::vector<std::vector<T>> structuredRows(int32_t n) {
  std::vector<std::vector<T>> rows(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::vector<T>& row = rows[static_cast<size_t>(i)];
    if (i % 997 == 5) {
      row = {T(1), T(2), T(3), T(4), T(5)};
      continue;
    }
    const int32_t count = 4 + i % 13;
    for (int32_t j = 0; j < count; ++j) row.push_back(structuredValue<T>(i, j));
  }
  return rows;
}

// Keys for those rows: each stored row reversed (a hit, or for a row in
// the chain the chain's first), the same row with one value moved (mostly
// absent), and for doubles the row with its values moved across their cell
// edges within the tolerance.
template <typename T>
std::vector<std::vector<T>> structuredKeys(const std::vector<std::vector<T>>& rows, size_t count) {
  std::vector<std::vector<T>> keys;
  for (size_t q = 0; keys.size() < count; ++q) {
    std::vector<T> key = rows[(q * 7919) % rows.size()];
    std::reverse(key.begin(), key.end());
    if (q % 3 == 1) key[0] = static_cast<T>(key[0] + 1);
    if constexpr (std::is_same_v<T, double>) {
      if (q % 3 == 2) {
        for (double& x : key) x += 6e-13;
      }
    }
    keys.push_back(key);
  }
  return keys;
}

// A batch of the first `size` of `keys` answers as the single finds in
// `single` did, writing nothing past the batch.
template <typename List>
void expectBatchAnswers(const Indexed<List>& s,
                        const std::vector<std::vector<typename Kind<List>::Element>>& keys,
                        size_t size, int32_t from, const std::vector<int32_t>& single) {
  using T = typename Kind<List>::Element;
  const KeyStore<List> batch(std::vector<std::vector<T>>(keys.begin(), keys.begin() + size));
  std::vector<int32_t> many(size + 1, -7);
  ASSERT_EQ(IndexKind<List>::findMany(&s.index, &s.owned.store, &batch.store, from, many.data()),
            kListOk);
  EXPECT_EQ(many.back(), -7) << "written past the keys";
  many.pop_back();
  EXPECT_EQ(many, std::vector<int32_t>(single.begin(), single.begin() + size));
}

// Batches of `sizes` keys, each the first keys of `keys`, answer as single
// finds do, from the start and from the middle.
template <typename List>
void expectBatchesAnswerAsSingleFinds(
    const Indexed<List>& s, const std::vector<std::vector<typename Kind<List>::Element>>& keys,
    const std::vector<size_t>& sizes) {
  for (const int32_t from : {0, static_cast<int32_t>(s.rows.size() / 2)}) {
    std::vector<int32_t> single;
    single.reserve(keys.size());
    for (const auto& key : keys) single.push_back(s.find(key, from));
    for (const size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << size << " keys from " << from);
      expectBatchAnswers(s, keys, size, from, single);
    }
  }
}

// Batch sizes either side of the depth the batch fetches ahead by (8 keys,
// 16 in flight, and half the batch for short ones), and many.
const std::vector<size_t> kBatchSizes = {0,  1,  2,  7,  8,  9,  15, 16,
                                         17, 31, 32, 33, 47, 48, 49, 1000};

// A store small enough for the cache, whose batches are single finds, and
// one whose table (over 2^14 buckets) the batch fetches ahead of.
TYPED_TEST(ListIndexTest, BatchesOfEverySizeAroundTheFetchDepthAnswerAsSingleFinds) {
  using T = typename Kind<TypeParam>::Element;
  for (const int32_t rows : {300, 100000}) {
    SCOPED_TRACE(testing::Message() << rows << " rows");
    Indexed<TypeParam> s(std::vector<std::vector<T>>{});
    s.addAtOnce(structuredRows<T>(rows));
    ASSERT_EQ(s.update(), kListOk);
    ASSERT_EQ(s.index.bucketCount >= (1u << 14), rows > 300);
    expectBatchesAnswerAsSingleFinds(s, structuredKeys(s.rows, 1000), kBatchSizes);
  }
}

// Keys of four negative values, which no structured row holds.
template <typename T>
std::vector<std::vector<T>> missingKeys(size_t count) {
  std::vector<std::vector<T>> keys;
  keys.reserve(count);
  for (size_t q = 0; q < count; ++q) keys.push_back({T(-1), -static_cast<T>(2 + q), T(-3), T(-4)});
  return keys;
}

// Batches that all miss, that all ask one key (one bucket, duplicates in
// the batch), that all ask the chain's multiset, and that mix them, through
// an index that has seen part of the store only and one that has seen it
// all.
TYPED_TEST(ListIndexTest, BatchesOfMissesRepeatsAndOneChainAnswerAsSingleFinds) {
  using T = typename Kind<TypeParam>::Element;
  using Keys = std::vector<std::vector<T>>;
  const Keys rows = structuredRows<T>(100000);
  Indexed<TypeParam> s(Keys{});
  s.addAtOnce(Keys(rows.begin(), rows.begin() + 90000));
  ASSERT_EQ(s.update(), kListOk);
  s.addAtOnce(Keys(rows.begin() + 90000, rows.end()));
  const std::vector<T> chain{T(5), T(4), T(3), T(2), T(1)};
  const Keys misses = missingKeys<T>(100);
  const Keys repeats(100, s.rows[4321]);
  const Keys chains(100, chain);
  Keys mixed(100);
  for (size_t q = 0; q < mixed.size(); ++q) {
    mixed[q] = q % 3 == 0 ? misses[q] : q % 3 == 1 ? repeats[q] : chains[q];
  }
  const std::vector<size_t> sizes = {1, 15, 16, 17, 33, 100};
  for (const char* pass : {"part seen", "all seen"}) {
    SCOPED_TRACE(pass);
    for (const Keys* keys :
         std::initializer_list<const Keys*>{&misses, &repeats, &chains, &mixed}) {
      expectBatchesAnswerAsSingleFinds(s, *keys, sizes);
    }
    EXPECT_EQ(s.find(misses[0]), -1);
    EXPECT_EQ(s.find(chain), 5);
    EXPECT_EQ(s.find(repeats[0]), 4321);
    ASSERT_EQ(s.update(), kListOk);
  }
}

// The arrays copied word for word to other blocks, as a file mapped back
// gives them, and lent to a record: it answers as the index it came from,
// its free releases nothing, and its update builds blocks of its own.
TYPED_TEST(ListIndexTest, AnIndexCopiedWordForWordAndBorrowedAnswersAsTheOriginal) {
  using I = IndexKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  std::vector<std::vector<T>> rows;
  // The pair i % 9, i % 4 repeats after 36 rows, so the 120 rows contain many equal sub-lists.
  for (int i = 0; i < 120; ++i) rows.push_back({static_cast<T>(i % 9), static_cast<T>(i % 4), 1});
  Indexed<TypeParam> s(rows);
  ASSERT_EQ(s.update(), kListOk);
  // With no members the copy of that array below would be empty and prove nothing.
  ASSERT_GT(s.index.memberCount, 0u);
  const typename I::Index& original = s.index;
  // A bucket takes 64 bytes, or eight words. Eight spare words leave room to move the start up to
  // the next 64-byte boundary, which is at most 63 bytes away. An address ending in 0x10 moves to
  // 0x40.
  std::vector<uint64_t> buckets(size_t{original.bucketCount} * 8 + 8);
  // A 64-byte boundary inside the vector, as a mapping's pages give one.
  auto* at = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(buckets.data()) + 63) &
                                         ~uintptr_t{63});
  std::memcpy(at, original.buckets, size_t{original.bucketCount} * 64);
  std::vector<uint64_t> members(original.members, original.members + 2 * original.memberCount);
  // One mark covers 64 sub-lists, rounded up: 120 seen give (120 + 63) / 64 = 2 marks.
  std::vector<uint32_t> marks(original.marks, original.marks + (original.seen + 63) / 64);
  typename I::Index lent = original;
  lent.buckets = at;
  lent.members = members.data();
  // The copied arrays have no slack, so each room is set to exactly what was copied. Keeping the
  // original's larger room would describe memory that is not there.
  lent.memberRoom = original.memberCount;
  lent.marks = marks.data();
  lent.markRoom = static_cast<uint32_t>(marks.size());
  lent.bucketBlock = nullptr;
  lent.borrowed = 1;
  EXPECT_EQ(I::check(&lent, &s.owned.store), 1);
  // The borrowed record moves into the fixture so that its helpers use it, and `lent` now keeps
  // the original blocks. `original` is a reference to s.index, so from here on it names the
  // borrowed record.
  std::swap(s.index, lent);
  s.expectScanAnswers({{1, 0, 0}, {1, 8, 3}, {3, 1, 8}, {2, 2, 2}});
  s.add({{1, 0, 0}});
  ASSERT_EQ(s.update(), kListOk);  // afresh, in blocks of its own
  EXPECT_EQ(s.index.borrowed, 0u);
  EXPECT_NE(s.index.buckets, at);
  s.expectScanAnswers({{1, 0, 0}, {1, 8, 3}});
  // Gives the original blocks back to the fixture, whose destructor releases them. `lent` now
  // holds the blocks the last update built.
  std::swap(s.index, lent);
  I::release(&lent);  // the copy's own blocks
  // The release above cleared the record, so the borrowed state is set up again by hand. `at`
  // points into a vector, and handing it to the allocator would be an error.
  lent.buckets = at;
  lent.borrowed = 1;
  I::release(&lent);  // borrowed: nothing to release, the record zero-filled
  EXPECT_EQ(lent.buckets, nullptr);
  I::release(nullptr);
}

TYPED_TEST(ListIndexTest, CheckPassesTheRecordsUpdatesLeaveAndRefusesInconsistentSizes) {
  using I = IndexKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  std::vector<std::vector<T>> rows = {{1, 2}, {2, 1}, {3}, {}, {2, 1}};
  // Rows 5 to 69 are {4, 4}. Seventy sub-lists give (70 + 63) / 64 = 2 marks, so marks[1], altered
  // below, exists.
  rows.resize(70, {4, 4});  // two marks
  Indexed<TypeParam> s(rows);
  const typename I::Index zero{};
  // A record that has never been updated is consistent with a store that has sub-lists, since it
  // claims to have seen none.
  EXPECT_EQ(I::check(&zero, &s.owned.store), 1);
  ASSERT_EQ(s.update(), kListOk);
  EXPECT_EQ(I::check(&s.index, &s.owned.store), 1);
  ASSERT_GE(s.index.markRoom, 2u);
  using Index = typename I::Index;
  // Each entry breaks one field of a good record and leaves the rest. With seen = 6, for instance,
  // the other fields still describe 70 sub-lists. The entry count is set one above seven per
  // bucket.
  const std::function<void(Index*)> corruptions[] = {
      [](Index* x) { x->seen = 6; },
      [](Index* x) { x->seen = -1; },
      [](Index* x) { ++x->seenElements; },
      [](Index* x) { x->entryCount = 7 * x->bucketCount + 1; },
      [](Index* x) { x->buckets = nullptr; },
      [](Index* x) { x->memberCount = x->memberRoom + 1; },
      [](Index* x) { x->members = nullptr; },
      [](Index* x) { x->markRoom = 0; },
      [](Index* x) { x->marks = nullptr; },
      [](Index* x) {
        // Four bytes further on, the pointer is no longer on a 64-byte boundary.
        x->buckets = reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(x->buckets) + 4);
      },
  };
  for (const auto& corrupt : corruptions) {
    // A copy of the record alone is enough, since the corruptions change its fields and not the
    // arrays it shares with s.index.
    Index bad = s.index;
    corrupt(&bad);
    EXPECT_EQ(I::check(&bad, &s.owned.store), 0);
  }
  // The marks themselves are altered here, in the live index, so the change is undone before the
  // next check. Otherwise that check could fail for the wrong reason.
  ++s.index.marks[1];
  EXPECT_EQ(I::check(&s.index, &s.owned.store), 0);
  --s.index.marks[1];
  typename Kind<TypeParam>::Store shorter = s.owned.store;
  // Fewer sub-lists than the 70 seen: the record cannot belong to such a store.
  shorter.listCount = 4;
  EXPECT_EQ(I::check(&s.index, &shorter), 0);
}

// An index's words travel between platforms in files, so each element's
// summand must be the same function everywhere: the finaliser's published
// values (the first outputs of the generator that feeds it multiples of
// 0x9e3779b97f4a7c15), and the seed entering by exclusive or.
TEST(IndexHashTest, TheFinaliserGivesItsPublishedValuesAndTakesTheSeedByXor) {
  constexpr uint64_t kStep = 0x9e3779b97f4a7c15ULL;
  EXPECT_EQ(tarnwick::finalise64(kStep), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(tarnwick::finalise64(2 * kStep), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(tarnwick::finalise64(3 * kStep), 0x06c45d188009454fULL);
  EXPECT_EQ(tarnwick::finalise64(0), 0u);
  EXPECT_EQ(tarnwick::spread(0x1234, 0xff00ff00ff00ff00ULL),
            tarnwick::finalise64(0x1234 ^ 0xff00ff00ff00ff00ULL));
}

class DoubleListIndexTest : public LibraryTest {};

// Cells are 2^-32 wide below 2^20, centred on multiples of 2^-32: this is
// an edge between two.
const double kEdge = 1.0 + 0x1p-33;
// The next double after the tolerance, so a difference of exactly this much must not match.
const double kAbove = std::nextafter(kDoubleTolerance, kInf);

// The farthest double from x towards `direction` that still matches x, as
// the rule computes the difference, and the first one past it.
double farthestMatch(double x, double direction) {
  // Rounding in this sum can put y on either side of the limit. The first loop draws it back until
  // it matches, and the second pushes it out while the next double still matches.
  double y = x + direction * kDoubleTolerance;
  while (std::fabs(y - x) > kDoubleTolerance) y = std::nextafter(y, x);
  while (std::fabs(std::nextafter(y, direction * kInf) - x) <= kDoubleTolerance) {
    y = std::nextafter(y, direction * kInf);
  }
  return y;
}
double firstMiss(double x, double direction) {
  // One representable step past the last match, which makes the pair the tightest possible test of
  // the limit.
  return std::nextafter(farthestMatch(x, direction), direction * kInf);
}

TEST_F(DoubleListIndexTest, MatchesWithinTheToleranceAcrossCellEdgesAndNeverPastIt) {
  const double below = kEdge - 3e-13;  // a key value just below the edge
  struct Case {
    std::vector<double> row;
    std::vector<double> key;
    bool match;
  };
  // Near the edge a pair can match although its values lie in different cells: +3e-13 and -6e-13
  // are 9e-13 apart. Just below 2^20 neighbouring doubles are 2^-33, about 1.2e-10, apart, so even
  // the nearest neighbour misses. In the last case one pair is 1.8e-12 apart.
  const Case cases[] = {
      {{kEdge}, {kEdge - 5e-13}, true},
      {{kEdge - 4e-13}, {kEdge + 4e-13}, true},
      {{kEdge + 3e-13}, {kEdge - 6e-13}, true},
      {{farthestMatch(kEdge, -1)}, {kEdge}, true},
      {{farthestMatch(kEdge, 1)}, {kEdge}, true},
      {{firstMiss(kEdge, -1)}, {kEdge}, false},
      {{firstMiss(kEdge, 1)}, {kEdge}, false},
      {{farthestMatch(below, 1)}, {below}, true},
      {{firstMiss(below, 1)}, {below}, false},
      {{farthestMatch(below, -1)}, {below}, true},
      {{firstMiss(below, -1)}, {below}, false},
      {{0.0}, {kDoubleTolerance}, true},
      {{0.0}, {kAbove}, false},
      {{-kDoubleTolerance}, {0.0}, true},
      {{-kAbove}, {0.0}, false},
      {{-0.0}, {0.0}, true},
      {{0.0, -0.0}, {-0.0, 0.0}, true},
      {{kTiny, -kTiny}, {0.0, 0.0}, true},
      {{kInf, -kInf}, {-kInf, kInf}, true},
      {{kInf}, {-kInf}, false},
      {{kInf}, {1e308}, false},
      {{kNaN}, {kNaN}, false},
      {{kNaN, 1.0}, {1.0, 2.0}, false},
      {{1.0, 2.0}, {kNaN, 1.0}, false},
      {{0x1p20}, {0x1p20}, true},
      {{0x1p20}, {std::nextafter(0x1p20, 0.0)}, false},
      {{-0x1p20}, {std::nextafter(-0x1p20, 0.0)}, false},
      {{1e300, -1e300}, {-1e300, 1e300}, true},
      {{1e300}, {std::nextafter(1e300, kInf)}, false},
      {{kEdge, kEdge, kEdge}, {kEdge - 6e-13, kEdge + 6e-13, kEdge}, true},
      {{kEdge - 6e-13, kEdge + 6e-13}, {kEdge + 6e-13, kEdge - 6e-13}, true},
      {{kEdge - 9e-13, kEdge + 9e-13}, {kEdge + 9e-13, kEdge + 9e-13}, false},
  };
  for (const Case& c : cases) {
    // Hexfloat shows the exact value. Neighbouring doubles would look the same in default decimal
    // output.
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.row[0] << " / " << c.key[0]);
    ASSERT_EQ(sameElements(c.row, c.key), c.match);
    // The leading {5.0} matches none of the keys, so a match is at 1 rather than 0, and the second
    // copy of the row lets the search from 2 be checked.
    Indexed<DoubleList> s({{5.0}, c.row, c.row});
    ASSERT_EQ(s.update(), kListOk);
    EXPECT_EQ(s.find(c.key), c.match ? 1 : -1);
    EXPECT_EQ(s.find(c.key, 2), c.match ? 2 : -1);
  }
}

// Values packed around cell edges, zeros, infinities, NaN and the start of
// the exact range, drawn at random: the index answers as the scan.
TEST_F(DoubleListIndexTest, ValuesAroundCellEdgesAnswerAsTheScan) {
  const double pool[] = {kEdge,
                         kEdge - 5e-13,
                         kEdge + 5e-13,
                         kEdge - 1e-12,
                         kEdge + 1e-12,
                         kEdge + 1.5e-12,
                         kEdge - 2e-12,
                         0.0,
                         -0.0,
                         kTiny,
                         kDoubleTolerance,
                         -kAbove,
                         kInf,
                         -kInf,
                         kNaN,
                         0x1p20,
                         std::nextafter(0x1p20, 0.0),
                         -1e300};
  std::mt19937 rng(12);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::vector<double>> rows(1 + rng() % 30);
    for (auto& row : rows) {
      row.resize(rng() % 5);
      for (double& x : row) x = pool[rng() % std::size(pool)];
    }
    Indexed<DoubleList> s(rows);
    ASSERT_EQ(s.update(), kListOk);
    std::vector<std::vector<double>> keys = rows;
    for (auto& key : rows) {
      // Shifts each value by -8e-13, -4e-13, 0, 4e-13 or 8e-13, within the tolerance but often
      // across an edge. The cast comes before the subtraction because the generator's result is
      // unsigned and would wrap below zero. `s` has its own copy of the rows, so changing them
      // here is harmless to it.
      for (double& x : key) x += (static_cast<int>(rng() % 5) - 2) * 4e-13;
      keys.push_back(key);
    }
    s.expectScanAnswers(keys);
  }
}

// First matches of doubles follow the tolerance rule, which is not
// transitive: a row 0.9e-12 from two others that are 1.8e-12 apart names
// the first it matches. Zeros of both signs match, a NaN matches nothing
// (not even its own row), and rows across a cell edge match.
TEST_F(DoubleListIndexTest, DuplicatesFollowTheToleranceRuleAcrossCellEdgesZerosAndNaN) {
  using Rows = std::vector<std::vector<double>>;
  struct Case {
    const char* what;
    Rows rows;
    std::vector<int32_t> first;
  };
  const Case cases[] = {
      {"within the tolerance",
       {{1.0, 2.0}, {2.0 + 9e-13, 1.0 - 9e-13}, {1.0, 2.0 + 2e-12}},
       {0, 0, 2}},
      {"not transitive", {{0.0}, {1.8e-12}, {0.9e-12}, {2.7e-12}}, {0, 1, 0, 1}},
      {"both zero signs", {{-0.0}, {0.0}, {0.0, -0.0}, {-0.0, 0.0}, {kTiny}}, {0, 0, 2, 2, 0}},
      {"NaN", {{kNaN}, {kNaN}, {1.0, kNaN}, {kNaN, 1.0}, {1.0}}, {0, 1, 2, 3, 4}},
      {"infinities", {{kInf}, {-kInf}, {kInf}, {1e308}}, {0, 1, 0, 3}},
      {"across a cell edge",
       {{kEdge - 4e-13}, {kEdge + 4e-13}, {firstMiss(kEdge - 4e-13, 1)}, {kEdge}},
       {0, 0, 1, 0}},
      {"the farthest match and the first miss",
       {{kEdge}, {firstMiss(kEdge, -1)}, {farthestMatch(kEdge, 1)}, {firstMiss(kEdge, 1)}},
       {0, 1, 0, 2}},
      {"the exact range", {{0x1p20}, {std::nextafter(0x1p20, 0.0)}, {0x1p20}}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(referenceFirstMatches(c.rows), c.first);
    Indexed<DoubleList> s(c.rows);
    int32_t result = 0;
    EXPECT_EQ(s.firstMatches(&result), c.first);
    EXPECT_EQ(result, kListOk);
  }
}

// Keys whose every value sits at a cell edge try many cell multisets; many
// rows in the same cells share a chain. Both still answer as the scan.
TEST_F(DoubleListIndexTest, KeysAtCellEdgesAndRowsInOneCellAnswerAsTheScan) {
  std::vector<std::vector<double>> rows;
  std::vector<double> atEdges;
  // Cell centres are whole multiples of 2^-32, so 5.5 of them above k lies midway between two
  // centres, on an edge.
  for (int k = 0; k < 14; ++k) atEdges.push_back(k + 0x1p-32 * 5.5);
  for (int i = 0; i < 200; ++i) {
    std::vector<double> row = atEdges;
    // 2^-40 is about 9.1e-13, inside the tolerance, so each of these 200 rows matches atEdges.
    row[static_cast<size_t>(i % 14)] += (i % 2 == 0 ? 1 : -1) * 0x1p-40;  // same cell or the next
    rows.push_back(row);
  }
  rows.push_back(atEdges);
  for (int i = 0; i < 40; ++i) {
    std::vector<double> row(atEdges.begin(), atEdges.begin() + 5);
    // The offset is -1, 0 or 1 times 2^-40, so these 40 rows match the first five values of
    // atEdges. They begin at row 201.
    row[static_cast<size_t>(i % 5)] += (i % 3 - 1) * 0x1p-40;
    rows.push_back(row);
  }
  Indexed<DoubleList> s(rows);
  ASSERT_EQ(s.update(), kListOk);
  std::vector<double> shifted = atEdges;
  // Separates the rows by sign. Where a value was raised by 2^-40 the row still matches the
  // shifted key; where one was lowered, the gap is about 1.8e-12 and it does not.
  for (double& x : shifted) x += 9e-13;
  s.expectScanAnswers({atEdges, shifted, {atEdges.begin(), atEdges.begin() + 5}});
}

}  // namespace
