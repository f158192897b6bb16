// SPDX-License-Identifier: MIT
// Store files: what is saved loads and maps back bit for bit and answers
// finds as before; every damaged file is refused without a change; the
// system's refusals leave the file as it was.
#include "files/list_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#endif

#include "support/file_kind.h"
#include "support/list_fixtures.h"

#if defined(__linux__)
#include <sys/syscall.h>

// The system's read, as every read of this program reaches it (this
// definition takes the C library's place), with one read chosen to fail,
// to come back short or to find the end of the file: the load's reads are
// counted from 1 while `readfault::armed` is set.
namespace readfault {
enum class Fault { kNone, kFail, kShort, kEnd };
std::atomic<bool> armed{false};
std::atomic<int> seen{0};
std::atomic<int> at{0};
std::atomic<Fault> fault{Fault::kNone};
}  // namespace readfault

extern "C" ssize_t read(int fd, void* to, size_t n) {
  if (readfault::armed.load() && ++readfault::seen == readfault::at.load()) {
    switch (readfault::fault.load()) {
      case readfault::Fault::kFail:
        errno = EIO;
        return -1;
      case readfault::Fault::kEnd:
        return 0;
      case readfault::Fault::kShort:
        n = n > 1 ? n / 2 : n;
        break;
      case readfault::Fault::kNone:
        break;
    }
  }
  return static_cast<ssize_t>(syscall(SYS_read, fd, to, n));
}
#endif

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it at the end.
struct TempFolder {
  // Set once in the constructor; the destructor removes whatever lies under it.
  fs::path path;
  TempFolder() {
    std::random_device seed;
    // Two random numbers in the name keep test processes that run at the same time out of each
    // other's folders.
    path = fs::temp_directory_path() /
           ("tarnwick-file-test-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path);
  }
  // A copy would share the path, and the first of the two to be destroyed would remove the folder
  // under the other.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // The overload with an error code doesn't report failures by throwing, which a destructor must
    // not do. A folder that can't be removed doesn't fail the test.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // Only joins the path and creates nothing, so a name such as "missing/store.tls" can stand for a
  // place that doesn't exist.
  [[nodiscard]] std::string file(const std::string& name) const { return (path / name).string(); }
  // The names in the folder, to see that no temporary file was left.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    // A directory iterator gives the entries in no fixed order; sorted, two listings can be
    // compared directly.
    std::sort(found.begin(), found.end());
    return found;
  }
};

// The plain form of a store's content: one inner vector per sub-list, empty ones included.
template <typename T>
using Rows = std::vector<std::vector<T>>;

// Rows of each element type that a file must keep bit for bit.
template <typename T>
std::vector<Rows<T>> storesToKeep() {
  if constexpr (std::is_same_v<T, int32_t>) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // No sub-lists, one empty one and three empty ones hold the same elements, none, so only the
    // counts tell them apart. {1, 2} and {2, 1} check that the order inside a sub-list is kept,
    // and the last store has both ends of the range.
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
  // Stays zero-filled until updateIndex is called, so a test can also save a store whose index was
  // never built.
  typename I::Index index{};

  // Builds records over the rows and adds them in one call. The const_cast is there because a List
  // holds a non-const pointer, though addAll takes them as sources. Callers often pass a
  // temporary, so rows may be gone once the constructor returns and the store must hold copies.
  // EXPECT is used because ASSERT can't return from a constructor.
  explicit Saved(const Rows<T>& rows) {
    std::vector<List> lists;
    for (const auto& row : rows) {
      lists.push_back(List{const_cast<T*>(row.data()), static_cast<int32_t>(row.size())});
    }
    EXPECT_EQ(K::addAll(&owned.store, lists.data(), static_cast<int32_t>(lists.size())), kListOk);
  }
  // Two copies would release the same index blocks twice.
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;
  // The body runs before the members are destroyed, so the index goes first and the store after
  // it.
  ~Saved() { I::release(&index); }
  // ASSERT leaves this function only; a failed update is recorded, but the calling test goes on.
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
  // An index that has seen nothing may have null arrays, so the numbers above are its whole state.
  if (index.seen == 0) return state;
  // Eight words per bucket. The multiplication is done in size_t, so a large bucket count doesn't
  // wrap in a narrower type.
  state.insert(state.end(), index.buckets, index.buckets + 8 * size_t{index.bucketCount});
  state.insert(state.end(), index.members, index.members + 2 * size_t{index.memberCount});
  // One bit per sub-list seen, in words of 64, rounded up: 3 sub-lists take (3 + 63) / 64 = 1
  // word, 300 take 5.
  state.insert(state.end(), index.marks, index.marks + (index.seen + 63) / 64);
  return state;
}

template <typename Record>
bool zeroFilled(const Record& record) {
  // Compares the record's whole memory with an empty one, so a leftover pointer or count shows
  // whatever the record type.
  const Record zero{};
  return std::memcmp(&record, &zero, sizeof record) == 0;
}

// Besides the folder, the fixture shortens the names that depend on the list type. The tests reach
// them through Test, since names from a dependent base aren't found by themselves.
template <typename List>
class ListFileTest : public LibraryTest {
 protected:
  using K = Kind<List>;
  using I = IndexKind<List>;
  using F = FileKind<List>;
  using T = typename K::Element;
  using Store = typename K::Store;
  using Index = typename I::Index;
  // As a fixture member it is new for each test and is removed after TearDown has run.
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
      // A null index is allowed and asks for a file without an index section.
      ASSERT_EQ(F::save(&saved.owned.store, withIndex ? &saved.index : nullptr, path.c_str()),
                kListOk);
      // Whatever a save writes on the way to the final name must be gone when it returns.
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
      // The data pointer depends on sub-lists, not elements: a store with one empty sub-list has a
      // non-null one, a store with no rows a null one.
      EXPECT_EQ(loaded.store.data != nullptr, rows.size() > 0);
      // A file holds an index of a store that has sub-lists.
      const typename Test::Index none{};
      // For a store without rows the loaded index is expected empty even when one was updated and
      // handed to save.
      const auto& expectedIndex = withIndex && !rows.empty() ? saved.index : none;
      EXPECT_EQ(indexState(loadedIndex), indexState(expectedIndex));
      Test::I::release(&loadedIndex);

