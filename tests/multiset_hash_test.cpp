// SPDX-License-Identifier: MIT
// The stable multiset hash, held to its formula written out plainly, and
// the probes of double keys held to the matching rule: every sub-list that
// matches a key hashes to one of the key's probes.
#include "search/multiset_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "search/list_search.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Far narrower than a cell, which is 2^-32 or about 2.3e-10 wide, so a value moved by this much
// can cross at most one cell edge.
constexpr double kTol = 1e-12;

// The finalizer known from splitmix64. Each step can be undone (a xor with a shifted self, a
// product with an odd constant), so distinct inputs keep distinct outputs. Zero maps to zero, so
// an element whose cell equals the seed adds nothing to the sum.
uint64_t f(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Goes through uint32_t so that a negative value is zero-extended: -1 becomes 0x00000000ffffffff,
// not 64 set bits.
uint64_t cellOf(int32_t x) { return static_cast<uint32_t>(x); }

// A cell is the nearest multiple of 2^-32, counted as an integer. The value 2^-33 scales to 0.5,
// plus 0.5 is 1, so an edge belongs to its upper cell. Both zeros land in cell 0.
uint64_t cellOf(double x) {
  // From 2^20 up, neighbouring doubles lie at least 2^-32 apart, far more than the tolerance, so
  // the raw bits can serve as the cell. NaN fails this comparison and infinities exceed the bound,
  // so neither reaches the integer cast, which could not hold them.
  if (std::fabs(x) < 0x1p20)
    return static_cast<uint64_t>(static_cast<int64_t>(std::floor(x * 0x1p32 + 0.5)));
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

template <typename T>
uint64_t formula(const std::vector<T>& values, uint64_t seed) {
  // The sum wraps modulo 2^64 and does not depend on order. Unlike a xor, it does not cancel equal
  // pairs, so repeats count. An empty list hashes to 0 under every seed.
  uint64_t h = values.size() * 0x9e3779b97f4a7c15ULL;
  for (T x : values) h += f(cellOf(x) ^ seed);
  return h;
}

// Takes the vector by value to have a writable data pointer. The list only borrows that storage,
// so it must not outlive the call.
uint64_t hashOf(std::vector<int32_t> v, uint64_t seed) {
  IntList list{v.data(), static_cast<int32_t>(v.size())};
  return hashIntList(&list, seed);
}

uint64_t hashOf(std::vector<double> v, uint64_t seed) {
  DoubleList list{v.data(), static_cast<int32_t>(v.size())};
  return hashDoubleList(&list, seed);
}

std::vector<uint64_t> probesOf(std::vector<double> key, uint64_t seed) {
  DoubleList list{key.data(), static_cast<int32_t>(key.size())};
  std::vector<uint64_t> out(kMaxMultisetProbes);
  const int32_t n = probeDoubleList(&list, seed, out.data(), kMaxMultisetProbes);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, kMaxMultisetProbes);
  // The expectations above record a failure but do not stop, so the count is clamped before use; a
  // negative one cast to size_t would ask for an enormous vector.
  out.resize(static_cast<size_t>(std::clamp(n, 0, static_cast<int32_t>(kMaxMultisetProbes))));
  return out;
}

// Both arguments are copies because the sorts work in place; the caller's key and row keep their
// order. Sorting first makes the comparison one of multisets.
bool matches(std::vector<double> a, std::vector<double> b) {
  DoubleList x{a.data(), static_cast<int32_t>(a.size())};
  DoubleList y{b.data(), static_cast<int32_t>(b.size())};
  sortDoubleList(&x);
  sortDoubleList(&y);
  return doubleListsEqual(&x, &y);
}

TEST(MultisetHash, IsItsDocumentedFormulaForIntsAndDoubles) {
  const std::vector<std::vector<int32_t>> ints = {
      {}, {0}, {1, 2, 3}, {INT32_MIN, INT32_MAX, -1}, {7, 7, 7, 7}, {5, -5}};
  // The values take both branches of cellOf: 2^19 is still rounded to a cell while 2^20 and -2^20
  // go by their bits, and the smallest denormal rounds to cell 0.
  const std::vector<std::vector<double>> doubles = {
      {},
      {0.0},
      {-0.0},
      {1.5, -2.25},
      {0x1p20, -0x1p20, 0x1p19},
      {kInf, -kInf},
      {std::numeric_limits<double>::denorm_min(), 1e300},
      {kNaN}};
  for (uint64_t seed : {0ULL, 1ULL, 0x0123456789abcdefULL, ~0ULL}) {
    for (const auto& v : ints) EXPECT_EQ(hashOf(v, seed), formula(v, seed));
    for (const auto& v : doubles) EXPECT_EQ(hashOf(v, seed), formula(v, seed));
  }
}

// A hash promised the same in every process and build: a change to any of
// these values must come with a new kMultisetHashVersion.
TEST(MultisetHash, KeepsItsValuesForThisVersion) {
  EXPECT_EQ(kMultisetHashVersion, 1);
  // Literals rather than calls to formula(), so that a change made alike in the library and in the
  // formula above still fails here.
  EXPECT_EQ(hashOf(std::vector<int32_t>{1, 2, 3}, 0), 0x2b5e1aceab29b79eULL);
  EXPECT_EQ(hashOf(std::vector<int32_t>{-1}, 42), 0xbe37d20ea8ebbbe5ULL);
  EXPECT_EQ(hashOf(std::vector<double>{0.5, -3.0, 1e30}, 7), 0x8c93f6e636dea9c8ULL);
}

TEST(MultisetHash, IgnoresOrderAndTheSignOfZeroButNotCounts) {
  EXPECT_EQ(hashOf(std::vector<int32_t>{3, 1, 2, 1}, 9),
            hashOf(std::vector<int32_t>{1, 1, 2, 3}, 9));
  // The extra 2 changes both the size term and the sum.
  EXPECT_NE(hashOf(std::vector<int32_t>{1, 2}, 9), hashOf(std::vector<int32_t>{1, 2, 2}, 9));
  EXPECT_EQ(hashOf(std::vector<double>{-0.0, 2.0}, 9), hashOf(std::vector<double>{2.0, 0.0}, 9));
  EXPECT_NE(hashOf(std::vector<int32_t>{10, 20, 30}, 1),
            hashOf(std::vector<int32_t>{10, 20, 30}, 2));
}

TEST(MultisetHash, OfAStoreIsThatOfEachSubList) {
  std::vector<int32_t> data = {4, 5, 6, 9, 9};
  // The counts cut the data into {4, 5, 6}, {} and {9, 9}; the middle one must give 0, the hash of
  // an empty list.
  std::vector<int32_t> counts = {3, 0, 2};
  IntListStore store{data.data(), counts.data(), 3};
  std::vector<uint64_t> hashes(3);
  ASSERT_EQ(hashIntListStore(&store, 5, hashes.data()), kListOk);
  EXPECT_EQ(hashes, (std::vector<uint64_t>{hashOf(std::vector<int32_t>{4, 5, 6}, 5), 0,
                                           hashOf(std::vector<int32_t>{9, 9}, 5)}));
  std::vector<double> ddata = {0.25, -0.0};
  DoubleListStore dstore{ddata.data(), counts.data(), 2};
  // Two values fit in the storage that held three, so the pointer dstore already holds now reads 1
  // and 1: one double for each sub-list.
  counts = {1, 1};
  ASSERT_EQ(hashDoubleListStore(&dstore, 5, hashes.data()), kListOk);
  EXPECT_EQ(hashes[1], hashOf(std::vector<double>{0.0}, 5));
  const IntListStore empty{};
  // With no sub-lists there is no hash to write, so a null output is accepted.
  EXPECT_EQ(hashIntListStore(&empty, 5, nullptr), kListOk);
}

// One store has a negative count, the other counts adding up to 4294967294, beyond int32_t. In the
// first, sub-list 0 is sound by itself, yet its slot must keep the 11: the counts have to be
// checked before the first hash is written.
TEST(MultisetHash, OfADamagedStoreRefusesAndWritesNothing) {
  std::vector<int32_t> data = {1, 2};
  for (std::vector<int32_t> counts :
       {std::vector<int32_t>{1, -1}, std::vector<int32_t>{INT32_MAX, INT32_MAX}}) {
    IntListStore store{data.data(), counts.data(), 2};
    std::vector<uint64_t> hashes = {11, 11};
    EXPECT_EQ(hashIntListStore(&store, 0, hashes.data()), kListNoMemory);
    EXPECT_EQ(hashes, (std::vector<uint64_t>{11, 11}));
  }
}

// Equal ints share a cell, so one probe is enough. The number is returned even with no room to
// write it, which lets a caller ask for the size first; a negative length is an error instead.
TEST(MultisetHashProbes, OfIntsAreTheKeysOwnHash) {
  std::vector<int32_t> key = {8, -8};
  IntList list{key.data(), 2};
  uint64_t out = 0;
  EXPECT_EQ(probeIntList(&list, 3, &out, 1), 1);
  EXPECT_EQ(out, hashOf(key, 3));
  EXPECT_EQ(probeIntList(&list, 3, nullptr, 0), 1);
  IntList bad{key.data(), -1};
  EXPECT_EQ(probeIntList(&bad, 3, &out, 1), kListNoMemory);
}

// Values at and around the edges between cells, which are the odd
// multiples of 2^-33, and matches moved by up to the tolerance: each
// matching sub-list's hash is among the key's probes.
TEST(MultisetHashProbes, HoldTheHashOfEveryMatchNearCellEdges) {
  const double edge = 0x1p-33;
  const std::vector<double> bases = {edge, 3 * edge,      -edge,  1.0 + edge, -1000.0 - 5 * edge,
                                     0.0,  0x1p20 - edge, 12345.0};
  const std::vector<double> moves = {-1.5 * kTol, -kTol, -0.5 * kTol, 0.0,
                                     0.5 * kTol,  kTol,  1.5 * kTol};
  for (uint64_t seed : {0ULL, 77ULL}) {
    for (double a : bases) {
      for (double b : bases) {
        for (double da : moves) {
          // The third element stays on the base while the first is moved off it, so one key can
          // hold two values on different sides of the same edge.
          const std::vector<double> key = {a + da, b, a};
          const std::vector<uint64_t> probes = probesOf(key, seed);
          ASSERT_FALSE(probes.empty());
          for (double ma : moves) {
            for (double mb : moves) {
              const std::vector<double> row = {a + da + ma, b + mb, a + ma};
              // Moves of 1.5 times the tolerance are there to give rows that do not match; a probe
              // owes those nothing.
              if (!matches(row, key)) continue;
              EXPECT_NE(std::find(probes.begin(), probes.end(), hashOf(row, seed)), probes.end())
                  << "key " << key[0] << " " << key[1] << " " << key[2] << ", row " << row[0] << " "
                  << row[1] << " " << row[2];
            }
          }
        }
      }
    }
  }
}

TEST(MultisetHashProbes, OfDoublesCoverTheirEdgeCases) {
  const double edge = 0x1p-33;
  // Away from every edge: one probe, the key's own hash.
  EXPECT_EQ(probesOf({1.0, -2.0, kInf, 0x1p40}, 1),
            (std::vector<uint64_t>{hashOf(std::vector<double>{1.0, -2.0, kInf, 0x1p40}, 1)}));
  // A NaN matches nothing, so nothing needs asking.
  EXPECT_TRUE(probesOf({1.0, kNaN}, 1).empty());
  // Three values at one edge fall 0-3 ways to its upper side: four probes.
  EXPECT_EQ(probesOf({edge, edge, edge, 5.0}, 1).size(), 4u);
  // Two groups at two edges: 2 x 3 ways.
  EXPECT_EQ(probesOf({edge, 3 * edge, 3 * edge}, 1).size(), 6u);
  // Too small a room: the number, and nothing written.
  std::vector<double> key = {edge, 3 * edge};
  DoubleList list{key.data(), 2};
  // The key needs 2 x 2 = 4 probes and there is room for two, so the fives show whether anything
  // was written.
  uint64_t out[2] = {5, 5};
  EXPECT_EQ(probeDoubleList(&list, 1, out, 2), 4);
  EXPECT_EQ(out[0], 5u);
  // Thirteen distinct edges: past the cap, to be asked everywhere.
  std::vector<double> many;
  // The values 1, 3, 5 up to 25 times 2^-33 each have a choice of two cells, which makes 2^13 =
  // 8192 combinations. The answer is then the cap plus one, not the true number.
  for (int k = 0; k < 13; ++k) many.push_back((2 * k + 1) * edge);
  DoubleList wide{many.data(), 13};
  EXPECT_EQ(probeDoubleList(&wide, 1, nullptr, 0), kMaxMultisetProbes + 1);
  DoubleList bad{key.data(), -2};
  EXPECT_EQ(probeDoubleList(&bad, 1, out, 2), kListNoMemory);
}

// The part is the high 32 bits times the number of parts, shifted right by 32. For three parts,
// 0x55555555 x 3 = 0xffffffff gives 0, while 0x55555556 x 3 = 0x100000002 gives 1. The result
// stays below the number of parts, and zero parts give 0.
TEST(PartitionOfHash, ScalesTheHighHalfIntoTheParts) {
  struct Case {
    uint64_t hash;
    uint32_t parts;
    uint32_t part;
  };
  const Case cases[] = {{0, 7, 0},
                        {~0ULL, 7, 6},
                        {0x8000000000000000ULL, 2, 1},
                        {0x7fffffffffffffffULL, 2, 0},
                        {0x5555555500000000ULL, 3, 0},
                        {0x5555555600000000ULL, 3, 1},
                        {~0ULL, 1, 0},
                        {~0ULL, 0, 0},
                        {0xffffffff00000000ULL, 0xffffffffu, 0xfffffffeu}};
  for (const Case& c : cases) EXPECT_EQ(partitionOfHash(c.hash, c.parts), c.part) << c.hash;
}

}  // namespace
