// SPDX-License-Identifier: MIT
// The library's sorts and searches take shortcuts; these tests hold them to
// the literal algorithms, bit for bit, on hard inputs and seeded random ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "fuzz/list_model.h"
#include "support/list_fixtures.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <typename T>
std::vector<unsigned char> bits(const std::vector<T>& a) {
  return bytesOf(a.data(), static_cast<int32_t>(a.size()));
}

// Sorts a copy with the library and one with the literal algorithm and
// compares their bits.
template <typename T>
void expectSortMatchesLiteral(const std::vector<T>& input) {
  using List = ListOf<T>;
  std::vector<T> fast = input;
  std::vector<T> reference = input;
  List list{fast.data(), static_cast<int32_t>(fast.size())};
  Kind<List>::sort(&list);
  literal::sort(reference);
  ASSERT_EQ(bits(fast), bits(reference)) << "input " << testing::PrintToString(input);
}

// Every list of up to `maxLength` elements drawn from `alphabet`.
template <typename T>
void forEveryWord(const std::vector<T>& alphabet, size_t maxLength, auto&& check) {
  std::vector<T> word;
  std::vector<size_t> digits;
  for (size_t length = 0; length <= maxLength; ++length) {
    digits.assign(length, 0);
    while (true) {
      word.clear();
      for (size_t d : digits) word.push_back(alphabet[d]);
      check(word);
      size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
}

enum Order { kShuffled, kAscending, kDescending };

std::vector<double> orderedDoubles(size_t n, bool ascending) {
  std::vector<double> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = ascending ? i * 0.5 : (n - i) * 0.5;
  return a;
}

TEST(SortEquivalenceTest, DoubleSortMatchesTheExchangeSortOnEveryShortListOfHardValues) {
  const std::vector<double> alphabet = {0.0, -0.0, kNaN, 1.0, -kInf, kInf};
  forEveryWord(alphabet, 5, [](const std::vector<double>& w) { expectSortMatchesLiteral(w); });
}

TEST(SortEquivalenceTest, DoubleSortMatchesTheExchangeSortWithANaNInEveryPosition) {
  for (size_t n : {1u, 2u, 3u, 8u, 300u}) {
    for (bool ascending : {true, false}) {
      for (size_t at = 0; at < n; ++at) {
        std::vector<double> a = orderedDoubles(n, ascending);
        a[at] = kNaN;
        expectSortMatchesLiteral(a);
        a[(at * 7 + 3) % n] = -kNaN;
        expectSortMatchesLiteral(a);
      }
    }
  }
}

TEST(SortEquivalenceTest, DoubleSortMatchesTheExchangeSortOnLongOrderedAndRepeatedLists) {
  // 17 and 33: the ascending check's last chunk ends exactly at the end.
  for (size_t n : {0u, 1u, 2u, 17u, 33u, 299u, 300u}) {
    for (bool ascending : {true, false}) {
      std::vector<double> a = orderedDoubles(n, ascending);
      expectSortMatchesLiteral(a);
      for (size_t i = 0; i < n; i += 3) a[i] = i % 2 ? -0.0 : 0.0;
      expectSortMatchesLiteral(a);
    }
    expectSortMatchesLiteral(std::vector<double>(n, 4.0));
    expectSortMatchesLiteral(std::vector<double>(n, -0.0));
  }
}

// Random doubles: mostly from a small pool so that duplicates, signed zeros,
// infinities and NaNs meet; some arbitrary bit patterns besides.
double randomDouble(std::mt19937_64& rng, double specialShare) {
  static const double pool[] = {
      0.0,   -0.0, kNaN, -kNaN, kInf,
      -kInf, 1.0,  -1.0, 2.5,   std::numeric_limits<double>::denorm_min()};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (unit(rng) < specialShare) return pool[rng() % std::size(pool)];
  if (unit(rng) < 0.5) return static_cast<double>(static_cast<int>(rng() % 21) - 10);
  return doubleWithBits(rng());
}

TEST(SortEquivalenceTest, DoubleSortMatchesTheExchangeSortOnSeededRandomLists) {
  std::mt19937_64 rng(20261222);
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t n = rng() % (trial % 10 == 0 ? 400 : 40);
    const double specialShare = (trial % 3) * 0.05;
    std::vector<double> a(n);
    for (double& x : a) x = randomDouble(rng, specialShare);
    expectSortMatchesLiteral(a);
  }
}

TEST(SortEquivalenceTest, DoubleSortMatchesTheExchangeSortOnEveryListOfSevenSignsAndNaNs) {
  const std::vector<double> alphabet = {-1.0, -0.0, 0.0, 1.0, kNaNOne, kNaNTwo};
  forEveryWord(alphabet, 7, [](const std::vector<double>& w) { expectSortMatchesLiteral(w); });
}

// Zeros are ordered by where the negative and positive values around them
// stand, whatever those values are: two of each sign show it.
TEST(SortEquivalenceTest, DoubleSortMatchesTheExchangeSortWithSeveralValuesOfEachSign) {
  const std::vector<double> alphabet = {-2.0, -1.0, -0.0, 0.0, 1.0, 2.0, kNaNOne};
  forEveryWord(alphabet, 6, [](const std::vector<double>& w) { expectSortMatchesLiteral(w); });
}

// Long lists of each kind the fast path treats apart: their mix of NaNs,
// signed zeros and order.
struct ListClass {
  const char* name;
  double nanShare;   // share of NaNs, at random places
  double zeroShare;  // share of each signed zero
  bool oneNaN;       // one NaN at a random place
  Order order;       // order of the values before NaNs and zeros go in
};

std::vector<double> listOfClass(const ListClass& c, size_t n, std::mt19937_64& rng) {
  std::vector<double> a(n);
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  for (double& x : a) x = std::round(value(rng));  // ties on purpose
  if (c.order == kAscending) std::sort(a.begin(), a.end());
  if (c.order == kDescending) std::sort(a.rbegin(), a.rend());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double& x : a) {
    const double u = unit(rng);
    if (u < c.zeroShare) {
      x = 0.0;
    } else if (u < 2 * c.zeroShare) {
      x = -0.0;
    } else if (u < 2 * c.zeroShare + c.nanShare) {
      x = rng() % 2 ? kNaNOne : kNaNTwo;
    }
  }
  if (c.oneNaN && n > 0) a[rng() % n] = kNaNTwo;
  return a;
}