      typename F::Map map{};
      // Where the host can't map files, map must refuse even a sound file and leave the record
      // zero-filled. The load checks above have run by then, so the loop goes on to the next case.
      if (!kHostMaps) {
        EXPECT_EQ(F::map(&map, path.c_str()), kListBadFile);
        EXPECT_TRUE(zeroFilled(map));
        continue;
      }
      ASSERT_EQ(F::map(&map, path.c_str()), kListOk);
      const StoreState mapped = storeState(map.store);
      EXPECT_EQ(mapped.countValues, before.countValues);
      EXPECT_EQ(mapped.bytes, before.bytes);
      // The mapped index has to show the same numbers and array contents as the one saved, or none
      // if the file has none.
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
  // A fixed seed, so that each run searches the same rows and a failure can be repeated.
  std::mt19937 random(7);
  Rows<T> rows(300);
  for (auto& row : rows) {
    // Up to three elements out of five values, -2 to 2. That allows 1 + 5 + 25 + 125 = 156
    // different rows, so 300 rows must contain repeats, and the start position of a find matters.
    row.resize(random() % 4);
    // The remainder is unsigned; it is cast to int before 2 is taken off, or 0 - 2 would wrap to a
    // huge number.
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
  // Without this, finds that ran with no index would give the same answers and the test would show
  // nothing about the saved one.
  ASSERT_EQ(loadedIndex.seen, 300);
  ASSERT_EQ(map.index.seen, kHostMaps ? 300 : 0);

  Rows<T> keys(rows.begin(), rows.begin() + 40);
  // 9 lies outside the range of the rows, so this key is in none of them and covers the answer for
  // a miss.
  keys.push_back({T(9), T(9)});
  // A zero-filled index is a valid argument: the find must then reach the same answer from the
  // store alone.
  const typename Test::Index noIndex{};
  for (const auto& key : keys) {
    const TypeParam k{const_cast<T*>(key.data()), static_cast<int32_t>(key.size())};
    // From the start, just past it, the middle and the last sub-list. The later starts must skip
    // earlier matches of a repeated row.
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
  // Added after the update, so the index has seen two sub-lists and the store has three.
  ASSERT_EQ(Test::K::add(&saved.owned.store, &list), kListOk);
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  // The eight bytes at 72 give the place of the index section; 0 means the file has none. Such an
  // index is left out without an error, and save still returns kListOk.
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
  // Both stores have two sub-lists and three elements in total, so those numbers can't tell them
  // apart. Save has to notice from the content that the index belongs to the other store.
  Saved<TypeParam> other(Rows<T>{{T(4), T(5)}, {T(6)}});
  other.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &other.index, path.c_str()), kListOk);
  EXPECT_EQ(fileField(fileBytes(path), 72, 8), 0u) << "the header names an index section";
  OwnedStore<typename Test::Store> loaded;
  // A caller that doesn't want the index passes null.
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
  // The four counts end before 192 and the five elements before 256, so a longer file does have an
  // index section for the loop to damage.
  ASSERT_GT(bytes.size(), 256u);

  // Puts the file now at bad through load, verify and map. The caller writes the file first and
  // says whether the header or length is wrong, as that decides what map must notice.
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
    // Called for both outcomes: it undoes a mapping that succeeded and does nothing to a
    // zero-filled record.
    F::unmap(&map);
  };
  // Starts at 0, so the empty file is one of the cases. Truncation counts as header damage because
  // the length in the header no longer agrees with the file.
  for (size_t size = 0; size < bytes.size(); ++size) {
    writeBytes(bad, bytes.data(), size);
    refused("truncated", size, true);
  }
  std::vector<unsigned char> longer = bytes;
  // A file that is too long is refused too, though its first bytes are all as saved.
  longer.push_back(0);
  writeBytes(bad, longer.data(), longer.size());
  refused("one byte more", bytes.size(), true);
  for (size_t at = 0; at < bytes.size(); ++at) {
    // Adding 1 wraps 255 to 0, so the byte changes whatever its value. It is put back after the
    // check, which keeps the damage to one byte at a time.
    bytes[at] = static_cast<unsigned char>(bytes[at] + 1);
    writeBytes(bad, bytes.data(), bytes.size());
    // The first 128 bytes are the header, which map must check. Past them it may accept the file.
    refused("changed", at, at < 128);
    bytes[at] = static_cast<unsigned char>(bytes[at] - 1);
  }
  // The file itself is sound, only not of the other element type.
  typename Kind<OtherList<TypeParam>>::Store other{};
  // The element type in the header must be compared with the one asked for, even though the
  // checksums are right.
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
  // Pairs from {10, 100} to {49, 217}, all different, which with the three rows above makes 43
  // sub-lists.
  for (int k = 0; k < 40; ++k) rows.push_back({T(10 + k), T(100 + 3 * k)});
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  std::vector<unsigned char> bytes = fileBytes(path);
  // The seed lies 8 bytes into the index section, whose place the header gives at 72.
  const uint64_t seedAt = fileField(bytes, 72, 8) + 8;
  // XOR with a value other than 0 is sure to give a different seed; here bits of the upper half
  // change.
  putField(bytes, seedAt, fileField(bytes, seedAt, 8) ^ 0x5a5a5a5a00000000ULL);
  // With the checksums right again, a refusal has to come from the index failing to find the
  // store's sub-lists. Without this step the checksum would be the reason and the test would show
  // nothing new.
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
  // Here map must refuse as well: the section is whole, but its answers would be wrong.
  EXPECT_EQ(F::map(&map, path.c_str()), kListBadFile);
  EXPECT_TRUE(zeroFilled(map));
}

TYPED_TEST(ListFileTest, AnIndexOfAnEarlierVersionIsLeftOutAndALaterOneRefused) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1), T(2)}, {T(3)}, {T(2), T(1)}, {T(4), T(5), T(6)}});
  saved.updateIndex();
  const StoreState before = storeState(saved.owned.store);
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
  const std::vector<unsigned char> sound = fileBytes(path);
  const size_t indexAt = fileField(sound, 72, 8);
  const struct {
    uint32_t version;
    int32_t result;
  } cases[] = {{1, kListOk}, {0, kListBadFile}, {3, kListBadFile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "index version " << c.version);
    std::vector<unsigned char> bytes = sound;
    putField(bytes, indexAt, c.version);  // the version and the zero word after it
    reseal(bytes);
    writeBytes(path, bytes.data(), bytes.size());
    EXPECT_EQ(F::verify(path.c_str()), c.result);
    OwnedStore<typename Test::Store> loaded;
    typename Test::Index index{};
    ASSERT_EQ(F::load(&loaded.store, &index, path.c_str()), c.result);
    // The store as saved, and no index: the first update builds one.
    EXPECT_TRUE(zeroFilled(index));
    if (c.result == kListOk) {
      EXPECT_EQ(storeState(loaded.store).countValues, before.countValues);
      EXPECT_EQ(storeState(loaded.store).bytes, before.bytes);
      ASSERT_EQ(Test::I::update(&index, &loaded.store), kListOk);
      std::vector<T> key{T(6), T(4), T(5)};
      const TypeParam keyList{key.data(), 3};
      EXPECT_EQ(Test::I::find(&index, &loaded.store, &keyList, 0), 3);
      Test::I::release(&index);
    }
    if (!kHostMaps) continue;
    typename F::Map map{};
    ASSERT_EQ(F::map(&map, path.c_str()), c.result);
    EXPECT_TRUE(zeroFilled(map.index));
    if (c.result == kListOk) {
      EXPECT_EQ(storeState(map.store).countValues, before.countValues);
      F::unmap(&map);
    }
  }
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

