// SPDX-License-Identifier: MIT
#include "files/list_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "files/os.h"
#include "lists/checksum.h"
#include "lists/count_sum.h"
#include "lists/list_alloc.h"
#include "search/index_check.h"
#include "search/sort_threads.h"

// The file, as docs/file_format.md describes it: a 128-byte header, then
// the sections (counts, elements, index), each at a multiple of 64 bytes,
// each followed by zero padding up to the next multiple, every byte
// little-endian and under a checksum. Only one layout is accepted for a
// given header: the sections back to back in that order, the file ending
// with the last one's padding. So every offset follows from the counts, and
// a header that says anything else is refused.
//
// Reading trusts nothing: the header's checksum, its fields and every size
// and offset are checked against the file's size before any block is
// allocated; the sections' checksums and contents before any record is
// changed. The checks read the file's bytes as they are (little-endian);
// a big-endian host converts the blocks afterwards.
//
// Every call to the system goes through files/os.h, whose POSIX and Windows
// layers hold the differences: nothing here depends on the system.
//
// The library does without the C++ run-time: no exceptions, no operator
// new, no destructors that would need unwinding; what a step acquires, the
// step releases by hand on every path.

namespace {

// What the system does for the store files: files/os.h.
namespace os = tarnwick::os;

// ---------------------------------------------------------------- bytes

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndian = true;
#else
constexpr bool kBigEndian = false;
#endif

uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get64(const unsigned char* p) {
  return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

void put32(unsigned char* p, uint32_t x) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(x >> (8 * k));
}

void put64(unsigned char* p, uint64_t x) {
  put32(p, static_cast<uint32_t>(x));
  put32(p + 4, static_cast<uint32_t>(x >> 32));
}

// Reverses the bytes of each of `n` elements of `width` bytes: little-endian
// to the host's order on a big-endian host and back.
void swapBytes(void* block, size_t n, size_t width) {
  auto* p = static_cast<unsigned char*>(block);
  for (size_t i = 0; i < n; ++i, p += width) {
    for (size_t a = 0, b = width - 1; a < b; ++a, --b) {
      const unsigned char t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
  }
}

// --------------------------------------------------------------- format

constexpr unsigned char kMagic[8] = {0x89, 'T', 'W', 'L', 'S', '\r', '\n', 0x1a};
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kIndexVersion = 2;
// Index sections of earlier versions hashed otherwise: their words would
// answer wrongly under this library's hash, but the store beside them is
// sound, so such a file reads as if it held no index (the index is a cache
// that an update rebuilds), and its index section is not read.
constexpr uint32_t kFirstIndexVersion = 1;
constexpr uint64_t kAlign = 64;
constexpr uint64_t kHeaderBytes = 128;
constexpr uint64_t kHeaderChecked = 120;  // the header's checksum covers bytes 0 .. 119
constexpr uint64_t kIndexHeaderBytes = 64;
constexpr uint32_t kIntElements = 1;
constexpr uint32_t kDoubleElements = 2;

uint64_t padded(uint64_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// The header's fields, in the order they are stored after the magic.
struct Header {
  uint32_t elementType = 0;
  uint64_t listCount = 0;
  uint64_t elementCount = 0;
  uint64_t countsOffset = 0;
  uint64_t countsBytes = 0;
  uint64_t elementsOffset = 0;
  uint64_t elementsBytes = 0;
  uint64_t indexOffset = 0;  // 0 when the file holds no index
  uint64_t indexBytes = 0;
  uint64_t countsChecksum = 0;
  uint64_t elementsChecksum = 0;
  uint64_t indexChecksum = 0;
  uint64_t fileBytes = 0;
};

// The canonical layout of a file with these counts and index size.
Header layout(uint32_t elementType, uint64_t elementSize, uint64_t listCount, uint64_t elementCount,
              uint64_t indexBytes) {
  Header h;
  h.elementType = elementType;
  h.listCount = listCount;
  h.elementCount = elementCount;
  h.countsOffset = kHeaderBytes;
  h.countsBytes = listCount * sizeof(int32_t);
  h.elementsOffset = h.countsOffset + padded(h.countsBytes);
  h.elementsBytes = elementCount * elementSize;
  h.fileBytes = h.elementsOffset + padded(h.elementsBytes);
  if (indexBytes > 0) {
    h.indexOffset = h.fileBytes;
    h.indexBytes = indexBytes;
    h.fileBytes = h.indexOffset + padded(indexBytes);
  }
  return h;
}

void encodeHeader(const Header& h, unsigned char* out) {
  std::memset(out, 0, kHeaderBytes);
  std::memcpy(out, kMagic, sizeof kMagic);
  put32(out + 8, kFormatVersion);
  put32(out + 12, h.elementType);
  put32(out + 16, static_cast<uint32_t>(kHeaderBytes));
  put32(out + 20, 0);  // flags: none defined
  const uint64_t fields[] = {h.listCount,      h.elementCount,     h.countsOffset,  h.countsBytes,
                             h.elementsOffset, h.elementsBytes,    h.indexOffset,   h.indexBytes,
                             h.countsChecksum, h.elementsChecksum, h.indexChecksum, h.fileBytes};
  for (size_t k = 0; k < sizeof fields / sizeof fields[0]; ++k) put64(out + 24 + 8 * k, fields[k]);
  put64(out + kHeaderChecked, tarnwick::checksumOf(out, kHeaderChecked));
}

// Reads and checks a header against the element type wanted and the file's
// actual size. Only a header the writer could have written passes: the
// canonical layout for its counts, counts a store can hold.
int32_t decodeHeader(const unsigned char* in, uint64_t fileSize, uint32_t elementType,
                     uint64_t elementSize, int64_t maxElements, Header* h) {
  if (fileSize < kHeaderBytes) return kListBadFile;
  if (get64(in + kHeaderChecked) != tarnwick::checksumOf(in, kHeaderChecked)) return kListBadFile;
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0 || get32(in + 8) != kFormatVersion ||
      get32(in + 12) != elementType || get32(in + 16) != kHeaderBytes || get32(in + 20) != 0) {
    return kListBadFile;
  }
  uint64_t f[12];
  for (size_t k = 0; k < 12; ++k) f[k] = get64(in + 24 + 8 * k);
  const uint64_t listCount = f[0];
  const uint64_t elementCount = f[1];
  const uint64_t indexBytes = f[7];
  // Bounds first, so that the layout's products and sums cannot wrap.
  if (listCount > static_cast<uint64_t>(tarnwick::kMaxElements<int32_t>) ||
      elementCount > static_cast<uint64_t>(maxElements) || (listCount == 0 && elementCount > 0) ||
      indexBytes > (uint64_t{1} << 40)) {
    return kListBadFile;
  }
  const Header want = layout(elementType, elementSize, listCount, elementCount, indexBytes);
  const uint64_t layoutFields[] = {want.countsOffset,  want.countsBytes, want.elementsOffset,
                                   want.elementsBytes, want.indexOffset, want.indexBytes};
  for (size_t k = 0; k < 6; ++k) {
    if (f[2 + k] != layoutFields[k]) return kListBadFile;
  }
  // Without an index section, its checksum field is zero like the rest.
  if (f[11] != want.fileBytes || fileSize != want.fileBytes || (indexBytes == 0 && f[10] != 0)) {
    return kListBadFile;
  }
  *h = want;
  h->countsChecksum = f[8];
  h->elementsChecksum = f[9];
  h->indexChecksum = f[10];
  return kListOk;
}

// Whether `n` bytes at `p` are all zero.
bool allZero(const unsigned char* p, size_t n) {
  unsigned char any = 0;
  for (size_t k = 0; k < n; ++k) any |= p[k];
  return any == 0;
}

// The counts, as the file holds them: each one a list's, adding up to the
// element count.
int32_t checkCounts(const unsigned char* counts, uint64_t listCount, uint64_t elementCount,
                    int32_t maxElements) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < listCount; ++i) {
    const auto c = static_cast<int32_t>(get32(counts + 4 * i));
    if (c < 0 || c > maxElements) return kListBadFile;
    sum += static_cast<uint64_t>(c);
  }
  return sum == elementCount ? kListOk : kListBadFile;
}

