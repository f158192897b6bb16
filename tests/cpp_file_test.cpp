// SPDX-License-Identifier: MIT
// The C++ face's store files: Store<T>::save and load, MappedStore<T>, and
// the exceptions that report what the C API returns.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <ranges>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_kind.h"
#include "tarnwick/lists.hpp"

namespace {

namespace fs = std::filesystem;

// A MappedStore reads as a const Store does, so that algorithms over one
// take the other.
template <typename T>
constexpr bool kMappedStoreIsARandomAccessRange = std::ranges::random_access_range<
    const tarnwick::MappedStore<T>>&& std::ranges::sized_range<const tarnwick::MappedStore<T>>&&
    std::random_access_iterator<typename tarnwick::MappedStore<T>::const_iterator>&& std::same_as<
        std::ranges::range_reference_t<const tarnwick::MappedStore<T>>, std::span<const T>>&&
        std::equality_comparable<tarnwick::MappedStore<T>>&& requires(
            const tarnwick::MappedStore<T>& m, const tarnwick::Store<T>& s) {
  { m == s } -> std::same_as<bool>;
  { s == m } -> std::same_as<bool>;
  { m != s } -> std::same_as<bool>;
};
static_assert(kMappedStoreIsARandomAccessRange<std::int32_t>);
static_assert(kMappedStoreIsARandomAccessRange<double>);

// Checks that sub-lists written to a file come back the same through a loaded Store and through a
// MappedStore. The fixture gives a test its own temporary folder; the test saves the fixed sample
// there, reopens it and compares rows and find answers with the store still in memory. The failure
// test instead opens files that are absent or hold the other element type, and checks which
// exception comes out.
template <typename T>
class CppFileTest : public testing::Test {
 protected:
  CppFileTest() {
    std::random_device seed;
    folder_ = fs::temp_directory_path() / ("tarnwick-cpp-file-" + std::to_string(seed()));
    fs::create_directories(folder_);
  }
  ~CppFileTest() override {
    // The error_code overload reports a failed removal here instead of throwing, since an
    // exception leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string file(const std::string& name) const { return (folder_ / name).string(); }

  // Sub-lists with repeats, so that finds have earlier and later answers.
  static tarnwick::Store<T> sample() {
    tarnwick::Store<T> store;
    for (int i = 0; i < 50; ++i) {
      std::vector<T> row(static_cast<size_t>(i % 4));
      // Row i repeats as row i + 12, because lengths cycle by 4 and values by 6: rows 1, 13 and 49
      // are all {1}. Rows 0, 4, 8 and so on are empty.
      for (size_t k = 0; k < row.size(); ++k) row[k] = static_cast<T>((i + k) % 6);
      store.add(row);
    }
    return store;
  }

  static std::vector<std::vector<T>> rowsOf(const auto& store) {
    std::vector<std::vector<T>> rows;
    // Copies the elements out, so rows of a store and of a mapping compare as plain vectors,
    // whatever view type each hands out.
    for (const auto row : store) rows.emplace_back(row.begin(), row.end());
    return rows;
  }

 private:
  fs::path folder_;
};

using Elements = testing::Types<std::int32_t, double>;
TYPED_TEST_SUITE(CppFileTest, Elements);

TYPED_TEST(CppFileTest, ALoadedStoreHoldsTheSubListsAndFindsWhatTheSavedOneFound) {
  const auto store = this->sample();
  const std::string path = this->file("store.tls");
  store.save(path);
  const auto loaded = tarnwick::Store<TypeParam>::load(path);
  EXPECT_EQ(this->rowsOf(loaded), this->rowsOf(store));
  for (const auto row : store) {
    for (const size_t from : {0, 7, 49}) EXPECT_EQ(loaded.find(row, from), store.find(row, from));
  }
  // The sample holds only the values 0 to 5, so 9 has no match and the answer is an empty
  // optional.
  EXPECT_EQ(loaded.find({TypeParam(9)}), std::nullopt);
}

TYPED_TEST(CppFileTest, AMappedStoreGivesEverySubListByIndexInOrderAndByFind) {
  const auto store = this->sample();
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "with its index" : "without an index");
    const std::string path = this->file("store.tls");
    if (withIndex) {
      store.save(path);
    } else {
      // The C call with a null index writes the sub-lists alone, over the file of the first pass,
      // whose mapping was released at the end of that pass.
      ASSERT_EQ(FileKind<ListOf<TypeParam>>::save(&store.record(), nullptr, path.c_str()), kListOk);
    }
    if (!kHostMaps) {
      EXPECT_THROW(tarnwick::MappedStore<TypeParam>{path}, tarnwick::bad_file);
      continue;
    }
    tarnwick::MappedStore<TypeParam> mapped(path);
    ASSERT_EQ(mapped.size(), store.size());
    EXPECT_EQ(this->rowsOf(mapped), this->rowsOf(store));
    size_t i = 0;
    for (const auto row : store) {
      const auto got = mapped[i++];
      EXPECT_EQ(std::vector<TypeParam>(got.begin(), got.end()),
                std::vector<TypeParam>(row.begin(), row.end()));
      // i has already moved on, so i - 1 is this row's own index and the search starts there, past
      // earlier repeats.
      EXPECT_EQ(mapped.find(row, i - 1), store.find(row, i - 1));
    }
    // Moved, the mapping goes with it and the source is empty.
    tarnwick::MappedStore<TypeParam> moved(std::move(mapped));
    EXPECT_EQ(moved.size(), store.size());
    EXPECT_TRUE(mapped.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
    mapped = std::move(moved);
    EXPECT_EQ(mapped.size(), store.size());
  }
  static_assert(!std::is_copy_constructible_v<tarnwick::MappedStore<TypeParam>>);
  static_assert(std::is_nothrow_move_constructible_v<tarnwick::MappedStore<TypeParam>>);
}

// A file saved without an index: the first find indexes the mapped pages
// in blocks of the object's own, counts and finds of all answer as the
// store's own, and a save writes the index it built.
TYPED_TEST(CppFileTest, AMappedFileWithoutAnIndexIsIndexedByItsFirstFindAndSavedWithIt) {
  if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
  const auto store = this->sample();
  const std::string path = this->file("bare.tls");
  ASSERT_EQ(FileKind<ListOf<TypeParam>>::save(&store.record(), nullptr, path.c_str()), kListOk);
  const tarnwick::MappedStore<TypeParam> mapped(path);
  const size_t bare = mapped.heap_bytes();
  EXPECT_EQ(mapped.find(store[7]), store.find(store[7]));
  EXPECT_GT(mapped.heap_bytes(), bare);
  std::vector<std::int32_t> found(store.size());
  std::vector<std::int32_t> expected(store.size());
  mapped.find_many(store.record(), found, 3);
  store.find_many(store.record(), expected, 3);
  EXPECT_EQ(found, expected);
  for (const auto row : store) {
    EXPECT_EQ(mapped.count(row), store.count(row));
    EXPECT_EQ(mapped.find_all(row, 9), store.find_all(row, 9));
  }
  const std::string again = this->file("again.tls");
  mapped.save(again);
  const tarnwick::MappedStore<TypeParam> indexed(again);
  EXPECT_EQ(this->rowsOf(indexed), this->rowsOf(store));
  EXPECT_EQ(indexed.record().listCount, mapped.record().listCount);
  // Its index came from the file: the finds build nothing.
  const size_t before = indexed.heap_bytes();
  EXPECT_EQ(indexed.find(store[5]), store.find(store[5]));
  EXPECT_EQ(indexed.heap_bytes(), before);
}

TYPED_TEST(CppFileTest, FailuresThrowSystemErrorFromErrnoOrBadFile) {
  const std::string missing = this->file("missing.tls");
  // A try block rather than EXPECT_THROW, because the error code has to be read as well as the
  // type.
  try {
    (void)tarnwick::Store<TypeParam>::load(missing);
    ADD_FAILURE() << "a missing file loaded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
  }
  EXPECT_THROW(tarnwick::MappedStore<TypeParam>{missing}, std::system_error);
  EXPECT_THROW(this->sample().save(this->file("missing/store.tls")), std::system_error);

  const std::string other = this->file("other.tls");
  using Other = std::conditional_t<std::is_same_v<TypeParam, double>, std::int32_t, double>;
  tarnwick::Store<Other> store;
  // One element is enough: the file is well formed, and only its element type differs from the one
  // asked for.
  store.add({Other(1)});
  store.save(other);
  EXPECT_THROW((void)tarnwick::Store<TypeParam>::load(other), tarnwick::bad_file);
  EXPECT_THROW(tarnwick::MappedStore<TypeParam>{other}, tarnwick::bad_file);
  static_assert(std::is_base_of_v<std::runtime_error, tarnwick::bad_file>);
}

// A forged count or mark, the checksums recomputed, is refused by both
// ways of mapping; what a plain map takes copies into a Store sub-list for
// sub-list, and a verified map refuses what only the checksums show.
TYPED_TEST(CppFileTest, AMappedStoreRefusesForgedCountsAndMarksAndCopiesWhatItTakes) {
  if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
  tarnwick::Store<TypeParam> store;
  for (int i = 0; i < 150; ++i) store.add({TypeParam(i), TypeParam(i % 3)});
  (void)store.find({TypeParam(0)});  // brings the index up to date for the save
  const std::string path = this->file("store.tls");
  struct Forgery {
    const char* what;
    size_t at;       // from the counts' start, or the marks' with `mark`
    uint32_t value;  // written there
    bool mark;
  };
  const Forgery forgeries[] = {
      {"a count past the elements", 4 * 100, 1000, false},
      {"a negative count", 4 * 3, 0xffffffffu, false},
      {"mark 1 at 2^31 - 1", 4, 0x7fffffffu, true},
      {"mark 2 one element early", 8, 2 * 128 - 1, true},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    store.save(path);
    std::vector<unsigned char> bytes = fileBytes(path);
    const uint64_t indexAt = fileField(bytes, 72, 8);
    ASSERT_NE(indexAt, 0u);
    const uint64_t buckets = fileField(bytes, indexAt + 16, 4);
    const uint64_t members = fileField(bytes, indexAt + 24, 4);
    const uint64_t marksAt = indexAt + (64 + 64 * buckets + 16 * members + 63) / 64 * 64;
    const uint64_t at = (f.mark ? marksAt : fileField(bytes, 40, 8)) + f.at;
    for (size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<unsigned char>(f.value >> (8 * k));
    reseal(bytes);
    writeBytes(path, bytes.data(), bytes.size());
    EXPECT_THROW(tarnwick::MappedStore<TypeParam>{path}, tarnwick::bad_file);
    EXPECT_THROW((tarnwick::MappedStore<TypeParam>{path, tarnwick::verified}), tarnwick::bad_file);
  }
  store.save(path);
  std::vector<unsigned char> bytes = fileBytes(path);
  bytes[fileField(bytes, 56, 8) + 8 * 70] ^= 1;  // an element, the checksums left as they were
  writeBytes(path, bytes.data(), bytes.size());
  EXPECT_THROW((tarnwick::MappedStore<TypeParam>{path, tarnwick::verified}), tarnwick::bad_file);
  {
    // Unmapped before the save below: Windows replaces no mapped file.
    const tarnwick::MappedStore<TypeParam> mapped(path);
    const tarnwick::Store<TypeParam> copy(mapped);
    EXPECT_EQ(this->rowsOf(copy), this->rowsOf(mapped));
    EXPECT_EQ(copy.size(), store.size());
  }
  store.save(path);
  const tarnwick::MappedStore<TypeParam> sound(path, tarnwick::verified);
  EXPECT_EQ(this->rowsOf(sound), this->rowsOf(store));
  EXPECT_EQ(sound.find({TypeParam(7), TypeParam(1)}), std::optional<size_t>(7));
}

// Every read-only member of a map against the Store it was saved from, on
// either side of the index's marks of every 64th sub-list and without an
// index (offsets of its own): the same sub-lists by index, by at() and by
// iterator arithmetic both ways, the same answers from every find, and ==
// across the two.
TYPED_TEST(CppFileTest, AMappedStoreReadsAsTheStoreItWasSavedFrom) {
  if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
  using T = TypeParam;
  tarnwick::Store<T> store;
  for (int i = 0; i < 150; ++i) {
    std::vector<T> row(static_cast<size_t>(i % 5));
    for (size_t k = 0; k < row.size(); ++k) row[k] = static_cast<T>((i * 7 + k * 3) % 4);
    store.add(row);
  }
  const std::vector<std::vector<T>> absent = {{T(9)}, {T(0), T(0), T(0), T(0), T(0)}};
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "with its index" : "without an index");
    const std::string path = this->file("store.tls");
    if (withIndex) {
      store.save(path);
    } else {
      ASSERT_EQ(FileKind<ListOf<T>>::save(&store.record(), nullptr, path.c_str()), kListOk);
    }
    const tarnwick::MappedStore<T> mapped(path);
    ASSERT_EQ(mapped.size(), store.size());
    const auto n = static_cast<std::ptrdiff_t>(store.size());
    ASSERT_EQ(mapped.end() - mapped.begin(), n);
    auto back = mapped.end();
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const auto expected = this->rowsOf(store)[static_cast<size_t>(i)];
      const auto row = [](std::span<const T> s) { return std::vector<T>(s.begin(), s.end()); };
      EXPECT_EQ(row(mapped.at(static_cast<size_t>(i))), expected);
      EXPECT_EQ(row(*(mapped.begin() + i)), expected);
      EXPECT_EQ(row(mapped.begin()[i]), expected);
      EXPECT_EQ(row(*(mapped.end() - (n - i))), expected);
      EXPECT_EQ(row(*--back), row(store[static_cast<size_t>(n - 1 - i)]));
    }
    EXPECT_EQ(back, mapped.begin());
    EXPECT_THROW((void)mapped.at(store.size()), std::out_of_range);
    EXPECT_EQ(mapped.front().size(), store.front().size());
    EXPECT_EQ(mapped.back().data(), mapped[store.size() - 1].data());
    EXPECT_TRUE(mapped == store);
    EXPECT_TRUE(store == mapped);
    EXPECT_TRUE(mapped == mapped);
    tarnwick::Store<T> other = store;
    other.pop_back();
    other.add({T(4), T(3), T(2), T(1)});  // the same counts, other elements
    EXPECT_FALSE(mapped == other);
    EXPECT_FALSE(other == mapped);
    std::ostringstream mappedText;
    std::ostringstream storeText;
    mappedText << mapped;
    storeText << store;
    EXPECT_EQ(mappedText.str(), storeText.str());

