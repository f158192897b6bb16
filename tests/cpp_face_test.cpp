// SPDX-License-Identifier: MIT
// The C++ face, tarnwick/lists.hpp: List and Store against std::vector and
// a vector of vectors, the hand-off of blocks to and from C records, and
// the strong guarantee under every allocation failure.
#include "tarnwick/lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz/list_model.h"
#include "support/list_fixtures.h"

namespace {

using tarnwick::List;
using tarnwick::Store;

// The concepts the face promises, for both element types.
template <typename T>
constexpr bool kModelsTheRanges = std::ranges::contiguous_range<List<T>>&&
    std::ranges::contiguous_range<const List<T>>&& std::ranges::sized_range<List<T>>&&
        std::is_convertible_v<const List<T>&, std::span<const T>>&& std::is_convertible_v<
            List<T>&, std::span<T>>&& std::is_nothrow_move_constructible_v<List<T>>&&
            std::is_nothrow_move_assignable_v<List<T>>&& std::ranges::forward_range<Store<T>>&&
                std::ranges::forward_range<const Store<T>>&&
                    std::same_as<std::ranges::range_value_t<const Store<T>>, std::span<const T>>&&
                        std::is_nothrow_move_constructible_v<Store<T>>&&
                            std::is_nothrow_move_assignable_v<Store<T>>;
// These are settled while compiling, so a lost property stops the build. The nothrow moves matter
// to callers: a growing std::vector copies its elements when their move may throw, which for a
// List would mean a fresh block per element.
static_assert(kModelsTheRanges<int32_t>);
static_assert(kModelsTheRanges<double>);

// The helpers hand back vectors that own their elements. A snapshot taken before a change
// therefore stays readable after the list or store has moved or freed its block, which the tests
// below rely on.
template <typename T>
class CppFaceTest : public LibraryTest {
 protected:
  using L = ListOf<T>;
  static T value(int i) { return sample<L>(i); }
  // The seed shifts the run: values(3, 5) is value(5), value(6), value(7), and n = 0 gives an
  // empty vector. Two calls whose runs overlap share elements, so tests that need different
  // contents pass seeds far enough apart.
  static std::vector<T> values(int n, int seed = 0) {
    std::vector<T> v;
    for (int i = 0; i < n; ++i) v.push_back(value(seed + i));
    return v;
  }
  // The iterators do not convert to int32_t or double, so the braces pick the vector's range
  // constructor and not an initializer list of two elements.
  static std::vector<T> elements(const List<T>& list) { return {list.begin(), list.end()}; }
  // Empty sub-lists come back as empty vectors in their place, so comparing the results checks the
  // number and position of sub-lists as well as their elements.
  static std::vector<std::vector<T>> subLists(const Store<T>& store) {
    std::vector<std::vector<T>> all;
    for (std::span<const T> sub : store) all.emplace_back(sub.begin(), sub.end());
    return all;
  }
};

using ElementTypes = testing::Types<int32_t, double>;
// Each TYPED_TEST runs once with int32_t and once with double. The fixture is then a dependent
// base class, which is why the bodies must reach its helpers through this->.
TYPED_TEST_SUITE(CppFaceTest, ElementTypes);

TYPED_TEST(CppFaceTest, ListsAreBuiltFromInitializerListsAndSpans) {
  using T = TypeParam;
  const std::vector<T> v = this->values(5);
  const List<T> braced{v[0], v[1], v[2], v[3], v[4]};
  const List<T> spanned{std::span<const T>(v)};
  const List<T> none{};
  EXPECT_EQ(this->elements(braced), v);
  EXPECT_EQ(this->elements(spanned), v);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_EQ(braced.size(), 5u);
  EXPECT_EQ(braced[3], v[3]);
  // The conversion makes a view and copies nothing, so the span has to show the list's own pointer
  // and size.
  const std::span<const T> view = braced;
  EXPECT_EQ(view.data(), braced.data());
  EXPECT_EQ(view.size(), 5u);
  // A list built whole takes one block of its exact size.
  EXPECT_EQ(testalloc::blockBytes(spanned.data()), 5 * sizeof(T));
}

TYPED_TEST(CppFaceTest, ACopyIsDeepAndAMoveLeavesAnEmptyList) {
  using T = TypeParam;
  List<T> original{this->value(1), this->value(2)};
  List<T> copy = original;
  // One write in place and one growth, both on the copy; if the two shared a block, the original
  // would show at least the first.
  copy[0] = this->value(9);
  copy.push_back(this->value(3));
  EXPECT_EQ(this->elements(original), (std::vector<T>{this->value(1), this->value(2)}));
  EXPECT_NE(copy.data(), original.data());

  // Comparing addresses, not elements, is what tells a handed-over block from a copied one. The
  // same address is followed through two moves, a construction and then an assignment to a list
  // that already holds elements.
  const T* const block = original.data();
  List<T> moved = std::move(original);
  EXPECT_EQ(moved.data(), block);
  EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(original.data(), nullptr);
  original = moved;  // a moved-from list is usable
  EXPECT_EQ(this->elements(original), this->elements(moved));
  copy = std::move(moved);
  EXPECT_EQ(copy.data(), block);
}

TYPED_TEST(CppFaceTest, PushBackKeepsOrderAndAllocatesOnlyWhenTheRoomRunsOut) {
  using T = TypeParam;
  List<T> list;
  std::vector<T> reference;
  // With 0 no request is made to fail here; the call is wanted for the count of requests checked
  // after the loop.
  testalloc::failRequest(0);
  for (int i = 0; i < 1000; ++i) {
    list.push_back(this->value(i));
    reference.push_back(this->value(i));
  }
  EXPECT_EQ(this->elements(list), reference);
  // Doubling from 8: 8, 16, ..., 1024.
  EXPECT_EQ(testalloc::requests(), 8);
  // 1000 elements outgrow 512, so the last block has room for 8 * 2^7 = 1024, and it is the eighth
  // one requested.
  EXPECT_EQ(list.capacity(), 1024u);
  EXPECT_EQ(testalloc::blockBytes(list.data()), 1024 * sizeof(T));
}

TYPED_TEST(CppFaceTest, AppendTakesAnySpanAlsoOfTheListsOwnElements) {
  using T = TypeParam;
  struct Case {
    int size;      // elements before
    int reserved;  // room before
    int first;     // first element appended, of the list itself or, when -1, another array
    int n;
  };
  // In order: another array; the whole list onto itself; its elements 2 to 4; its elements 1 to 3
  // into spare room (4 + 3 fits in 16); nothing onto nothing; and the last element of a full list.
  // A list built from a span has no spare room, so the second and third must grow while their
  // source lies in the block being replaced.
  const Case cases[] = {{3, 0, -1, 4}, {3, 0, 0, 3},  {6, 0, 2, 3},
                        {4, 16, 1, 3}, {0, 0, -1, 0}, {5, 5, 4, 1}};
  // Every resize moves the block and scribbles over the old one.
  testalloc::setAlwaysMove(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.reserved << " " << c.first << " " << c.n);
    const std::vector<T> before = this->values(c.size);
    List<T> list{std::span<const T>(before)};
    list.reserve(static_cast<size_t>(c.reserved));
    const std::vector<T> other = this->values(8, 50);
    // Read after the reserve, which may have moved the block; an address taken earlier could point
    // into the old one.
    const T* from = c.first < 0 ? other.data() : list.data() + c.first;
    std::vector<T> expected = before;
    // The expected result is copied out before the append, because from may point into the list's
    // old block once the append has grown it.
    expected.insert(expected.end(), from, from + c.n);

    list.append(std::span<const T>(from, static_cast<size_t>(c.n)));

    EXPECT_EQ(this->elements(list), expected);
  }
}