// A block of n elements, left as the allocator gives it: a load reads the
// file over every byte of it that anything reads, and zero-filling first
// would write each byte twice (on memory the allocator reuses, a pass as
// long as the read's own copy). False when it cannot be had or its size
// does not fit the address space (a 32-bit host's, for a large file).
template <typename U>
bool allocate(U** block, uint64_t n) {
  if (n == 0) return true;
  if (n > SIZE_MAX / sizeof(U)) return false;
  *block = static_cast<U*>(tarnwick::listRealloc(nullptr, static_cast<size_t>(n) * sizeof(U)));
  return *block != nullptr;
}

// ---------------------------------------------------------------- index
//
// The index section, version 2 of its own, holds the index record's
// scalars and the parts of its arrays in use (search/list_index.cpp
// describes them): a 64-byte header (version, a reserved word, seed,
// bucket count, entries in use, members in use, sub-lists seen, their
// elements, zeros up to byte 64), then the buckets (8 uint64 words each),
// the members (2 uint64 words each) and, at the next multiple of 64 bytes,
// the marks (uint32, one per 64 sub-lists). An index is written only when
// it has seen every sub-list of a store that has some. These functions
// are all that know the section; what the arrays may hold, the index's own
// checkIntListIndex decides.

struct IndexShape {
  uint64_t seed = 0;
  uint32_t bucketCount = 0;
  uint32_t entryCount = 0;
  uint32_t memberCount = 0;
  uint32_t seen = 0;
  uint32_t seenElements = 0;
  uint64_t markCount = 0;
  uint64_t bucketsAt = 0;  // where each part begins, from the section's start
  uint64_t membersAt = 0;
  uint64_t marksAt = 0;
  uint64_t bytes = 0;  // the section's size, padding after it not counted
};

constexpr uint64_t kBucketBytes = 64;
constexpr uint64_t kMemberBytes = 16;
constexpr uint64_t kMarkEvery = 64;
constexpr uint64_t kMaxMembers = (uint64_t{1} << 29) - 1;

IndexShape indexShape(uint64_t seed, uint32_t bucketCount, uint32_t entryCount,
                      uint32_t memberCount, uint32_t seen, uint32_t seenElements) {
  IndexShape s;
  s.seed = seed;
  s.bucketCount = bucketCount;
  s.entryCount = entryCount;
  s.memberCount = memberCount;
  s.seen = seen;
  s.seenElements = seenElements;
  s.markCount = (uint64_t{seen} + kMarkEvery - 1) / kMarkEvery;
  s.bucketsAt = kIndexHeaderBytes;
  s.membersAt = s.bucketsAt + uint64_t{bucketCount} * kBucketBytes;
  s.marksAt = padded(s.membersAt + uint64_t{memberCount} * kMemberBytes);
  s.bytes = s.marksAt + s.markCount * sizeof(uint32_t);
  return s;
}

template <typename Index>
IndexShape shapeOf(const Index* index) {
  return indexShape(index->seed, index->bucketCount, index->entryCount, index->memberCount,
                    static_cast<uint32_t>(index->seen), index->seenElements);
}

void encodeIndexHeader(const IndexShape& s, unsigned char* out) {
  std::memset(out, 0, kIndexHeaderBytes);
  put32(out, kIndexVersion);
  put64(out + 8, s.seed);
  put32(out + 16, s.bucketCount);
  put32(out + 20, s.entryCount);
  put32(out + 24, s.memberCount);
  put32(out + 28, s.seen);
  put32(out + 32, s.seenElements);
}

// The index header, checked in O(1) against the section's size and the
// store's counts: sizes the index's own arrays can have, for every
// sub-list of the store.
// Whether an index section is of an earlier version, which is left out.
bool staleIndexSection(const unsigned char* in) {
  const uint32_t version = get32(in);
  return version >= kFirstIndexVersion && version < kIndexVersion;
}

// Takes an index section of an earlier version out of the header, so that
// what follows sees a file without an index.
void dropStaleIndex(Header* h) {
  h->indexOffset = 0;
  h->indexBytes = 0;
  h->indexChecksum = 0;
}

// Whether an index's sizes are ones an update leaves for every sub-list
// of a store of `listCount` sub-lists and `elementCount` elements, in O(1).
bool shapeSound(const IndexShape& s, uint64_t listCount, uint64_t elementCount) {
  if (s.seen == 0 || s.seen != listCount || s.seenElements != elementCount || s.seed == 0 ||
      s.entryCount > uint64_t{s.bucketCount} * 7 || s.memberCount > kMaxMembers) {
    return false;
  }
  // What an update leaves, in O(1): entries at most 4/5 of the room, so
  // that an insert finds a free one; each indexed sub-list is one entry's
  // or one member's, and a chain, itself one entry, has two members or
  // more, so entries + members / 2 cannot pass the sub-lists.
  if (uint64_t{s.entryCount} * 5 > uint64_t{s.bucketCount} * 7 * 4 || s.memberCount == 1 ||
      uint64_t{s.entryCount} + s.memberCount / 2 > s.seen) {
    return false;
  }
  return true;
}