// An index's arrays as another process sends them: in blocks of the
// caller's at an odd address, so that the copy must not need alignment.
template <typename Index>
struct SentIndex {
  std::vector<unsigned char> bytes;
  Index record{};
  explicit SentIndex(const Index& index) : record(index) {
    const size_t bucketBytes = 64 * size_t{index.bucketCount};
    const size_t memberBytes = 16 * size_t{index.memberCount};
    const size_t markBytes = 4 * ((static_cast<size_t>(index.seen) + 63) / 64);
    bytes.resize(1 + bucketBytes + memberBytes + markBytes);
    unsigned char* at = bytes.data() + 1;
    if (bucketBytes > 0) std::memcpy(at, index.buckets, bucketBytes);
    if (memberBytes > 0) std::memcpy(at + bucketBytes, index.members, memberBytes);
    if (markBytes > 0) std::memcpy(at + bucketBytes + memberBytes, index.marks, markBytes);
    record.buckets = reinterpret_cast<uint64_t*>(at);
    record.members = reinterpret_cast<uint64_t*>(at + bucketBytes);
    record.marks = reinterpret_cast<uint32_t*>(at + bucketBytes + memberBytes);
    record.bucketBlock = nullptr;
    record.memberRoom = 0;  // not read: only the parts in use are sent
    record.markRoom = 0;
  }
  // The words lie at an odd address: read and written byte by byte.
  uint64_t bucketWord(size_t k) const {
    uint64_t w = 0;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(record.buckets) + 8 * k, 8);
    return w;
  }
  void orBucketWord(size_t k, uint64_t bits) {
    const uint64_t w = bucketWord(k) | bits;
    std::memcpy(reinterpret_cast<unsigned char*>(record.buckets) + 8 * k, &w, 8);
  }
  void addToMark(size_t k, uint32_t by) {
    auto* at = reinterpret_cast<unsigned char*>(record.marks) + 4 * k;
    uint32_t m = 0;
    std::memcpy(&m, at, 4);
    m += by;
    std::memcpy(at, &m, 4);
  }
};

TYPED_TEST(ListFileTest, ACopiedIndexIsTheSourceInBlocksOfItsOwnAndAnswersAsItDoes) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using I = typename Test::I;
  using T = typename Test::T;
  std::vector<Rows<T>> stores = storesToKeep<T>();
  Rows<T> many;  // chains, and more than 64 sub-lists, so more than one mark
  for (int k = 0; k < 150; ++k) many.push_back({T(k % 40), T(7), T(k % 3)});
  stores.push_back(many);
  for (const Rows<T>& rows : stores) {
    Saved<TypeParam> saved(rows);
    saved.updateIndex();
    SentIndex<typename Test::Index> sent(saved.index);
    typename Test::Index copy{};
    const int32_t result = F::copyIndex(&copy, &sent.record, &saved.owned.store);
    if (rows.empty()) {
      // An empty store has no index to send; a file keeps none either.
      EXPECT_EQ(result, kListBadFile);
      EXPECT_TRUE(zeroFilled(copy));
      continue;
    }
    ASSERT_EQ(result, kListOk) << rows.size();
    EXPECT_EQ(copy.borrowed, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.buckets) % 64, 0u);
    EXPECT_EQ(indexState(copy), indexState(saved.index));
    sent.bytes.assign(sent.bytes.size(), 0);  // nothing of the caller's is kept
    for (int32_t i = 0; i < saved.owned.store.listCount; ++i) {
      TypeParam key{};
      Test::K::view(&saved.owned.store, i, &key);
      EXPECT_EQ(I::find(&copy, &saved.owned.store, &key, 0),
                I::find(&saved.index, &saved.owned.store, &key, 0));
    }
    EXPECT_EQ(I::update(&copy, &saved.owned.store), kListOk);
    I::release(&copy);
  }
}

TYPED_TEST(ListFileTest, AForgedIndexSentToBeCopiedIsRefusedAndNothingIsKept) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  using Sent = SentIndex<typename Test::Index>;
  Rows<T> rows;
  for (int k = 0; k < 100; ++k) rows.push_back({T(k), T(k + 1), T(2 * k)});
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  // Entry 0 of the first bucket that has one.
  // Sets `bits` in entry 0 of the first bucket that has one.
  const auto orFirstEntry = [](Sent& s, uint64_t bits) {
    size_t b = 0;
    while ((s.bucketWord(8 * b) & 0xff) == 0) ++b;
    s.orBucketWord(8 * b + 1, bits);
  };
  const std::vector<std::pair<const char*, std::function<void(Sent&)>>> forgeries = {
      {"fewer sub-lists seen", [](Sent& s) { --s.record.seen; }},
      {"more elements seen", [](Sent& s) { ++s.record.seenElements; }},
      {"no seed", [](Sent& s) { s.record.seed = 0; }},
      {"another seed", [](Sent& s) { s.record.seed ^= 0x5a5a5a5a00000000ULL; }},
      {"more entries than 4/5 of the room",
       [](Sent& s) { s.record.entryCount = s.record.bucketCount * 7; }},
      {"one member", [](Sent& s) { s.record.memberCount = 1; }},
      {"no buckets given", [](Sent& s) { s.record.buckets = nullptr; }},
      {"no marks given", [](Sent& s) { s.record.marks = nullptr; }},
      {"an entry past the sub-lists", [&](Sent& s) { orFirstEntry(s, (uint64_t{1} << 29) - 1); }},
      {"an entry beginning past the elements",
       [&](Sent& s) { orFirstEntry(s, ((uint64_t{1} << 29) - 1) << 29); }},
      {"an entry that is a chain", [&](Sent& s) { orFirstEntry(s, uint64_t{63} << 58); }},
      {"a mark where no sub-list begins", [](Sent& s) { s.addToMark(1, 1); }},
  };
  const int64_t liveBefore = testalloc::liveBlocks();
  for (const auto& [name, forge] : forgeries) {
    Sent sent(saved.index);
    forge(sent);
    typename Test::Index copy{};
    EXPECT_EQ(F::copyIndex(&copy, &sent.record, &saved.owned.store), kListBadFile) << name;
    EXPECT_TRUE(zeroFilled(copy)) << name;
    EXPECT_EQ(testalloc::liveBlocks(), liveBefore) << name;
  }
  // A store other than the one indexed: one sub-list changed.
  Rows<T> other = rows;
  other[99] = {T(1), T(1), T(1)};
  Saved<TypeParam> changed(other);
  Sent sent(saved.index);
  typename Test::Index copy{};
  EXPECT_EQ(F::copyIndex(&copy, &sent.record, &changed.owned.store), kListBadFile);
  EXPECT_TRUE(zeroFilled(copy));
}

