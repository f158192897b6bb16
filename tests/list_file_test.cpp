// SPDX-License-Identifier: MIT
// Store files: what is saved loads and maps back bit for bit and answers
// finds as before; every damaged file is refused without a change; the
// system's refusals leave the file as it was.
#include "lists/list_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#endif

#include "support/file_kind.h"
#include "support/list_fixtures.h"

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it at the end.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::random_device seed;
    path = fs::temp_directory_path() /
           ("tarnwick-file-test-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  [[nodiscard]] std::string file(const std::string& name) const { return (path / name).string(); }
  // The names in the folder, to see that no temporary file was left.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

template <typename T>
using Rows = std::vector<std::vector<T>>;

// Rows of each element type that a file must keep bit for bit.
template <typename T>
std::vector<Rows<T>> storesToKeep() {
  if constexpr (std::is_same_v<T, int32_t>) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    return {{}, {{}}, {{}, {}, {}}, {{1, 2}, {}, {3}, {2, 1}}, {{kMin, kMax, 0, -1}, {kMax}}};
  } else {
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    return {{},
            {{}},
            {{}, {}, {}},
            {{1.5, 2.0}, {}, {3.0}, {2.0, 1.5}},
            {{kNaNOne, -0.0, 0.0}, {kNaNTwo}, {-inf, inf, tiny, -tiny}, {-0.0}}};
  }
}

// A store of `rows`, with its index, released at the end.
template <typename List>
struct Saved {
  using K = Kind<List>;
  using I = IndexKind<List>;
  using T = typename K::Element;
  OwnedStore<typename K::Store> owned;
  typename I::Index index{};

  explicit Saved(const Rows<T>& rows) {
    std::vector<List> lists;
    for (const auto& row : rows) {
      lists.push_back(List{const_cast<T*>(row.data()), static_cast<int32_t>(row.size())});
    }
    EXPECT_EQ(K::addAll(&owned.store, lists.data(), static_cast<int32_t>(lists.size())), kListOk);
  }
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;
  ~Saved() { I::release(&index); }
  void updateIndex() { ASSERT_EQ(I::update(&index, &owned.store), kListOk); }
};

// What a caller can see of an index, the parts of its arrays in use
// included: a loaded or mapped index holds just those.
template <typename Index>
std::vector<uint64_t> indexState(const Index& index) {
  std::vector<uint64_t> state = {index.seed,
                                 index.bucketCount,
                                 index.entryCount,
                                 index.memberCount,
                                 static_cast<uint64_t>(index.seen),
                                 index.seenElements};
  if (index.seen == 0) return state;
  state.insert(state.end(), index.buckets, index.buckets + 8 * size_t{index.bucketCount});
  state.insert(state.end(), index.members, index.members + 2 * size_t{index.memberCount});
  state.insert(state.end(), index.marks, index.marks + (index.seen + 63) / 64);
  return state;
}

template <typename Record>
bool zeroFilled(const Record& record) {
  const Record zero{};
  return std::memcmp(&record, &zero, sizeof record) == 0;
}

template <typename List>
class ListFileTest : public LibraryTest {
 protected:
  using K = Kind<List>;
  using I = IndexKind<List>;
  using F = FileKind<List>;
  using T = typename K::Element;
  using Store = typename K::Store;
  using Index = typename I::Index;
  TempFolder folder;
};

TYPED_TEST_SUITE(ListFileTest, ListKinds);