TEST(SortEquivalenceTest, DoubleSortMatchesTheExchangeSortOnSeededListsOfEveryClass) {
  const ListClass classes[] = {
      {"no NaN", 0, 0, false, kShuffled},
      {"one NaN", 0, 0, true, kShuffled},
      {"1% NaNs", 0.01, 0, false, kShuffled},
      {"1% of each zero", 0, 0.01, false, kShuffled},
      {"reversed, one NaN", 0, 0, true, kDescending},
      {"sorted, NaN every 100", 0.01, 0, false, kAscending},
      {"one NaN, 1% of each zero", 0, 0.01, true, kShuffled},
      {"1% NaNs, 1% of each zero", 0.01, 0.01, false, kShuffled},
      {"reversed, one NaN, both zeros", 0, 0.01, true, kDescending},
      {"many NaNs and zeros", 0.2, 0.2, false, kShuffled},
  };
  std::mt19937_64 rng(8);
  for (const ListClass& c : classes) {
    SCOPED_TRACE(c.name);
    for (size_t n : {50u, 700u, 3000u}) {
      for (int trial = 0; trial < 3; ++trial) expectSortMatchesLiteral(listOfClass(c, n, rng));
    }
  }
}

// Long segments with zeros of both signs need scratch memory; without it
// the sort falls back on the exchange sort itself.
class SortScratchTest : public LibraryTest {};