TYPED_TEST(ListFileTest, ACopyThatCannotHaveABlockReturnsNoMemoryAndKeepsNothing) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Rows<T> rows;
  for (int k = 0; k < 90; ++k) rows.push_back({T(k % 30), T(3)});
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  const SentIndex<typename Test::Index> sent(saved.index);
  const int64_t liveBefore = testalloc::liveBlocks();
  sweepAllocationFailures([&](int32_t k) {
    typename Test::Index copy{};
    testalloc::failRequest(k);
    const int32_t result = F::copyIndex(&copy, &sent.record, &saved.owned.store);
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_TRUE(zeroFilled(copy));
      EXPECT_EQ(testalloc::liveBlocks(), liveBefore);
    } else {
      EXPECT_EQ(result, kListOk);
      EXPECT_EQ(indexState(copy), indexState(saved.index));
    }
    Test::I::release(&copy);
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
    // Each round starts with the old file again, since a round that succeeded has replaced it. It
    // comes before failRequest so that this save isn't the one that fails.
    ASSERT_EQ(F::save(&old.owned.store, nullptr, path.c_str()), kListOk);
    testalloc::failRequest(k);
    const int32_t result = F::save(&saved.owned.store, &saved.index, path.c_str());
    if (testalloc::failureHit()) {
      EXPECT_EQ(result, kListNoMemory);
      EXPECT_EQ(fileBytes(path), before);
    } else {
      EXPECT_EQ(result, kListOk);
      // Index and store must arrive together: a save that reports success may not have dropped an
      // up-to-date index.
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
  // The view points into the mapping, so the sort writes to mapped memory. That must be allowed
  // and must not reach the file.
  Test::K::sort(&view);
  EXPECT_EQ(elementsOf(view), (std::vector<T>{T(1), T(2), T(3)}));
  // Five elements in the two sub-lists, so 20 bytes for int32_t and 40 for double.
  EXPECT_EQ(Test::K::byteSize(&map.store), static_cast<int32_t>(5 * sizeof(T)));
  EXPECT_EQ(fileBytes(path), before);
  // The checksums still match, as the sorted order stayed in this process's memory.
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
  // Taken before the map, so it also serves to show that mapping takes no blocks and that unmap
  // returns those the update made.
  const int64_t liveBefore = testalloc::liveBlocks();
  typename F::Map map{};
  ASSERT_EQ(F::map(&map, path.c_str()), kListOk);
  // Nonzero while the index's arrays lie in the mapping, where they must not be resized or
  // released like blocks.
  EXPECT_NE(map.index.borrowed, 0u);
  EXPECT_EQ(testalloc::liveBlocks(), liveBefore);
  // The index already covers the store's three sub-lists, yet an update must still move it to
  // blocks of its own.
  ASSERT_EQ(Test::I::update(&map.index, &map.store), kListOk);
  EXPECT_EQ(map.index.borrowed, 0u);
  EXPECT_GT(testalloc::liveBlocks(), liveBefore);
  T key[] = {T(1), T(3)};
  const TypeParam k{key, 2};
  // The start at 1 passes over sub-list 0, {3, 1}, and the answer is sub-list 2, which holds {1,
  // 3}.
  EXPECT_EQ(Test::I::find(&map.index, &map.store, &k, 1), 2);
  // One call has to end both the mapping and the blocks the index now owns.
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
  // Listed after the set-up, so the folder, the pipe where there is one, and old.tls belong to the
  // expected names.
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
    // Cleared for each case, as a successful call needn't reset errno and an old value would pass
    // for a new one.
    errno = 0;
    typename Test::Store store{};
    const int32_t result = c.load ? F::load(&store, nullptr, c.path.c_str())
                                  : F::save(&saved.owned.store, nullptr, c.path.c_str());
    EXPECT_EQ(result, kListIoError);
    EXPECT_NE(errno, 0);
#ifndef _WIN32
    // The exact values hold on POSIX systems; elsewhere the test asks only that errno is set.
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
#endif
    EXPECT_TRUE(zeroFilled(store));
    typename F::Map map{};
    // Map opens files as load does, so the loading cases must be refused there in the same way,
    // the pipe included.
    if (c.load) {
      EXPECT_EQ(F::map(&map, c.path.c_str()), kListIoError);
    }
    // Checked after each case, so a damaged file is reported under the case that did it.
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
  // 2000 sub-lists of two: the counts alone take 8000 bytes, well past the limit of 4096 set
  // below, while the file of small fits under it.
  Rows<T> many(2000, std::vector<T>{T(1), T(2)});
  Saved<TypeParam> large(many);
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&small.owned.store, nullptr, path.c_str()), kListOk);
  const std::vector<unsigned char> before = fileBytes(path);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft one
  // again without special rights.
  limited.rlim_cur = 4096;
  // Must come before the limit is set and the save runs, or the first write past the limit would
  // end the test program.
  void (*const oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  errno = 0;
  const int32_t result = F::save(&large.owned.store, nullptr, path.c_str());
  // Kept at once: the calls that follow may change errno.
  const int error = errno;
  // The limit and the handler are put back before the checks, because the limit holds for the
  // whole process and would also stop test output written to a file.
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
  // The second count is negative, which no real store can have. The record lies over arrays on the
  // stack and must not be released.
  int32_t counts[2] = {2, -1};
  const typename Test::Store corrupt{items, counts, 2};
  const std::string path = this->folder.file("store.tls");
  EXPECT_EQ(F::save(&corrupt, nullptr, path.c_str()), kListNoMemory);
  // Refused before a file is created, so not even a temporary one is left in the folder.
  EXPECT_TRUE(this->folder.names().empty());
}

// ------------------------------------------------------- hostile maps

// Where a file's parts lie, from its header.
struct FileParts {
  uint64_t listCount = 0;
  uint64_t countsAt = 0;
  uint64_t elementsAt = 0;
  uint64_t indexAt = 0;  // 0 without an index
  uint64_t marksAt = 0;  // from the file's start; 0 without an index
};

FileParts partsOf(const std::vector<unsigned char>& bytes) {
  FileParts p;
  p.listCount = fileField(bytes, 24, 8);
  p.countsAt = fileField(bytes, 40, 8);
  p.elementsAt = fileField(bytes, 56, 8);
  p.indexAt = fileField(bytes, 72, 8);
  if (p.indexAt != 0) {
    const uint64_t buckets = fileField(bytes, p.indexAt + 16, 4);
    const uint64_t members = fileField(bytes, p.indexAt + 24, 4);
    p.marksAt = p.indexAt + (64 + buckets * 64 + members * 16 + 63) / 64 * 64;
  }
  return p;
}

void put32At(std::vector<unsigned char>& bytes, uint64_t at, uint32_t x) {
  for (size_t k = 0; k < 4; ++k) bytes.at(at + k) = static_cast<unsigned char>(x >> (8 * k));
}
uint32_t get32At(const std::vector<unsigned char>& bytes, uint64_t at) {
  return static_cast<uint32_t>(fileField(bytes, at, 4));
}