TYPED_TEST(ListFileTest, SavedStoresLoadAndMapBackBitForBitWithAndWithoutTheirIndex) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  const std::string path = this->folder.file("store.tls");
  for (const auto& rows : storesToKeep<typename Test::T>()) {
    for (const bool withIndex : {false, true}) {
      SCOPED_TRACE(testing::Message() << rows.size() << " rows, index " << withIndex);
      Saved<TypeParam> saved(rows);
      if (withIndex) saved.updateIndex();
      ASSERT_EQ(F::save(&saved.owned.store, withIndex ? &saved.index : nullptr, path.c_str()),
                kListOk);
      EXPECT_EQ(this->folder.names(), std::vector<std::string>{"store.tls"});
      EXPECT_EQ(F::verify(path.c_str()), kListOk);
      const StoreState before = storeState(saved.owned.store);

      OwnedStore<typename Test::Store> loaded;
      typename Test::Index loadedIndex{};
      ASSERT_EQ(F::load(&loaded.store, &loadedIndex, path.c_str()), kListOk);
      const StoreState after = storeState(loaded.store);
      EXPECT_EQ(after.listCount, before.listCount);
      EXPECT_EQ(after.countValues, before.countValues);
      EXPECT_EQ(after.bytes, before.bytes);
      EXPECT_EQ(loaded.store.data != nullptr, rows.size() > 0);
      // A file holds an index of a store that has sub-lists.
      const typename Test::Index none{};
      const auto& expectedIndex = withIndex && !rows.empty() ? saved.index : none;
      EXPECT_EQ(indexState(loadedIndex), indexState(expectedIndex));
      Test::I::release(&loadedIndex);

      typename F::Map map{};
      if (!kHostMaps) {
        EXPECT_EQ(F::map(&map, path.c_str()), kListBadFile);
        EXPECT_TRUE(zeroFilled(map));
        continue;
      }
      ASSERT_EQ(F::map(&map, path.c_str()), kListOk);
      const StoreState mapped = storeState(map.store);
      EXPECT_EQ(mapped.countValues, before.countValues);
      EXPECT_EQ(mapped.bytes, before.bytes);
      EXPECT_EQ(indexState(map.index), indexState(expectedIndex));
      F::unmap(&map);
      EXPECT_TRUE(zeroFilled(map));
    }
  }
}

TYPED_TEST(ListFileTest, FindsOnLoadedAndMappedStoresAnswerAsBeforeTheSave) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  std::mt19937 random(7);
  Rows<T> rows(300);
  for (auto& row : rows) {
    row.resize(random() % 4);
    for (auto& x : row) x = static_cast<T>(static_cast<int>(random() % 5) - 2);
  }
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  OwnedStore<typename Test::Store> loaded;
  typename Test::Index loadedIndex{};
  ASSERT_EQ(F::load(&loaded.store, &loadedIndex, path.c_str()), kListOk);
  typename F::Map map{};
  ASSERT_EQ(F::map(&map, path.c_str()), kHostMaps ? kListOk : kListBadFile);
  ASSERT_EQ(loadedIndex.seen, 300);
  ASSERT_EQ(map.index.seen, kHostMaps ? 300 : 0);

  Rows<T> keys(rows.begin(), rows.begin() + 40);
  keys.push_back({T(9), T(9)});
  const typename Test::Index noIndex{};
  for (const auto& key : keys) {
    const TypeParam k{const_cast<T*>(key.data()), static_cast<int32_t>(key.size())};
    for (const int32_t from : {0, 1, 150, 299}) {
      const int32_t expected = Test::I::find(&saved.index, &saved.owned.store, &k, from);
      EXPECT_EQ(Test::I::find(&noIndex, &saved.owned.store, &k, from), expected);
      EXPECT_EQ(Test::I::find(&loadedIndex, &loaded.store, &k, from), expected);
      if (kHostMaps) {
        EXPECT_EQ(Test::I::find(&map.index, &map.store, &k, from), expected);
      }
    }
  }
  F::unmap(&map);
  Test::I::release(&loadedIndex);
}