TYPED_TEST(CppFaceTest, SortIsTheLibrarysSort) {
  using T = TypeParam;
  std::vector<T> raw = this->values(40);
  // In terms of the starting positions, the order becomes 12 down to 0, then 20 to 39, then 19
  // down to 13, so the input holds both falling and rising runs.
  std::reverse(raw.begin(), raw.begin() + 20);
  std::rotate(raw.begin(), raw.begin() + 7, raw.end());
  List<T> list{std::span<const T>(raw)};
  // The record borrows raw's storage, so the C sort below orders raw itself, and raw then serves
  // as the expected result. The list was built first and holds its own unsorted copy.
  ListOf<T> record{raw.data(), static_cast<int32_t>(raw.size())};
  Kind<ListOf<T>>::sort(&record);
  list.sort();
  // Comparing bytes is stricter than comparing with ==, which for doubles takes 0.0 and -0.0 as
  // equal and a NaN as unequal to itself.
  EXPECT_EQ(bytesOf(list.data(), 40), bytesOf(raw.data(), 40));
}

TYPED_TEST(CppFaceTest, SortOnThreadsIsTheLibrarysSortBitForBit) {
  using T = TypeParam;
  // Long enough for threads, in values() order and rotated.
  const size_t n = 300000;
  std::vector<T> raw(n);
  // 7919 and 100003 have no common factor, so the first 100003 steps give each remainder once, in
  // scattered order, and 300000 steps give each two or three times. The product reaches 299999 *
  // 7919 = 2375692081, too large for int32_t, so it is computed in size_t and narrowed after the
  // remainder.
  for (size_t i = 0; i < n; ++i) raw[i] = this->value(static_cast<int32_t>((i * 7919) % 100003));
  for (const int32_t threads : {1, 2, 0}) {
    // Both the list and the expected vector start from the unsorted raw for every thread count;
    // reusing a sorted result would leave the next count nothing to do.
    List<T> list{std::span<const T>(raw)};
    std::vector<T> expected = raw;
    ListOf<T> record{expected.data(), static_cast<int32_t>(n)};
    Kind<ListOf<T>>::sort(&record);
    EXPECT_TRUE(list.sort(threads)) << threads << " threads";
    EXPECT_EQ(bytesOf(list.data(), static_cast<int32_t>(n)),
              bytesOf(expected.data(), static_cast<int32_t>(n)))
        << threads << " threads";
  }
}

