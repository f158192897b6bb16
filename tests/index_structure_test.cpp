// SPDX-License-Identifier: MIT
// The membership index on structured rows and on forged words: structured
// rows spread over the buckets as random rows do, and an index whose words
// were forged (in memory, or in a file with its checksums made to match)
// never makes a find, a batch, a find-all or an update run on for ever or
// read outside the store, reports only real matches, and is refused by a
// load (and a map, where its O(1) checks can tell).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "search/index_check.h"
#include "search/list_index.h"
#include "support/file_kind.h"
#include "support/list_fixtures.h"

namespace {

template <typename T>
using Rows = std::vector<std::vector<T>>;

// A store built in one bulk add, and its index.
template <typename List>
struct Built {
  using K = Kind<List>;
  using I = IndexKind<List>;
  using T = typename K::Element;
  Rows<T> rows;
  OwnedStore<typename K::Store> owned;
  typename I::Index index{};

  explicit Built(Rows<T> initial) : rows(std::move(initial)) {
    std::vector<List> lists;
    for (auto& row : rows) lists.push_back({row.data(), static_cast<int32_t>(row.size())});
    if (K::addAll(&owned.store, lists.data(), static_cast<int32_t>(lists.size())) != kListOk) {
      ADD_FAILURE() << "fixture add failed";
    }
  }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  ~Built() { I::release(&index); }

  void add(std::vector<T> row) {
    const List list{row.data(), static_cast<int32_t>(row.size())};
    ASSERT_EQ(K::addAll(&owned.store, &list, 1), kListOk);
    rows.push_back(row);
  }
};

// ------------------------------------------------------------ the spread

struct Spread {
  double emptyFraction;
  uint32_t largest;
  uint32_t entries;
};

template <typename List>
Spread spreadOf(const Rows<typename Kind<List>::Element>& rows) {
  Built<List> built(rows);
  EXPECT_EQ(IndexKind<List>::update(&built.index, &built.owned.store), kListOk);
  const tarnwick::IndexSpread s = tarnwick::spreadOfIndex(&built.index, &built.owned.store);
  EXPECT_GT(s.buckets, 0u);
  return {static_cast<double>(s.emptyHomes) / std::max(s.buckets, 1u), s.largestHome, s.entries};
}

template <typename T>
struct SpreadCase {
  const char* name;
  std::function<Rows<T>(int32_t)> rows;  // n rows of distinct multisets
};

constexpr int32_t kSpreadRows = 60000;
constexpr int32_t kWidth = 4;

template <typename T>
Rows<T> randomRows(int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Rows<T> rows(static_cast<size_t>(n));
  for (auto& row : rows) {
    for (int32_t j = 0; j < kWidth; ++j) {
      if constexpr (std::is_same_v<T, int32_t>) {
        row.push_back(static_cast<int32_t>(static_cast<uint32_t>(rng())));
      } else {
        row.push_back(std::uniform_real_distribution<double>(0, 1e6)(rng));
      }
    }
  }
  return rows;
}

// Rows of four from a function of (row, place).
template <typename T, typename F>
Rows<T> rowsOf(int32_t n, F value) {
  Rows<T> rows(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < kWidth; ++j) rows[static_cast<size_t>(i)].push_back(value(i, j));
  }
  return rows;
}

// Every class must spread as random rows of the same size do: as few
// empty home buckets (within a margin) and no much fuller bucket. Random
// rows leave about e^-5.6 of the homes empty and put some 16 entries in
// the fullest; a hash that lets a class crowd gives it far more of both.
template <typename T>
void expectSpreadLikeRandom(const std::vector<SpreadCase<T>>& cases) {
  using List = ListOf<T>;
  Spread random{0, 0, 0};
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    const Spread r = spreadOf<List>(randomRows<T>(kSpreadRows, seed));
    random.emptyFraction = std::max(random.emptyFraction, r.emptyFraction);
    random.largest = std::max(random.largest, r.largest);
  }
  for (const auto& c : cases) {
    const Rows<T> rows = c.rows(kSpreadRows);
    const Spread s = spreadOf<List>(rows);
    EXPECT_EQ(s.entries, rows.size()) << c.name << ": distinct multisets share a hash";
    EXPECT_LE(s.emptyFraction, 1.5 * random.emptyFraction + 0.005)
        << c.name << " (random rows: " << random.emptyFraction << ")";
    EXPECT_LE(s.largest, random.largest + random.largest / 2)
        << c.name << " (random rows: " << random.largest << ")";
  }
}