TYPED_TEST(ListFileTest, AnIndexThatIsBehindIsLeftOutOfTheFile) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1)}, {T(2), T(3)}});
  saved.updateIndex();
  T extra[] = {T(4)};
  const TypeParam list{extra, 1};
  ASSERT_EQ(Test::K::add(&saved.owned.store, &list), kListOk);
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  EXPECT_EQ(fileField(fileBytes(path), 72, 8), 0u) << "the header names an index section";
  OwnedStore<typename Test::Store> loaded;
  typename Test::Index loadedIndex{};
  ASSERT_EQ(F::load(&loaded.store, &loadedIndex, path.c_str()), kListOk);
  EXPECT_EQ(loaded.store.listCount, 3);
  EXPECT_TRUE(zeroFilled(loadedIndex));
}

TYPED_TEST(ListFileTest, AnIndexOfAnotherStoreIsLeftOutOfTheFile) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1)}, {T(2), T(3)}});
  Saved<TypeParam> other(Rows<T>{{T(4), T(5)}, {T(6)}});
  other.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &other.index, path.c_str()), kListOk);
  EXPECT_EQ(fileField(fileBytes(path), 72, 8), 0u) << "the header names an index section";
  OwnedStore<typename Test::Store> loaded;
  ASSERT_EQ(F::load(&loaded.store, nullptr, path.c_str()), kListOk);
  EXPECT_EQ(storeState(loaded.store).bytes, storeState(saved.owned.store).bytes);
}

// The layout docs/file_format.md gives, read from the bytes: a reader of
// the document (numpy, say) finds the counts and elements where it says.
TYPED_TEST(ListFileTest, TheFileLaysOutItsSectionsAsTheFormatDocumentSays) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  const Rows<T> rows = {{T(5), T(-6)}, {}, {T(7)}};
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  const std::vector<unsigned char> bytes = fileBytes(path);
  const unsigned char magic[] = {0x89, 'T', 'W', 'L', 'S', '\r', '\n', 0x1a};
  EXPECT_EQ(std::memcmp(bytes.data(), magic, 8), 0);
  EXPECT_EQ(fileField(bytes, 8, 4), 1u);  // format version
  const uint64_t elementType = std::is_same_v<T, int32_t> ? 1 : 2;
  EXPECT_EQ(fileField(bytes, 12, 4), elementType);
  EXPECT_EQ(fileField(bytes, 24, 8), 3u);  // sub-lists
  EXPECT_EQ(fileField(bytes, 32, 8), 3u);  // elements
  const uint64_t countsAt = fileField(bytes, 40, 8);
  const uint64_t elementsAt = fileField(bytes, 56, 8);
  const uint64_t indexAt = fileField(bytes, 72, 8);
  EXPECT_EQ(countsAt, 128u);
  EXPECT_EQ(elementsAt, 192u);
  EXPECT_EQ(indexAt, 256u);
  EXPECT_EQ(fileField(bytes, 112, 8), bytes.size());
  EXPECT_EQ(bytes.size() % 64, 0u);
  const std::vector<uint64_t> counts = {fileField(bytes, countsAt, 4),
                                        fileField(bytes, countsAt + 4, 4),
                                        fileField(bytes, countsAt + 8, 4)};
  EXPECT_EQ(counts, (std::vector<uint64_t>{2, 0, 1}));
  std::vector<T> elements(3);
  for (size_t k = 0; k < 3; ++k) {
    const uint64_t bits = fileField(bytes, elementsAt + k * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, int32_t>) {
      elements[k] = static_cast<int32_t>(static_cast<uint32_t>(bits));
    } else {
      std::memcpy(&elements[k], &bits, sizeof(T));
    }
  }
  EXPECT_EQ(elements, (std::vector<T>{T(5), T(-6), T(7)}));
  EXPECT_EQ(fileField(bytes, indexAt, 4), 2u);  // the index section's own version
}