TEST_F(SortScratchTest, DoubleSortGivesTheSameBitsWhenItsScratchCannotBeHad) {
  std::mt19937_64 rng(3);
  const ListClass c{"", 0, 0.05, true, kShuffled};
  for (int trial = 0; trial < 4; ++trial) {
    const std::vector<double> input = listOfClass(c, 2000, rng);
    testalloc::failRequest(1);
    expectSortMatchesLiteral(input);
    EXPECT_TRUE(testalloc::failureHit());
    testalloc::reset();
    expectSortMatchesLiteral(input);
  }
}

TEST(SortEquivalenceTest, IntSortMatchesTheBubbleSort) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  forEveryWord(std::vector<int32_t>{kMin, -1, 0, 1, kMax}, 5,
               [](const std::vector<int32_t>& w) { expectSortMatchesLiteral(w); });
  for (int32_t n : {17, 33, 64}) {
    std::vector<int32_t> a(static_cast<size_t>(n));
    std::iota(a.begin(), a.end(), -5);
    expectSortMatchesLiteral(a);
    a[static_cast<size_t>(n) - 1] = -9;
    expectSortMatchesLiteral(a);
  }
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<int32_t> a(rng() % (trial % 10 == 0 ? 500 : 40));
    for (int32_t& x : a) x = static_cast<int32_t>(trial % 2 ? rng() : rng() % 7);
    expectSortMatchesLiteral(a);
    std::sort(a.begin(), a.end());
    expectSortMatchesLiteral(a);
    std::reverse(a.begin(), a.end());
    expectSortMatchesLiteral(a);
  }
}

// Random search scenarios: a store of short sub-lists from a small pool, so
// that matches happen, searched for several keys in a row; every result and
// every record the search leaves is compared with the literal walk.
template <typename List>
class SearchEquivalenceTest : public LibraryTest {};

TYPED_TEST_SUITE(SearchEquivalenceTest, ListKinds);

template <typename T>
T pooled(std::mt19937_64& rng) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return static_cast<int32_t>(rng() % 3) + 1;
  } else {
    static const double pool[] = {1.0, 2.0, 2.0 + 1e-13, 0.0, -0.0, kNaN};
    return pool[rng() % std::size(pool)];
  }
}

TYPED_TEST(SearchEquivalenceTest, SearchLeavesWhatTheLiteralWalkLeaves) {
  using K = Kind<TypeParam>;
  using T = typename K::Element;
  const TypeParam& view = K::searchView();
  const TypeParam& sortedKey = K::searchKey();
  std::mt19937_64 rng(99);
  for (int trial = 0; trial < 400; ++trial) {
    OwnedStore<typename K::Store> store;
    std::vector<std::vector<T>> model(rng() % 12);
    for (auto& sub : model) {
      sub.resize(rng() % 5);
      for (T& x : sub) x = pooled<T>(rng);
      const TypeParam list{sub.data(), static_cast<int32_t>(sub.size())};
      ASSERT_EQ(K::add(&store.store, &list), kListOk);
    }
    for (int search = 0; search < 4; ++search) {
      std::vector<T> key(rng() % 5);
      for (T& x : key) x = pooled<T>(rng);
      if (!model.empty() && rng() % 2) {
        key = model[rng() % model.size()];
        std::shuffle(key.begin(), key.end(), rng);
      }
      const TypeParam keyList{key.data(), static_cast<int32_t>(key.size())};
      const TypeParam viewBefore = view;

      const int32_t found = K::find(&store.store, &keyList);
      const auto expected = literal::find(model, key);

      ASSERT_EQ(found, expected.found);
      ASSERT_EQ(bits(elementsOf(sortedKey)), bits(expected.sortedKey));
      std::vector<T> flat;
      for (const auto& sub : model) flat.insert(flat.end(), sub.begin(), sub.end());
      ASSERT_EQ(bytesOf(store.store.data, static_cast<int32_t>(flat.size())), bits(flat));
      if (expected.lastExamined < 0) {
        EXPECT_EQ(view.items, viewBefore.items);
      } else {
        TypeParam last{};
        K::view(&store.store, expected.lastExamined, &last);
        EXPECT_EQ(view.items, last.items);
        EXPECT_EQ(view.count, last.count);
      }
    }
  }
}

}  // namespace