int32_t decodeIndexHeader(const unsigned char* in, uint64_t sectionBytes, uint64_t listCount,
                          uint64_t elementCount, IndexShape* shape) {
  if (get32(in) != kIndexVersion || get32(in + 4) != 0 || !allZero(in + 36, 28)) {
    return kListBadFile;
  }
  const IndexShape s = indexShape(get64(in + 8), get32(in + 16), get32(in + 20), get32(in + 24),
                                  get32(in + 28), get32(in + 32));
  if (s.bytes != sectionBytes || !shapeSound(s, listCount, elementCount)) return kListBadFile;
  *shape = s;
  return kListOk;
}

// An index record over the parts of a section, in the host's byte order,
// for the index's own check and finds. `bucketBlock` owns the buckets, or
// is null with `borrowed` set when none of the parts is the index's.
template <typename Index>
Index indexRecord(const IndexShape& s, void* buckets, void* members, void* marks,
                  void* bucketBlock) {
  Index index{};
  index.buckets = s.bucketCount > 0 ? static_cast<uint64_t*>(buckets) : nullptr;
  index.members = s.memberCount > 0 ? static_cast<uint64_t*>(members) : nullptr;
  index.marks = s.markCount > 0 ? static_cast<uint32_t*>(marks) : nullptr;
  index.bucketBlock = bucketBlock;
  index.seed = s.seed;
  index.bucketCount = s.bucketCount;
  index.entryCount = s.entryCount;
  index.memberCount = s.memberCount;
  index.memberRoom = s.memberCount;
  index.seen = static_cast<int32_t>(s.seen);
  index.seenElements = s.seenElements;
  index.markRoom = static_cast<uint32_t>(s.markCount);
  index.borrowed = bucketBlock == nullptr ? 1 : 0;
  return index;
}

int32_t checkIndexOf(const IntListIndex* index, const IntListStore* store) {
  return checkIntListIndex(index, store) == 1 ? kListOk : kListBadFile;
}
int32_t checkIndexOf(const DoubleListIndex* index, const DoubleListStore* store) {
  return checkDoubleListIndex(index, store) == 1 ? kListOk : kListBadFile;
}

int32_t findIn(const IntListIndex* index, const IntListStore* store, const IntList* key,
               int32_t from) {
  return findIntListInIndex(index, store, key, from);
}
int32_t findIn(const DoubleListIndex* index, const DoubleListStore* store, const DoubleList* key,
               int32_t from) {
  return findDoubleListInIndex(index, store, key, from);
}

bool holdsNaN(const int32_t* /*items*/, int32_t /*count*/) { return false; }
bool holdsNaN(const double* items, int32_t count) {
  bool nan = false;
  for (int32_t k = 0; k < count; ++k) nan |= items[k] != items[k];
  return nan;
}

// Whether the index answers as this library's index does: up to
// kIndexProbes sub-lists spread evenly over those it has seen, the first
// and the last included, each asked for from itself, must be found where
// they are. A file's index is integers computed by the index's hash with
// its seed, which a later library (or a forged file) might compute
// otherwise; then its finds miss, almost always for each probe, and the
// file is refused rather than its finds missing. O(1): each probe reads at
// most 64 counts from its mark on, its elements and a few entries, all
// checked against the header's sizes before they are read.
constexpr int32_t kIndexProbes = 16;

template <typename List, typename Store, typename Index>
int32_t checkIndexAnswers(const Index* index, const Store* store) {
  const int32_t seen = index->seen;
  int32_t last = -1;
  for (int32_t j = 0; j < kIndexProbes && seen > 0; ++j) {
    const auto p = static_cast<int32_t>(int64_t{seen - 1} * j / (kIndexProbes - 1));
    if (p == last) continue;
    last = p;
    uint64_t start = index->marks[p / 64];
    for (int32_t q = p / 64 * 64; q <= p; ++q) {
      const int32_t count = store->counts[q];
      if (count < 0 || start + static_cast<uint64_t>(count) > index->seenElements) {
        return kListBadFile;
      }
      if (q < p) start += static_cast<uint64_t>(count);
    }
    const int32_t count = store->counts[p];
    const List key{store->data + start, count};
    if (holdsNaN(key.items, count)) continue;  // matches nothing, by design
    const int32_t found = findIn(index, store, &key, p);
    if (found == kListNoMemory) return kListNoMemory;
    if (found != p) return kListBadFile;
  }
  return kListOk;
}

template <typename Index>
struct ListOfIndex;
template <>
struct ListOfIndex<IntListIndex> {
  using List = IntList;
};
template <>
struct ListOfIndex<DoubleListIndex> {
  using List = DoubleList;
};

// The index's sizes by its own check, its words (every entry naming a
// sub-list where it begins, the counts what the buckets and chains hold),
// then its answers. O(sub-lists + buckets + members).
template <typename Index, typename Store>
int32_t checkLoadedIndex(const Index* index, const Store* store) {
  int32_t result = checkIndexOf(index, store);
  if (result != kListOk) return result;
  result = tarnwick::checkIndexWords(index, store);
  if (result != kListOk) return result;
  return checkIndexAnswers<typename ListOfIndex<Index>::List>(index, store);
}

// Pieces in which sections are hashed and moved: small enough to stay in
// the cache between the hash and the copy.
constexpr size_t kChunk = size_t{1} << 18;

// ---------------------------------------------------------------- write

// Writes sections one after another, hashing each as it goes: a section is
// begun, filled with arrays (converted to little-endian on a big-endian
// host), and ended with its zero padding, which gives its checksum.
//
// Every few megabytes written, the disk is asked to start on them: the
// final flush then waits for the last few only, where a flush of the whole
// file would wait for all of it after the last write.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}

  bool raw(const void* bytes, size_t n) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (n > 0) {
      const size_t piece = n < kChunk ? n : kChunk;
      hash_.update(p, piece);
      if (!os::writeAll(fd_, p, piece)) return false;
      p += piece;
      n -= piece;
      at_ += piece;
      if (at_ - sent_ >= kWriteBackEvery) {
        os::startWriteBack(fd_, sent_, at_ - sent_);
        sent_ = at_;
      }
    }
    return true;
  }

  // `n` elements of `width` bytes in the host's order.
  bool array(const void* block, size_t n, size_t width) {
    if (n == 0) return true;
    if (!kBigEndian) return raw(block, n * width);
    unsigned char buffer[4096];
    const auto* p = static_cast<const unsigned char*>(block);
    const size_t per = sizeof buffer / width;
    while (n > 0) {
      const size_t take = n < per ? n : per;
      std::memcpy(buffer, p, take * width);
      swapBytes(buffer, take, width);
      if (!raw(buffer, take * width)) return false;
      p += take * width;
      n -= take;
    }
    return true;
  }

  bool zeros(uint64_t n) {
    static const unsigned char kZeros[kAlign] = {};
    while (n > 0) {
      const auto take = static_cast<size_t>(n < kAlign ? n : kAlign);
      if (!raw(kZeros, take)) return false;
      n -= take;
    }
    return true;
  }

  // Zeros up to the next multiple of 64 bytes.
  bool pad() { return zeros(padded(at_) - at_); }

  void begin() { hash_ = tarnwick::Xxh64(); }
  // Pads the section and gives its checksum, or false.
  bool end(uint64_t* checksum) {
    if (!pad()) return false;
    *checksum = hash_.digest();
    return true;
  }

 private:
  static constexpr uint64_t kWriteBackEvery = uint64_t{2} << 20;
  int fd_;
  uint64_t at_ = 0;
  uint64_t sent_ = 0;  // the bytes before this one have been sent to the disk
  tarnwick::Xxh64 hash_;
};