TYPED_TEST(CppFaceTest, AListAndACRecordHandTheBlockToEachOther) {
  using T = TypeParam;
  using K = Kind<ListOf<T>>;
  List<T> list{this->value(1), this->value(2)};
  list.reserve(10);  // spare room goes with the block
  // From here the record owns the block and the list holds none. The third element goes in through
  // the C function, which may replace the block, so the record has to be the sole owner.
  ListOf<T> record = list.release();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 0u);
  ASSERT_EQ(K::append(&record, this->value(3)), kListOk);
  EXPECT_EQ(elementsOf(record), (std::vector<T>{this->value(1), this->value(2), this->value(3)}));

  // Ownership passes back to a List, whose destructor will free the block. The record still holds
  // the old pointer and must not be released or appended to after this.
  List<T> back = List<T>::adopt(record);
  back.push_back(this->value(4));
  EXPECT_EQ(this->elements(back),
            (std::vector<T>{this->value(1), this->value(2), this->value(3), this->value(4)}));
  // The record of a list is a source for the C functions that read.
  typename K::Store store{};
  ASSERT_EQ(K::add(&store, &back.record()), kListOk);
  ListOf<T> view{};
  K::view(&store, 0, &view);
  EXPECT_EQ(elementsOf(view), this->elements(back));
  // The C store has no destructor, so it is released by hand, after the view has been read.
  K::releaseStore(&store);
}