// A forged file, its checksums recomputed: counts that run past the
// elements, a negative count whose neighbour keeps the sum, counts whose
// 32-bit sum wraps round to the element count, marks that point elsewhere.
// Each one sent walks, sorts, copies and finds outside the mapping before
// the map checked the counts; each is refused now, by every way in.
TYPED_TEST(ListFileTest, ForgedCountsAndMarksWithRecomputedChecksumsAreRefusedByEveryMap) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
  Rows<T> rows;
  for (int i = 0; i < 200; ++i) {
    std::vector<T> row(static_cast<size_t>(i % 5));
    for (size_t k = 0; k < row.size(); ++k) row[k] = T(i * 11 + static_cast<int>(k));
    rows.push_back(row);
  }
  Saved<TypeParam> saved(rows);
  saved.updateIndex();

  using Bytes = std::vector<unsigned char>;
  struct Forgery {
    const char* what;
    bool needsIndex;
    void (*forge)(Bytes&, const FileParts&);
  };
  const Forgery forgeries[] = {
      {"the last count one more", false,
       [](Bytes& b, const FileParts& p) {
         const uint64_t at = p.countsAt + 4 * (p.listCount - 1);
         put32At(b, at, get32At(b, at) + 1);
       }},
      {"a count far past the elements, where no probe of the index looks", false,
       [](Bytes& b, const FileParts& p) { put32At(b, p.countsAt + 4 * 61, 1000000); }},
      {"a count of INT32_MAX", false,
       [](Bytes& b, const FileParts& p) { put32At(b, p.countsAt, 0x7fffffff); }},
      {"a negative count, its neighbour raised to keep the sum", false,
       [](Bytes& b, const FileParts& p) {
         const uint64_t at = p.countsAt + 4 * 61;
         const uint32_t was = get32At(b, at);
         put32At(b, at, static_cast<uint32_t>(-7));
         put32At(b, at + 4, get32At(b, at + 4) + was + 7);
       }},
      {"counts whose 32-bit sum wraps round to the element count", false,
       [](Bytes& b, const FileParts& p) {
         const uint32_t add[3] = {1u << 30, 1u << 30, 1u << 31};
         for (uint64_t k = 0; k < 3; ++k) {
           const uint64_t at = p.countsAt + 4 * (10 + k);
           put32At(b, at, get32At(b, at) + add[k]);
         }
       }},
      {"mark 1 one element late", true,
       [](Bytes& b, const FileParts& p) {
         put32At(b, p.marksAt + 4, get32At(b, p.marksAt + 4) + 1);
       }},
      {"mark 2 at 2^31 - 1", true,
       [](Bytes& b, const FileParts& p) { put32At(b, p.marksAt + 8, 0x7fffffff); }},
      {"the counts on each side of mark 1 swapped, the sum kept", true,
       [](Bytes& b, const FileParts& p) {
         const uint64_t at = p.countsAt + 4 * 63;
         const uint32_t a = get32At(b, at);
         put32At(b, at, get32At(b, at + 4));
         put32At(b, at + 4, a);
       }},
  };
  const std::string path = this->folder.file("forged.tls");
  for (const bool indexed : {false, true}) {
    for (const Forgery& f : forgeries) {
      if (f.needsIndex && !indexed) continue;
      SCOPED_TRACE(std::string(f.what) + (indexed ? ", with an index" : ", without an index"));
      ASSERT_EQ(F::save(&saved.owned.store, indexed ? &saved.index : nullptr, path.c_str()),
                kListOk);
      Bytes bytes = fileBytes(path);
      const FileParts parts = partsOf(bytes);
      ASSERT_EQ(parts.indexAt != 0, indexed);
      f.forge(bytes, parts);
      reseal(bytes);
      writeBytes(path, bytes.data(), bytes.size());
      for (auto how : {F::map, F::mapVerified}) {
        GuardedMap<typename F::Map> guarded;
        EXPECT_EQ(guarded.open(path, how, F::unmap), kListBadFile);
        EXPECT_TRUE(zeroFilled(guarded.map));
      }
      EXPECT_EQ(F::verify(path.c_str()), kListBadFile);
      typename Test::Store store{};
      EXPECT_EQ(F::load(&store, nullptr, path.c_str()), kListBadFile);
      EXPECT_TRUE(zeroFilled(store));
    }
  }
}

// Runs every reading face of the library on a mapped store and checks
// what each gives against the counts: views, walks, the walking search
// (which sorts sub-lists in the mapping's private pages), finds through
// the index one, many and all at a time, a copy, and a save that loads
// back as the mapping held it.
template <typename List, typename Map>
void useEveryFace(Map* map, const std::string& savePath) {
  using K = Kind<List>;
  using I = IndexKind<List>;
  using F = FileKind<List>;
  using T = typename K::Element;
  const auto& store = map->store;
  const int32_t n = store.listCount;
  // The walk and the views: every sub-list inside the elements.
  std::vector<std::vector<T>> rows;
  ListStoreCursor cursor{};
  List view{};
  int64_t total = 0;
  while (K::next(&store, &cursor, &view) == 1) {
    rows.push_back(elementsOf(view));
    total += view.count;
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  EXPECT_EQ(K::byteSize(&store), static_cast<int32_t>(total * static_cast<int64_t>(sizeof(T))));
  for (int32_t i = 0; i < n; i += 7) {
    List got{};
    K::view(&store, i, &got);
    EXPECT_EQ(elementsOf(got), rows[static_cast<size_t>(i)]);
  }
  // Copies, before anything reorders the pages.
  OwnedStore<typename K::Store> copy;
  std::vector<List> views;
  cursor = ListStoreCursor{};
  while (K::next(&store, &cursor, &view) == 1) views.push_back(view);
  ASSERT_EQ(K::addAll(&copy.store, views.data(), n), kListOk);
  ASSERT_EQ(F::save(&store, &map->index, savePath.c_str()), kListOk);
  OwnedStore<typename K::Store> back;
  typename I::Index backIndex{};
  EXPECT_EQ(F::load(&back.store, &backIndex, savePath.c_str()), kListOk);
  I::release(&backIndex);
  for (const auto* other : {&copy.store, &back.store}) {
    ASSERT_EQ(other->listCount, n);
    cursor = ListStoreCursor{};
    for (int32_t i = 0; K::next(other, &cursor, &view) == 1; ++i) {
      EXPECT_EQ(elementsOf(view), rows[static_cast<size_t>(i)]);
    }
  }
  // Finds: an answer is -1 or a sub-list that holds the key's multiset,
  // also through index entries the map did not check (the finds hold each
  // candidate to where its sub-list begins).
  const auto sorted = [](std::vector<T> v) {
    std::sort(v.begin(), v.end(), [](T a, T b) { return a < b; });
    return v;
  };
  const auto real = [&](int32_t at, const std::vector<T>& key) {
    if (at == -1) return true;
    if (at < 0 || at >= n) return false;
    return sorted(rows[static_cast<size_t>(at)]) == sorted(key);
  };
  std::vector<int32_t> many(static_cast<size_t>(n) + 1, -2);
  ASSERT_EQ(I::findMany(&map->index, &store, &copy.store, 0, many.data()), kListOk);
  for (int32_t i = 0; i < n; ++i) {
    std::vector<T> key = rows[static_cast<size_t>(i)];
    const List k{key.data(), static_cast<int32_t>(key.size())};
    bool nan = false;
    for (T x : key) nan |= x != x;
    const int32_t inIndex = I::find(&map->index, &store, &k, 0);
    EXPECT_TRUE(real(inIndex, key)) << i;
    EXPECT_TRUE(real(many[static_cast<size_t>(i)], key)) << i;
    int32_t all[4] = {-2, -2, -2, -2};
    const int32_t found = I::findAll(&map->index, &store, &k, 0, all, 4);
    EXPECT_GE(found, 0);
    for (int32_t a = 0; a < std::min(found, 4); ++a) EXPECT_TRUE(real(all[a], key));
    if (i % 16 == 0) {
      std::vector<T> walked = key;
      List w{walked.data(), static_cast<int32_t>(walked.size())};
      const int32_t byWalk = K::findIndex(&map->store, &w, &w);
      EXPECT_TRUE(real(byWalk, key)) << i;
      EXPECT_EQ(K::find(&map->store, &w), nan ? 0 : 1) << i;
      if (!nan) {
        EXPECT_GE(byWalk, 0);
      }
    }
  }
  EXPECT_EQ(many[static_cast<size_t>(n)], -2);  // nothing past the results
}

// Damage the map lets through, since it reads no checksums and the counts
// and marks still fit: counts moved between sub-lists, elements changed,
// the index's buckets and members scrambled. Beside a guard page, every
// face stays inside the mapping and answers only with real matches.
TYPED_TEST(ListFileTest, EveryFaceStaysInsideTheMappingOfADamagedFileTheMapAccepts) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
  // 32 sub-lists whose elements end the file on a page boundary: 256
  // bytes of header and counts, then the elements up to 8192 bytes.
  const int each = static_cast<int>((8192 - 256) / sizeof(T) / 32);
  Rows<T> rows;
  for (int i = 0; i < 32; ++i) {
    std::vector<T> row(static_cast<size_t>(each));
    for (int k = 0; k < each; ++k) row[static_cast<size_t>(k)] = T((i % 5) * 1000 + k);
    rows.push_back(row);
  }
  for (int i = 0; i < 300; ++i) rows.push_back({T(i % 9), T(i % 4)});
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  Saved<TypeParam> pageSized(Rows<T>(rows.begin(), rows.begin() + 32));

  using Bytes = std::vector<unsigned char>;
  struct Damage {
    const char* what;
    bool indexed;
    bool reseal;
    void (*damage)(Bytes&, const FileParts&);
  };
  const Damage damages[] = {
      {"five elements moved from sub-list 0 to sub-list 1", false, true,
       [](Bytes& b, const FileParts& p) {
         put32At(b, p.countsAt, get32At(b, p.countsAt) - 5);
         put32At(b, p.countsAt + 4, get32At(b, p.countsAt + 4) + 5);
       }},
      {"every count moved to the last sub-list", false, false,
       [](Bytes& b, const FileParts& p) {
         uint32_t sum = 0;
         for (uint64_t i = 0; i < p.listCount; ++i) {
           sum += get32At(b, p.countsAt + 4 * i);
           put32At(b, p.countsAt + 4 * i, 0);
         }
         put32At(b, p.countsAt + 4 * (p.listCount - 1), sum);
       }},
      {"elements changed", false, false,
       [](Bytes& b, const FileParts& p) {
         for (uint64_t at = p.elementsAt; at < b.size(); at += 13) b[at] ^= 0x5a;
       }},
      {"the buckets and members scrambled", true, false,
       [](Bytes& b, const FileParts& p) {
         std::mt19937_64 random(7);
         for (uint64_t at = p.indexAt + 64; at < p.marksAt; ++at) {
           b[at] = static_cast<unsigned char>(random());
         }
       }},
      {"every bucket entry pointing past the store", true, true,
       [](Bytes& b, const FileParts& p) {
         for (uint64_t at = p.indexAt + 64; at + 64 <= p.marksAt; at += 64) {
           for (uint64_t k = 1; k < 8; ++k) putField(b, at + 8 * k, ~uint64_t{0} >> 6);
         }
       }},
  };
  const std::string path = this->folder.file("damaged.tls");
  const std::string again = this->folder.file("again.tls");
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    auto& source = d.indexed ? saved : pageSized;
    ASSERT_EQ(F::save(&source.owned.store, d.indexed ? &source.index : nullptr, path.c_str()),
              kListOk);
    Bytes bytes = fileBytes(path);
    if (!d.indexed) {
      ASSERT_EQ(bytes.size(), 8192u);
    }
    d.damage(bytes, partsOf(bytes));
    if (d.reseal) reseal(bytes);
    writeBytes(path, bytes.data(), bytes.size());
    GuardedMap<typename F::Map> guarded;
    const int32_t mapped = guarded.open(path, F::map, F::unmap);
    if (!d.indexed) {
      ASSERT_EQ(mapped, kListOk);  // the counts fit: the map takes the file
    }
    if (mapped != kListOk) continue;  // the index's probes refused it
#ifndef _WIN32
    if (kMapsCanBeGuarded) {
      EXPECT_TRUE(guarded.guarded) << "no guard page could be placed around the mapping";
    }
#endif
    useEveryFace<TypeParam>(&guarded.map, again);
    if (!d.reseal) {
      GuardedMap<typename F::Map> verified;
      EXPECT_EQ(verified.open(path, F::mapVerified, F::unmap), kListBadFile);
      EXPECT_TRUE(zeroFilled(verified.map));
    }
  }
}