TEST(IndexSpreadTest, StructuredRowsOfIntsSpreadOverTheBucketsAsRandomRowsDo) {
  using R = Rows<int32_t>;
  const auto value = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  std::vector<SpreadCase<int32_t>> cases = {
      {"consecutive rows (4i .. 4i+3)",
       [&](int32_t n) {
         return rowsOf<int32_t>(n, [&](int32_t i, int32_t j) { return value(4 * i + j); });
       }},
      {"sliding progressions of stride 1 (i .. i+3)",
       [&](int32_t n) {
         return rowsOf<int32_t>(n, [&](int32_t i, int32_t j) { return value(i + j); });
       }},
      {"aligned blocks i * 2^16 + j",
       [&](int32_t n) {
         return rowsOf<int32_t>(n,
                                [&](int32_t i, int32_t j) { return value(int64_t{i} << 16 | j); });
       }},
      {"aligned blocks i * 2^8 + j",
       [&](int32_t n) {
         return rowsOf<int32_t>(n,
                                [&](int32_t i, int32_t j) { return value(int64_t{i} << 8 | j); });
       }},
      {"rows sharing all but one element",
       [&](int32_t n) {
         return rowsOf<int32_t>(n, [&](int32_t i, int32_t j) { return j < 3 ? 7 + 4 * j : i; });
       }},
      {"rows cut from a permutation of one long row",
       [&](int32_t n) {
         std::vector<int32_t> all(static_cast<size_t>(n) * kWidth);
         for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int32_t>(k);
         std::shuffle(all.begin(), all.end(), std::mt19937_64(5));
         return rowsOf<int32_t>(n, [&](int32_t i, int32_t j) { return all[size_t(4 * i + j)]; });
       }},
      {"mirrored negative and positive rows",
       [&](int32_t n) {
         return rowsOf<int32_t>(n, [&](int32_t i, int32_t j) {
           const int32_t v = 4 * (i / 2) + j + 1;
           return i % 2 == 0 ? v : -v;
         });
       }},
      {"every multiset of four from a small range",
       [](int32_t n) {
         R rows;
         for (int32_t a = 0; a < 40 && static_cast<int32_t>(rows.size()) < n; ++a) {
           for (int32_t b = a; b < 40; ++b) {
             for (int32_t c = b; c < 40; ++c) {
               for (int32_t d = c; d < 40; ++d) rows.push_back({a, b, c, d});
             }
           }
         }
         rows.resize(std::min(rows.size(), static_cast<size_t>(n)));
         return rows;
       }},
  };
  for (const int shift : {1, 4, 10, 12}) {
    cases.push_back({shift == 1    ? "progressions of stride 2^1"
                     : shift == 4  ? "progressions of stride 2^4"
                     : shift == 10 ? "progressions of stride 2^10"
                                   : "progressions of stride 2^12",
                     [shift, value](int32_t n) {
                       return rowsOf<int32_t>(n, [&](int32_t i, int32_t j) {
                         return value(int64_t{4 * i + j} << shift);
                       });
                     }});
  }
  expectSpreadLikeRandom(cases);
}

TEST(IndexSpreadTest, StructuredRowsOfDoublesSpreadOverTheBucketsAsRandomRowsDo) {
  const std::vector<SpreadCase<double>> cases = {
      {"doubles of consecutive integers",
       [](int32_t n) {
         return rowsOf<double>(n, [](int32_t i, int32_t j) { return 4.0 * i + j; });
       }},
      {"doubles on a 2^-32 grid",
       [](int32_t n) {
         return rowsOf<double>(n, [](int32_t i, int32_t j) { return (4.0 * i + j) * 0x1p-32; });
       }},
      {"consecutive doubles from 2^20 on (a 2^-52 grid of the significand)",
       [](int32_t n) {
         return rowsOf<double>(
             n, [](int32_t i, int32_t j) { return 0x1p20 * (1 + (4.0 * i + j) * 0x1p-52); });
       }},
      {"doubles on a 2^-52 grid scaled to cells (k * 2^-52 * 2^21)",
       [](int32_t n) {
         return rowsOf<double>(
             n, [](int32_t i, int32_t j) { return (4.0 * i + j) * 0x1p-52 * 0x1p21; });
       }},
      {"mirrored negative and positive halves",
       [](int32_t n) {
         return rowsOf<double>(n, [](int32_t i, int32_t j) {
           const double v = 4.0 * (i / 2) + j + 0.5;
           return i % 2 == 0 ? v : -v;
         });
       }},
  };
  expectSpreadLikeRandom(cases);
}

