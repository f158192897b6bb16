// SPDX-License-Identifier: MIT
// Sharded stores held to one store with every sub-list in order: each
// find, count, find-all and batch answers the same global ids. Splits and
// joins held to the plain copies they stand for, and saved sets to forged
// manifests and id files.
#include "tarnwick/shards.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/file_kind.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::ShardSet;
using tarnwick::Store;

// Consecutive and strided values, permutations of one multiset, repeats
// and empty sub-lists: the shapes that crowd a hash's buckets.
Store<std::int32_t> structuredInts() {
  Store<std::int32_t> s;
  // Each of the five shapes gets 80 of the 400 sub-lists, and the last is split evenly between
  // empty ones and ones with both int extremes. Cases 2 and 3 together repeat one multiset 160
  // times, so finds from a later start and counts have many matches to get right.
  for (int32_t i = 0; i < 400; ++i) {
    switch (i % 5) {
      case 0:
        s.add({i, i + 1, i + 2});
        break;
      case 1:
        s.add({i * 64, i * 64 + 64});
        break;
      case 2:
        s.add({3, 1, 2});  // one multiset over and over, in every order
        break;
      case 3:
        s.add({2, 3, 1});
        break;
      default:
        if (i % 10 == 4)
          s.add(std::span<const int32_t>());
        else
          s.add({INT32_MIN, i, INT32_MAX});
        break;
    }
  }
  return s;
}

// Values at and around the cells' edges (odd multiples of 2^-33), moved
// by less and more than the tolerance, and both zero signs.
Store<double> structuredDoubles() {
  const double edge = 0x1p-33;
  Store<double> s;
  for (int i = 0; i < 300; ++i) {
    const double base = (2 * (i % 7) + 1) * edge;
    // Steps through -1.2e-12, -0.6e-12, 0, 0.6e-12 and 1.2e-12. Being tiny beside a cell, a move
    // only decides on which side of the edge the value falls.
    const double move = (i % 5 - 2) * 0.6e-12;
    s.add({base + move, -0.0, static_cast<double>(i % 11)});
    // The same three values in another order, with the move on the whole number instead of on the
    // edge value. For small moves this sub-list matches the one before it although their hashes
    // can differ.
    s.add({0.0, base, static_cast<double>(i % 11) + move});
  }
  return s;
}

// Turns every sub-list round, so that a key finds its source only if order is ignored. The two
// keys added last are one that no store here holds and the empty one, which matches just the empty
// sub-lists.
template <typename T>
std::vector<std::vector<T>> keysOf(const Store<T>& s) {
  std::vector<std::vector<T>> keys;
  for (const auto sub : s) keys.emplace_back(sub.rbegin(), sub.rend());
  keys.push_back({T(12345), T(-7)});
  keys.push_back({});
  return keys;
}

// The plain store is the reference: whatever it answers, the set must answer with the same global
// ids, not positions inside a shard. With kEveryQuery false only the single finds run, which keeps
// large stores affordable.
template <bool kEveryQuery = true, typename T, typename Set>
void expectAnswersOfOneStore(const Store<T>& one, const Set& set) {
  // An ASSERT leaves this helper only, not the test that called it; the caller goes on to its next
  // set.
  ASSERT_EQ(set.size(), one.size());
  const auto keys = keysOf(one);
  std::vector<std::int64_t> expected;
  for (const auto& key : keys) {
    // Starting at 0, at 7 and halfway makes the set skip earlier matches by global id, even when
    // they lie in different shards.
    for (std::int64_t from :
         {std::int64_t{0}, std::int64_t{7}, static_cast<std::int64_t>(one.size() / 2)}) {
      const auto want = one.find(key, static_cast<std::size_t>(from));
      const auto got = set.find(key, from);
      // Must stop here on a mismatch, since the next step dereferences got whenever want holds a
      // value.
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_EQ(*got, static_cast<std::int64_t>(*want));
      }
    }
    if constexpr (kEveryQuery) {
      EXPECT_EQ(set.count(key), one.count(key));
      const auto all = one.find_all(key, 3);
      EXPECT_EQ(set.find_all(key, 3), std::vector<std::int64_t>(all.begin(), all.end()));
    }
    const auto first = one.find(key);
    // The batch call reports a key without a match as -1, so the expected answers are stored in
    // that form.
    expected.push_back(first ? static_cast<std::int64_t>(*first) : -1);
  }
  if constexpr (kEveryQuery) {
    // The keys themselves become a store, one query for each sub-list, and the answers must come
    // back in key order whatever the number of threads.
    const Store<T> batch(keys);
    for (unsigned threads : {1u, 3u}) EXPECT_EQ(set.find_many(batch, threads), expected);
  }
}