    std::vector<std::vector<T>> keys = this->rowsOf(store);
    keys.insert(keys.end(), absent.begin(), absent.end());
    for (const auto& key : keys) {
      SCOPED_TRACE(testing::PrintToString(key));
      EXPECT_EQ(mapped.contains(key), store.contains(key));
      EXPECT_EQ(mapped.count(key), store.count(key));
      for (const size_t from : {size_t{0}, size_t{70}, store.size()}) {
        EXPECT_EQ(mapped.find(key, from), store.find(key, from));
        EXPECT_EQ(mapped.find_all(key, from), store.find_all(key, from));
      }
    }
    for (const size_t from : {size_t{0}, size_t{70}}) {
      const auto expected = store.find_many(keys, from);
      EXPECT_EQ(mapped.find_many(keys, from), expected);
      EXPECT_EQ(mapped.find_many(tarnwick::Store<T>(keys), from), expected);
      EXPECT_EQ(mapped.find_many(mapped, from), store.find_many(store, from));
      EXPECT_EQ(store.find_many(mapped, from), store.find_many(store, from));
    }
    EXPECT_TRUE(mapped.unique() == store.unique());
  }
}

TEST(CppFaceIndex, AnIndexSentToAnotherStoreIsTakenOverAndAForgedOneRefused) {
  tarnwick::Store<double> here;
  for (int k = 0; k < 300; ++k) here.add({k % 17 * 0.5, -0.0, k % 3 * 1e-13});
  EXPECT_FALSE(here.has_index());
  const auto& index = here.index();  // built, as a find builds it
  EXPECT_TRUE(here.has_index());
  tarnwick::Store<double> there(here);  // a copy has no index of its own yet
  EXPECT_FALSE(there.has_index());
  there.adopt_index(index);
  EXPECT_TRUE(there.has_index());
  EXPECT_EQ(there.index().seed, index.seed);  // not built again
  EXPECT_NE(there.index().buckets, index.buckets);
  for (std::size_t i = 0; i < here.size(); ++i) {
    EXPECT_EQ(there.find(here[i]), here.find(here[i]));
    EXPECT_EQ(there.count(here[i]), here.count(here[i]));
  }
  // Entry 0 of bucket 0 moved past the elements: refused, and the store
  // keeps the index it had.
  std::vector<std::uint64_t> buckets(index.buckets,
                                     index.buckets + 8 * std::size_t{index.bucketCount});
  auto forged = index;
  forged.buckets = buckets.data();
  for (std::size_t b = 0; b < index.bucketCount; ++b) {
    if ((buckets[8 * b] & 0xff) != 0) {
      buckets[8 * b + 1] |= ((std::uint64_t{1} << 29) - 1) << 29;
      break;
    }
  }
  tarnwick::Store<double> other(here);
  EXPECT_THROW(other.adopt_index(forged), tarnwick::bad_file);
  EXPECT_FALSE(other.has_index());
  EXPECT_EQ(other.find(here[5]), here.find(here[5]));
  tarnwick::Store<double> empty;
  EXPECT_THROW(empty.adopt_index(index), tarnwick::bad_file);
}

}  // namespace
