// SPDX-License-Identifier: MIT
// The C++ face as a whole container: Store's random access, erase, finds of
// every match, comparisons, printing and error model, and List's members
// from std::vector, each held to std::vector (of std::vector) as the model,
// with the strong guarantee under every allocation failure.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <random>
#include <ranges>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/list_model.h"
#include "support/list_fixtures.h"
#include "tarnwick/lists.hpp"

namespace {

using tarnwick::List;
using tarnwick::Store;

// Evaluated wholly at compile time. The reference type is a span returned by value, which the
// C++20 iterator concepts accept for random access. The non-const std::list argument checks that
// the range constructor also takes an lvalue that is not const.
template <typename T>
constexpr bool kStoreIsAWholeContainer =
    std::ranges::random_access_range<Store<T>>&& std::ranges::random_access_range<const Store<T>>&&
        std::ranges::sized_range<Store<T>>&& std::ranges::sized_range<const Store<T>>&&
            std::random_access_iterator<typename Store<T>::const_iterator>&&
                std::same_as<std::ranges::range_reference_t<const Store<T>>, std::span<const T>>&&
                    std::constructible_from<Store<T>, const std::vector<std::vector<T>>&>&&
                        std::constructible_from<List<T>, std::list<T>&>&& std::constructible_from<
                            List<T>, const T*, const T*>&& std::three_way_comparable<List<T>>&&
                            std::equality_comparable<Store<T>>;
// A property that is lost stops the build here, before any test runs.
static_assert(kStoreIsAWholeContainer<int32_t>);
static_assert(kStoreIsAWholeContainer<double>);
// A range constructor must not take the place of the copy constructor.
static_assert(!std::is_convertible_v<std::vector<std::vector<int32_t>>, Store<int32_t>>);
// A NaN is unordered with every double, so lists of doubles can promise only a partial ordering,
// while lists of integers have a strong one.
static_assert(std::is_same_v<decltype(List<double>{} <=> List<double>{}), std::partial_ordering>);
static_assert(std::is_same_v<decltype(List<int32_t>{} <=> List<int32_t>{}), std::strong_ordering>);

// The outer index is the sub-list's index in the store, and the inner vector keeps the elements in
// stored order, so a plain == also catches a changed order.
template <typename T>
using Model = std::vector<std::vector<T>>;

// The finds of the store against the literal walk over the model, for
// every key of `keys` from every `from` around the store.
template <typename T>
void expectFindsAsTheModel(const Store<T>& store, const Model<T>& model, const Model<T>& keys) {
  // Starting points run from 0 to one past size(), so a search from the end and one from beyond it
  // must both answer with no match.
  for (const std::vector<T>& key : keys) {
    for (size_t from = 0; from <= model.size() + 1; ++from) {
      SCOPED_TRACE(testing::PrintToString(key) + " from " + std::to_string(from));
      std::vector<size_t> all;
      for (int32_t at = static_cast<int32_t>(from);;) {
        // The walk gives the first match at or after `at`, or a negative number. Starting again
        // one past each hit gathers every match in ascending order; without the increment below,
        // the same hit would come back forever.
        at = literal::findFrom(model, key, at);
        if (at < 0) break;
        all.push_back(static_cast<size_t>(at++));
      }
      EXPECT_EQ(store.find_all(key, from), all);
      const std::optional<size_t> first = store.find(key, from);
      // find must agree with the first entry of find_all, and give nullopt exactly where find_all
      // is empty.
      EXPECT_EQ(first, all.empty() ? std::nullopt : std::optional<size_t>(all[0]));
      // count and contains take no starting index, so they can be held only to the walk from 0.
      if (from == 0) {
        EXPECT_EQ(store.count(key), all.size());
        EXPECT_EQ(store.contains(key), !all.empty());
      }
    }
  }
  // find_many gives one number per key, in key order, and must give the walk's own negative number
  // for a miss. Keys are passed once as nested vectors and once as a Store, and both forms must
  // answer alike.
  for (size_t from : {size_t{0}, model.size() / 2}) {
    std::vector<std::ptrdiff_t> expected;
    for (const auto& key : keys) {
      expected.push_back(literal::findFrom(model, key, static_cast<int32_t>(from)));
    }
    EXPECT_EQ(store.find_many(keys, from), expected);
    EXPECT_EQ(store.find_many(Store<T>(keys), from), expected);
  }
}

// Each typed test runs once per element type. Members of this template base depend on T, so the
// tests reach the helpers through `this->`.
template <typename T>
class CppContainerTest : public LibraryTest {
 protected:
  static T value(int i) { return static_cast<T>(i); }
  static std::vector<T> elements(std::span<const T> s) { return {s.begin(), s.end()}; }
  // Reads the store by iterating and copies the elements, so the result stays valid for comparison
  // when the store changes later.
  static Model<T> subLists(const Store<T>& store) {
    Model<T> all;
    for (std::span<const T> sub : store) all.push_back(elements(sub));
    return all;
  }
};

using ElementTypes = testing::Types<int32_t, double>;
TYPED_TEST_SUITE(CppContainerTest, ElementTypes);

TYPED_TEST(CppContainerTest, AStoreIsBuiltFromRangesOfRangesAndFromNestedBraces) {
  using T = TypeParam;
  // The empty sub-list in the middle shows whether positions after it stay right.
  const Model<T> model = {{1, 2, 3}, {}, {4}, {5, 6}};
  const Store<T> fromVectors(model);
  EXPECT_EQ(this->subLists(fromVectors), model);
  // Measured first: blocks of exactly the sizes needed.
  EXPECT_EQ(testalloc::blockBytes(fromVectors.record().data), 6 * sizeof(T));
  // The model holds 3 + 0 + 1 + 2 = 6 elements in 4 sub-lists, so spare room in either block would
  // show as a larger size.
  EXPECT_EQ(testalloc::blockBytes(fromVectors.record().counts), 4 * sizeof(int32_t));

  const std::list<std::list<int>> linked = {{1, 2, 3}, {}, {4}, {5, 6}};
  EXPECT_EQ(this->subLists(Store<T>(linked)), model);
  // The transform returns a vector by value, so every read of a position makes a new temporary.
  // The constructor measures before it copies and therefore may not keep references from the first
  // pass.
  const auto built = std::views::iota(0, 4) |
                     std::views::transform([&](int i) { return model[static_cast<size_t>(i)]; });
  EXPECT_EQ(this->subLists(Store<T>(built)), model);
  const Store<T> braced{{1, 2, 3}, {}, {4}, {5, 6}};
  EXPECT_EQ(this->subLists(braced), model);
  // One pair of inner braces means one empty sub-list, which differs from the store with no
  // sub-lists at all on the next line.
  EXPECT_EQ(this->subLists(Store<T>{{}}), Model<T>{{}});
  EXPECT_TRUE(Store<T>(Model<T>{}).empty());
}

TYPED_TEST(CppContainerTest, SubListsAreReachedInConstantTimeByIndexAndByIterator) {
  using T = TypeParam;
  // The shapes are a single sub-list, empties in the middle and at the end, and empties at the
  // front. An empty sub-list takes no elements but must still take an index.
  for (const Model<T>& model :
       {Model<T>{{7}}, Model<T>{{1, 2}, {}, {3}, {4, 5, 6}, {}}, Model<T>{{}, {}, {9, 9, 9}}}) {
    SCOPED_TRACE(testing::PrintToString(model));
    const Store<T> store(model);
    const auto n = static_cast<std::ptrdiff_t>(model.size());
    EXPECT_EQ(store.end() - store.begin(), n);
    EXPECT_EQ(std::ranges::size(store), model.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const auto& expected = model[static_cast<size_t>(i)];
      EXPECT_EQ(this->elements(store[static_cast<size_t>(i)]), expected);
      EXPECT_EQ(this->elements(store.at(static_cast<size_t>(i))), expected);
      EXPECT_EQ(this->elements(store.begin()[i]), expected);
      // Reaches the same sub-list from the back: with n = 5 and i = 3 this is end() - 2.
      EXPECT_EQ(this->elements(*(store.end() - (n - i))), expected);
      auto it = store.begin();
      it += i;
      EXPECT_EQ(this->elements(*it), expected);
      EXPECT_EQ(it - store.begin(), i);
      EXPECT_TRUE(it < store.end() && store.begin() <= it);
      // For the last i, it + 1 is end(), so this also covers stepping back from the end.
      EXPECT_EQ(this->elements(*--(it + 1)), expected);
      // Every view by index is the C API's view of the same sub-list.
      ListOf<T> view{};
      // The pointers are compared, not the values: the C++ span must refer to the very elements
      // that the C record holds, not to a copy of them.
      Kind<ListOf<T>>::view(&store.record(), static_cast<int32_t>(i), &view);
      EXPECT_EQ(view.items, store[static_cast<size_t>(i)].data());
    }
    EXPECT_EQ(this->elements(store.front()), model.front());
    EXPECT_EQ(this->elements(store.back()), model.back());
    // size() is the first index out of range, so an off-by-one in the bounds check shows here.
    EXPECT_THROW((void)store.at(model.size()), std::out_of_range);
    // Backwards with the standard algorithms.
    Model<T> reversed;
    // A reverse iterator steps back a temporary copy before it reads. That works because the span
    // refers to the store's elements and not to the iterator that gave it.
    for (auto sub : std::views::reverse(store)) reversed.push_back(this->elements(sub));
    EXPECT_EQ(reversed, Model<T>(model.rbegin(), model.rend()));
  }
}

// Changes of every kind, drawn at random, each mirrored on the model, with
// every sub-list and every find checked after each: the index follows the
// erases, pop_backs and clears as well as the adds.
TYPED_TEST(CppContainerTest, EveryChangeLeavesTheSubListsAndTheFindsAsTheModel) {
  using T = TypeParam;
  // The seed is fixed and the generator's sequence is set by the standard, so a failing step
  // number can be reproduced.
  std::mt19937 rng(11);
  // n must not be 0, since the remainder by zero is undefined. The callers pass a constant, size()
  // + 1 or the like, or the size of a model known not to be empty.
  const auto draw = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // At most three elements out of {0, 1, 2} allow just 1 + 3 + 6 + 10 = 20 multisets, so over
  // hundreds of steps the store is full of repeats and permutations for the finds to tell apart.
  const auto randomSubList = [&] {
    std::vector<T> sub(draw(4));
    for (T& x : sub) x = this->value(static_cast<int>(draw(3)));
    return sub;
  };
  // {0, 1} and {1, 0} are one multiset asked in two orders, and {5} is never stored, so one key
  // must miss at every step.
  const Model<T> keys = {{}, {0}, {1}, {0, 1}, {1, 0}, {2, 2}, {0, 1, 2}, {5}};
  Store<T> store;
  Model<T> model;
  for (int step = 0; step < 300; ++step) {
    const size_t op = draw(10);
    std::string what;
    // Half of the draws add. An empty model also forces an add, so the pop_back and the erase of
    // one below always have a sub-list to remove.
    if (op < 5 || model.empty()) {
      what = "add";
      model.push_back(randomSubList());
      store.add(model.back());
    } else if (op == 5) {
      what = "pop_back";
      model.pop_back();
      store.pop_back();
    } else if (op == 6) {
      what = "erase of one";
      const size_t i = draw(model.size());
      const auto next = store.erase(store.begin() + static_cast<std::ptrdiff_t>(i));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
      // The returned iterator stands at the sub-list that followed the erased one, which now has
      // index i. After erasing the last one it equals end().
      EXPECT_EQ(next - store.begin(), static_cast<std::ptrdiff_t>(i));
    } else if (op < 9) {
      what = "erase of a range";
      // i may equal size() and j lies between i and size(), so empty ranges, tails and the whole
      // store all occur. With 3 sub-lists and i = 3, j can only be 3.
      const size_t i = draw(model.size() + 1);
      const size_t j = i + draw(model.size() - i + 1);
      const auto next = store.erase(store.begin() + static_cast<std::ptrdiff_t>(i),
                                    store.begin() + static_cast<std::ptrdiff_t>(j));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(i),
                  model.begin() + static_cast<std::ptrdiff_t>(j));
      EXPECT_EQ(next - store.begin(), static_cast<std::ptrdiff_t>(i));
    } else if (draw(4) == 0) {
      // Reached for one draw in four of op 9, so about one step in 40 clears the store and it has
      // time to grow in between.
      what = "clear";
      model.clear();
      store.clear();
    } else {
      what = "find";  // brings the index up to date before the next change
    }
    SCOPED_TRACE(testing::Message() << "step " << step << ", " << what);
    // An assertion, not an expectation: once store and model differ, every later step would fail
    // for the same cause.
    ASSERT_EQ(this->subLists(store), model);
    // byte_size covers the elements alone. The counts are left out, so empty sub-lists add nothing
    // to it.
    size_t elements = 0;
    for (const auto& sub : model) elements += sub.size();
    ASSERT_EQ(store.byte_size(), elements * sizeof(T));
    // The full comparison walks the model for each key from each start, so it runs on every
    // seventh step and on the find steps. The other steps still make one find, so each later
    // change meets a store that has been searched since the change before.
    if (step % 7 == 0 || what == "find")
      expectFindsAsTheModel(store, model, keys);
    else
      (void)store.find(keys[1]);
  }
}