TEST(ShardSet, AnswersAsOneStoreForStructuredInts) {
  const Store<std::int32_t> one = structuredInts();
  // One shard is the plain case, where all sub-lists stay together; three and eight spread them
  // out.
  for (std::size_t n : {1, 3, 8}) {
    SCOPED_TRACE(n);
    expectAnswersOfOneStore(one, ShardSet<std::int32_t>::from_store(one, n, 99));
  }
}

TEST(ShardSet, AnswersAsOneStoreForDoublesAtCellEdges) {
  const Store<double> one = structuredDoubles();
  // Matching doubles can hash to different cells and so belong to different shards; the set has to
  // look in each shard that a probe of the key leads to.
  for (std::size_t n : {2, 5}) {
    SCOPED_TRACE(n);
    expectAnswersOfOneStore(one, ShardSet<double>::from_store(one, n));
  }
}

// Shards large enough for a team to index them as the set is built.
TEST(ShardSet, IndexedByTeamsAsItIsBuiltAnswersAsOneStore) {
  Store<std::int32_t> one;
  // The cycles 1013, 7 and 3 share no factor and line up only after 21273 steps, so no triple is
  // repeated in the same order among the 20000.
  for (int i = 0; i < 20000; ++i) one.add({i % 1013, i % 7, -(i % 3)});
  for (const std::int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    expectAnswersOfOneStore<false>(one, ShardSet<std::int32_t>::from_store(one, 2, 3, threads));
    expectAnswersOfOneStore<false>(
        one, ShardSet<std::int32_t>::from_batches(tarnwick::split(one, 3), 2, 3, threads));
  }
}

// Shards and ids are compared exactly, not just by their answers: the three ways of building must
// place each sub-list in the same shard and the same position. This holds only with equal shard
// counts and seeds, here 4 and 5.
TEST(ShardSet, BuiltFromBatchesOrOneByOneIsBuiltFromTheWhole) {
  const Store<std::int32_t> one = structuredInts();
  const auto whole = ShardSet<std::int32_t>::from_store(one, 4, 5);
  const auto batches = ShardSet<std::int32_t>::from_batches(tarnwick::split(one, 7), 4, 5);
  ShardSet<std::int32_t> single(4, 5);
  for (const auto sub : one) single.push_back(sub);
  for (std::size_t s = 0; s < 4; ++s) {
    EXPECT_EQ(batches.shard(s), whole.shard(s));
    EXPECT_TRUE(std::ranges::equal(batches.ids(s), whole.ids(s)));
    EXPECT_EQ(single.shard(s), whole.shard(s));
    EXPECT_TRUE(std::ranges::equal(single.ids(s), whole.ids(s)));
  }
}

TEST(ShardSet, RebuiltFromItsShardsAndIdsAnswersAsBeforeAndRefusesIdsThatDoNotFit) {
  const Store<std::int32_t> one = structuredInts();
  const auto whole = ShardSet<std::int32_t>::from_store(one, 3, 7);
  // Makes fresh copies at each call, because from_shards is given them by move and each forgery
  // needs an undamaged start.
  const auto parts = [&] {
    std::pair<std::vector<Store<std::int32_t>>, std::vector<std::vector<std::int64_t>>> p;
    for (std::size_t s = 0; s < 3; ++s) {
      p.first.push_back(whole.shard(s));
      p.second.emplace_back(whole.ids(s).begin(), whole.ids(s).end());
    }
    return p;
  };
  auto [shards, ids] = parts();
  expectAnswersOfOneStore(
      one, ShardSet<std::int32_t>::from_shards(std::move(shards), std::move(ids), 7));
  using Forge = void (*)(std::vector<std::vector<std::int64_t>>&);
  // Each entry breaks one rule: the ids of a shard ascend, lie between 0 and the total of 400,
  // appear once over all shards, and are as many as the shard has sub-lists. The lambdas capture
  // nothing, so they convert to the plain function pointer.
  const std::vector<std::pair<const char*, Forge>> forgeries = {
      {"an id given twice", [](auto& i) { i[1][0] = i[0][0]; }},
      {"ids out of order", [](auto& i) { std::swap(i[0][0], i[0][1]); }},
      {"an id past the total", [](auto& i) { i[2].back() = 1 << 30; }},
      {"a negative id", [](auto& i) { i[0][0] = -1; }},
      {"an id list shorter than its shard", [](auto& i) { i[1].pop_back(); }},
      {"an id list too few", [](auto& i) { i.pop_back(); }},
  };
  for (const auto& [name, forge] : forgeries) {
    auto [s, i] = parts();
    forge(i);
    EXPECT_THROW((void)ShardSet<std::int32_t>::from_shards(std::move(s), std::move(i), 7),
                 std::invalid_argument)
        << name;
  }
  EXPECT_THROW((void)ShardSet<std::int32_t>::from_shards({}, {}, 7), std::invalid_argument);
}

