// SPDX-License-Identifier: MIT
// The C++ face's store files: Store<T>::save and load, MappedStore<T>, and
// the exceptions that report what the C API returns.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_kind.h"
#include "tarnwick/lists.hpp"

namespace {

namespace fs = std::filesystem;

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

}  // namespace