#ifndef _WIN32
// Verifying by name and then mapping by name opens the path twice: a file
// renamed over it in between is mapped unverified. A thread here renames
// a sound file and a damaged one (that a plain map accepts) over the path
// by turns while maps verify it: each map that succeeds holds the sound
// file's elements.
TYPED_TEST(ListFileTest, AVerifiedMapHoldsTheFileItVerifiedWhileAnotherIsRenamedOverThePath) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  if (!kHostMaps) GTEST_SKIP() << "this host does not map store files";
  Rows<T> rows;
  for (int i = 0; i < 2000; ++i) rows.push_back({T(i), T(i % 7)});
  Saved<TypeParam> saved(rows);
  saved.updateIndex();
  const std::string sound = this->folder.file("sound.tls");
  const std::string damaged = this->folder.file("damaged.tls");
  const std::string path = this->folder.file("store.tls");
  ASSERT_EQ(F::save(&saved.owned.store, &saved.index, sound.c_str()), kListOk);
  std::vector<unsigned char> bytes = fileBytes(sound);
  const FileParts parts = partsOf(bytes);
  const std::vector<unsigned char> soundElements(
      bytes.begin() + static_cast<ptrdiff_t>(parts.elementsAt),
      bytes.begin() + static_cast<ptrdiff_t>(parts.indexAt));
  bytes[parts.elementsAt + 4 * 997] ^= 1;  // an element no probe reads
  writeBytes(damaged, bytes.data(), bytes.size());
  typename F::Map probe{};
  ASSERT_EQ(F::map(&probe, damaged.c_str()), kListOk);
  F::unmap(&probe);
  ASSERT_EQ(F::verify(damaged.c_str()), kListBadFile);
  ASSERT_EQ(fs::copy_file(sound, path), true);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string link = path + ".next";
    for (int k = 0; !stop.load(); ++k) {
      if (::link(k % 2 == 0 ? damaged.c_str() : sound.c_str(), link.c_str()) == 0) {
        std::rename(link.c_str(), path.c_str());
      }
    }
  });
  int mapped = 0;
  int refused = 0;
  for (int k = 0; k < 300; ++k) {
    typename F::Map map{};
    const int32_t result = F::mapVerified(&map, path.c_str());
    if (result == kListOk) {
      ++mapped;
      const auto* elements = static_cast<const unsigned char*>(map.mapping) + parts.elementsAt;
      EXPECT_EQ(std::memcmp(elements, soundElements.data(), soundElements.size()), 0);
      F::unmap(&map);
    } else {
      EXPECT_TRUE(result == kListBadFile || (result == kListIoError && errno == ENOENT)) << result;
      refused += result == kListBadFile ? 1 : 0;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(mapped, 0);  // the sound file is there half of the time
  this->RecordProperty("refused", refused);
}
#endif

TYPED_TEST(ListFileTest, AVerifiedMapOfASoundFileHoldsWhatAPlainMapHolds) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  for (const auto& rows : storesToKeep<T>()) {
    Saved<TypeParam> saved(rows);
    if (!rows.empty()) saved.updateIndex();
    const std::string path = this->folder.file("store.tls");
    ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
    typename F::Map plain{};
    typename F::Map verified{};
    if (!kHostMaps) {
      EXPECT_EQ(F::mapVerified(&verified, path.c_str()), kListBadFile);
      EXPECT_TRUE(zeroFilled(verified));
      continue;
    }
    ASSERT_EQ(F::map(&plain, path.c_str()), kListOk);
    ASSERT_EQ(F::mapVerified(&verified, path.c_str()), kListOk);
    EXPECT_EQ(verified.mappedBytes, plain.mappedBytes);
    EXPECT_EQ(std::memcmp(verified.mapping, plain.mapping, plain.mappedBytes), 0);
    EXPECT_EQ(verified.store.listCount, plain.store.listCount);
    EXPECT_EQ(indexState(verified.index), indexState(plain.index));
    EXPECT_EQ(verified.index.borrowed, plain.index.borrowed);
    F::unmap(&plain);
    F::unmap(&verified);
    EXPECT_TRUE(zeroFilled(verified));
  }
}