TEST(ShardSet, RefusesNoShardsOrTooMany) {
  EXPECT_THROW(ShardSet<std::int32_t>(0), std::invalid_argument);
  // One more than 2^16.
  EXPECT_THROW(ShardSet<std::int32_t>(65537), std::invalid_argument);
}

TEST(StoreSplits, SplitTakeConcatAndPartitionAreTheirPlainCopies) {
  const Store<std::int32_t> one = structuredInts();
  const auto parts = tarnwick::split(one, 7);
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(parts[0].size(), 58u);  // 400 = 58 + 6 * 57
  EXPECT_EQ(parts[6].size(), 57u);
  EXPECT_EQ(tarnwick::concat(parts), one);
  // Splitting an empty store into three and joining the pieces gives an empty store again.
  EXPECT_EQ(tarnwick::concat(tarnwick::split(Store<std::int32_t>(), 3)), Store<std::int32_t>());

  // Repeats and backward steps are allowed, and 399 is the last valid index; 400, tried below, is
  // the first one out of range.
  const std::vector<int> picks = {5, 0, 5, 399};
  const auto taken = tarnwick::take(one, std::span<const int>(picks));
  ASSERT_EQ(taken.size(), 4u);
  for (std::size_t k = 0; k < picks.size(); ++k) {
    EXPECT_TRUE(std::ranges::equal(taken[k], one[static_cast<std::size_t>(picks[k])]));
  }
  const std::vector<int> bad = {400};
  EXPECT_THROW((void)tarnwick::take(one, std::span<const int>(bad)), std::out_of_range);

  // The ids lead from a place in a part back to the sub-list's place in the whole, and they ascend
  // within each part.
  const auto [stores, ids] = tarnwick::partition(one, 3, 11);
  std::size_t total = 0;
  for (std::size_t p = 0; p < 3; ++p) {
    ASSERT_EQ(stores[p].size(), ids[p].size());
    EXPECT_TRUE(std::ranges::is_sorted(ids[p]));
    for (std::size_t i = 0; i < ids[p].size(); ++i) {
      const auto sub = one[static_cast<std::size_t>(ids[p][i])];
      EXPECT_TRUE(std::ranges::equal(stores[p][i], sub));
      // Recomputing the part from the hash works only with the seed given to partition, here 11.
      EXPECT_EQ(tarnwick::partition_of(tarnwick::multiset_hash(sub, 11), 3), p);
    }
    total += ids[p].size();
  }
  // Together with the checks above, the equal totals show that no sub-list was left out.
  EXPECT_EQ(total, one.size());
  EXPECT_THROW((void)tarnwick::split(one, 0), std::invalid_argument);
}

// Saves a three-shard set to a folder before each test and removes it afterwards. The tests damage
// the files freely, since each one works on a folder of its own.
class SavedShardSet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
    // A folder of the test's own, whichever build runs it beside others.
    folder_ = fs::temp_directory_path() /
              ("tarnwick_shards_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(std::random_device{}()));
    fs::remove_all(folder_);
    ShardSet<std::int32_t>::from_store(one_, 3, 21).save(folder_.string());
  }
  void TearDown() override {
    // Runs even when SetUp skipped the test; the path is then still empty and there is nothing to
    // remove.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  std::string manifest() const {
    std::ifstream in(folder_ / "manifest.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void writeManifest(const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the text is on file before a
    // following open reads it.
    std::ofstream(folder_ / "manifest.json", std::ios::trunc) << text;
  }
  // Changes the first occurrence only. A missing pattern is reported and then makes replace throw,
  // so a forgery that no longer fits the manifest cannot pass unnoticed.
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  }

  const Store<std::int32_t> one_ = structuredInts();
  fs::path folder_;
};