// Every prefix of a small file and every change of one of its bytes is
// refused, and the records handed in stay zero-filled.
TYPED_TEST(ListFileTest, EveryTruncationAndEverySingleByteChangeIsABadFile) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1), T(2)}, {}, {T(3)}, {T(2), T(1)}});
  saved.updateIndex();
  const std::string good = this->folder.file("good.tls");
  const std::string bad = this->folder.file("bad.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, good.c_str()), kListOk);
  std::vector<unsigned char> bytes = fileBytes(good);
  ASSERT_GT(bytes.size(), 256u);

  const auto refused = [&](const char* what, size_t at, bool headerDamaged) {
    SCOPED_TRACE(testing::Message() << what << " at byte " << at);
    typename Test::Store store{};
    typename Test::Index index{};
    EXPECT_EQ(F::load(&store, &index, bad.c_str()), kListBadFile);
    EXPECT_TRUE(zeroFilled(store));
    EXPECT_TRUE(zeroFilled(index));
    EXPECT_EQ(F::verify(bad.c_str()), kListBadFile);
    typename F::Map map{};
    const int32_t mapped = F::map(&map, bad.c_str());
    if (headerDamaged) {
      EXPECT_EQ(mapped, kListBadFile);
      EXPECT_TRUE(zeroFilled(map));
    } else {
      // The sections are verify's to check.
      EXPECT_TRUE(mapped == kListOk || mapped == kListBadFile);
    }
    F::unmap(&map);
  };
  for (size_t size = 0; size < bytes.size(); ++size) {
    writeBytes(bad, bytes.data(), size);
    refused("truncated", size, true);
  }
  std::vector<unsigned char> longer = bytes;
  longer.push_back(0);
  writeBytes(bad, longer.data(), longer.size());
  refused("one byte more", bytes.size(), true);
  for (size_t at = 0; at < bytes.size(); ++at) {
    bytes[at] = static_cast<unsigned char>(bytes[at] + 1);
    writeBytes(bad, bytes.data(), bytes.size());
    refused("changed", at, at < 128);
    bytes[at] = static_cast<unsigned char>(bytes[at] - 1);
  }
  // The file itself is sound, only not of the other element type.
  typename Kind<OtherList<TypeParam>>::Store other{};
  EXPECT_EQ(FileKind<OtherList<TypeParam>>::load(&other, nullptr, good.c_str()), kListBadFile);
  EXPECT_EQ(FileKind<OtherList<TypeParam>>::verify(good.c_str()), kListBadFile);
}

// An index whose words another hash computed (here: another seed, the
// checksums made to match) would miss sub-lists: the file is refused.
TYPED_TEST(ListFileTest, AnIndexThatDoesNotAnswerAsThisLibrarysIsRefused) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  // Enough distinct sub-lists that the load's probes are many: under the
  // wrong seed each would be found only by a chance collision of its tag.
  Rows<T> rows{{T(1), T(2)}, {T(3)}, {T(2), T(1)}};
  for (int k = 0; k < 40; ++k) rows.push_back({T(10 + k), T(100 + 3 * k)});
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  std::vector<unsigned char> bytes = fileBytes(path);
  const uint64_t seedAt = fileField(bytes, 72, 8) + 8;
  putField(bytes, seedAt, fileField(bytes, seedAt, 8) ^ 0x5a5a5a5a00000000ULL);
  reseal(bytes);
  writeBytes(path, bytes.data(), bytes.size());
  typename Test::Store store{};
  typename Test::Index index{};
  const int32_t loaded = F::load(&store, &index, path.c_str());
  EXPECT_EQ(loaded, kListBadFile);
  EXPECT_TRUE(zeroFilled(store));
  if (loaded == kListOk) {  // released, so that the failure is the only finding
    IndexKind<TypeParam>::release(&index);
    Kind<TypeParam>::releaseStore(&store);
  }
  EXPECT_EQ(F::verify(path.c_str()), kListBadFile);
  typename F::Map map{};
  EXPECT_EQ(F::map(&map, path.c_str()), kListBadFile);
  EXPECT_TRUE(zeroFilled(map));
}