TYPED_TEST(CppContainerTest, FindAllGivesEveryMatchAlsoPastTheFirstFewAndInCopies) {
  using T = TypeParam;
  // Every third sub-list is {2, 1}, at 0, 3, ..., 297, which makes 100 matches and leaves 200
  // sub-lists {1}.
  Model<T> model;
  for (int i = 0; i < 300; ++i)
    model.push_back(i % 3 == 0 ? std::vector<T>{2, 1} : std::vector<T>{1});
  const Store<T> store(model);
  // The key is in the other order from the stored {2, 1}: a find compares multisets, not
  // sequences.
  const std::vector<size_t> all = store.find_all({1, 2});
  ASSERT_EQ(all.size(), 100u);
  for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k], 3 * k);
  EXPECT_EQ(store.count({1}), 200u);
  // From 298 on only 298 and 299 are left, and neither is divisible by 3, so both are {1}. From
  // 300, which is size(), nothing is left.
  EXPECT_EQ(store.find_all({1}, 298).size(), 2u);
  EXPECT_TRUE(store.find_all({1}, 300).empty());
  EXPECT_TRUE(store.find_all({3}).empty());
  // The copy is made after the original has been searched, and it must give the same matches by
  // itself.
  const Store<T> copy = store;
  EXPECT_EQ(copy.find_all({2, 1}), all);
  EXPECT_EQ(store.find_many(Model<T>{}), std::vector<std::ptrdiff_t>{});
}