TEST_F(SavedShardSet, OpensMappedAndAnswersAsOneStore) {
  const auto set = ShardSet<std::int32_t>::open(folder_.string());
  EXPECT_EQ(set.seed(), 21u);
  EXPECT_EQ(set.shard_count(), 3u);
  // The saved set was built from one_, so the mapped files must give the ids of the original
  // store.
  expectAnswersOfOneStore<false>(one_, set);
  // The files hold ints, and opening them as another element type is refused rather than
  // reinterpreted.
  EXPECT_THROW((void)ShardSet<double>::open(folder_.string()), tarnwick::bad_file);
}

TEST_F(SavedShardSet, RefusesForgedManifests) {
  const std::string good = manifest();
  // Each pair changes one thing in a good manifest: versions, a shard count that disagrees with
  // the files listed, a path leading out of the folder, one id file named for two shards, a wrong,
  // huge, negative or quoted size, broken JSON, and a seed that is not whole.
  const std::vector<std::pair<std::string, std::string>> forgeries = {
      {"\"hash_version\": 1", "\"hash_version\": 2"},
      {"\"format_version\": 1", "\"format_version\": 0"},
      {"\"shard_count\": 3", "\"shard_count\": 4"},
      {"\"shard_count\": 3", "\"shard_count\": 0"},
      {"shard-00001.tw", "../shard-00001.tw"},
      {"shard-00002.ids", "shard-00001.ids"},
      {"\"size\": 400", "\"size\": 401"},
      {"\"size\": 400", "\"size\": 18446744073709551615"},
      {"\"size\": 400", "\"size\": -1"},
      {"\"size\": 400", "\"size\": \"400\""},
      {"{", "[{"},
      {"\"seed\": 21", "\"seed\": 21.5"},
  };
  for (const auto& [from, to] : forgeries) {
    SCOPED_TRACE(to);
    writeManifest(replaced(good, from, to));
    EXPECT_THROW((void)ShardSet<std::int32_t>::open(folder_.string()), tarnwick::bad_file);
  }
  // Cut in half, the manifest is no longer complete JSON.
  writeManifest(good.substr(0, good.size() / 2));
  EXPECT_THROW((void)ShardSet<std::int32_t>::open(folder_.string()), tarnwick::bad_file);
}

TEST_F(SavedShardSet, RefusesIdsOutOfOrderTwiceOrShort) {
  const fs::path ids = folder_ / "shard-00000.ids";
  std::string bytes;
  {
    std::ifstream in(ids, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // An id takes eight bytes, and the forgeries below need at least two of them in this shard.
  ASSERT_GE(bytes.size(), 16u);
  const auto forge = [&](const std::string& forged) {
    std::ofstream(ids, std::ios::binary | std::ios::trunc) << forged;
    EXPECT_THROW((void)ShardSet<std::int32_t>::open(folder_.string()), tarnwick::bad_file);
  };
  std::string swapped = bytes;
  // Exchanges the first two ids, which breaks the ascending order.
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
  forge(swapped);
  std::string twice = bytes;
  // Writes the first id over the second, so the file keeps its length but names one sub-list
  // twice.
  std::copy(twice.begin(), twice.begin() + 8, twice.begin() + 8);
  forge(twice);
  std::string past = bytes;
  // In little-endian order this is the second highest byte of the last id, which makes it at least
  // 0x7f x 2^48 while leaving it positive.
  past[past.size() - 2] = '\x7f';  // a last id far past the size
  forge(past);
  // One id fewer than the shard has sub-lists.
  forge(bytes.substr(0, bytes.size() - 8));
  fs::remove(ids);
  // A file that is not there is reported as a system error, apart from the bad_file given for
  // wrong contents.
  EXPECT_THROW((void)ShardSet<std::int32_t>::open(folder_.string()), std::system_error);
}

}  // namespace