// The index section: see its layout above.
template <typename Index>
bool writeIndexSection(Writer* out, const Index* index, uint64_t* checksum) {
  const IndexShape s = shapeOf(index);
  unsigned char head[kIndexHeaderBytes];
  encodeIndexHeader(s, head);
  out->begin();
  return out->raw(head, sizeof head) &&
         out->array(index->buckets, uint64_t{s.bucketCount} * 8, sizeof(uint64_t)) &&
         out->array(index->members, uint64_t{s.memberCount} * 2, sizeof(uint64_t)) && out->pad() &&
         out->array(index->marks, s.markCount, sizeof(uint32_t)) && out->end(checksum);
}

// A name for the temporary file beside `path`, new on each call: the
// final name and 21 bytes more, its final name cut short (at a character
// boundary of UTF-8) where that would pass `nameMax`, the longest name
// the folder takes.
char* temporaryName(const char* path, size_t nameMax) {
  static std::atomic<uint64_t> drawn{0};
  constexpr size_t kSuffix = 21;  // ".tmp-" and 16 hex digits
  const size_t length = std::strlen(path);
  size_t name = length;  // where the final name begins
  while (name > 0 && !os::isSeparator(path[name - 1])) --name;
  size_t keep = length;
  const size_t room = nameMax > kSuffix ? nameMax - kSuffix : 0;
  if (length - name > room) {
    keep = name + room;
    // Not in the middle of a character: continuation bytes are 10xxxxxx.
    while (keep > name && (static_cast<unsigned char>(path[keep]) & 0xc0) == 0x80) --keep;
  }
  auto* out = static_cast<char*>(tarnwick::listRealloc(nullptr, keep + kSuffix + 1));
  if (out == nullptr) return nullptr;
  uint64_t x = ((drawn.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ULL) ^
               static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&drawn) ^
               reinterpret_cast<uintptr_t>(out);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  std::memcpy(out, path, keep);
  std::memcpy(out + keep, ".tmp-", 5);
  for (int k = 0; k < 16; ++k) out[keep + 5 + k] = "0123456789abcdef"[(x >> (4 * k)) & 15];
  out[keep + kSuffix] = '\0';
  return out;
}

template <typename T>
constexpr uint32_t elementTypeOf() {
  return sizeof(T) == 4 ? kIntElements : kDoubleElements;
}

// Writes the whole file to the open temporary file: kListOk, kListIoError
// (errno says why) or kListNoMemory. The index goes in only if it is this
// store's (a load would refuse it otherwise), which is checked once the
// counts and elements are written, while the disk takes them.
template <typename Store, typename Index>
int32_t writeFile(int fd, const Store* store, const Index* index, uint64_t elementCount) {
  using T = typename std::remove_pointer<decltype(store->data)>::type;
  const auto listCount = static_cast<uint64_t>(store->listCount);
  uint64_t countsChecksum = 0;
  uint64_t elementsChecksum = 0;
  Writer out(fd);
  if (!out.zeros(kHeaderBytes)) return kListIoError;
  out.begin();
  if (!out.array(store->counts, listCount, sizeof(int32_t)) || !out.end(&countsChecksum)) {
    return kListIoError;
  }
  out.begin();
  if (!out.array(store->data, elementCount, sizeof(T)) || !out.end(&elementsChecksum)) {
    return kListIoError;
  }
  if (index != nullptr) {
    const int32_t fits = checkLoadedIndex(index, store);
    if (fits == kListNoMemory) return kListNoMemory;
    if (fits != kListOk) index = nullptr;
  }
  Header h = layout(elementTypeOf<T>(), sizeof(T), listCount, elementCount,
                    index != nullptr ? shapeOf(index).bytes : 0);
  h.countsChecksum = countsChecksum;
  h.elementsChecksum = elementsChecksum;
  if (index != nullptr && !writeIndexSection(&out, index, &h.indexChecksum)) return kListIoError;
  unsigned char head[kHeaderBytes];
  encodeHeader(h, head);
  const bool done =
      os::seekTo(fd, 0) && os::writeAll(fd, head, sizeof head) && os::syncFile(fd) == 0;
  return done ? kListOk : kListIoError;
}

// Writes the file to a new temporary file beside `path` and renames it over
// `path`; on failure removes it, and errno says why.
template <typename Store, typename Index>
int32_t replaceWith(const Store* store, const Index* index, uint64_t total, const char* path,
                    size_t nameMax) {
  char* temporary = temporaryName(path, nameMax);
  if (temporary == nullptr) return kListNoMemory;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    fd = os::openNew(temporary, path);
    if (fd >= 0 || errno != EEXIST) break;
    tarnwick::listFree(temporary);
    temporary = temporaryName(path, nameMax);
    if (temporary == nullptr) return kListNoMemory;
  }
  if (fd < 0) {
    const int error = errno;
    tarnwick::listFree(temporary);
    errno = error;
    return kListIoError;
  }
  int32_t result = writeFile(fd, store, index, total);
  int error = errno;
  if (os::closeFile(fd) != 0 && result == kListOk) {
    result = kListIoError;
    error = errno;
  }
  if (result == kListOk && !os::replaceFile(temporary, path)) {
    result = kListIoError;
    error = errno;
  }
  if (result != kListOk) os::removeFile(temporary);
  tarnwick::listFree(temporary);
  errno = error;
  return result;
}