TEST(CppContainerDoubleTest, FindsOfEveryMatchCompareWithinTheTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first key, {2.0 + 1e-13, 1.0}, matches sub-lists 0 and 3, whose elements differ from it by
  // at most about 5e-13 once paired up. Sub-list 5 is 2e-12 away in one element and stays out.
  // {inf, 0.0} matches both zeros, 2 and 4, and the NaN key matches nothing.
  const Model<double> model = {
      {1.0, 2.0}, {nan}, {-0.0, inf}, {2.0 - 4e-13, 1.0 + 4e-13}, {0.0, inf}, {1.0, 2.0 + 2e-12}};
  const Store<double> store(model);
  expectFindsAsTheModel<double>(store, model,
                                {{2.0 + 1e-13, 1.0}, {nan}, {inf, 0.0}, {1.0, 2.0 + 2e-12}, {}});
}

// Keys of any range of values that convert to T answer as the literal walk
// over the same values: contiguous ranges of T (read in place), other
// ranges measured first (short ones copied to the stack, long ones past its
// 64 elements), and input ranges read once, also past 64 elements.
TYPED_TEST(CppContainerTest, FindsTakeKeysOfAnyRangeOfValuesThatConvertToTheElements) {
  using T = TypeParam;
  // The values 0 to 99 serve as a long sub-list in both directions, so one long key has two
  // matches, at 40 and 41.
  std::vector<T> ascending(100);
  for (size_t k = 0; k < ascending.size(); ++k) ascending[k] = static_cast<T>(k);
  Model<T> model;
  for (int i = 0; i < 40; ++i) {
    // {3, 1, 2} stands at 1, 5, 9, ..., 37, and all others of the first 40 sub-lists hold a single
    // element.
    model.push_back(i % 4 == 1 ? std::vector<T>{3, 1, 2} : std::vector<T>{static_cast<T>(i % 3)});
  }
  model.push_back(ascending);
  model.push_back(std::vector<T>(ascending.rbegin(), ascending.rend()));
  const Store<T> store(model);
  // `key` is the range type under test and `values` is the same multiset as a plain vector for the
  // walk. Starting at 6 skips the matches at 1 and 5, and starting at 41 skips the ascending long
  // sub-list but not the descending one.
  const auto expectAsTheWalk = [&](const auto& key, const std::vector<T>& values) {
    for (const size_t from : {size_t{0}, size_t{6}, size_t{41}, model.size()}) {
      std::vector<size_t> all;
      for (int32_t at = literal::findFrom(model, values, static_cast<int32_t>(from)); at >= 0;
           at = literal::findFrom(model, values, at + 1)) {
        all.push_back(static_cast<size_t>(at));
      }
      EXPECT_EQ(store.find(key, from), all.empty() ? std::nullopt : std::optional(all[0]));
      EXPECT_EQ(store.find_all(key, from), all);
      if (from == 0) {
        EXPECT_EQ(store.count(key), all.size());
        EXPECT_EQ(store.contains(key), !all.empty());
      }
    }
  };
  const std::vector<T> small = {2, 3, 1};
  expectAsTheWalk(std::vector<long>{2, 3, 1}, small);
  expectAsTheWalk(std::list<int>{1, 3, 2}, small);
  // The characters have the codes 3, 1 and 2, so it is their numeric values that convert to T, not
  // digits.
  expectAsTheWalk(std::string("\x03\x01\x02"), small);
  expectAsTheWalk(std::vector<T>{3, 2, 1}, small);
  expectAsTheWalk(List<T>{1, 2, 3}, small);
  std::vector<T> mutableKey = {2, 1, 3};
  // A span of non-const T, which is a different type from the std::span<const T> that the store
  // itself hands out.
  expectAsTheWalk(std::span<T>(mutableKey), small);
  const std::initializer_list<T> braced = {3, 1, 2};
  expectAsTheWalk(braced, small);
  // Two of the three elements are not enough: a key must match a whole sub-list.
  expectAsTheWalk(std::vector<long>{2, 3}, {2, 3});
  // No sub-list of this model is empty, so the empty key must find nothing.
  expectAsTheWalk(std::vector<short>{}, {});
  expectAsTheWalk(std::views::iota(0, 100), ascending);
  expectAsTheWalk(std::views::iota(0, 100) | std::views::reverse, ascending);
  // 99 of the 100 elements: a long key that agrees with a stored sub-list except for one missing
  // element must not match.
  expectAsTheWalk(std::views::iota(0, 99), std::vector<T>(ascending.begin(), ascending.end() - 1));
  // Read once, as an input range: every call gets a stream of its own.
  for (const size_t n : {size_t{3}, size_t{64}, size_t{65}, size_t{100}}) {
    SCOPED_TRACE(n);
    std::string text;
    // Testing before decrementing lets the unsigned k run from n - 1 down to 0 without wrapping
    // round. For n = 3 the text is "2 1 0 ", so the key arrives in descending order.
    for (size_t k = n; k-- > 0;) text += std::to_string(k) + " ";
    std::vector<T> values(ascending.begin(), ascending.begin() + static_cast<std::ptrdiff_t>(n));
    std::istringstream once(text);
    EXPECT_EQ(store.find(std::views::istream<int>(once)),
              literal::findFrom(model, values, 0) < 0
                  ? std::nullopt
                  : std::optional(static_cast<size_t>(literal::findFrom(model, values, 0))));
  }
}