// ------------------------------------------------------------ forgeries

// Where an index's words may be forged, all through the owned blocks of an
// updated index, so that an update after the forgery works in place.
template <typename Index>
uint64_t* bucket(Index* index, uint32_t b) {
  return index->buckets + size_t{b} * 8;
}

template <typename List>
class IndexForgeryTest : public LibraryTest {};

TYPED_TEST_SUITE(IndexForgeryTest, ListKinds);

// Every key (each row, a row with one more element, an empty one) at every
// `from`: the find, the batch and the find-all end, and every sub-list they
// name is one of the store's from `from` on, and holds the key when
// `real` is set. Words that invent entries (a sub-list's number with
// another range of elements, or marks elsewhere) can make a find compare
// the wrong elements, inside the store: only a load's check refuses them.
template <typename List>
void expectOnlyRealMatches(const Built<List>& s, bool realOnly = true) {
  using I = IndexKind<List>;
  using T = typename Kind<List>::Element;
  Rows<T> keys = s.rows;
  keys.push_back({T(1), T(2), T(3), T(4), T(5)});
  keys.push_back({});
  std::vector<T> data;
  std::vector<int32_t> counts;
  for (const auto& key : keys) {
    data.insert(data.end(), key.begin(), key.end());
    counts.push_back(static_cast<int32_t>(key.size()));
  }
  const typename Kind<List>::Store batch{data.data(), counts.data(),
                                         static_cast<int32_t>(counts.size())};
  const auto real = [&](int32_t at, const std::vector<T>& key, int32_t from) {
    return at == -1 || (at >= std::max(from, 0) && at < static_cast<int32_t>(s.rows.size()) &&
                        (!realOnly || sameElements(s.rows[static_cast<size_t>(at)], key)));
  };
  const auto rows = static_cast<int32_t>(s.rows.size());
  // Every sub-list's first match, through an index that has seen the store
  // (so that the call only reads it, through a copy of the record): each
  // answer at or before its sub-list and, unless words invent entries,
  // holding the same elements. Chains the forgery cut short leave their
  // members to finds.
  if (s.index.seen == rows) {
    typename I::Index copy = s.index;
    std::vector<int32_t> first(s.rows.size() + 1, -7);
    ASSERT_EQ(I::findDuplicates(&copy, &s.owned.store, first.data()), kListOk);
    EXPECT_EQ(std::memcmp(&copy, &s.index, sizeof copy), 0) << "the index was written";
    EXPECT_EQ(first.back(), -7);
    for (size_t i = 0; i < s.rows.size(); ++i) {
      const auto at = static_cast<size_t>(first[i]);
      EXPECT_TRUE(first[i] >= 0 && at <= i) << "duplicates of " << i << ": " << first[i];
      if (!realOnly || at > i) continue;
      EXPECT_TRUE(sameElements(s.rows[at], s.rows[i])) << "duplicates of " << i << ": " << at;
    }
  }
  for (int32_t from : {0, 1, rows / 2, rows - 1}) {
    std::vector<int32_t> many(keys.size());
    ASSERT_EQ(I::findMany(&s.index, &s.owned.store, &batch, from, many.data()), kListOk);
    for (size_t k = 0; k < keys.size(); ++k) {
      std::vector<T> key = keys[k];
      const List list{key.data(), static_cast<int32_t>(key.size())};
      const int32_t one = I::find(&s.index, &s.owned.store, &list, from);
      EXPECT_TRUE(real(one, key, from)) << "find " << k << " from " << from << ": " << one;
      EXPECT_TRUE(real(many[k], key, from)) << "batch " << k << " from " << from;
      int32_t all[8];
      const int32_t count = I::findAll(&s.index, &s.owned.store, &list, from, all, 8);
      ASSERT_GE(count, 0);
      for (int32_t m = 0; m < std::min(count, 8); ++m) {
        EXPECT_TRUE(real(all[m], key, from)) << "find-all " << k << " from " << from;
      }
    }
  }
}