TYPED_TEST(CppFaceTest, EveryChangeOfAListGivesTheStrongGuaranteeAndLeaksNothing) {
  using T = TypeParam;
  struct Change {
    const char* name;
    void (*run)(List<T>&, const List<T>&);
  };
  // push_back gets a reference to the list's own first element and one append gets the list
  // itself. Since the list is full, the growth has to keep that source readable until it has been
  // copied.
  const Change changes[] = {
      {"push_back", [](List<T>& l, const List<T>&) { l.push_back(l[0]); }},
      {"append of another", [](List<T>& l, const List<T>& o) { l.append(o); }},
      {"append of its own", [](List<T>& l, const List<T>&) { l.append(l); }},
      {"reserve", [](List<T>& l, const List<T>&) { l.reserve(100); }},
      {"copy assignment", [](List<T>& l, const List<T>& o) { l = o; }},
      {"copy construction", [](List<T>& l, const List<T>& o) { List<T>(o).swap(l); }},
      {"from an initializer list",
       [](List<T>& l, const List<T>& o) {
         // The temporary is complete before the swap starts, so a failed allocation leaves l
         // untouched. After the swap the temporary holds l's former block and frees it.
         List<T>{o[0], o[1]}.swap(l);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Counted outside the sweep, since the lists made inside the lambda are gone when it returns.
    // A block still alive afterwards was lost by the change or by its failure path.
    const int64_t blocks = testalloc::liveBlocks();
    sweepAllocationFailures([&](int32_t k) {
      const std::vector<T> start = this->values(8);
      List<T> list{std::span<const T>(start)};  // full: any growth allocates
      const List<T> other{std::span<const T>(this->values(5, 30))};
      const T* const block = list.data();
      // Armed after the lists are built, so that the failing request belongs to the change and not
      // to the set-up.
      testalloc::failRequest(k);
      try {
        change.run(list, other);
        // A change that returns normally must not have met the failure: swallowing a failed
        // allocation is as wrong as throwing without one.
        EXPECT_FALSE(testalloc::failureHit());
      } catch (const std::bad_alloc&) {
        EXPECT_TRUE(testalloc::failureHit());
        // An unchanged address and capacity ask for more than equal elements: pointers into the
        // list taken before the failed change remain valid.
        EXPECT_EQ(list.data(), block);
        EXPECT_EQ(list.capacity(), 8u);
        EXPECT_EQ(this->elements(list), start);
      }
    });
    EXPECT_EQ(testalloc::liveBlocks(), blocks);
  }
}

TYPED_TEST(CppFaceTest, AStoreHoldsCopiesOfItsSubListsInOrder) {
  using T = TypeParam;
  using K = Kind<ListOf<T>>;
  for (const std::vector<int>& sizes :
       {std::vector<int>{}, {0}, {4, 3, 2, 4}, {0, 0, 3}, {1, 9, 0, 17, 2, 30, 5}}) {
    SCOPED_TRACE(testing::PrintToString(sizes));
    Store<T> store;
    std::vector<std::vector<T>> reference;
    for (const int n : sizes) {
      // The seed is 40 times the sub-list's index, and the longest has 30 elements, so the seeds
      // of different sub-lists do not overlap: index 5 uses 200 to 229. A sub-list read from the
      // wrong offset would therefore tend to show.
      reference.push_back(this->values(n, static_cast<int>(reference.size()) * 40));
      List<T> list{std::span<const T>(reference.back())};
      store.add(list);
      if (!list.empty()) list[0] = this->value(999);  // the store keeps its own copy
    }
    EXPECT_EQ(this->subLists(store), reference);
    EXPECT_EQ(store.size(), reference.size());
    size_t elements = 0;
    for (const auto& sub : reference) elements += sub.size();
    EXPECT_EQ(store.byte_size(), elements * sizeof(T));
    // The record is a store to every C function that reads one.
    EXPECT_EQ(K::byteSize(&store.record()), static_cast<int32_t>(store.byte_size()));
    // A zeroed cursor starts at the first sub-list. The C walk and the C++ iterator then go in
    // step and must agree on address as well as length, so neither may work on a copy.
    ListStoreCursor cursor{};
    ListOf<T> view{};
    for (std::span<const T> sub : store) {
      ASSERT_EQ(K::next(&store.record(), &cursor, &view), 1);
      EXPECT_EQ(view.items, sub.data());
      EXPECT_EQ(static_cast<size_t>(view.count), sub.size());
    }
    EXPECT_EQ(store.empty(), reference.empty());
    // This includes the store of one empty sub-list, which has a byte size of 0 and still must
    // have a data block.
    if (!reference.empty()) {
      EXPECT_NE(store.record().data, nullptr);
    }
  }
}

TYPED_TEST(CppFaceTest, AStoreAddsItsOwnSubListsAndGrowsByDoubling) {
  using T = TypeParam;
  Store<T> store;
  store.add(this->values(3));
  store.add(this->values(5, 10));
  std::vector<std::vector<T>> reference = this->subLists(store);
  testalloc::setAlwaysMove(true);
  for (int round = 0; round < 6; ++round) {
    const std::span<const T> sub = *std::next(store.begin(), round % 2);
    // Copied before the add, because sub looks into the store's own data block, which the add may
    // move. The rounds add 3 and 5 elements in turn, taking the store from 8 elements to 32.
    reference.emplace_back(sub.begin(), sub.end());
    store.add(sub);
  }
  EXPECT_EQ(this->subLists(store), reference);

  Store<T> big;
  testalloc::setAlwaysMove(false);
  testalloc::failRequest(0);
  for (int i = 0; i < 1000; ++i) big.add({this->value(i)});
  // Each block (data, counts, offsets) doubles from 8 to 1024.
  EXPECT_EQ(testalloc::requests(), 24);
  EXPECT_EQ(big.size(), 1000u);
}

TYPED_TEST(CppFaceTest, ABulkAddAddsEachCountsWorthOfValuesAsOneAddEach) {
  using T = TypeParam;
  const std::vector<T> values = this->values(9);
  const std::vector<std::int32_t> counts = {2, 0, 4, 3};
  Store<T> bulk;
  Store<T> one;
  bulk.add(values, counts);
  // The step uses counts[k] before raising k, so at is the sum of the counts passed: k = 0, 1, 2,
  // 3 start at 0, 2, 2, 6. The counts sum to 9, the number of values.
  for (size_t k = 0, at = 0; k < counts.size(); at += static_cast<size_t>(counts[k++])) {
    one.add(std::span<const T>(values).subspan(at, static_cast<size_t>(counts[k])));
  }
  EXPECT_EQ(bulk, one);
  // Its own blocks as the source, while they move as they grow.
  testalloc::setAlwaysMove(true);
  for (int round = 0; round < 3; ++round) {
    const std::span<const T> all(bulk.record().data, bulk.byte_size() / sizeof(T));
    const std::span<const std::int32_t> own(bulk.record().counts, bulk.size());
    // Taken before the add, since both spans look into blocks that the add may replace. Each round
    // doubles the store, from 4 sub-lists to 8, 16 and 32.
    const auto before = this->subLists(bulk);
    bulk.add(all, own);
    auto twice = before;
    twice.insert(twice.end(), before.begin(), before.end());
    EXPECT_EQ(this->subLists(bulk), twice);
  }
  testalloc::setAlwaysMove(false);
  EXPECT_EQ(bulk[bulk.size() - 1].size(), 3u);
  // Counts that do not fit the values change nothing.
  const auto kept = this->subLists(bulk);
  // 2 - 1 + 8 is 9, exactly the number of values, so a check of the sum alone would let this
  // through; the negative count itself has to be noticed. The other vector sums to 5 and leaves
  // four values unclaimed.
  const std::vector<std::int32_t> negative = {2, -1, 8};
  const std::vector<std::int32_t> short_ = {2, 3};
  EXPECT_THROW(bulk.add(values, negative), std::invalid_argument);
  EXPECT_THROW(bulk.add(values, short_), std::invalid_argument);
  EXPECT_EQ(this->subLists(bulk), kept);
}

TYPED_TEST(CppFaceTest, ABulkAddGivesTheStrongGuaranteeUnderEveryAllocationFailure) {
  using T = TypeParam;
  const std::vector<T> values = this->values(40);
  const std::vector<std::int32_t> counts(10, 4);
  const int64_t blocks = testalloc::liveBlocks();
  // An empty store needs its first blocks. With 9 sub-lists the blocks have doubled to 16, and ten
  // more make 19, so the add has to replace blocks that hold data.
  for (const int filled : {0, 9}) {
    sweepAllocationFailures([&](int32_t k) {
      Store<T> store;
      for (int i = 0; i < filled; ++i) store.add(this->values(1, i));
      const auto before = this->subLists(store);
      testalloc::failRequest(k);
      try {
        store.add(values, counts);
        EXPECT_FALSE(testalloc::failureHit());
        EXPECT_EQ(store.size(), static_cast<size_t>(filled) + 10);
      } catch (const std::bad_alloc&) {
        EXPECT_TRUE(testalloc::failureHit());
        EXPECT_EQ(this->subLists(store), before);
      }
    });
  }
  EXPECT_EQ(testalloc::liveBlocks(), blocks);
}

TYPED_TEST(CppFaceTest, FindManyOverARunOfAKeyRecordAnswersAsFindOfEachKey) {
  using T = TypeParam;
  Store<T> store;
  for (int i = 0; i < 30; ++i) store.add(this->values(i % 3 + 1, i % 7));
  const Store<T> keys(store);
  // Keys 10..19 as a record over the middle of the key store's blocks.
  const typename Store<T>::record_type run{
      const_cast<T*>(keys[10].data()), const_cast<std::int32_t*>(keys.record().counts) + 10, 10};
  // 99 is neither an index of the 30 sub-lists nor the -1 for no match, so a slot that find_many
  // left unwritten would show.
  std::vector<std::int32_t> found(10, 99);
  store.find_many(run, found, 2);
  for (size_t k = 0; k < 10; ++k) {
    const std::optional<size_t> at = store.find(keys[10 + k], 2);
    EXPECT_EQ(found[k], at ? static_cast<std::int32_t>(*at) : -1);
  }
  // Starting at 40, past the 30 sub-lists, is a search without a match and not an error.
  store.find_many(run, found, 40);
  EXPECT_EQ(found, std::vector<std::int32_t>(10, -1));
}

TYPED_TEST(CppFaceTest, FirstMatchesGiveForEachSubListWhatAFindOfItFromTheStartGives) {
  using T = TypeParam;
  Store<T> store;
  // Length and seed repeat after 15 sub-lists, so sub-list 15 equals sub-list 0 and its first
  // match must be 0.
  for (int i = 0; i < 40; ++i) store.add(this->values(i % 3 + 1, i % 5));
  const std::vector<std::int32_t> first = store.first_matches();
  ASSERT_EQ(first.size(), store.size());
  std::size_t firsts = 0;
  for (std::size_t i = 0; i < store.size(); ++i) {
    // The optional can be dereferenced because a sub-list matches itself at the latest. Those that
    // are their own first match are counted, and unique() must keep that many.
    EXPECT_EQ(first[i], static_cast<std::int32_t>(*store.find(store[i]))) << i;
    firsts += first[i] == static_cast<std::int32_t>(i) ? 1 : 0;
  }
  EXPECT_EQ(store.unique().size(), firsts);
}

TYPED_TEST(CppFaceTest, HeapBytesCountTheRoomOfEveryBlockAndTheIndex) {
  using T = TypeParam;
  Store<T> store;
  EXPECT_EQ(store.heap_bytes(), 0u);
  store.reserve(10, 100);
  // Room for 100 elements, 10 counts and 11 offsets: 400 + 40 + 44 = 484 bytes for int32_t and 884
  // for double. The add that follows fits in this room, so the figure stays put until a find
  // builds the index.
  EXPECT_EQ(store.heap_bytes(), 100 * sizeof(T) + 10 * 4 + 11 * 4);
  store.add(this->values(5));
  const size_t unindexed = store.heap_bytes();
  EXPECT_EQ(unindexed, 100 * sizeof(T) + 10 * 4 + 11 * 4);
  (void)store.find(store[0]);
  EXPECT_GT(store.heap_bytes(), unindexed);
}

TYPED_TEST(CppFaceTest, StoreCopiesAreDeepAndMovesLeaveAnEmptyStore) {
  using T = TypeParam;
  Store<T> store;
  store.add(this->values(3));
  store.add(std::span<const T>{});
  Store<T> copy = store;
  copy.add(this->values(2));
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(this->subLists(copy).front(), this->values(3));
  EXPECT_NE(copy.record().data, store.record().data);
  // A copy of a store of empty sub-lists still has a data block.
  Store<T> empties;
  empties.add(std::span<const T>{});
  const Store<T> emptiesCopy = empties;
  EXPECT_NE(emptiesCopy.record().data, nullptr);
  EXPECT_EQ(emptiesCopy.size(), 1u);

  Store<T> moved = std::move(store);
  EXPECT_TRUE(store.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(store.begin(), store.end());
  EXPECT_EQ(moved.size(), 2u);
  store = moved;
  EXPECT_EQ(this->subLists(store), this->subLists(moved));
}

TYPED_TEST(CppFaceTest, AStoreAndACRecordHandTheBlocksToEachOther) {
  using T = TypeParam;
  using K = Kind<ListOf<T>>;
  Store<T> store;
  store.add(this->values(2));
  store.add(this->values(3, 5));
  auto record = store.release();
  EXPECT_TRUE(store.empty());
  OwnedList<ListOf<T>> more(4);
  ASSERT_EQ(K::add(&record, &more.list), kListOk);  // spare room and all
  // The adopted store takes over the record's blocks, so the record is not released here. The list
  // in more was copied in and is still freed by its own holder.
  Store<T> back = Store<T>::adopt(record);
  back.add(this->values(1, 9));
  EXPECT_EQ(this->subLists(back),
            (std::vector<std::vector<T>>{this->values(2), this->values(3, 5), this->values(4),
                                         this->values(1, 9)}));
  EXPECT_EQ(back.byte_size(), 10 * sizeof(T));

  // The counts lie on the stack, so a refused adopt must leave the record's blocks with the
  // caller; freeing them would be an error.
  int32_t badCounts[] = {2, -1};
  typename K::Store corrupt{nullptr, badCounts, 2};
  EXPECT_THROW((void)Store<T>::adopt(corrupt), std::invalid_argument);
}

TYPED_TEST(CppFaceTest, EveryChangeOfAStoreGivesTheStrongGuaranteeAndLeaksNothing) {
  using T = TypeParam;
  struct Change {
    const char* name;
    void (*run)(Store<T>&, const Store<T>&);
  };
  const Change changes[] = {
      {"add",
       [](Store<T>& s, const Store<T>&) {
         s.add({T{1}, T{2}, T{3}});
       }},
      {"add of its own",
       [](Store<T>& s, const Store<T>&) {
         // On the empty store this does nothing and allocates nothing, so that round passes
         // through the success branch.
         if (!s.empty()) s.add(*s.begin());
       }},
      {"copy assignment", [](Store<T>& s, const Store<T>& o) { s = o; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const int64_t blocks = testalloc::liveBlocks();
    // 0 makes the add request first blocks; 8 one-element sub-lists fill the room of 8, so a
    // further add must grow.
    for (const int filled : {0, 8}) {
      sweepAllocationFailures([&](int32_t k) {
        Store<T> store;
        for (int i = 0; i < filled; ++i) store.add(this->values(1, i));
        Store<T> other;
        other.add(this->values(6));
        other.add(this->values(2, 9));
        const auto before = this->subLists(store);
        testalloc::failRequest(k);
        try {
          change.run(store, other);
          EXPECT_FALSE(testalloc::failureHit());
        } catch (const std::bad_alloc&) {
          EXPECT_TRUE(testalloc::failureHit());
          EXPECT_EQ(this->subLists(store), before);
          EXPECT_EQ(store.byte_size(), static_cast<size_t>(filled) * sizeof(T));
        }
      });
    }
    EXPECT_EQ(testalloc::liveBlocks(), blocks);
  }
}

// The first sub-list at or after `from` whose sorted elements equal the
// sorted key, written out as the walking search defines it.
template <typename T>
std::optional<size_t> literalFind(const std::vector<std::vector<T>>& subLists,
                                  const std::vector<T>& key, size_t from) {
  // Key and sub-lists are sorted as copies, so the caller's order survives. A start at or past the
  // end skips the loop and gives no match.
  std::vector<T> sortedKey = key;
  literal::sort(sortedKey);
  for (size_t i = from; i < subLists.size(); ++i) {
    std::vector<T> sorted = subLists[i];
    literal::sort(sorted);
    if (literal::equal(sorted, sortedKey)) return i;
  }
  return std::nullopt;
}

TYPED_TEST(CppFaceTest, FindAnswersAsTheWalkDoesAndReordersNothing) {
  using T = TypeParam;
  const auto v = [](std::initializer_list<int> values) {
    std::vector<T> out;
    for (const int x : values) out.push_back(static_cast<T>(x));
    return out;
  };
  const std::vector<std::vector<T>> first = {v({3, 2, 1, 3}), v({1, 2, 3}), v({1, 3}),
                                             v({3, 2, 1, 3}), v({}),        v({5})};
  const std::vector<std::vector<T>> later = {v({3, 1}), v({}), v({2, 1, 3})};
  // Order is ignored but repeats count: {1, 3, 2} matches {1, 2, 3} at index 1, {1, 3, 2, 2}
  // matches nothing although {3, 2, 1, 3} has the same distinct values, and {5, 5} does not match
  // {5}.
  const std::vector<std::vector<T>> keys = {
      v({1, 3}), v({1, 3, 2}), v({1, 3, 2, 2}), v({3, 3, 1, 2}), v({}), v({5}), v({5, 5}), v({4})};
  Store<T> store;
  std::vector<std::vector<T>> reference;
  for (const auto* batch : {&first, &later}) {
    for (const auto& sub : *batch) {
      store.add(sub);
      reference.push_back(sub);
    }
    // Finds after each batch: the index catches up with the adds.
    for (const auto& key : keys) {
      // The start runs to one past the size, so the searches with nothing left to look at are
      // asked too.
      for (size_t from = 0; from <= reference.size() + 1; ++from) {
        SCOPED_TRACE(testing::PrintToString(key) + " from " + std::to_string(from));
        EXPECT_EQ(store.find(key, from), literalFind(reference, key, from));
      }
    }
    EXPECT_EQ(this->subLists(store), reference);  // nothing reordered
  }
  EXPECT_EQ(store.find({T{2}, T{1}, T{3}}), 1u);
  const Store<T> copy = store;  // a copy answers from its own index
  // {1, 3} is first at index 2; from 3 on the next match is {3, 1}, the first of the second batch,
  // at index 6.
  EXPECT_EQ(copy.find(v({1, 3}), 3), 6u);
}

// A store large enough for a team to index it: update_index on any number
// of threads, then finds (and adds after it, which the next find indexes)
// answer as the walk does.
TYPED_TEST(CppFaceTest, UpdateIndexOnThreadsLeavesFindsAnsweringAsTheWalkDoes) {
  using T = TypeParam;
  std::vector<std::vector<T>> reference;
  for (int i = 0; i < 6000; ++i) {
    reference.push_back({static_cast<T>(i % 97), static_cast<T>(i % 13), static_cast<T>(i / 500)});
  }
  std::vector<std::vector<T>> keys;
  // The keys are rows read backwards, so they match as multisets and not as sequences: row 397 is
  // {9, 7, 0} and its key {0, 7, 9}. The key added after them has two elements where the rows have
  // three, so it is found nowhere until it is added below.
  for (int i = 0; i < 6000; i += 397) keys.emplace_back(reference[i].rbegin(), reference[i].rend());
  keys.push_back({T(5000), T(1)});
  for (const std::int32_t threads : {1, 3, 0}) {
    SCOPED_TRACE(threads);
    Store<T> store(reference);
    store.update_index(threads);
    store.update_index(threads);  // up to date already: nothing to do
    for (const auto& key : keys) {
      for (const size_t from : {size_t{0}, size_t{2999}}) {
        EXPECT_EQ(store.find(key, from), literalFind(reference, key, from));
      }
    }
    // This add comes after the index was brought up to date, so the find must take in the new
    // sub-list at index 6000. The reference is left alone, as the next thread count builds its
    // store from it.
    store.add(keys.back());
    EXPECT_EQ(store.find(keys.back()), std::optional<size_t>(reference.size()));
  }
}

TEST(CppFaceDoubleTest, FindComparesDoublesWithinTheTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Under == a NaN differs from itself, while 0.0 and -0.0 are equal with different bytes, so
  // neither == nor a byte comparison settles these rows. The expected answers come from
  // literalFind.
  const std::vector<std::vector<double>> subLists = {
      {1.0, 2.0}, {0.0, nan}, {-0.0, inf}, {1.0 + 4e-13, 2.0 - 4e-13}, {3.0}};
  Store<double> store;
  for (const auto& sub : subLists) store.add(sub);
  const std::vector<std::vector<double>> keys = {
      {2.0 + 1e-13, 1.0}, {2.0 - 5e-13, 1.0 + 5e-13}, {nan, 0.0}, {inf, 0.0}, {3.0 + 2e-12}, {}};
  for (const auto& key : keys) {
    // Starting at 1 or 3 passes over {1.0, 2.0}, so a key near it can be answered by the row at
    // index 3, which differs from it by 4e-13.
    for (size_t from : {0u, 1u, 3u}) {
      SCOPED_TRACE(testing::PrintToString(key) + " from " + std::to_string(from));
      EXPECT_EQ(store.find(key, from), literalFind(subLists, key, from));
    }
  }
}

TYPED_TEST(CppFaceTest, AFindThatCannotHaveItsMemoryThrowsAndChangesNothing) {
  using T = TypeParam;
  for (const size_t keyLength : {size_t{3}, size_t{200}}) {
    SCOPED_TRACE(keyLength);
    sweepAllocationFailures([&](int32_t k) {
      Store<T> store;
      for (int i = 0; i < 40; ++i) store.add(this->values(i % 7, i));
      store.add(this->values(static_cast<int>(keyLength), 500));
      const auto before = this->subLists(store);
      std::vector<T> key = this->values(static_cast<int>(keyLength), 500);
      // The key is the last sub-list backwards, so the find has to order it before comparing. The
      // 40 sub-lists ahead of it have at most 6 elements and other seeds, which makes the answer
      // 40.
      std::reverse(key.begin(), key.end());
      testalloc::failRequest(k);
      try {
        EXPECT_EQ(store.find(key), 40u);
        EXPECT_FALSE(testalloc::failureHit());
      } catch (const std::bad_alloc&) {
        EXPECT_TRUE(testalloc::failureHit());
        EXPECT_EQ(this->subLists(store), before);
        // The failed request has passed: the next find gets its memory.
        EXPECT_EQ(store.find(key), 40u);
      }
    });
  }
}

}  // namespace