template <typename T, typename Store, typename Index>
int32_t saveStore(const Store* store, const Index* index, const char* path) {
  const int32_t n = store->listCount;
  if (!tarnwick::isListCount<int32_t>(n)) return kListNoMemory;
  uint64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (store->counts[i] < 0) return kListNoMemory;
    total += static_cast<uint64_t>(store->counts[i]);
  }
  if (total > static_cast<uint64_t>(tarnwick::kMaxElements<T>)) return kListNoMemory;
  // Only an index of every sub-list is written; an empty store needs none.
  // Nor one that another store's sub-lists built: writeFile checks.
  if (index != nullptr && (index->seen != n || n == 0)) index = nullptr;

  // Through a symbolic link, the file it names is replaced and the link
  // stays: the temporary file goes beside that file, in its folder.
  char* target = os::finalTarget(path);
  if (target == nullptr) return errno == ENOMEM ? kListNoMemory : kListIoError;
  const int folder = os::openFolderOf(target);
  if (folder == -1) {
    const int error = errno;
    tarnwick::listFree(target);
    errno = error;
    return error == ENOMEM ? kListNoMemory : kListIoError;
  }
  int32_t result = replaceWith(store, index, total, target, os::nameMaxOf(folder));
  if (result == kListOk && !os::syncFolder(folder)) result = kListIoError;
  const int error = errno;
  os::closeFolder(folder);
  tarnwick::listFree(target);
  errno = error;
  return result;
}

// ----------------------------------------------------------------- read

// Reads sections one after another, hashing each piece as it arrives.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  int32_t raw(void* to, size_t n) {
    auto* p = static_cast<unsigned char*>(to);
    while (n > 0) {
      const size_t piece = n < kChunk ? n : kChunk;
      const int32_t got = os::readAll(fd_, p, piece);
      if (got != kListOk) return got;
      hash_.update(p, piece);
      p += piece;
      n -= piece;
      at_ += piece;
    }
    return kListOk;
  }

  // The zero padding up to the next multiple of 64 bytes.
  int32_t pad() {
    unsigned char bytes[kAlign];
    const auto n = static_cast<size_t>(padded(at_) - at_);
    const int32_t got = raw(bytes, n);
    if (got != kListOk) return got;
    return allZero(bytes, n) ? kListOk : kListBadFile;
  }

  void begin() { hash_ = tarnwick::Xxh64(); }
  int32_t end(uint64_t checksum) {
    const int32_t got = pad();
    if (got != kListOk) return got;
    return hash_.digest() == checksum ? kListOk : kListBadFile;
  }

  void skipTo(uint64_t at) { at_ = at; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
  uint64_t at_ = 0;
  tarnwick::Xxh64 hash_;
};

// The blocks a load fills, owned by the load until it commits them.
template <typename T>
struct Loaded {
  int32_t* counts = nullptr;
  T* data = nullptr;
  void* bucketBlock = nullptr;  // the buckets, at its first 64-byte boundary
  uint64_t* members = nullptr;
  uint32_t* marks = nullptr;

  void release() {
    tarnwick::listFree(counts);
    tarnwick::listFree(data);
    tarnwick::listFree(bucketBlock);
    tarnwick::listFree(members);
    tarnwick::listFree(marks);
    *this = Loaded{};
  }
  [[nodiscard]] uint64_t* buckets() const {
    auto* block = static_cast<unsigned char*>(bucketBlock);
    const auto past = static_cast<size_t>(reinterpret_cast<uintptr_t>(block) % 64);
    return reinterpret_cast<uint64_t*>(past == 0 ? block : block + (64 - past));
  }
};

// The header and the index section's header, checked against the file.
template <typename T>
int32_t readHeaders(int fd, Header* h, IndexShape* shape) {
  uint64_t size = 0;
  if (!os::sizeOf(fd, &size)) return kListIoError;
  unsigned char head[kHeaderBytes];
  if (size < kHeaderBytes) return kListBadFile;
  int32_t result = os::readAll(fd, head, sizeof head);
  if (result != kListOk) return result;
  result = decodeHeader(head, size, elementTypeOf<T>(), sizeof(T), tarnwick::kMaxElements<T>, h);
  if (result != kListOk) return result;
  unsigned char indexHead[kIndexHeaderBytes];
  if (h->indexOffset != 0) {
    if (h->indexBytes < kIndexHeaderBytes) return kListBadFile;
    if (!os::seekTo(fd, h->indexOffset)) return kListIoError;
    result = os::readAll(fd, indexHead, sizeof indexHead);
    if (result != kListOk) return result;
    if (staleIndexSection(indexHead)) {
      dropStaleIndex(h);
    } else {
      result = decodeIndexHeader(indexHead, h->indexBytes, h->listCount, h->elementCount, shape);
      if (result != kListOk) return result;
    }
    if (!os::seekTo(fd, kHeaderBytes)) return kListIoError;
  }
  return kListOk;
}

// The blocks of a load, allocated once every size is known to fit the file.
template <typename T>
int32_t allocateLoaded(const Header& h, const IndexShape& shape, Loaded<T>* got) {
  const uint64_t n = h.listCount;
  if (!allocate(&got->counts, n) ||
      !allocate(&got->data, n > 0 ? std::max<uint64_t>(h.elementCount, 1) : 0) ||
      !allocate(&got->members, uint64_t{shape.memberCount} * 2) ||
      !allocate(&got->marks, shape.markCount)) {
    return kListNoMemory;
  }
  if (shape.bucketCount > 0) {
    const uint64_t bytes = uint64_t{shape.bucketCount} * kBucketBytes + 64;
    if (bytes > SIZE_MAX) return kListNoMemory;
    got->bucketBlock = tarnwick::listRealloc(nullptr, static_cast<size_t>(bytes));
    if (got->bucketBlock == nullptr) return kListNoMemory;
  }
  // A large block comes fresh from the system, and the read faults it in
  // a page at a time, a fault costing more than the copy into the page:
  // large pages make those faults few.
  tarnwick::preferLargePages(got->counts, static_cast<size_t>(h.countsBytes));
  tarnwick::preferLargePages(got->data, static_cast<size_t>(h.elementsBytes));
  tarnwick::preferLargePages(got->bucketBlock,
                             static_cast<size_t>(uint64_t{shape.bucketCount} * kBucketBytes));
  tarnwick::preferLargePages(got->members,
                             static_cast<size_t>(uint64_t{shape.memberCount} * kMemberBytes));
  return kListOk;
}

// From an index file on, a second thread checks the counts and the index
// while the first reads the elements: the checks cost about as much as the
// read, and need none of the elements but those of sub-lists the index
// names nowhere. Below, a thread costs more than it saves.
constexpr uint64_t kOverlapAt = uint64_t{1} << 20;