// unique() copies, and erase_duplicates() keeps, the first sub-list of each
// multiset in order; afterwards every find answers as the literal walk over
// what is left, whether or not the index had been built before.
TYPED_TEST(CppContainerTest, UniqueAndEraseDuplicatesKeepTheFirstOfEachMultisetInOrder) {
  using T = TypeParam;
  // `kept` lists the indexes in `model` of the sub-lists that stay; the expected store is built
  // from it below.
  struct Case {
    const char* what;
    Model<T> model;
    std::vector<size_t> kept;
  };
  Model<T> many;
  // 7 and 3 have no common factor, so the pair (i % 7, 10 + i % 3) first repeats at i = 21. The
  // first 21 sub-lists are therefore all different and the other 279 are duplicates of them.
  for (int i = 0; i < 300; ++i) many.push_back({static_cast<T>(i % 7), static_cast<T>(10 + i % 3)});
  std::vector<size_t> firstOfMany;
  for (size_t i = 0; i < 21; ++i) firstOfMany.push_back(i);
  // In the permuted case {1, 2, 2} stays beside {1, 2}, because the number of times an element
  // occurs counts, while {2, 1, 2} goes as a permutation of it.
  const Case cases[] = {
      {"empty", {}, {}},
      {"repeated and permuted", {{1, 2}, {3}, {2, 1}, {3}, {1, 2, 2}, {2, 1, 2}}, {0, 1, 4}},
      {"empty sub-lists", {{}, {0}, {}, {}}, {0, 1}},
      {"all equal", {{4, 4}, {4, 4}, {4, 4}}, {0}},
      {"all distinct", {{1}, {2}, {1, 1}, {}}, {0, 1, 2, 3}},
      {"300 pairs of 21 multisets", many, firstOfMany},
  };
  const Model<T> keys = {{1, 2}, {3}, {}, {4, 4}, {0, 0}, {6, 2}, {9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model<T> expected;
    size_t elements = 0;
    for (const size_t i : c.kept) {
      expected.push_back(c.model[i]);
      elements += c.model[i].size();
    }
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(indexed ? "indexed before" : "not indexed before");
      Store<T> store(c.model);
      // The find is made only for its effect on the store, so that the removal below also starts
      // from a store that has already been searched.
      if (indexed) (void)store.find({T{1}});
      const Store<T> unique = store.unique();
      EXPECT_EQ(this->subLists(unique), expected);
      // unique is a read: the store it is called on keeps its duplicates.
      EXPECT_EQ(this->subLists(store), c.model);
      // Without elements there need be no data block to measure, as in the empty case.
      if (elements > 0) {
        EXPECT_EQ(testalloc::blockBytes(unique.record().data), elements * sizeof(T));
      }
      expectFindsAsTheModel(unique, expected, keys);

      // The return value is the number of sub-lists removed, not the number left. For the 300
      // pairs it is 300 - 21 = 279.
      EXPECT_EQ(store.erase_duplicates(), c.model.size() - c.kept.size());
      EXPECT_EQ(this->subLists(store), expected);
      EXPECT_EQ(store.byte_size(), elements * sizeof(T));
      expectFindsAsTheModel(store, expected, keys);
      // What is left holds no two matching sub-lists, so a second call must find nothing to
      // remove.
      EXPECT_EQ(store.erase_duplicates(), 0u);
      // Removing in place and copying out must choose the same sub-lists and keep them in the same
      // order.
      EXPECT_TRUE(store == unique);
    }
  }
}

TEST(CppContainerDoubleTest, DuplicatesOfDoublesAreMatchesWithinTheTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1.8e-12 does not match 0, but 0.9e-12 matches both: it goes, and
  // 1.8e-12 stays. A NaN matches nothing, so both NaN sub-lists stay.
  const Model<double> model = {{0.0}, {1.8e-12}, {0.9e-12},  {nan},
                               {nan}, {-0.0},    {1.0, 2.0}, {2.0 + 5e-13, 1.0}};
  // The three that go are 0.9e-12, -0.0, which equals the first 0.0, and {2.0 + 5e-13, 1.0}, which
  // matches {1.0, 2.0} in the other order.
  const Model<double> expected = {{0.0}, {1.8e-12}, {nan}, {nan}, {1.0, 2.0}};
  Store<double> store(model);
  const Store<double> unique = store.unique();
  ASSERT_EQ(unique.size(), expected.size());
  EXPECT_EQ(store.erase_duplicates(), model.size() - expected.size());
  // The stores are compared as text because a NaN equals nothing, itself included. The text also
  // tells 0 from -0, so it shows that the first of the two zeros is the one kept.
  std::ostringstream got;
  std::ostringstream want;
  got << unique << ' ' << store;
  want << Store<double>(expected) << ' ' << Store<double>(expected);
  EXPECT_EQ(got.str(), want.str());  // compares the NaNs too
}