#ifndef _WIN32
// ---------------------------------------------------------------- saves

TYPED_TEST(ListFileTest, ASaveKeepsThePermissionBitsOfTheFileItReplaces) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1)}, {T(2), T(3)}});
  const std::string path = this->folder.file("store.tls");
  // Under a umask that would take bits off, too: the bits are the old
  // file's, not a new file's.
  const mode_t before = umask(022);
  for (const mode_t mask : {022, 077}) {
    for (const mode_t mode : {0600, 0640, 0444, 0604, 0755, 0700, 0666, 0777}) {
      SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode << ", umask " << mask);
      ASSERT_EQ(F::save(&saved.owned.store, nullptr, path.c_str()), kListOk);
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      umask(mask);
      const int32_t result = F::save(&saved.owned.store, nullptr, path.c_str());
      umask(022);
      ASSERT_EQ(result, kListOk);
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
    }
  }
  umask(before);
  EXPECT_EQ(this->folder.names(), std::vector<std::string>{"store.tls"});
}

TYPED_TEST(ListFileTest, ANewFileGetsTheModeAnyNewFileGetsUnderTheUmask) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> saved(Rows<T>{{T(1)}});
  const mode_t before = umask(0);
  int n = 0;
  for (const mode_t mask : {022, 077, 027, 002}) {
    SCOPED_TRACE(mask);
    umask(mask);
    const std::string path = this->folder.file("new-" + std::to_string(n++) + ".tls");
    const int32_t result = F::save(&saved.owned.store, nullptr, path.c_str());
    struct stat st {};
    const int got = stat(path.c_str(), &st);
    umask(before);
    ASSERT_EQ(result, kListOk);
    ASSERT_EQ(got, 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  }
  umask(before);
}

// A symbolic link saved through stays a link; the file it names, at the
// end of its chain, gets the new store (and keeps its permission bits),
// and no temporary file is left in either folder.
TYPED_TEST(ListFileTest, ASaveThroughASymbolicLinkReplacesTheFileItNamesAndKeepsTheLink) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> older(Rows<T>{{T(1)}});
  Saved<TypeParam> newer(Rows<T>{{T(2), T(3)}, {}});
  const fs::path root = this->folder.path;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string target;                                      // under root; "" for none
  };
  const std::vector<Case> cases = {
      {"an absolute link", {{"link.tls", (root / "data/store.tls").string()}}, "data/store.tls"},
      {"a relative link", {{"link.tls", "data/store.tls"}}, "data/store.tls"},
      {"a relative link in another folder",
       {{"links/link.tls", "../data/store.tls"}},
       "data/store.tls"},
      {"a chain of a relative and an absolute link",
       {{"link.tls", "links/middle.tls"}, {"links/middle.tls", (root / "data/store.tls").string()}},
       "data/store.tls"},
      {"a link to nothing yet", {{"link.tls", "data/new.tls"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "data");
    fs::remove_all(root / "links");
    fs::remove(root / "link.tls");
    fs::create_directories(root / "data");
    fs::create_directories(root / "links");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, root / link);
    const std::string target = (root / (c.target.empty() ? "data/new.tls" : c.target)).string();
    if (!c.target.empty()) {
      ASSERT_EQ(F::save(&older.owned.store, nullptr, target.c_str()), kListOk);
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    }
    const std::string link = (root / c.links.front().first).string();
    ASSERT_EQ(F::save(&newer.owned.store, nullptr, link.c_str()), kListOk);
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(root / name)) << name;
      EXPECT_EQ(fs::read_symlink(root / name).string(), to);
    }
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    OwnedStore<typename Test::Store> back;
    ASSERT_EQ(F::load(&back.store, nullptr, target.c_str()), kListOk);
    EXPECT_EQ(back.store.listCount, 2);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    if (!c.target.empty()) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "data"), fs::directory_iterator()), 1);
    const auto linksLeft =
        std::distance(fs::directory_iterator(root / "links"), fs::directory_iterator());
    EXPECT_EQ(linksLeft,
              c.links.size() > 1 || c.links.front().first.rfind("links/", 0) == 0 ? 1 : 0);
  }
  // A loop of links is refused, and nothing is written.
  fs::remove(root / "link.tls");
  fs::create_symlink("loop.tls", root / "link.tls");
  fs::create_symlink("link.tls", root / "loop.tls");
  errno = 0;
  EXPECT_EQ(F::save(&newer.owned.store, nullptr, (root / "link.tls").c_str()), kListIoError);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(fs::is_symlink(root / "link.tls"));
}

// Every name the folder takes, up to 255 bytes, saves and saves over: the
// temporary file's name is cut short where the name and its 21 bytes more
// would not fit, at a character boundary of UTF-8. One byte more is the
// system's ENAMETOOLONG.
TYPED_TEST(ListFileTest, ASaveWorksForEveryLegalNameLengthAndLeavesNoTemporaryFile) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  Saved<TypeParam> older(Rows<T>{{T(1)}});
  Saved<TypeParam> newer(Rows<T>{{T(4), T(5)}});
  const long most = pathconf(this->folder.path.c_str(), _PC_NAME_MAX);
  ASSERT_GE(most, 255) << "a file system with short names";
  std::string euro;
  for (int k = 0; k < 85; ++k) euro += "\xe2\x82\xac";  // 255 bytes of three-byte characters
  std::string accents = "a";
  for (int k = 0; k < 127; ++k) accents += "\xc3\xa9";  // 255 bytes; a cut at 234 halves one
  std::vector<std::string> names = {euro, accents, euro.substr(0, 234 - 234 % 3)};
  for (const size_t length : {1, 100, 233, 234, 235, 236, 240, 250, 254, 255}) {
    names.push_back(std::string(length, 'n'));
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string path = this->folder.file(name);
    ASSERT_EQ(F::save(&older.owned.store, nullptr, path.c_str()), kListOk);
    ASSERT_EQ(F::save(&newer.owned.store, nullptr, path.c_str()), kListOk);
    OwnedStore<typename Test::Store> back;
    ASSERT_EQ(F::load(&back.store, nullptr, path.c_str()), kListOk);
    EXPECT_EQ(back.store.listCount, 1);
    EXPECT_EQ(back.store.counts[0], 2);
    EXPECT_EQ(this->folder.names(), std::vector<std::string>{name});
    fs::remove(path);
  }
  errno = 0;
  const std::string tooLong = this->folder.file(std::string(256, 'n'));
  EXPECT_EQ(F::save(&newer.owned.store, nullptr, tooLong.c_str()), kListIoError);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(this->folder.names().empty());
}
#endif

// The piece in which a load reads and hashes a section, and the file size
// from which a second thread checks the counts and the index meanwhile
// (files/list_file.cpp): the shapes below lie around both.
constexpr size_t kPiece = size_t{1} << 18;
constexpr size_t kOverlapAt = size_t{1} << 20;