// Every find answers as a scan.
template <typename List>
void expectExactAnswers(const Built<List>& s) {
  using T = typename Kind<List>::Element;
  for (size_t k = 0; k < s.rows.size(); ++k) {
    std::vector<T> key = s.rows[k];
    const List list{key.data(), static_cast<int32_t>(key.size())};
    int32_t expected = -1;
    for (size_t i = 0; i < s.rows.size() && expected < 0; ++i) {
      if (sameElements(s.rows[i], key)) expected = static_cast<int32_t>(i);
    }
    EXPECT_EQ(IndexKind<List>::find(&s.index, &s.owned.store, &list, 0), expected) << k;
  }
}

// One bucket (the only one) holding seven copies of its one entry, while
// entryCount still says 1: the next update once looked for a free entry in
// that bucket for ever. Now it ends, and the index it leaves is exact.
TYPED_TEST(IndexForgeryTest, SevenCopiesOfOneEntryWithEntryCountOneEndTheNextUpdate) {
  using I = IndexKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  Built<TypeParam> s(Rows<T>{{T(3), T(1)}});
  ASSERT_EQ(I::update(&s.index, &s.owned.store), kListOk);
  ASSERT_EQ(s.index.bucketCount, 1u);
  uint64_t* b = bucket(&s.index, 0);
  const uint64_t tag = b[0] & 0xff;
  for (int k = 1; k < 7; ++k) {
    b[0] |= tag << (8 * k);
    b[1 + k] = b[1];
  }
  ASSERT_EQ(s.index.entryCount, 1u);
  expectOnlyRealMatches(s);
  s.add({T(5), T(9)});
  s.add({T(1), T(3)});
  ASSERT_EQ(I::update(&s.index, &s.owned.store), kListOk);
  EXPECT_EQ(s.index.seen, 3);
  expectExactAnswers(s);
}

// Forged words of an index with chains, each through every kind of find
// and then an update in place: all end, read nothing outside (ASan), and
// report only real matches.
TYPED_TEST(IndexForgeryTest, ForgedBucketsMembersAndMarksMakeNoFindOrUpdateRunOnOrReadOutside) {
  using I = IndexKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  using Index = typename I::Index;
  Rows<T> rows;
  for (int i = 0; i < 150; ++i) rows.push_back({T(i % 7), T(i % 5), T(2)});
  for (int i = 0; i < 50; ++i) rows.push_back({T(100 + i), T(3 * i), T(i), T(1)});
  struct Forgery {
    const char* name;
    bool invents;  // entries or marks that name other elements
    std::function<void(Index*)> forge;
  };
  const std::vector<Forgery> forgeries = {
      {"every chain's first member linked to itself", false,
       [](Index* x) {
         for (uint32_t m = 0; m < x->memberCount; ++m) x->members[2 * m + 1] = m;
       }},
      {"chain links in a cycle that goes back down", false,
       [](Index* x) {
         for (uint32_t m = 0; m + 1 < x->memberCount; ++m) x->members[2 * m + 1] = m + 1;
         x->members[2 * (x->memberCount - 1) + 1] = 0;
       }},
      {"every member naming the same sub-list", false,
       [](Index* x) {
         for (uint32_t m = 0; m < x->memberCount; ++m) x->members[2 * m] = x->members[0];
       }},
      {"chain entries pointing past the members in use and past their room", false,
       [](Index* x) {
         for (uint32_t b = 0; b < x->bucketCount; ++b) {
           for (int k = 0; k < 7; ++k) {
             uint64_t& e = bucket(x, b)[1 + k];
             if (e >> 58 == 63) e = (uint64_t{63} << 58) | (x->memberRoom + 5u * k);
           }
         }
       }},
      {"member links past the room", false,
       [](Index* x) {
         for (uint32_t m = 0; m < x->memberCount; ++m) x->members[2 * m + 1] = x->memberRoom + m;
       }},
      {"entries naming sub-lists past the store, offsets past its elements, long counts", true,
       [](Index* x) {
         uint64_t k = 0;
         for (uint32_t b = 0; b < x->bucketCount; ++b) {
           for (int e = 0; e < 7; ++e, ++k) {
             const uint64_t number = k % 3 == 0 ? 199 + k : k % 200;
             const uint64_t offset = k % 3 == 1 ? x->seenElements - 1 + k : k;
             bucket(x, b)[1 + e] = number | offset << 29 | uint64_t{k % 2 == 0 ? 62u : 3u} << 58;
           }
           bucket(x, b)[0] = 0x00030303030303ULL | (1ULL << 63);
         }
       }},
      {"every bucket full of one tag, its run flag set, entryCount unchanged", true,
       [](Index* x) {
         for (uint32_t b = 0; b < x->bucketCount; ++b) {
           uint64_t* w = bucket(x, b);
           const uint64_t tag = (w[0] & 0xff) != 0 ? w[0] & 0xff : 1;
           w[0] = tag * 0x0001010101010101ULL | (1ULL << 63);
           for (int k = 1; k < 7; ++k) w[1 + k] = w[1];
         }
       }},
      {"marks past the elements", true,
       [](Index* x) {
         for (uint32_t k = 0; k < x->markRoom; ++k) x->marks[k] = x->seenElements - k;
       }},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    Built<TypeParam> s(rows);
    ASSERT_EQ(I::update(&s.index, &s.owned.store), kListOk);
    ASSERT_GT(s.index.memberCount, 2u);
    f.forge(&s.index);
    {
      SCOPED_TRACE("before the update");
      expectOnlyRealMatches(s, !f.invents);
    }
    s.add({T(2), T(0), T(0)});
    s.add({T(77), T(78)});
    const int32_t updated = I::update(&s.index, &s.owned.store);
    ASSERT_EQ(updated, kListOk);
    expectOnlyRealMatches(s, !f.invents);
  }
}