// erase_if, found by argument-dependent lookup, against std::erase_if over
// the model: each sub-list asked once, in order, the rest kept in order,
// finds right afterwards. A predicate that throws leaves the sub-lists it
// chose removed and all others kept.
TYPED_TEST(CppContainerTest, EraseIfRemovesTheChosenSubListsAsStdEraseIfDoes) {
  using T = TypeParam;
  using Pred = std::function<bool(std::span<const T>)>;
  const Model<T> model = {{1, 2}, {}, {3}, {2, 1}, {}, {1}, {3, 3, 3}, {2}};
  const Model<T> keys = {{1, 2}, {}, {3}, {1}, {3, 3, 3}, {2}, {5}};
  // Shared with the last predicate below, whose answer depends only on how many calls came before.
  // Asking a sub-list twice, or out of order, would therefore remove the wrong ones.
  int calls = 0;
  struct Case {
    const char* what;
    Pred pred;
  };
  const Case cases[] = {
      {"the empty ones", [](std::span<const T> s) { return s.empty(); }},
      {"those holding 1",
       [](std::span<const T> s) { return std::ranges::find(s, T{1}) != s.end(); }},
      {"every one", [](std::span<const T>) { return true; }},
      {"none", [](std::span<const T>) { return false; }},
      {"every second asked", [&](std::span<const T>) { return calls++ % 2 == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool indexed : {false, true}) {
      Store<T> store(model);
      if (indexed) (void)store.find({T{1}});
      Model<T> expected = model;
      calls = 0;
      // The same predicate runs over the model, which sets both the expected number removed and
      // what is left.
      const auto removedFromModel =
          std::erase_if(expected, [&](const std::vector<T>& v) { return c.pred(v); });
      // The run over the model has advanced the counter. Without this reset the store would be
      // held to a sequence that starts elsewhere.
      calls = 0;
      EXPECT_EQ(erase_if(store, c.pred), removedFromModel);
      EXPECT_EQ(this->subLists(store), expected);
      expectFindsAsTheModel(store, expected, keys);
    }
  }
  Store<T> store(model);
  std::vector<std::vector<T>> asked;
  // The sizes asked are 2, 0, 1, 2 and 0. Sub-lists 0, 2 and 3 are chosen, 1 is kept, and the call
  // for 4 throws before it gives an answer.
  const auto throwsAtTheFifth = [&](std::span<const T> s) {
    // A copy, since the span is a view into the store, whose elements may move as sub-lists are
    // removed.
    asked.emplace_back(s.begin(), s.end());
    if (asked.size() == 5) throw std::runtime_error("enough");
    return s.size() == 1 || s.size() == 2;  // chooses 0, 2 and 3 before it throws
  };
  EXPECT_THROW(erase_if(store, throwsAtTheFifth), std::runtime_error);
  EXPECT_EQ(asked, Model<T>(model.begin(), model.begin() + 5));
  // Sub-list 1 was refused, 4 was being asked when the predicate threw, and 5 to 7 were never
  // asked. All of them stay, in order.
  const Model<T> left = {{}, {}, {1}, {3, 3, 3}, {2}};
  EXPECT_EQ(this->subLists(store), left);
  expectFindsAsTheModel(store, left, keys);
}

TYPED_TEST(CppContainerTest, ReserveTakesTheRoomOnceAndAddsThenAllocateNothing) {
  using T = TypeParam;
  Store<T> store;
  store.add({1});
  // The arguments are the total numbers of sub-lists and of elements. One sub-list of 1 and 99
  // sub-lists of 4 take 397 of the 400 elements.
  store.reserve(100, 400);
  // Armed after reserve, so that its own allocations do not count and the first request of a later
  // add would be the one to fail.
  testalloc::failRequest(0);
  for (int i = 1; i < 100; ++i) store.add(std::vector<T>(4, this->value(i)));
  EXPECT_EQ(testalloc::requests(), 0);
  EXPECT_EQ(store.size(), 100u);
  // clear keeps the room too.
  store.clear();
  for (int i = 0; i < 100; ++i) store.add({this->value(i)});
  EXPECT_EQ(testalloc::requests(), 0);
  // This find comes after the last check of the request count, so whatever it needs for itself
  // does not disturb the test.
  EXPECT_EQ(store.find({this->value(42)}), 42u);
}

TYPED_TEST(CppContainerTest, StoresCompareAsVectorsOfVectors) {
  using T = TypeParam;
  const Model<T> cases[] = {
      {}, {{}}, {{}, {}}, {{1, 2}, {3}}, {{1}, {2, 3}}, {{2, 1}, {3}}, {{1, 2}, {3}, {}}};
  // Every pair is compared in both directions. {{1, 2}, {3}} and {{1}, {2, 3}} hold the same
  // elements cut differently, and {{2, 1}, {3}} differs only in an order that a find would ignore,
  // yet all three are unequal.
  for (const Model<T>& a : cases) {
    for (const Model<T>& b : cases) {
      SCOPED_TRACE(testing::PrintToString(a) + " and " + testing::PrintToString(b));
      EXPECT_EQ(Store<T>(a) == Store<T>(b), a == b);
    }
  }
}

TEST(CppContainerDoubleTest, StoresAndListsCompareDoublesExactlyAsVectorsDo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE((Store<double>{{-0.0}} == Store<double>{{0.0}}));
  EXPECT_FALSE((Store<double>{{nan}} == Store<double>{{nan}}));
  // 1e-13 apart is a match for a find but not for ==, which compares exactly.
  EXPECT_FALSE((Store<double>{{1.0}} == Store<double>{{1.0 + 1e-13}}));
  EXPECT_FALSE((List<double>{nan} == List<double>{nan}));
  EXPECT_EQ(List<double>{nan} <=> List<double>{nan}, std::partial_ordering::unordered);
  // The comparison stops at the first elements that differ: 1.0 < 2.0 decides before either NaN is
  // reached.
  EXPECT_EQ((List<double>{1.0, nan} <=> List<double>{2.0, nan}), std::partial_ordering::less);
}

TEST(CppContainerDoubleTest, ListsEqualIsTheLibrarysEqualityWithinTheTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> a, b;
    bool equal;
  };
  // The last case separates this equality from a find: the same elements in another order are not
  // equal lists.
  const Case cases[] = {{{1.0, 2.0}, {1.0 + 1e-13, 2.0}, true},
                        {{1.0}, {1.0 + 1e-11}, false},
                        {{inf}, {inf}, true},
                        {{nan}, {nan}, false},
                        {{-0.0}, {0.0}, true},
                        {{1.0}, {1.0, 1.0}, false},
                        {{}, {}, true},
                        {{2.0, 1.0}, {1.0, 2.0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " and " + testing::PrintToString(c.b));
    // The record's pointer is to non-const elements, hence the cast. The records only borrow the
    // vectors' memory and so must not be freed.
    const DoubleList x{const_cast<double*>(c.a.data()), static_cast<int32_t>(c.a.size())};
    const DoubleList y{const_cast<double*>(c.b.data()), static_cast<int32_t>(c.b.size())};
    EXPECT_EQ(doubleListsEqual(&x, &y) == 1, c.equal);
    EXPECT_EQ(tarnwick::lists_equal(List<double>(c.a), List<double>(c.b)), c.equal);
    EXPECT_EQ(tarnwick::lists_equal(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(tarnwick::lists_equal(List<int32_t>{1, 2}, std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(tarnwick::lists_equal(List<int32_t>{1, 2}, std::vector<int32_t>{2, 1}));
  const Store<double> store{{1.0, 3.0}};
  // One side is a span into a store and the other a List, 5e-13 apart in one element, so both the
  // mixing of types and the tolerance are checked.
  EXPECT_TRUE(tarnwick::lists_equal(store[0], List<double>{1.0, 3.0 - 5e-13}));
}

template <typename T>
std::string printed(const T& x) {
  // A new stream for each value, so no precision or flag set earlier can affect the text.
  std::ostringstream out;
  out << x;
  return out.str();
}

TEST(CppContainerPrintTest, ListsAndStoresPrintAsBracketedLists) {
  EXPECT_EQ(printed(List<int32_t>{3, 1, 2}), "[3, 1, 2]");
  EXPECT_EQ(printed(List<int32_t>{}), "[]");
  // The smallest int32_t has no positive counterpart in its type, so printing it by negating first
  // would overflow.
  EXPECT_EQ(printed(List<int32_t>{std::numeric_limits<int32_t>::min(), -1, 0}),
            "[-2147483648, -1, 0]");
  EXPECT_EQ(printed(Store<int32_t>{{1, 2}, {3}}), "[[1, 2], [3]]");
  EXPECT_EQ(printed(Store<int32_t>{{}, {4}, {}}), "[[], [4], []]");
  EXPECT_EQ(printed(Store<int32_t>{}), "[]");
  EXPECT_EQ(printed(Store<double>{{0.5}, {}}), "[[0.5], []]");
}

TEST(CppContainerPrintTest, DoublesPrintInTheShortestFormThatReadsBackToTheSameBits) {
  struct Case {
    double x;
    const char* text;
  };
  // 1.0 + 1e-12 would print as 1 at a stream's default six digits, and 5e-324 is the smallest
  // positive double. Both show that the text depends on the value and not on a fixed precision.
  const Case cases[] = {{0.1, "0.1"},
                        {1.0, "1"},
                        {-2.5, "-2.5"},
                        {0.0, "0"},
                        {-0.0, "-0"},
                        {1e300, "1e+300"},
                        {5e-324, "5e-324"},
                        {1.0 + 1e-12, "1.000000000001"},
                        {std::numeric_limits<double>::infinity(), "inf"},
                        {-std::numeric_limits<double>::infinity(), "-inf"},
                        {std::numeric_limits<double>::quiet_NaN(), "nan"},
                        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
                        {kNaNOne, "nan"},
                        {kNaNTwo, "-nan"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = printed(List<double>{c.x});
    EXPECT_EQ(text, std::string("[") + c.text + "]");
    // The text carries only a NaN's sign, not its other bits, so reading it back cannot be
    // expected to restore them.
    if (std::isnan(c.x)) continue;
    double back = 0;
    const std::string inner = text.substr(1, text.size() - 2);
    std::from_chars(inner.data(), inner.data() + inner.size(), back);
    // The bytes are compared because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(bytesOf(&back, 1), bytesOf(&c.x, 1));
  }
}

TYPED_TEST(CppContainerTest, SizesPastWhatABlockHoldsThrowLengthErrorAndChangeNothing) {
  using T = TypeParam;
  constexpr size_t kMax = List<T>::max_size();
  List<T> list{1, 2, 3};
  const auto unchanged = [&] { EXPECT_EQ(list, (List<T>{1, 2, 3})); };
  EXPECT_THROW(list.reserve(kMax + 1), std::length_error);
  unchanged();
  EXPECT_THROW(list.resize(kMax + 1), std::length_error);
  unchanged();
  // The range yields its values on demand and takes no memory. Its length is known without reading
  // it, and the 3 elements already there plus kMax are too many.
  const auto many = std::views::iota(size_t{0}, kMax);
  EXPECT_THROW(list.insert(list.begin(), many.begin(), many.end()), std::length_error);
  unchanged();
  // The span claims far more elements than the list holds, so the length has to be refused before
  // any element is read. The Store::add below relies on the same order.
  EXPECT_THROW(list.append(std::span<const T>(list.data(), kMax)), std::length_error);
  unchanged();

  Store<T> store{{1}};
  // The two limits are checked apart: first too many sub-lists with no elements, then no sub-lists
  // with too many elements.
  EXPECT_THROW(store.reserve(Store<T>::max_size() + 1, 0), std::length_error);
  EXPECT_THROW(store.reserve(0, kMax + 1), std::length_error);
  EXPECT_THROW(store.add(std::span<const T>(list.data(), kMax)), std::length_error);
  EXPECT_EQ(this->subLists(store), Model<T>{{1}});
}

// The room every growth of a List or a Store's blocks asks for: at least
// double (and 8), never past the record family's maximum, even where
// doubling would pass it, so that no request is for more bytes than a
// block may hold. (Showing it through a list would take a block of 2^30
// bytes.)
TEST(CppContainerGrowthTest, GrowthDoublesButNeverPastTheMaximum) {
  struct Case {
    size_t needed;
    int32_t capacity;
    int32_t max;
    int32_t room;
  };
  constexpr int32_t kInts = kIntListMaxCount;
  constexpr int32_t kDoubles = kDoubleListMaxCount;
  // Two rows traced: 9 needed from a capacity of 8 doubles to 16, while 100 needed from 8 is more
  // than double, so the need itself is the answer. In the last row the minimum of 8 would pass a
  // maximum of 5, so the maximum wins.
  const Case cases[] = {
      {1, 0, kInts, 8},
      {9, 8, kInts, 16},
      {100, 8, kInts, 100},
      {kInts / 2 + 2, kInts / 2 + 1, kInts, kInts},
      {kInts, kInts - 1, kInts, kInts},
      {kDoubles / 2 + 2, kDoubles / 2 + 1, kDoubles, kDoubles},
      {kDoubles, kDoubles - 1, kDoubles, kDoubles},
      {kDoubles / 2, kDoubles / 2 - 1, kDoubles, 2 * (kDoubles / 2 - 1)},  // just below
      {5, 0, 4 + 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.needed << " from " << c.capacity << " up to " << c.max);
    EXPECT_EQ(tarnwick::detail::grownRoom(c.needed, c.capacity, c.max), c.room);
  }
  // One element past the maximum throws instead of being cut to the maximum, since the caller
  // would otherwise write past the room it got.
  EXPECT_THROW((void)tarnwick::detail::grownRoom(size_t{kInts} + 1, kInts, kInts),
               std::length_error);
  EXPECT_THROW((void)tarnwick::detail::grownRoom(size_t{kDoubles} + 1, kDoubles / 2, kDoubles),
               std::length_error);
}

TYPED_TEST(CppContainerTest, AdoptRefusesNegativeCountsAndCountsPastTheLimit) {
  using T = TypeParam;
  using S = typename Kind<ListOf<T>>::Store;
  // The counts add up to 1, so a check of the total alone would not notice the negative one. The
  // array is on the stack, so a refusing adopt must leave the record's memory alone.
  int32_t negative[] = {2, -1};
  EXPECT_THROW((void)Store<T>::adopt(S{nullptr, negative, 2}), std::invalid_argument);
  EXPECT_THROW((void)Store<T>::adopt(S{nullptr, nullptr, -1}), std::invalid_argument);
  // Each count is allowed by itself, but their sum passes the limit by one.
  int32_t tooMany[] = {Kind<ListOf<T>>::kMaxCount, 1};
  EXPECT_THROW((void)Store<T>::adopt(S{nullptr, tooMany, 2}), std::length_error);
  // A sound record is taken, with offsets for random access.
  Store<T> made{{1, 2}, {}, {3}};
  // release hands the blocks over in a plain record and adopt takes them, so `back` is now their
  // owner.
  const Store<T> back = Store<T>::adopt(made.release());
  EXPECT_EQ(this->elements(back[2]), std::vector<T>{3});
  EXPECT_EQ(this->subLists(back), (Model<T>{{1, 2}, {}, {3}}));
}

TYPED_TEST(CppContainerTest, ListsAreBuiltFromIteratorPairsAndRanges) {
  using T = TypeParam;
  const std::vector<T> v = {4, 8, 15, 16, 23, 42};
  const std::list<T> linked(v.begin(), v.end());
  EXPECT_EQ(List<T>(v.begin(), v.end()), List<T>(std::span<const T>(v)));
  // A std::list can be walked more than once but not measured by subtracting iterators, so its
  // elements have to be counted before the block is taken.
  const List<T> fromLinked(linked.begin(), linked.end());
  EXPECT_EQ(std::vector<T>(fromLinked.begin(), fromLinked.end()), v);
  // Forward iterators: one block of the exact size.
  EXPECT_EQ(testalloc::blockBytes(fromLinked.data()), v.size() * sizeof(T));
  // Stream iterators can be read only once, so the length is not known until the last value has
  // been read.
  std::istringstream text("4 8 15 16 23 42");
  const List<T> fromInput(std::istream_iterator<T>(text), std::istream_iterator<T>{});
  EXPECT_EQ(std::vector<T>(fromInput.begin(), fromInput.end()), v);
  EXPECT_EQ(List<T>(linked), fromLinked);
  EXPECT_EQ(List<T>(v | std::views::reverse), List<T>(std::vector<T>(v.rbegin(), v.rend())));
  EXPECT_EQ(List<T>(std::vector<int>{1, 2}), (List<T>{1, 2}));
  EXPECT_TRUE(List<T>(std::vector<T>{}).empty());
}

// Every vector member of List, drawn at random, against std::vector.
TYPED_TEST(CppContainerTest, ListMembersDoWhatTheirVectorNamesakesDo) {
  using T = TypeParam;
  std::mt19937 rng(5);
  const auto draw = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  List<T> list;
  std::vector<T> model;
  for (int step = 0; step < 2000; ++step) {
    const size_t op = draw(9);
    // Any position from 0 to size() inclusive, as an insert may also be made at the end.
    const auto at = static_cast<std::ptrdiff_t>(draw(model.size() + 1));
    // The step number, so pushed values all differ and a misplaced element shows.
    const T x = this->value(step);
    // Both stay -1 for the operations that return no iterator, so the comparison after each step
    // holds for them without a special case.
    std::ptrdiff_t returned = -1;
    std::ptrdiff_t expected = -1;
    // Where a returned iterator points, read once the call is done (the
    // block may have moved).
    const auto offsetOf = [&](const T* p) { return p - list.begin(); };
    const auto modelOffsetOf = [&](typename std::vector<T>::const_iterator i) {
      return i - model.cbegin();
    };
    if (op == 0) {
      const size_t n = draw(12);
      list.resize(n);
      model.resize(n);
    } else if (op == 1) {
      // Lengths below 12 make this shrink the list as often as grow it and keep it short over the
      // 2000 steps.
      const size_t n = draw(12);
      // The value may be one of the list's own, even as the block moves.
      const T v = model.empty() ? x : model.front();
      list.resize(n, model.empty() ? x : list.front());
      model.resize(n, v);
    } else if (op == 2 && !model.empty()) {
      list.pop_back();
      model.pop_back();
    } else if (op == 3) {
      const T v = model.empty() ? x : model.back();
      // The inserted value is a reference to the list's own last element, which the insert itself
      // shifts or moves to another block. The model gets a copy taken beforehand.
      returned = offsetOf(list.insert(list.begin() + at, model.empty() ? x : list.back()));
      expected = modelOffsetOf(model.insert(model.begin() + at, v));
    } else if (op == 4) {
      // The range may be empty. The insert then changes nothing and returns the position it was
      // given.
      const std::list<T> values(draw(5), x);
      returned = offsetOf(list.insert(list.begin() + at, values.begin(), values.end()));
      expected = modelOffsetOf(model.insert(model.begin() + at, values.begin(), values.end()));
    } else if (op == 5) {
      std::istringstream text("7 8 9");
      returned = offsetOf(list.insert(list.begin() + at, std::istream_iterator<T>(text),
                                      std::istream_iterator<T>{}));
      const std::vector<T> values = {7, 8, 9};
      expected = modelOffsetOf(model.insert(model.begin() + at, values.begin(), values.end()));
    } else if (op == 6 && at < static_cast<std::ptrdiff_t>(model.size())) {
      // The guard above excludes the end position, which holds no element to erase. Such a draw
      // falls through to the push_back at the bottom.
      returned = offsetOf(list.erase(list.begin() + at));
      expected = modelOffsetOf(model.erase(model.begin() + at));
    } else if (op == 7) {
      // `last` lies between `at` and size(), so empty ranges are erased too, and must return the
      // position `at`.
      const auto last = at + static_cast<std::ptrdiff_t>(draw(model.size() - at + 1));
      returned = offsetOf(list.erase(list.begin() + at, list.begin() + last));
      expected = modelOffsetOf(model.erase(model.begin() + at, model.begin() + last));
    } else {
      list.push_back(x);
      model.push_back(x);
    }
    SCOPED_TRACE(testing::Message() << "step " << step << ", operation " << op);
    ASSERT_EQ(std::vector<T>(list.begin(), list.end()), model);
    ASSERT_EQ(returned, expected);
    // front and back require an element, so they are skipped for the empty list.
    if (!model.empty()) {
      ASSERT_EQ(list.front(), model.front());
      ASSERT_EQ(list.back(), model.back());
    }
  }
}

TYPED_TEST(CppContainerTest, ListsCompareAsVectorsDo) {
  using T = TypeParam;
  // A prefix sorts before the longer list, {1, 2} before {1, 2, 0}, and the first difference
  // outweighs the length, so {0, 5} comes before {1}.
  const std::vector<T> cases[] = {{}, {1}, {1, 2}, {1, 3}, {2}, {1, 2, 0}, {0, 5}};
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      SCOPED_TRACE(testing::PrintToString(a) + " and " + testing::PrintToString(b));
      const List<T> x(a);
      const List<T> y(b);
      EXPECT_EQ(x == y, a == b);
      EXPECT_EQ(x <=> y, a <=> b);
      EXPECT_EQ(x < y, a < b);
    }
  }
}

// Each change that may allocate, failed at every allocation in turn: it
// throws std::bad_alloc, leaves the object as it was and leaks nothing.
TYPED_TEST(CppContainerTest, NewChangesGiveTheStrongGuaranteeUnderEveryAllocationFailure) {
  using T = TypeParam;
  // A plain function pointer takes only lambdas without captures, so a change cannot carry state
  // from one attempt to the next.
  struct Change {
    const char* name;
    void (*run)(List<T>&, Store<T>&);
  };
  const Change changes[] = {
      {"List::resize", [](List<T>& l, Store<T>&) { l.resize(40, l[1]); }},
      {"List::insert of a value", [](List<T>& l, Store<T>&) { (void)l.insert(l.begin(), l[2]); }},
      {"List::insert of a forward range",
       [](List<T>& l, Store<T>&) {
         const std::list<T> v(5, T{3});
         (void)l.insert(l.begin() + 1, v.begin(), v.end());
       }},
      {"List::insert of an input range",
       [](List<T>& l, Store<T>&) {
         // 18 values that can be read only once, so their number is unknown when the insert
         // begins.
         std::istringstream text("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18");
         (void)l.insert(l.begin() + 1, std::istream_iterator<T>(text), std::istream_iterator<T>{});
       }},
      {"List from a range", [](List<T>& l, Store<T>&) { List<T>(std::list<T>(20, T{1})).swap(l); }},
      {"Store from a range of ranges",
       [](List<T>&, Store<T>& s) {
         Store<T>(Model<T>{{1, 2}, {}, {3}}).swap(s);
       }},
      {"Store from nested braces",
       [](List<T>&, Store<T>& s) {
         Store<T>{{1}, {2, 3}}.swap(s);
       }},
      {"Store::reserve", [](List<T>&, Store<T>& s) { s.reserve(100, 1000); }},
      {"Store::push_back of a range",
       [](List<T>&, Store<T>& s) { s.push_back(std::list<T>(3, T{2})); }},
      {"Store copy", [](List<T>&, Store<T>& s) { Store<T>(s).swap(s); }},
      {"Store::adopt",
       [](List<T>&, Store<T>& s) {
         Store<T> other(Model<T>{{1}, {2}});
         // After release the record owns the blocks. If adopt throws, it has not taken them, so
         // they are freed here before the exception goes on; otherwise the count of live blocks at
         // the end would be off.
         auto record = other.release();
         try {
           Store<T>::adopt(record).swap(s);
         } catch (...) {
           Kind<ListOf<T>>::releaseStore(&record);
           throw;
         }
       }},
      {"find_all of many", [](List<T>&, Store<T>& s) { (void)s.find_all({T{1}}); }},
      {"count", [](List<T>&, Store<T>& s) { (void)s.count({T{1}}); }},
      {"find_many",
       [](List<T>&, Store<T>& s) {
         (void)s.find_many(Model<T>{{1}, {2}, std::vector<T>(100, T{1})});
       }},
      {"unique", [](List<T>&, Store<T>& s) { (void)s.unique(); }},
      {"erase_duplicates", [](List<T>&, Store<T>& s) { (void)s.erase_duplicates(); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Taken before the sweep, so blocks still held by anything else do not count as leaks.
    const int64_t blocks = testalloc::liveBlocks();
    int failures = 0;
    sweepAllocationFailures([&](int32_t k) {
      // List and store are built anew for each k, and before the failure is armed, so k counts
      // only the requests of the change itself.
      const std::vector<T> start = {1, 2, 3, 4, 5, 6, 7, 8};
      List<T> list{std::span<const T>(start)};  // full: any growth allocates
      // 70 sub-lists {1} and one of a hundred ones. The long one holds the same value throughout
      // but must never count as a match for {1}.
      Model<T> model(70, std::vector<T>{1});
      model.push_back(std::vector<T>(100, T{1}));
      Store<T> store(model);
      testalloc::failRequest(k);
      try {
        change.run(list, store);
        // A change that returns normally must not have met a failed allocation: the failure may
        // not be swallowed.
        EXPECT_FALSE(testalloc::failureHit());
      } catch (const std::bad_alloc&) {
        ++failures;
        EXPECT_TRUE(testalloc::failureHit());
        EXPECT_EQ(std::vector<T>(list.begin(), list.end()), start);
        EXPECT_EQ(this->subLists(store), model);
        // Disarms the failure, so that the find below can allocate. It must then give all 70
        // matches, which shows that the failed attempt left nothing half-built behind.
        testalloc::reset();
        EXPECT_EQ(store.find_all({T{1}}).size(), 70u);
      }
    });
    EXPECT_GT(failures, 0);  // the change allocates, and each failure was seen
    EXPECT_EQ(testalloc::liveBlocks(), blocks);
  }
}

}  // namespace