// A load in two parts, reading and checking, each a thread's when a team of
// two runs it (or both the calling thread's, one after the other), with
// their results, which loadFile puts in the order of the file: counts,
// elements, index, then the checks.
template <typename T, typename Store, typename Index>
struct Load {
  int fd = -1;
  Header h;
  IndexShape shape;
  Loaded<T> got;
  Store store{};
  Index index{};
  tarnwick::SortTeam* checkers = nullptr;  // the checking part's team, for elementsReady
  int32_t countsRead = kListOk;
  int32_t elementsRead = kListOk;
  int32_t indexRead = kListOk;
  int32_t checked = kListOk;
  bool elementsWaited = false;  // the checking part has passed the second meeting

  [[nodiscard]] int32_t result() const {
    const int32_t order[] = {countsRead, elementsRead, indexRead, checked};
    for (const int32_t r : order) {
      if (r != kListOk) return r;
    }
    return kListOk;
  }
};

// The parts meet twice: once the counts and the index are read, and once
// the elements are. A null team is the calling thread alone.
void meet(tarnwick::SortTeam* team) {
  if (team != nullptr) tarnwick::teamWait(team);
}

// One section, hashed as it is read, from `at` on.
int32_t readSection(Reader* in, uint64_t at, void* to, uint64_t bytes, uint64_t checksum) {
  if (!os::seekTo(in->fd(), at)) return kListIoError;
  in->skipTo(at);
  in->begin();
  const int32_t result = in->raw(to, bytes);
  return result != kListOk ? result : in->end(checksum);
}

template <typename L>
int32_t readIndexSection(Reader* in, L* l) {
  if (!os::seekTo(in->fd(), l->h.indexOffset)) return kListIoError;
  in->skipTo(l->h.indexOffset);
  unsigned char indexHead[kIndexHeaderBytes];
  int32_t result = kListOk;
  in->begin();
  if ((result = in->raw(indexHead, sizeof indexHead)) != kListOk ||
      (result = in->raw(l->got.buckets(), uint64_t{l->shape.bucketCount} * kBucketBytes)) !=
          kListOk ||
      (result = in->raw(l->got.members, uint64_t{l->shape.memberCount} * kMemberBytes)) !=
          kListOk ||
      (result = in->pad()) != kListOk ||
      (result = in->raw(l->got.marks, l->shape.markCount * sizeof(uint32_t))) != kListOk) {
    return result;
  }
  return in->end(l->h.indexChecksum);
}

// The reading part: the counts and the index section first, which the
// checking part takes at the first meeting, then the elements, which it
// may take at the second.
template <typename L>
void readPart(L* l, tarnwick::SortTeam* team) {
  using T = std::remove_pointer_t<decltype(l->got.data)>;
  Reader in(l->fd);
  l->countsRead =
      readSection(&in, l->h.countsOffset, l->got.counts, l->h.countsBytes, l->h.countsChecksum);
  if (l->countsRead == kListOk && l->h.indexOffset != 0) l->indexRead = readIndexSection(&in, l);
  meet(team);
  if (l->countsRead == kListOk) {
    l->elementsRead = readSection(&in, l->h.elementsOffset, l->got.data, l->h.elementsBytes,
                                  l->h.elementsChecksum);
    if (kBigEndian) swapBytes(l->got.data, l->h.elementCount, sizeof(T));
  }
  meet(team);
}

// Called by the index's word check before it reads an element: the
// second meeting, after which the elements are read, and whether they
// were read whole.
template <typename L>
bool elementsReady(void* context) {
  auto* l = static_cast<L*>(context);
  meet(l->checkers);
  l->elementsWaited = true;
  return l->elementsRead == kListOk;
}

// The checks of the counts and the index, on blocks whose checksums
// matched, the records over them built; then, the elements read, the
// index's answers.
template <typename L>
int32_t checkIndexPart(L* l) {
  using Index = decltype(l->index);
  using T = std::remove_pointer_t<decltype(l->got.data)>;
  const IndexShape& s = l->shape;
  const uint64_t n = l->h.listCount;
  int32_t result = checkCounts(reinterpret_cast<const unsigned char*>(l->got.counts), n,
                               l->h.elementCount, tarnwick::kMaxElements<T>);
  if (result != kListOk) return result;
  if (kBigEndian) {
    swapBytes(l->got.counts, n, 4);
    swapBytes(l->got.buckets(), uint64_t{s.bucketCount} * 8, 8);
    swapBytes(l->got.members, uint64_t{s.memberCount} * 2, 8);
    swapBytes(l->got.marks, s.markCount, 4);
  }
  l->store.data = l->got.data;
  l->store.counts = l->got.counts;
  l->store.listCount = static_cast<int32_t>(n);
  if (l->h.indexOffset == 0) return kListOk;
  l->index =
      indexRecord<Index>(s, l->got.buckets(), l->got.members, l->got.marks, l->got.bucketBlock);
  l->index.borrowed = 0;
  result = checkIndexOf(&l->index, &l->store);
  if (result != kListOk) return result;
  return tarnwick::checkIndexWords(&l->index, &l->store, elementsReady<L>, l);
}

template <typename L>
void checkPart(L* l, tarnwick::SortTeam* team) {
  l->checkers = team;
  meet(team);
  if (l->countsRead == kListOk && l->indexRead == kListOk) l->checked = checkIndexPart(l);
  if (!l->elementsWaited) meet(team);
  if (l->checked == kListOk && l->elementsRead == kListOk && l->h.indexOffset != 0) {
    using List = typename ListOfIndex<decltype(l->index)>::List;
    l->checked = checkIndexAnswers<List>(&l->index, &l->store);
  }
}

template <typename L>
void loadMember(void* context, int32_t member, int32_t members, tarnwick::SortTeam* team) {
  auto* l = static_cast<L*>(context);
  if (members == 1) {
    readPart(l, nullptr);
    checkPart(l, nullptr);
  } else if (member == 0) {
    readPart(l, team);
  } else {
    checkPart(l, team);
  }
}

// Everything of a load up to committing: on failure the caller releases
// what `l->got` holds.
template <typename L>
int32_t loadFile(L* l) {
  using T = std::remove_pointer_t<decltype(l->got.data)>;
  int32_t result = readHeaders<T>(l->fd, &l->h, &l->shape);
  if (result != kListOk) return result;
  // Every size is now known to fit the file: the blocks can be had.
  result = allocateLoaded(l->h, l->shape, &l->got);
  if (result != kListOk) return result;
  if (l->h.indexOffset != 0 && l->h.fileBytes >= kOverlapAt) {
    tarnwick::runTeam(2, loadMember<L>, l);
  } else {
    readPart(l, nullptr);
    checkPart(l, nullptr);
  }
  return l->result();
}