// `elements` consecutive values in sub-lists of `width` (the last one
// shorter), and for doubles both zero signs and, every 97th sub-list, a
// NaN, which the index names nowhere.
template <typename T>
Rows<T> rowsOf(size_t elements, size_t width) {
  Rows<T> rows;
  for (size_t k = 0; k < elements; ++k) {
    if (k % width == 0) rows.emplace_back();
    T x = static_cast<T>(k);
    if constexpr (std::is_same_v<T, double>) {
      if (k % 5 == 0) x = k % 10 == 0 ? -0.0 : 0.0;
      if (rows.size() % 97 == 0 && k % width == 0) x = kNaNOne;
    }
    rows.back().push_back(x);
  }
  if (rows.empty()) rows.emplace_back();
  return rows;
}

struct PieceShape {
  const char* name;
  size_t bytes;   // of the elements section, give or take
  int64_t extra;  // elements more (or fewer)
  size_t width;
  template <typename T>
  [[nodiscard]] size_t elements() const {
    return static_cast<size_t>(static_cast<int64_t>(bytes / sizeof(T)) + extra);
  }
};

// Sections as long as a piece, one element under and over it, several
// pieces, each in sub-lists of one element (whose counts section is as
// long again) and of seven, and past the size of the threaded load.
std::vector<PieceShape> pieceShapes() {
  std::vector<PieceShape> shapes;
  const PieceShape sizes[] = {{"empty", 0, 0, 1},
                              {"one element", 0, 1, 1},
                              {"one element under a piece", kPiece, -1, 1},
                              {"exactly a piece", kPiece, 0, 1},
                              {"one element over a piece", kPiece, 1, 1},
                              {"several pieces and a bit", 3 * kPiece, 3, 1},
                              {"past the threaded size", kOverlapAt, 1000, 1}};
  for (const PieceShape& shape : sizes) {
    if (shape.bytes < kOverlapAt) shapes.push_back(shape);
    if (shape.bytes > 0) shapes.push_back({shape.name, shape.bytes, shape.extra, 7});
  }
  return shapes;
}

TYPED_TEST(ListFileTest,
           SectionsOfEverySizeAroundTheReadPieceLoadBitForBitAndRefuseALastByteWrong) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  const std::string path = this->folder.file("store.tls");
  const std::string bad = this->folder.file("bad.tls");
  for (const PieceShape& shape : pieceShapes()) {
    const size_t elements = shape.template elements<T>();
    SCOPED_TRACE(testing::Message()
                 << shape.name << ", " << elements << " elements in sub-lists of " << shape.width);
    Saved<TypeParam> saved(rowsOf<T>(elements, shape.width));
    saved.updateIndex();
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(indexed ? "with the index" : "without an index");
      ASSERT_EQ(F::save(&saved.owned.store, indexed ? &saved.index : nullptr, path.c_str()),
                kListOk);
      {
        OwnedStore<typename Test::Store> back;
        typename Test::Index index{};
        ASSERT_EQ(F::load(&back.store, &index, path.c_str()), kListOk);
        EXPECT_EQ(storeState(back.store).countValues, storeState(saved.owned.store).countValues);
        EXPECT_EQ(storeState(back.store).bytes, storeState(saved.owned.store).bytes);
        if (indexed) {
          EXPECT_EQ(indexState(index), indexState(saved.index));
        }
        Test::I::release(&index);
      }
      if (!indexed) continue;
      // The last byte of each section, and of its padding: in the last
      // piece the load reads of it.
      const std::vector<unsigned char> bytes = fileBytes(path);
      std::vector<size_t> lastBytes;
      for (const size_t field : {48, 64, 80}) {
        const uint64_t offset = fileField(bytes, field - 8, 8);
        const uint64_t size = fileField(bytes, field, 8);
        if (offset == 0 || size == 0) continue;
        lastBytes.push_back(static_cast<size_t>(offset + size - 1));
        if (size % 64 != 0)
          lastBytes.push_back(static_cast<size_t>(offset + (size + 63) / 64 * 64 - 1));
      }
      for (const size_t at : lastBytes) {
        SCOPED_TRACE(testing::Message() << "byte " << at << " of " << bytes.size() << " changed");
        std::vector<unsigned char> changed = bytes;
        changed[at] ^= 0x40;
        writeBytes(bad, changed.data(), changed.size());
        typename Test::Store store{};
        typename Test::Index index{};
        EXPECT_EQ(F::load(&store, &index, bad.c_str()), kListBadFile);
        EXPECT_TRUE(zeroFilled(store));
        EXPECT_TRUE(zeroFilled(index));
        EXPECT_EQ(F::verify(bad.c_str()), kListBadFile);
      }
    }
  }
}

#if defined(__linux__)
// Every read of a load, in turn, refused by the system, cut short, or
// finding the end of the file early, for a file of several pieces that
// the threaded load reads.
TYPED_TEST(ListFileTest, AReadThatFailsOrComesBackShortMidwayIsRetriedOrRefusedAtEveryRead) {
  using Test = ListFileTest<TypeParam>;
  using F = typename Test::F;
  using T = typename Test::T;
  using readfault::Fault;
  const std::string path = this->folder.file("store.tls");
  {
    const size_t bytes = kOverlapAt + 8 * 1000;
    Saved<TypeParam> saved(rowsOf<T>(bytes / sizeof(T), 3));
    saved.updateIndex();
    ASSERT_EQ(F::save(&saved.owned.store, &saved.index, path.c_str()), kListOk);
    const auto loadWith = [&](Fault fault, int at, typename Test::Store* store,
                              typename Test::Index* index) {
      readfault::seen = 0;
      readfault::at = at;
      readfault::fault = fault;
      readfault::armed = true;
      const int32_t result = F::load(store, index, path.c_str());
      readfault::armed = false;
      return result;
    };
    typename Test::Store counted{};
    typename Test::Index countedIndex{};
    ASSERT_EQ(loadWith(Fault::kNone, 0, &counted, &countedIndex), kListOk);
    Test::K::releaseStore(&counted);
    Test::I::release(&countedIndex);
    const int reads = readfault::seen;
    ASSERT_GT(reads, 4);
    const int64_t liveBefore = testalloc::liveBlocks();
    for (int at = 1; at <= reads; ++at) {
      for (const Fault fault : {Fault::kFail, Fault::kShort, Fault::kEnd}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes, read " << at << " of " << reads
                                        << ", fault " << static_cast<int>(fault));
        typename Test::Store store{};
        typename Test::Index index{};
        errno = 0;
        const int32_t result = loadWith(fault, at, &store, &index);
        const int error = errno;
        if (fault == Fault::kShort) {
          // A short read is read on from where it stopped.
          EXPECT_EQ(result, kListOk);
          EXPECT_EQ(storeState(store).bytes, storeState(saved.owned.store).bytes);
          EXPECT_EQ(indexState(index), indexState(saved.index));
        } else {
          EXPECT_EQ(result, fault == Fault::kFail ? kListIoError : kListBadFile);
          if (fault == Fault::kFail) {
            EXPECT_EQ(error, EIO);
          }
          EXPECT_TRUE(zeroFilled(store));
          EXPECT_TRUE(zeroFilled(index));
        }
        Test::K::releaseStore(&store);
        Test::I::release(&index);
        EXPECT_EQ(testalloc::liveBlocks(), liveBefore);
      }
    }
  }
}
#endif

}  // namespace