TYPED_TEST(ListFileTest, ALoadThatCannotHaveABlockReturnsNoMemoryAndChangesNothing) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1), T(2)}, {T(3)}});
  saved.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  const int64_t liveBefore = testalloc::liveBlocks();
  sweepAllocationFailures([&](int32_t k) {
    typename Test::Store store{};
    typename Test::Index index{};
    testalloc::failRequest(k);
    const int32_t result = F::load(&store, &index, path.c_str());
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_TRUE(zeroFilled(store));
      EXPECT_TRUE(zeroFilled(index));
      EXPECT_EQ(testalloc::liveBlocks(), liveBefore);
    } else {
      EXPECT_EQ(result, kListOk);
      EXPECT_EQ(storeState(store).bytes, storeState(saved.owned.store).bytes);
    }
    Test::K::releaseStore(&store);
    Test::I::release(&index);
  });
}

TYPED_TEST(ListFileTest, ASaveThatCannotHaveABlockReturnsNoMemoryAndLeavesTheOldFile) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> old(Rows<T>{{T(9)}});
  Saved<TypeParam> saved(Rows<T>{{T(1), T(2)}, {T(3)}, {}});
  saved.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&old.owned.store, nullptr, path.c_str()), kListOk);
  const std::vector<unsigned char> before = fileBytes(path);
  sweepAllocationFailures([&](int32_t k) {
    ASSERT_EQ(F::save(&old.owned.store, nullptr, path.c_str()), kListOk);
    testalloc::failRequest(k);
    const int32_t result = F::save(&saved.owned.store, &saved.index, path.c_str());
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_EQ(fileBytes(path), before);
    } else {
      EXPECT_EQ(result, kListOk);
      EXPECT_NE(fileField(fileBytes(path), 72, 8), 0u) << "the index was left out";
    }
    EXPECT_EQ(this->folder.names(), std::vector<std::string>{"store.tls"});
  });
}

TYPED_TEST(ListFileTest, AMappedStoreSortedInPlaceLeavesTheFileAsItWas) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(3), T(1), T(2)}, {T(9), T(8)}});
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, nullptr, path.c_str()), kListOk);
  const std::vector<unsigned char> before = fileBytes(path);
  typename F::Map map{};
  if (!kHostMaps) {
    EXPECT_EQ(F::map(&map, path.c_str()), kListBadFile);
    return;
  }
  ASSERT_EQ(F::map(&map, path.c_str()), kListOk);
  TypeParam view{};
  Test::K::view(&map.store, 0, &view);
  Test::K::sort(&view);
  EXPECT_EQ(elementsOf(view), (std::vector<T>{T(1), T(2), T(3)}));
  EXPECT_EQ(Test::K::byteSize(&map.store), static_cast<int32_t>(5 * sizeof(T)));
  EXPECT_EQ(fileBytes(path), before);
  EXPECT_EQ(F::verify(path.c_str()), kListOk);
  F::unmap(&map);
  F::unmap(&map);  // a zero-filled map: nothing to do
  F::unmap(nullptr);
}

TYPED_TEST(ListFileTest, AnUpdateOfAMappedIndexBuildsBlocksOfItsOwnThatUnmapReleases) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(3), T(1)}, {T(2)}, {T(1), T(3)}});
  saved.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  if (!kHostMaps) return;
  const int64_t liveBefore = testalloc::liveBlocks();
  typename F::Map map{};
  ASSERT_EQ(F::map(&map, path.c_str()), kListOk);
  EXPECT_NE(map.index.borrowed, 0u);
  EXPECT_EQ(testalloc::liveBlocks(), liveBefore);
  ASSERT_EQ(Test::I::update(&map.index, &map.store), kListOk);
  EXPECT_EQ(map.index.borrowed, 0u);
  EXPECT_GT(testalloc::liveBlocks(), liveBefore);
  T key[] = {T(1), T(3)};
  const TypeParam k{key, 2};
  EXPECT_EQ(Test::I::find(&map.index, &map.store, &k, 1), 2);
  F::unmap(&map);
  EXPECT_EQ(testalloc::liveBlocks(), liveBefore);
}