template <typename T, typename Store, typename Index>
int32_t loadStore(Store* store, Index* index, const char* path) {
  Load<T, Store, Index> l;
  l.fd = os::openForReading(path);
  if (l.fd < 0) return kListIoError;
  const int32_t result = loadFile(&l);
  const int error = errno;
  os::closeFile(l.fd);
  errno = error;
  if (result != kListOk) {
    l.got.release();
    return result;
  }
  *store = l.store;
  l.got.data = nullptr;
  l.got.counts = nullptr;
  if (index != nullptr) {
    *index = l.index;
    l.got.bucketBlock = nullptr;
    l.got.members = nullptr;
    l.got.marks = nullptr;
  }
  l.got.release();
  return kListOk;
}

// An index another process built, copied into blocks of the index's own
// and then checked as a loaded file's index is: the copy, not the
// caller's arrays, is what the checks read and the finds use, so that
// nothing can change it between the two. O(1) checks of its sizes come
// before any block is had.
template <typename Index, typename Store>
int32_t copyIndex(Index* index, const Index* source, const Store* store) {
  if (source->seen < 0 || store->listCount < 0) return kListBadFile;
  const IndexShape shape = shapeOf(source);
  if (!shapeSound(shape, static_cast<uint64_t>(store->listCount), source->seenElements) ||
      (shape.bucketCount > 0 && source->buckets == nullptr) ||
      (shape.memberCount > 0 && source->members == nullptr) ||
      (shape.markCount > 0 && source->marks == nullptr)) {
    return kListBadFile;
  }
  Loaded<char> got;
  if (!allocate(&got.members, uint64_t{shape.memberCount} * 2) ||
      !allocate(&got.marks, shape.markCount)) {
    got.release();
    return kListNoMemory;
  }
  const uint64_t bucketBytes = uint64_t{shape.bucketCount} * kBucketBytes;
  if (shape.bucketCount > 0) {
    if (bucketBytes + 64 <= SIZE_MAX) {
      got.bucketBlock = tarnwick::listCalloc(static_cast<size_t>(bucketBytes + 64), 1);
    }
    if (got.bucketBlock == nullptr) {
      got.release();
      return kListNoMemory;
    }
    std::memcpy(got.buckets(), source->buckets, static_cast<size_t>(bucketBytes));
  }
  if (shape.memberCount > 0) {
    std::memcpy(got.members, source->members,
                static_cast<size_t>(uint64_t{shape.memberCount} * kMemberBytes));
  }
  if (shape.markCount > 0) {
    std::memcpy(got.marks, source->marks, static_cast<size_t>(shape.markCount) * sizeof(uint32_t));
  }
  Index copy = indexRecord<Index>(shape, got.buckets(), got.members, got.marks, got.bucketBlock);
  copy.borrowed = 0;
  const int32_t checked = checkLoadedIndex(&copy, store);
  if (checked != kListOk) {
    got.release();
    return checked;
  }
  *index = copy;
  return kListOk;
}

// ------------------------------------------------------------ map, verify

// The header and index header of a mapped file, checked.
template <typename T>
int32_t checkMapped(const unsigned char* base, uint64_t size, Header* h, IndexShape* shape) {
  int32_t result =
      decodeHeader(base, size, elementTypeOf<T>(), sizeof(T), tarnwick::kMaxElements<T>, h);
  if (result != kListOk || h->indexOffset == 0) return result;
  if (h->indexBytes < kIndexHeaderBytes) return kListBadFile;
  if (staleIndexSection(base + h->indexOffset)) {
    dropStaleIndex(h);
    return kListOk;
  }
  return decodeIndexHeader(base + h->indexOffset, h->indexBytes, h->listCount, h->elementCount,
                           shape);
}

// The records over a mapped file's pages: the index borrows them.
template <typename T, typename Map>
Map mappedRecords(unsigned char* base, uint64_t size, const Header& h, const IndexShape& shape) {
  Map mapped{};
  mapped.mapping = base;
  mapped.mappedBytes = size;
  if (h.listCount > 0) {
    mapped.store.counts = reinterpret_cast<int32_t*>(base + h.countsOffset);
    mapped.store.data = reinterpret_cast<T*>(base + h.elementsOffset);
    mapped.store.listCount = static_cast<int32_t>(h.listCount);
  }
  if (h.indexOffset != 0) {
    unsigned char* section = base + h.indexOffset;
    mapped.index = indexRecord<decltype(mapped.index)>(shape, section + shape.bucketsAt,
                                                       section + shape.membersAt,
                                                       section + shape.marksAt, nullptr);
  }
  return mapped;
}

// The counts of a mapped file, in one pass over them: none negative or past
// what a list may hold, adding up to the element count, so that every
// sub-list lies inside the elements section. With an index, the index's
// own check makes that pass (it has seen every sub-list, as the index
// header says) and holds each mark to where its sub-list begins on the
// way. Every face then walks, views, copies and saves the mapped store
// inside the mapping, whatever else the file holds.
template <typename T, typename Map>
int32_t checkMappedCounts(const Map& mapped, const Header& h) {
  if (h.indexOffset != 0) return checkIndexOf(&mapped.index, &mapped.store);
  const tarnwick::CountSum sum = tarnwick::sumCounts(mapped.store.counts, mapped.store.listCount);
  const bool sound =
      sum.bits <= static_cast<uint32_t>(tarnwick::kMaxElements<T>) && sum.total == h.elementCount;
  return sound ? kListOk : kListBadFile;
}

// How a map reads its file: the counts (and the index's marks) whole, at
// once, in the check that follows; the elements and the rest of the index
// a few bytes at a time, wherever finds lead. Without the hints, the
// system reads the pages around each fault too, megabytes of a cold file
// for each find's few bytes.
void adviseMapped(unsigned char* base, const Header& h, const IndexShape& shape) {
  os::adviseRandom(base + h.elementsOffset, h.fileBytes - h.elementsOffset);
  os::adviseWillNeed(base, h.elementsOffset);
  if (h.indexOffset != 0) {
    os::adviseWillNeed(base + h.indexOffset + shape.marksAt, shape.bytes - shape.marksAt);
  }
}

template <typename T, typename Map>
int32_t mapStore(Map* map, const char* path) {
  void* base = nullptr;
  uint64_t size = 0;
  int32_t result = os::mapFile(path, true, kHeaderBytes, &base, &size);
  if (result != kListOk) return result;
  auto* bytes = static_cast<unsigned char*>(base);
  Header h;
  IndexShape shape;
  result = kBigEndian ? kListBadFile : checkMapped<T>(bytes, size, &h, &shape);
  if (result != kListOk) {
    os::unmapFile(base, size);
    return result;
  }
  adviseMapped(bytes, h, shape);
  const Map mapped = mappedRecords<T, Map>(bytes, size, h, shape);
  result = checkMappedCounts<T>(mapped, h);
  if (result == kListOk && h.indexOffset != 0) {
    result = checkIndexAnswers<typename ListOfIndex<decltype(mapped.index)>::List>(&mapped.index,
                                                                                   &mapped.store);
  }
  if (result != kListOk) {
    os::unmapFile(base, size);
    return result;
  }
  *map = mapped;
  return kListOk;
}