// ------------------------------------------------------- forged files

namespace fs = std::filesystem;

struct TempFile {
  std::string path;
  TempFile() {
    std::random_device seed;
    path = (fs::temp_directory_path() /
            ("tarnwick-forgery-" + std::to_string(seed()) + std::to_string(seed()) + ".tls"))
               .string();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// Offsets within a file: the index section, its buckets and its members.
struct IndexAt {
  size_t section;
  size_t buckets;
  size_t members;
  uint32_t bucketCount;
  uint32_t memberCount;
  explicit IndexAt(const std::vector<unsigned char>& bytes)
      : section(static_cast<size_t>(fileField(bytes, 72, 8))),
        buckets(section + 64),
        members(0),
        bucketCount(static_cast<uint32_t>(fileField(bytes, section + 16, 4))),
        memberCount(static_cast<uint32_t>(fileField(bytes, section + 24, 4))) {
    members = buckets + size_t{bucketCount} * 64;
  }
  size_t word(uint32_t b, int w) const { return buckets + size_t{b} * 64 + 8 * size_t(w); }
  size_t member(uint32_t m, int w) const { return members + size_t{m} * 16 + 8 * size_t(w); }
};

// Files whose index words were forged and their checksums made to match:
// a load and a verify refuse each; a map refuses those its O(1) checks see
// and otherwise gives an index whose finds and updates end, read nothing
// outside the file's pages and report only real matches.
TYPED_TEST(IndexForgeryTest, ForgedIndexWordsInAResealedFileAreRefusedByLoad) {
  using I = IndexKind<TypeParam>;
  using F = FileKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  using Bytes = std::vector<unsigned char>;
  Rows<T> rows;
  for (int i = 0; i < 90; ++i) rows.push_back({T(i % 6), T(i % 4)});
  for (int i = 0; i < 30; ++i) rows.push_back({T(50 + i), T(7 * i), T(1)});
  Built<TypeParam> s(rows);
  ASSERT_EQ(I::update(&s.index, &s.owned.store), kListOk);
  const TempFile file;
  ASSERT_EQ(F::save(&s.owned.store, &s.index, file.path.c_str()), kListOk);
  const Bytes good = fileBytes(file.path);
  const IndexAt at(good);
  ASSERT_GT(at.memberCount, 2u);
  // The first bucket holding an entry, and one holding a chain's.
  uint32_t used = 0;
  while (used < at.bucketCount && (fileField(good, at.word(used, 0), 8) & 0xff) == 0) ++used;
  ASSERT_LT(used, at.bucketCount);
  // A bucket holding an entry with room for one more: where the first
  // bucket in use is full depends on the index's random seed.
  const auto entriesIn = [&](uint32_t b) {
    const uint64_t header = fileField(good, at.word(b, 0), 8);
    int k = 0;
    while (k < 7 && (header >> (8 * k) & 0xff) != 0) ++k;
    return k;
  };
  uint32_t roomy = 0;
  while (roomy < at.bucketCount && (entriesIn(roomy) == 0 || entriesIn(roomy) == 7)) ++roomy;
  ASSERT_LT(roomy, at.bucketCount);
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> forgeries = {
      {"seven copies of one entry in a bucket, entryCount as before",
       [&](Bytes& b) {
         const uint64_t header = fileField(b, at.word(used, 0), 8);
         putField(b, at.word(used, 0), (header & 0xff) * 0x0001010101010101ULL);
         for (int k = 2; k <= 7; ++k)
           putField(b, at.word(used, k), fileField(b, at.word(used, 1), 8));
       }},
      {"one entry more than entryCount",
       [&](Bytes& b) {
         const uint64_t header = fileField(b, at.word(roomy, 0), 8);
         const int free = entriesIn(roomy);
         putField(b, at.word(roomy, 0), header | uint64_t{0x11} << (8 * free));
         putField(b, at.word(roomy, 1 + free), fileField(b, at.word(roomy, 1), 8));
       }},
      {"a chain whose last member links back to its first",
       [&](Bytes& b) { putField(b, at.member(at.memberCount - 1, 1), 0); }},
      {"a member linking past the members",
       [&](Bytes& b) { putField(b, at.member(0, 1), at.memberCount + 3); }},
      {"an entry naming a sub-list past the store",
       [&](Bytes& b) {
         const uint64_t e = fileField(b, at.word(used, 1), 8);
         putField(b, at.word(used, 1), (e & ~((uint64_t{1} << 29) - 1)) | 4000);
       }},
      {"an entry whose offset lies past the elements",
       [&](Bytes& b) {
         const uint64_t e = fileField(b, at.word(used, 1), 8);
         putField(b, at.word(used, 1),
                  (e & ~(((uint64_t{1} << 29) - 1) << 29)) | uint64_t{9000} << 29);
       }},
      {"entryCount raised past 4/5 of the room",
       [&](Bytes& b) {
         const uint64_t word = fileField(b, at.section + 16, 8);
         putField(b, at.section + 16, (word & 0xffffffffULL) | uint64_t{at.bucketCount * 7} << 32);
       }},
      {"a lone member",
       [&](Bytes& b) {
         const uint64_t word = fileField(b, at.section + 24, 8);
         putField(b, at.section + 24, (word & ~0xffffffffULL) | 1);
       }},
  };
  for (const auto& [name, forge] : forgeries) {
    SCOPED_TRACE(name);
    Bytes bytes = good;
    forge(bytes);
    ASSERT_NE(bytes, good);
    reseal(bytes);
    writeBytes(file.path, bytes.data(), bytes.size());
    typename Kind<TypeParam>::Store store{};
    typename I::Index index{};
    EXPECT_EQ(F::load(&store, &index, file.path.c_str()), kListBadFile);
    EXPECT_EQ(store.data, nullptr);
    EXPECT_EQ(F::verify(file.path.c_str()), kListBadFile);
    if (!kHostMaps) continue;
    typename F::Map map{};
    const int32_t mapped = F::map(&map, file.path.c_str());
    if (mapped != kListOk) {
      EXPECT_EQ(mapped, kListBadFile);
      continue;
    }
    // Accepted by the O(1) checks: the mapped index is used as it is, and
    // every candidate it gives is held to where its sub-list begins.
    Built<TypeParam> view(rows);
    I::release(&view.index);
    std::swap(view.index, map.index);
    std::swap(view.owned.store, map.store);
    expectOnlyRealMatches(view);
    std::swap(view.owned.store, map.store);
    std::swap(view.index, map.index);
    F::unmap(&map);
  }
}

// Where entry words name sub-list `number` in a file's index: the buckets'
// entries in use that are no chain's, then the chains' members.
std::vector<size_t> entriesNaming(const std::vector<unsigned char>& bytes, const IndexAt& at,
                                  uint32_t number) {
  std::vector<size_t> found;
  const auto names = [&](size_t word) {
    const uint64_t e = fileField(bytes, word, 8);
    return e >> 58 != 63 && (e & ((uint64_t{1} << 29) - 1)) == number;
  };
  for (uint32_t b = 0; b < at.bucketCount; ++b) {
    const uint64_t header = fileField(bytes, at.word(b, 0), 8);
    for (int k = 0; k < 7 && (header >> (8 * k) & 0xff) != 0; ++k) {
      if (names(at.word(b, 1 + k))) found.push_back(at.word(b, 1 + k));
    }
  }
  for (uint32_t m = 0; m < at.memberCount; ++m) {
    if (names(at.member(m, 0))) found.push_back(at.member(m, 0));
  }
  return found;
}

// An entry word with its sub-list's number, offset and count bits.
uint64_t entryWord(uint64_t number, uint64_t offset, uint64_t count) {
  return number | offset << 29 | std::min<uint64_t>(count, 62) << 58;
}

// Entries of a file's index forged, the checksums recomputed, so that each
// leads a key to a sub-list that does not hold it: renamed to another
// sub-list of the same count (near the start of a run of 64, at its end,
// and the last sub-list), renamed to one of another count with the count
// bits kept, pointed at the key's elements where they lie across two
// neighbours, and a chain's first member renamed. A load and a verify
// refuse each; a plain map takes each (its checks of the words are O(1)),
// and once answered with the named sub-list. Now every find, batch and
// find-all through the mapped index, from every `from`, reports only
// sub-lists that hold the key: a forged entry can only make one missed.
TYPED_TEST(IndexForgeryTest, ForgedEntriesOfAMappedIndexReportNoSubListThatDoesNotHoldTheKey) {
  using I = IndexKind<TypeParam>;
  using F = FileKind<TypeParam>;
  using T = typename Kind<TypeParam>::Element;
  using Bytes = std::vector<unsigned char>;
  if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
  Rows<T> rows;
  for (int i = 0; i < 100; ++i) rows.push_back({T(i), T(i + 1000)});
  for (int i = 100; i < 120; ++i) rows.push_back({T(5000), T(5001)});
  for (int i = 120; i < 200; ++i) rows.push_back({T(i + 2000), T(i + 3000), T(i + 4000)});
  rows.push_back({T(7000), T(7001)});
  rows.push_back({T(6999), T(7000)});
  rows.push_back({T(7001), T(6998)});
  std::vector<uint64_t> starts = {0};
  for (const auto& row : rows) starts.push_back(starts.back() + row.size());
  Built<TypeParam> s(rows);
  ASSERT_EQ(I::update(&s.index, &s.owned.store), kListOk);
  const TempFile file;
  ASSERT_EQ(F::save(&s.owned.store, &s.index, file.path.c_str()), kListOk);
  const Bytes good = fileBytes(file.path);
  const IndexAt at(good);
  struct Forgery {
    const char* what;
    uint32_t entryOf;  // the sub-list whose entry is forged
    uint32_t named;    // the sub-list it names then
    uint64_t offset;   // where it says that one begins
    uint64_t count;    // and its count
  };
  const Forgery forgeries[] = {
      {"renamed to sub-list 3, two other elements", 70, 3, starts[70], 2},
      {"renamed to sub-list 63, the last before a mark", 50, 63, starts[50], 2},
      {"renamed to sub-list 202, the last one", 70, 202, starts[70], 2},
      {"renamed to sub-list 130, of three elements, the count of two kept", 70, 130, starts[70], 2},
      {"named 201 and pointed at the key's elements across 201 and 202", 200, 201, starts[201] + 1,
       2},
      {"a chain's first member renamed to sub-list 50", 100, 50, starts[100], 2},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    Bytes bytes = good;
    const std::vector<size_t> words = entriesNaming(bytes, at, f.entryOf);
    ASSERT_EQ(words.size(), 1u);
    putField(bytes, words[0], entryWord(f.named, f.offset, f.count));
    reseal(bytes);
    writeBytes(file.path, bytes.data(), bytes.size());
    typename Kind<TypeParam>::Store store{};
    typename I::Index index{};
    EXPECT_EQ(F::load(&store, &index, file.path.c_str()), kListBadFile);
    EXPECT_EQ(F::verify(file.path.c_str()), kListBadFile);
    GuardedMap<typename F::Map> guarded;
    ASSERT_EQ(guarded.open(file.path, F::map, F::unmap), kListOk);
    Built<TypeParam> view(rows);
    I::release(&view.index);
    std::swap(view.index, guarded.map.index);
    std::swap(view.owned.store, guarded.map.store);
    expectOnlyRealMatches(view);
    std::swap(view.owned.store, guarded.map.store);
    std::swap(view.index, guarded.map.index);
  }
}

}  // namespace