// The system's refusals: kListIoError, errno set, the file as it was and
// no temporary file left beside it. Permission bits do not stop root, so
// the unwritable places are ones nobody can write: a path under a regular
// file, a path that is a folder.
TYPED_TEST(ListFileTest, RefusedFileOperationsGiveIoErrorAndLeaveTheFileAsItWas) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1)}, {T(2), T(3)}});
  const std::string old = this->folder.file("old.tls");
  const std::string folderPath = this->folder.file("folder");
  fs::create_directory(folderPath);
#ifndef _WIN32
  // A named pipe with no writer: opened as a file is, it would block for
  // ever before anything could tell it is not one.
  const std::string pipePath = this->folder.file("pipe");
  ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
#endif
  ASSERT_EQ(F::save(&saved.owned.store, nullptr, old.c_str()), kListOk);
  const std::vector<unsigned char> oldBytes = fileBytes(old);
  const std::vector<std::string> names = this->folder.names();

  struct Case {
    const char* what;
    std::string path;
    bool load;  // else a save
    int error;  // the errno a POSIX system gives; 0 for any
  };
  const std::vector<Case> cases = {
      {"loading a missing file", this->folder.file("missing.tls"), true, ENOENT},
      {"loading a folder", folderPath, true, 0},
      {"saving under a regular file", old + "/store.tls", false, ENOTDIR},
      {"saving into a missing folder", this->folder.file("missing/store.tls"), false, ENOENT},
      {"saving over a folder", folderPath, false, 0},
#ifndef _WIN32
      {"loading a named pipe", pipePath, true, EINVAL},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    typename Test::Store store{};
    const int32_t result = c.load ? F::load(&store, nullptr, c.path.c_str())
                                  : F::save(&saved.owned.store, nullptr, c.path.c_str());
    EXPECT_EQ(result, kListIoError);
    EXPECT_NE(errno, 0);
#ifndef _WIN32
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
#endif
    EXPECT_TRUE(zeroFilled(store));
    typename F::Map map{};
    if (c.load) {
      EXPECT_EQ(F::map(&map, c.path.c_str()), kListIoError);
    }
    EXPECT_EQ(fileBytes(old), oldBytes);
    EXPECT_TRUE(fs::is_directory(folderPath));
    EXPECT_EQ(this->folder.names(), names);
  }
}

#ifndef _WIN32
// A full disk, without one: past RLIMIT_FSIZE a write fails with EFBIG
// once SIGXFSZ, which would end the process, is ignored.
TYPED_TEST(ListFileTest, ASaveThatRunsOutOfRoomGivesIoErrorAndLeavesTheOldFile) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> small(Rows<T>{{T(1)}});
  Rows<T> many(2000, std::vector<T>{T(1), T(2)});
  Saved<TypeParam> large(many);
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&small.owned.store, nullptr, path.c_str()), kListOk);
  const std::vector<unsigned char> before = fileBytes(path);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  void (*const oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  errno = 0;
  const int32_t result = F::save(&large.owned.store, nullptr, path.c_str());
  const int error = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, kListIoError);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(fileBytes(path), before);
  EXPECT_EQ(this->folder.names(), std::vector<std::string>{"store.tls"});
}
#endif

TYPED_TEST(ListFileTest, ACorruptStoreRecordIsRefusedAndNothingIsWritten) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  T items[2] = {T(1), T(2)};
  int32_t counts[2] = {2, -1};
  const typename Test::Store corrupt{items, counts, 2};
  const std::string path = this->folder.file("store.tls");
  EXPECT_EQ(F::save(&corrupt, nullptr, path.c_str()), kListNoMemory);
  EXPECT_TRUE(this->folder.names().empty());
}

}  // namespace