void freeIndexOf(IntListIndex* index) { freeIntListIndex(index); }
void freeIndexOf(DoubleListIndex* index) { freeDoubleListIndex(index); }

// An index that an update rebuilt in blocks of its own goes too; the
// borrowed one releases nothing.
template <typename Map>
void unmapStore(Map* map) {
  if (map == nullptr || map->mapping == nullptr) return;
  freeIndexOf(&map->index);
  os::unmapFile(map->mapping, map->mappedBytes);
  *map = Map{};
}

// Whether a mapped section and its padding match its checksum.
bool sectionSound(const unsigned char* base, uint64_t offset, uint64_t bytes, uint64_t checksum) {
  const unsigned char* p = base + offset;
  const auto n = static_cast<size_t>(bytes);
  const auto padding = static_cast<size_t>(padded(bytes) - bytes);
  return allZero(p + n, padding) && tarnwick::checksumOf(p, n + padding) == checksum;
}

// Everything a load checks, on a little-endian host's read-only mapping.
template <typename T, typename Map>
int32_t verifyMapped(unsigned char* base, uint64_t size) {
  Header h;
  IndexShape shape;
  int32_t result = checkMapped<T>(base, size, &h, &shape);
  if (result != kListOk) return result;
  if (!sectionSound(base, h.countsOffset, h.countsBytes, h.countsChecksum) ||
      !sectionSound(base, h.elementsOffset, h.elementsBytes, h.elementsChecksum) ||
      (h.indexOffset != 0 && !sectionSound(base, h.indexOffset, h.indexBytes, h.indexChecksum))) {
    return kListBadFile;
  }
  result =
      checkCounts(base + h.countsOffset, h.listCount, h.elementCount, tarnwick::kMaxElements<T>);
  if (result != kListOk || h.indexOffset == 0) return result;
  // The padding between the index's parts: the section's checksum covers
  // it, the writer leaves it zero.
  const unsigned char* section = base + h.indexOffset;
  const uint64_t membersEnd = shape.membersAt + uint64_t{shape.memberCount} * kMemberBytes;
  if (!allZero(section + membersEnd, static_cast<size_t>(shape.marksAt - membersEnd))) {
    return kListBadFile;
  }
  const Map mapped = mappedRecords<T, Map>(base, size, h, shape);
  return checkLoadedIndex(&mapped.index, &mapped.store);
}

template <typename T, typename Store, typename Index, typename Map>
int32_t verifyFile(const char* path) {
  if (kBigEndian) {
    // The checks read the host's byte order: here only a load gives it.
    Store store{};
    Index index{};
    const int32_t result = loadStore<T>(&store, &index, path);
    tarnwick::listFree(store.data);
    tarnwick::listFree(store.counts);
    tarnwick::listFree(index.bucketBlock);
    tarnwick::listFree(index.members);
    tarnwick::listFree(index.marks);
    return result;
  }
  void* base = nullptr;
  uint64_t size = 0;
  int32_t result = os::mapFile(path, false, kHeaderBytes, &base, &size);
  if (result != kListOk) return result;
  result = verifyMapped<T, Map>(static_cast<unsigned char*>(base), size);
  os::unmapFile(base, size);
  return result;
}

// The map and the checks of a verify on the same pages, from one open.
template <typename T, typename Map>
int32_t mapVerifiedStore(Map* map, const char* path) {
  if (kBigEndian) return kListBadFile;
  void* base = nullptr;
  uint64_t size = 0;
  int32_t result = os::mapFile(path, true, kHeaderBytes, &base, &size);
  if (result != kListOk) return result;
  auto* bytes = static_cast<unsigned char*>(base);
  result = verifyMapped<T, Map>(bytes, size);
  Header h;
  IndexShape shape;
  if (result == kListOk) result = checkMapped<T>(bytes, size, &h, &shape);
  if (result != kListOk) {
    const int error = errno;
    os::unmapFile(base, size);
    errno = error;
    return result;
  }
  *map = mappedRecords<T, Map>(bytes, size, h, shape);
  return kListOk;
}

}  // namespace

int32_t mapVerifiedIntListStore(IntListStoreMap* map, const char* path) {
  return mapVerifiedStore<int32_t>(map, path);
}

int32_t mapVerifiedDoubleListStore(DoubleListStoreMap* map, const char* path) {
  return mapVerifiedStore<double>(map, path);
}

int32_t saveIntListStore(const IntListStore* store, const IntListIndex* index, const char* path) {
  return saveStore<int32_t>(store, index, path);
}

int32_t saveDoubleListStore(const DoubleListStore* store, const DoubleListIndex* index,
                            const char* path) {
  return saveStore<double>(store, index, path);
}

int32_t loadIntListStore(IntListStore* store, IntListIndex* index, const char* path) {
  return loadStore<int32_t>(store, index, path);
}

int32_t loadDoubleListStore(DoubleListStore* store, DoubleListIndex* index, const char* path) {
  return loadStore<double>(store, index, path);
}

int32_t mapIntListStore(IntListStoreMap* map, const char* path) {
  return mapStore<int32_t>(map, path);
}

int32_t mapDoubleListStore(DoubleListStoreMap* map, const char* path) {
  return mapStore<double>(map, path);
}

void unmapIntListStore(IntListStoreMap* map) { unmapStore(map); }

void unmapDoubleListStore(DoubleListStoreMap* map) { unmapStore(map); }

int32_t verifyIntListStoreFile(const char* path) {
  return verifyFile<int32_t, IntListStore, IntListIndex, IntListStoreMap>(path);
}

int32_t verifyDoubleListStoreFile(const char* path) {
  return verifyFile<double, DoubleListStore, DoubleListIndex, DoubleListStoreMap>(path);
}

int32_t copyIntListIndex(IntListIndex* index, const IntListIndex* source,
                         const IntListStore* store) {
  return copyIndex(index, source, store);
}

int32_t copyDoubleListIndex(DoubleListIndex* index, const DoubleListIndex* source,
                            const DoubleListStore* store) {
  return copyIndex(index, source, store);
}

uint32_t listIndexVersion(void) { return kIndexVersion; }
