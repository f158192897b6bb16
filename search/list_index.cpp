// SPDX-License-Identifier: MIT
#include "search/list_index.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "lists/count_sum.h"
#include "lists/list_alloc.h"
#include "search/index_check.h"
#include "search/index_hash.h"
#include "search/list_search.h"
#include "search/multiset_cells.h"
#include "search/sort_kernels.h"

// How the index is laid out.
//
// The index is the record's scalars, two arrays of 64-bit words (buckets,
// members) and one of 32-bit words (marks). Every value in them is an
// integer computed from element values and the record's seed, never from
// the host's byte order or addresses, so a copy of the arrays with each
// word byte-swapped to the host (a file written on another machine)
// answers exactly as the original.
//
// Hash. A sub-list's hash is the order-free sum, modulo 2^64, of
// count * 0x9e3779b97f4a7c15 and of f(cell(x) ^ seed) for each element x,
// where f is the 64-bit finaliser of search/index_hash.h (x ^= x >> 30,
// x *= 0xbf58476d1ce4e5b9, x ^= x >> 27, x *= 0x94d049bb133111eb,
// x ^= x >> 31, all modulo 2^64), and cell(x) is, for ints, the
// value as an unsigned 32-bit integer, and for doubles the cell described
// in list_index.h: below 2^20 in magnitude floor(x * 2^32 + 1/2) as a 64-bit
// two's-complement integer, from there on (and for the infinities) the
// IEEE-754 bits of x as a 64-bit integer. Sub-lists holding a NaN are not
// indexed.
//
// Buckets: `bucketCount` buckets of 8 words, word 0 a header and words 1..7
// the bucket's entries 0..6. A hash h has the home bucket
// ((h >> 32) * bucketCount) >> 32 and the tag (h >> 8) & 0xff, or 1 where
// that is 0. Header byte k (bits 8k .. 8k+7), for k = 0..6, is the tag of
// entry k, or 0 while entry k is empty; entries fill from 0 up. Header bit
// 63 is set when some entry whose home is this bucket or one before it in
// its run lies past this bucket; bits 56..62 are 0. An entry is placed in
// the first bucket, from its home on (after the last comes the first),
// that has an empty entry, so a find looks from the home bucket on for as
// long as bit 63 is set. Entries are never removed.
//
// Entry: bits 0..28 the sub-list's number i, bits 29..57 where it begins in
// the store's `data` (in elements), bits 58..63 its count when that is below
// 62, or 62 when it is 62 or more (the store's counts[i] tells). The value
// 63 in bits 58..63 makes the entry a chain's: bits 0..57 are then the
// number of the chain's first member. The table holds one entry per
// distinct hash: sub-lists whose hash an entry already has (found by
// hashing that entry's sub-list again) join its chain.
//
// Members: `memberRoom` pairs of words, the first `memberCount` in use.
// Word 0 of member m is an entry as above (never a chain's); word 1 the
// number of another member (bits 0..57; the rest 0). A chain of members e0 < e1 < ... < ek (in
// order of their sub-lists) links e0 to its tail ek, ek to e1 and each ei between to e(i+1), so
// that appending needs neither a walk nor a tail field; a chain of one links e0 to itself (chains
// start with two members).
//
// Marks: `markRoom` 32-bit words, the first (seen + 63) / 64 in use: mark k
// is the element offset of sub-list 64k, so that where any sub-list begins
// takes at most 63 counts to add, not all before it.
//
// Sizes: sub-lists number below 2^29 and elements below 2^29 (a store's
// blocks stay below 2^31 bytes), so the fields fit. An update that indexes
// more sub-lists than 4/5 of the entries can hold builds the buckets
// afresh, at least twice as many, from the store; a bulk update sizes them
// so that the entries are 4/5 full: 64 / (7 * 4/5) = 11.4 bytes per
// distinct sub-list, plus 16 per sub-list in a chain.
//
// Finds never trust an entry blindly: a sub-list number at or past `seen`,
// a range past `seenElements` or a member past `memberCount` is skipped,
// marks past `seenElements` are not followed, chains must ascend, and a run
// of buckets ends after `bucketCount` of them. So a record whose sizes pass checkIntListIndex makes
// no find read outside its arrays or the store, whatever the arrays hold.
// An index whose arrays are borrowed (a mapped file's, whose words no
// check has read) has each candidate that matches the key held to where its
// sub-list begins and to its count, from the marks and at most 32 counts,
// before it is reported: its answers are real matches too. An index built
// here (or loaded, its words checked) is spared that.

namespace {

using tarnwick::finalise64;
using tarnwick::spread;
using namespace tarnwick::cells;

constexpr int32_t kBucketWords = 8;
constexpr int32_t kBucketEntries = 7;
constexpr uint64_t kOverflow = 1ULL << 63;
constexpr uint64_t kTagBytes = 0x00ffffffffffffffULL;
constexpr uint64_t kLowBits = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr int kNumberBits = 29;
constexpr uint64_t kNumberMask = (1ULL << kNumberBits) - 1;
constexpr int kCountShift = 58;
constexpr uint64_t kLongCount = 62;
constexpr uint64_t kChain = 63;
constexpr uint64_t kMemberMask = (1ULL << kCountShift) - 1;
// Entries may fill 4/5 of the buckets' room.
constexpr uint64_t kLoadNum = 4;
constexpr uint64_t kLoadDen = 5;

// Asks for the cache line at p ahead of its use, where the compiler can.
// The empty statement after it takes p as an input with effects of its
// own: gcc takes a prefetch for no effect at all, and drops whole calls of
// a function that does nothing else (the batch's candidate fetch).
inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
  __asm__ volatile("" : : "r"(p));
#else
  (void)p;
#endif
}

// A seed per index, from a counter, the time, the record's address and a
// stack address (both moved by address-space randomization), so that
// inputs crafted against one run's hash cannot force collisions in
// another. Never 0, which marks an index that has not drawn one. Only C's
// library is used: programs link the library with the C compiler.
uint64_t drawSeed(const void* index) {
  static std::atomic<uint64_t> drawn{0};
  const int onStack = 0;
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  const uint64_t seed = finalise64(drawn.fetch_add(1, std::memory_order_relaxed) * kCountWeight ^
                                   finalise64(now) ^ reinterpret_cast<uintptr_t>(index) ^
                                   finalise64(reinterpret_cast<uintptr_t>(&onStack)));
  return seed | 1;
}

constexpr int32_t kTakeFullFind = -3;  // quickFind's "not the common case"
// From this many buckets (1 MiB) on, a find sorts its key while the home
// bucket is fetched: a table that size is mostly out of the cache.
constexpr uint32_t kEagerBuckets = 1u << 14;

inline uint32_t homeOf(uint64_t hash, uint32_t bucketCount) {
  return static_cast<uint32_t>(((hash >> 32) * bucketCount) >> 32);
}
inline uint64_t tagOf(uint64_t hash) {
  const uint64_t tag = (hash >> 8) & 0xff;
  return tag == 0 ? 1 : tag;
}

// The number of the lowest set bit of x, which is not 0.
inline int32_t lowestBit(uint64_t x) {
#if defined(__GNUC__)
  return __builtin_ctzll(x);
#else
  int32_t bit = 0;
  while ((x & 1) == 0) {
    x >>= 1;
    ++bit;
  }
  return bit;
#endif
}

// Bit 8k + 7 set for each header byte k < 7 equal to `tag`: an exact test
// for zero bytes, with no carry from one byte into the next.
inline uint64_t matchTag(uint64_t header, uint64_t tag) {
  const uint64_t x = (header ^ (tag * kLowBits)) & kTagBytes;
  const uint64_t y = ((x & ~kHighBits) + ~kHighBits) | x;
  return ~y & kHighBits & kTagBytes;
}
// The first empty entry of a bucket, or 7 when it is full. Entries fill
// from 0 up, so the tags in use are the low bytes.
inline int32_t firstEmpty(uint64_t header) {
  // Bit 8k + 7 for each zero byte; the last byte (the flags) never counts.
  const uint64_t y = ((header & ~kHighBits) + ~kHighBits) | header;
  const uint64_t empty = ~y & kHighBits & kTagBytes;
  return empty == 0 ? kBucketEntries : lowestBit(empty) / 8;
}
inline int32_t entryAt(uint64_t matches) { return lowestBit(matches) / 8; }

inline uint64_t makeEntry(uint32_t i, uint32_t offset, int32_t count) {
  const uint64_t c = std::min<uint64_t>(static_cast<uint32_t>(count), kLongCount);
  return i | static_cast<uint64_t>(offset) << kNumberBits | c << kCountShift;
}
inline uint64_t chainEntry(uint32_t member) { return member | kChain << kCountShift; }
inline bool isChain(uint64_t e) { return e >> kCountShift == kChain; }
inline uint32_t numberOf(uint64_t e) { return static_cast<uint32_t>(e & kNumberMask); }
inline uint32_t offsetIn(uint64_t e) {
  return static_cast<uint32_t>((e >> kNumberBits) & kNumberMask);
}
inline uint32_t memberOf(uint64_t e) { return static_cast<uint32_t>(e & kMemberMask); }

// The count of an entry's sub-list, or -1 when the entry is not sound for
// this store and index (number or range out of bounds).
template <typename Store>
int64_t countOf(uint64_t e, const Store* store, int32_t seen, uint64_t seenElements) {
  const uint32_t i = numberOf(e);
  if (i >= static_cast<uint32_t>(seen)) return -1;
  const uint64_t c = e >> kCountShift;
  const int64_t count = c < kLongCount ? static_cast<int64_t>(c) : store->counts[i];
  if (count < 0 || offsetIn(e) + static_cast<uint64_t>(count) > seenElements) return -1;
  return count;
}

// Buckets with room for `entries` entries, 4/5 full.
uint64_t bucketsFor(uint64_t entries) {
  return std::max<uint64_t>(
      1, (entries * kLoadDen + kBucketEntries * kLoadNum - 1) / (kBucketEntries * kLoadNum));
}
uint64_t entriesIn(uint64_t buckets) { return buckets * kBucketEntries * kLoadNum / kLoadDen; }

template <typename Index>
void freeIndex(Index* index) {
  if (index->borrowed == 0) {
    listFree(index->bucketBlock);
    listFree(index->members);
    listFree(index->marks);
  }
  *index = Index{};
}

// A large table is read at random: each find would also miss the address
// translation cache on small pages. Where the system takes the hint, the
// whole 2 MiB pages inside the block are asked to be backed by large ones.
// Only a hint: nothing changes if it is not taken.
inline void askForLargePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLarge = uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t last = (begin + bytes) & ~(kLarge - 1);
  if (last > first)
    madvise(static_cast<char*>(block) + (first - begin), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

// Zero-filled buckets at a 64-byte boundary, so that one is one cache line.
template <typename Index>
bool takeBuckets(Index* index, uint64_t count) {
  constexpr uint64_t kMaxBuckets = (SIZE_MAX - 64) / (sizeof(uint64_t) * kBucketWords);
  if (count > UINT32_MAX || count > kMaxBuckets) return false;
  const size_t bytes = static_cast<size_t>(count) * sizeof(uint64_t) * kBucketWords + 64;
  void* block = listCalloc(bytes, 1);
  if (block == nullptr) return false;
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t at = (begin + 63) & ~static_cast<uintptr_t>(63);
  askForLargePages(block, bytes);
  index->bucketBlock = block;
  index->buckets =
      static_cast<uint64_t*>(static_cast<void*>(static_cast<char*>(block) + (at - begin)));
  index->bucketCount = static_cast<uint32_t>(count);
  return true;
}

// Room for `needed` members, at least twice the members in use, so that
// members added one at a time move their block O(log) times. On failure
// nothing changes.
template <typename Index>
bool growMembers(Index* index, uint64_t needed) {
  if (needed <= index->memberRoom) return true;
  if (needed > kNumberMask) return false;
  const uint64_t room = std::max<uint64_t>({needed, 2ULL * index->memberCount, 16});
  void* grown = listRealloc(index->members, static_cast<size_t>(room) * 2 * sizeof(uint64_t));
  if (grown == nullptr) return false;
  index->members = static_cast<uint64_t*>(grown);
  index->memberRoom = static_cast<uint32_t>(room);
  return true;
}

// Room for `needed` marks, twice the room at least. On failure nothing
// changes.
template <typename Index>
bool growMarks(Index* index, uint64_t needed) {
  if (needed <= index->markRoom) return true;
  const uint64_t room = std::max<uint64_t>({needed, 2ULL * index->markRoom, 16});
  void* grown = listRealloc(index->marks, static_cast<size_t>(room) * sizeof(uint32_t));
  if (grown == nullptr) return false;
  index->marks = static_cast<uint32_t*>(grown);
  index->markRoom = static_cast<uint32_t>(room);
  return true;
}

constexpr int32_t kMarkEvery = 64;
inline uint64_t marksFor(int64_t seen) {
  return static_cast<uint64_t>(seen + kMarkEvery - 1) / kMarkEvery;
}

// Whether sub-list i (below `seen`) truly begins at `offset` and holds
// `count` elements, by the store's counts and the index's marks: the
// count is the store's, and the start is summed from the nearer of the
// marks around i (mark i / 64 forwards, or the next mark, or the end of
// the seen elements, backwards), so at most 32 counts are read. Finds ask
// it of every candidate of an index whose arrays are borrowed (a mapped
// file's), whose entries no check has read: a forged entry that names a
// sub-list with another's offset, or with another count, then compares
// nothing and is passed over. Exact when the marks are where their
// sub-lists begin, as checkIntListIndex (and every map) makes sure; a
// sum that wraps below zero never equals an offset, which is below 2^29.
template <typename Index, typename Store>
bool truePlace(const Index* index, const Store* store, uint32_t i, uint64_t offset, int32_t count) {
  if (store->counts[i] != count) return false;
  const auto seen = static_cast<uint32_t>(index->seen);
  constexpr auto kEvery = static_cast<uint32_t>(kMarkEvery);
  const uint32_t first = i / kEvery * kEvery;
  const uint32_t next = std::min(first + kEvery, seen);
  uint64_t start = 0;
  if (i - first <= next - i) {
    start = index->marks[i / kEvery];
    for (uint32_t j = first; j < i; ++j) start += static_cast<uint32_t>(store->counts[j]);
  } else {
    start = next == seen ? index->seenElements : index->marks[next / kEvery];
    for (uint32_t j = i; j < next; ++j) start -= static_cast<uint32_t>(store->counts[j]);
  }
  return start == offset;
}

// Asks for the count and the mark that truePlace reads first for
// sub-list i, while the candidate's elements are on their way.
template <typename Index, typename Store>
void fetchPlace(const Index* index, const Store* store, uint32_t i) {
  prefetch(store->counts + i);
  prefetch(index->marks + i / static_cast<uint32_t>(kMarkEvery));
}

// Puts the sub-lists of a store into an index whose blocks have room.
template <typename Traits, typename Index>
class Inserter {
  using T = typename Traits::T;
  using Store = typename Traits::Store;

 public:
  Inserter(Index* index, const Store* store, uint64_t elements)
      : index_(index), store_(store), elements_(elements) {}

  // False when a chain needed member room that could not be had, or when
  // the table holds no free entry or a chain that is not sound (an index
  // whose words do not agree with its counts: read from a forged file, say);
  // the sub-list is then not indexed. Looks at no more buckets than there
  // are, whatever they hold.
  bool insert(uint32_t i, uint32_t offset, int32_t count, uint64_t hash) {
    const uint32_t bucketCount = index_->bucketCount;
    const uint64_t tag = tagOf(hash);
    const uint32_t home = homeOf(hash, bucketCount);
    uint32_t b = home;
    for (uint32_t steps = 0; steps < bucketCount; ++steps) {
      uint64_t* bucket = index_->buckets + static_cast<size_t>(b) * kBucketWords;
      for (uint64_t m = matchTag(bucket[0], tag); m != 0; m &= m - 1) {
        uint64_t* e = bucket + 1 + entryAt(m);
        if (sameHash(*e, count, hash)) return join(e, makeEntry(i, offset, count));
      }
      const int32_t k = firstEmpty(bucket[0]);
      if (k < kBucketEntries) {
        bucket[0] |= tag << (8 * k);
        bucket[1 + k] = makeEntry(i, offset, count);
        ++index_->entryCount;
        // Every bucket passed on the way is full: mark that the run goes on.
        for (uint32_t p = home; p != b; p = p + 1 == bucketCount ? 0 : p + 1) {
          index_->buckets[static_cast<size_t>(p) * kBucketWords] |= kOverflow;
        }
        return true;
      }
      b = b + 1 == bucketCount ? 0 : b + 1;
    }
    return false;
  }

 private:
  // Whether the sub-list an entry leads to (a chain's first member) has
  // this hash: its count first, then its elements hashed again. An entry
  // that names no sub-list of the store, or a member past those in use,
  // has no hash.
  bool sameHash(uint64_t e, int32_t count, uint64_t hash) const {
    if (isChain(e)) {
      if (memberOf(e) >= index_->memberCount) return false;
      e = index_->members[2 * static_cast<size_t>(memberOf(e))];
    }
    const uint32_t i = numberOf(e);
    if (isChain(e) || i >= static_cast<uint32_t>(store_->listCount)) return false;
    const int32_t c = store_->counts[i];
    if (c != count || offsetIn(e) + static_cast<uint64_t>(c) > elements_) return false;
    return hashOf<Traits>(store_->data + offsetIn(e), c, index_->seed) == hash;
  }

  uint32_t newMember(uint64_t e) {
    const uint32_t m = index_->memberCount++;
    index_->members[2 * static_cast<size_t>(m)] = e;
    index_->members[2 * static_cast<size_t>(m) + 1] = m;
    return m;
  }

  // Appends a sub-list, the largest so far, to the chain of the entry at
  // `slot`, which becomes a chain's first. False, with nothing written,
  // when the member room cannot be had or the chain's links lead past the
  // members in use.
  bool join(uint64_t* slot, uint64_t e) {
    if (!growMembers(index_, index_->memberCount + 2ULL)) return false;
    uint64_t* members = index_->members;
    const uint32_t used = index_->memberCount;
    const auto link = [members](uint32_t m) -> uint64_t& { return members[2 * size_t{m} + 1]; };
    if (isChain(*slot)) {
      const uint32_t head = memberOf(*slot);
      if (head >= used || link(head) >= used) return false;
      const auto end = static_cast<uint32_t>(link(head));
      if (end != head && link(end) >= used) return false;
    } else {
      *slot = chainEntry(newMember(*slot));
    }
    const uint32_t first = memberOf(*slot);
    const uint32_t j = newMember(e);
    const auto tail = static_cast<uint32_t>(link(first));
    link(j) = tail == first ? j : link(tail);
    if (tail != first) link(tail) = j;
    link(first) = j;
    return true;
  }

  Index* index_;
  const Store* store_;
  uint64_t elements_;
};

// Indexes sub-lists seen .. listCount - 1 into an index whose buckets have
// room for them, hashing a few sub-lists ahead and fetching their home
// buckets early, so that the misses of several inserts overlap.
template <typename Traits, typename Index>
bool insertRange(Index* index, const typename Traits::Store* store, uint64_t elements) {
  using T = typename Traits::T;
  constexpr int32_t kAhead = 8;
  const int32_t n = store->listCount;
  Inserter<Traits, Index> inserter(index, store, elements);
  uint64_t hashes[kAhead] = {};
  uint32_t offsets[kAhead] = {};
  bool indexed[kAhead] = {};
  uint32_t aheadOffset = index->seenElements;
  const auto look = [&](int32_t j) {
    const int32_t c = store->counts[j];
    const T* a = store->data + aheadOffset;
    if (j % kMarkEvery == 0) index->marks[j / kMarkEvery] = aheadOffset;
    offsets[j % kAhead] = aheadOffset;
    aheadOffset += static_cast<uint32_t>(c);
    // A sub-list that can match nothing gets no entry.
    indexed[j % kAhead] = Traits::canMatch(a, c);
    if (indexed[j % kAhead]) {
      const uint64_t h = hashOf<Traits>(a, c, index->seed);
      prefetch(index->buckets + static_cast<size_t>(homeOf(h, index->bucketCount)) * kBucketWords);
      hashes[j % kAhead] = h;
    }
  };
  const int32_t seen = index->seen;
  for (int32_t j = seen; j < std::min(n, seen + kAhead); ++j) look(j);
  for (int32_t i = seen; i < n; ++i) {
    const uint64_t h = hashes[i % kAhead];
    const uint32_t at = offsets[i % kAhead];
    const bool put = indexed[i % kAhead];
    if (i + kAhead < n) look(i + kAhead);
    if (put && !inserter.insert(static_cast<uint32_t>(i), at, store->counts[i], h)) return false;
  }
  return true;
}

// Indexes sub-lists seen .. listCount - 1. Everything that can fail comes
// before the first entry is written. When the buckets would pass 4/5 full,
// the index is built afresh with at least twice as many.
template <typename Traits, typename Index>
int32_t indexMore(Index* index, const typename Traits::Store* store, bool fresh = false);

// Where the elements of sub-lists `seen` .. listCount - 1 end, past the
// `start` elements before them, in *end; false for a count no list can
// have, or an end past what a store of T may hold.
template <typename T, typename Store>
bool endOfNewLists(const Store* store, int32_t seen, uint64_t start, uint64_t* end) {
  uint64_t at = start;
  for (int32_t i = seen; i < store->listCount; ++i) {
    if (!isListCount<T>(store->counts[i])) return false;
    at += static_cast<uint32_t>(store->counts[i]);
  }
  *end = at;
  return at <= static_cast<uint64_t>(kMaxElements<T>);
}

// Indexes the new sub-lists in place, their elements ending at `end`, with
// room for the members of the worst case (two for each) reserved first, so
// that nothing can fail once the first entry is written.
template <typename Traits, typename Index>
int32_t indexInPlace(Index* index, const typename Traits::Store* store, uint64_t end) {
  const int32_t n = store->listCount;
  const auto added = static_cast<uint64_t>(n - index->seen);
  if (!growMembers(index, index->memberCount + 2 * added) || !growMarks(index, marksFor(n))) {
    return kListNoMemory;
  }
  if (index->seed == 0) index->seed = drawSeed(index);
  if (insertRange<Traits>(index, store, end)) {
    index->seen = n;
    index->seenElements = static_cast<uint32_t>(end);
    return kListOk;
  }
  // The room was reserved, so only a table whose words disagree with its
  // counts (no free entry where entryCount promised one, a chain linked
  // past its members) gets here. The entries written name sub-lists from
  // `seen` on, which finds skip; the index is built afresh from the store
  // alone, or, failing that, dropped, and answers by scanning.
  Index rebuilt{};
  rebuilt.seed = index->seed;
  const int32_t result = indexMore<Traits>(&rebuilt, store);
  freeIndex(index);
  if (result == kListOk) *index = rebuilt;
  return result;
}

template <typename Traits, typename Index>
int32_t indexMore(Index* index, const typename Traits::Store* store, bool fresh) {
  using T = typename Traits::T;
  const int32_t n = store->listCount;
  const int32_t seen = index->seen;
  if (n == seen) return kListOk;
  if (n > kMaxElements<int32_t>) return kListNoMemory;
  uint64_t end = 0;
  if (!endOfNewLists<T>(store, seen, index->seenElements, &end)) return kListNoMemory;
  const auto added = static_cast<uint64_t>(n - seen);
  const uint64_t entries = index->entryCount + added;
  const bool roomy = entries <= entriesIn(index->bucketCount);
  // In place, when the buckets have room and the members can be reserved
  // at a cost in proportion to the index. Otherwise afresh, where a
  // failure midway just drops the new index.
  if (roomy && added <= std::max<uint64_t>(32, static_cast<uint64_t>(seen) / 16)) {
    return indexInPlace<Traits>(index, store, end);
  }
  if (fresh) {
    // A new index with its buckets taken: the fresh build itself.
    if (!growMarks(index, marksFor(n))) return kListNoMemory;
    if (index->seed == 0) index->seed = drawSeed(index);
    if (!insertRange<Traits>(index, store, end)) return kListNoMemory;
    index->seen = n;
    index->seenElements = static_cast<uint32_t>(end);
    return kListOk;
  }
  // Room for every sub-list, as though none shared a hash, so that the
  // build never finds the buckets full; twice as many when they were.
  const uint64_t buckets = std::max<uint64_t>(bucketsFor(static_cast<uint64_t>(n)),
                                              (roomy ? 1ULL : 2ULL) * index->bucketCount);
  Index rebuilt{};
  rebuilt.seed = index->seed;
  if (!takeBuckets(&rebuilt, buckets) || indexMore<Traits>(&rebuilt, store, true) != kListOk) {
    freeIndex(&rebuilt);
    return kListNoMemory;
  }
  freeIndex(index);
  *index = rebuilt;
  return kListOk;
}

template <typename Traits, typename Index>
int32_t updateIndex(Index* index, const typename Traits::Store* store) {
  assert(index != nullptr && store != nullptr);
  if (store->listCount < 0) return kListNoMemory;
  if (store->listCount >= index->seen && index->borrowed == 0) {
    return indexMore<Traits>(index, store);
  }
  // A new store, or blocks that are not the index's: build afresh, and keep
  // the old index unless that succeeds.
  Index fresh{};
  fresh.seed = index->seed;
  if (indexMore<Traits>(&fresh, store) != kListOk) {
    freeIndex(&fresh);
    return kListNoMemory;
  }
  freeIndex(index);
  *index = fresh;
  return kListOk;
}

// A find's scratch: the key's copy and room for a candidate's copy, on the
// stack for short keys. Released by hand, not by a destructor: a cleanup
// on unwinding would need the C++ run-time, which the library does without.
template <typename T>
struct Scratch {
  static constexpr int32_t kOnStack = 64;
  T stack[2 * kOnStack];
  T* heap = nullptr;

  // Room for the key and a candidate of n elements each, or null.
  T* take(int32_t n) {
    if (n <= kOnStack) return stack;
    heap = static_cast<T*>(listRealloc(nullptr, 2 * static_cast<size_t>(n) * sizeof(T)));
    return heap;
  }
};

// Sorts a list that holds no NaN ascending, for comparing it with another:
// any such sort gives the same values in the same order, up to the order
// of -0 and +0, which compare equal, so the comparison answers as after
// sortIntList or sortDoubleList. Short lists by a sorting network.
template <typename T>
void sortForMatch(T* a, int32_t n) {
  if (n >= 2) tarnwick::sortAscending(a, n);
}

// One find: the key, the store, and what the index says of it.
//
// The table answers most finds in a bucket or two, but a long chain (many
// sub-lists with one multiset, or for doubles in the same cells) may have
// to be walked up to `from`, and a key at many cell edges tries many
// multisets. So that a find never costs much more than the plain scan from
// `from`, every such step of the table's work past the first kHeadStart
// (a chain member passed before `from`, a multiset tried, a bucket past the
// home one) also takes one step of that scan; whichever ends first gives
// the answer, the scan's being final as soon as it finds a match or reaches
// the end. Checking members from `from` on is no such step: the scan checks
// each of them too before it can answer.
//
// With `all` set, it finds every match from `from` on instead, handing each
// to `emit` (those of the table in no particular order, then those of the
// scan past `seen` in order); the scan then joins in only as a whole, once
// the table's extra work passes the sub-lists the scan would check.
template <typename Traits, typename Index>
class Finder {
  using T = typename Traits::T;
  using List = typename Traits::List;
  using Store = typename Traits::Store;

 public:
  // `key` holds the key's elements, which the finder may sort in place;
  // `candidate` has room for as many.
  Finder(const Index* index, const Store* store, T* key, int32_t count, T* candidate)
      : index_(index), store_(store), key_(key), count_(count), candidate_(candidate) {
    // An index that has seen more sub-lists than the store has belongs to
    // another store: it is not used.
    if (index->seen <= store->listCount) {
      seen_ = index->seen;
      seenElements_ = index->seenElements;
    }
  }

  // The key's hash, computed already, for a key that tries one multiset.
  void knowHash(uint64_t hash) {
    hash_ = hash;
    hashKnown_ = true;
  }

  int32_t find(int32_t from) {
    if (from < seen_) {
      from_ = from;
      const int32_t found = findIndexed();
      if (found != kNone) return found;
      if (scanning_ && scanAt_ > seen_) return scan(scanAt_, scanOffset_);
      from = seen_;
    }
    return scan(from, offsetOf(from));
  }

  // Every match from `from` on, to emit(i). Returns false when the table
  // gave up and the caller must scan from `from` instead.
  template <typename Emit>
  bool findAll(int32_t from, Emit&& emit) {
    all_ = true;
    if (from < seen_) {
      from_ = from;
      budget_ = kHeadStart + (store_->listCount - from);
      if (!collect(emit)) return false;
      from = seen_;
    }
    scanAll(from, offsetOf(from), emit);
    return true;
  }

  // The plain scan from `from` to the end, every match to emit(i).
  template <typename Emit>
  void scanAll(int32_t i, uint64_t offset, Emit&& emit) {
    const int32_t n = store_->listCount;
    for (; i < n; ++i) {
      if (i == seen_) offset = seenElements_;
      const int32_t count = store_->counts[i];
      if (count == count_ && inRange(i, offset, count) && matches(offset, count)) emit(i);
      offset += static_cast<uint32_t>(count);
    }
  }

  // Whether sub-list i, taken to begin at `offset`, lies in the store. The
  // offsets of indexed sub-lists come from the index's marks, which a
  // forged record may hold anywhere: those must end by `seenElements`, and
  // the scan takes up the store's own counts again from sub-list `seen` on.
  bool inRange(int32_t i, uint64_t offset, int32_t count) const {
    return i >= seen_ || offset + static_cast<uint32_t>(count) <= seenElements_;
  }

  // Where sub-list i begins in the store's data.
  uint64_t offsetOf(int32_t i) const {
    if (i == seen_) return seenElements_;
    if (i < seen_) {
      const int32_t k = i / kMarkEvery;
      uint64_t offset = std::min<uint64_t>(index_->marks[k], seenElements_);
      for (int32_t j = k * kMarkEvery; j < i; ++j)
        offset += static_cast<uint32_t>(store_->counts[j]);
      return std::min(offset, seenElements_);
    }
    uint64_t offset = seenElements_;
    for (int32_t j = seen_; j < i; ++j) offset += static_cast<uint32_t>(store_->counts[j]);
    return offset;
  }

 private:
  static constexpr int32_t kNone = -3;       // no match in from .. seen - 1
  static constexpr int32_t kHeadStart = 32;  // table steps before the scan joins in

  void sortKey() {
    if (keySorted_) return;
    sortForMatch(key_, count_);
    keySorted_ = true;
  }

  // Whether `count` elements at `offset` hold the key's multiset: sorted as
  // a copy, compared as the walking search compares.
  bool matches(uint64_t offset, int32_t count) {
    if (count != count_) return false;
    if (count > 0) std::memcpy(candidate_, store_->data + offset, sizeof(T) * count);
    if (!Traits::canMatch(candidate_, count)) return false;
    sortKey();
    sortForMatch(candidate_, count);
    return Traits::sortedEqual(candidate_, key_, count);
  }

  // The walk of the plain search, from sub-list i at `offset` to the end.
  int32_t scan(int32_t i, uint64_t offset) {
    const int32_t n = store_->listCount;
    for (; i < n; ++i) {
      if (i == seen_) offset = seenElements_;
      const int32_t count = store_->counts[i];
      if (count == count_ && inRange(i, offset, count) && matches(offset, count)) return i;
      offset += static_cast<uint32_t>(count);
    }
    return -1;
  }

  // One step of the table's work. Past the head start it also takes a step
  // of the scan from `from`, and answers true once that scan has its final
  // answer, in `scanned_`. Collecting every match, it answers true once the
  // work passes the budget instead.
  bool stepDecides() {
    if (++work_ <= kHeadStart) return false;
    if (all_) return work_ > budget_;
    if (!scanning_) {
      scanning_ = true;
      scanAt_ = from_;
      scanOffset_ = offsetOf(from_);
    }
    if (scanAt_ == store_->listCount) {
      scanned_ = -1;
      return true;
    }
    if (scanAt_ == seen_) scanOffset_ = seenElements_;
    const int32_t count = store_->counts[scanAt_];
    if (count == count_ && inRange(scanAt_, scanOffset_, count) && matches(scanOffset_, count)) {
      scanned_ = scanAt_;
      return true;
    }
    scanOffset_ += static_cast<uint32_t>(count);
    ++scanAt_;
    return false;
  }

  // Runs visit(hash) for each cell multiset the key can match; true when
  // the scan decided meanwhile.
  template <typename Visit>
  bool eachProbe(Visit&& visit) {
    if (hashKnown_) return visit(hash_);
    Probes probes;
    probes.base = static_cast<uint64_t>(count_) * kCountWeight;
    if (Traits::probesNeedSortedKey(key_, count_)) sortKey();
    Traits::probes(key_, count_, index_->seed, &probes);
    if (probes.count > kMaxProbes) {
      tooMany_ = true;
      return true;
    }
    // Every choice of how many of each group move up, as mixed-radix digits.
    int32_t digits[kMaxGroups] = {};
    uint64_t hash = probes.base;
    bool first = true;
    while (true) {
      if ((!first && stepDecides()) || visit(hash)) return true;
      first = false;
      int32_t g = 0;
      while (g < probes.groups && digits[g] == probes.size[g]) {
        hash -= probes.delta[g] * static_cast<uint64_t>(digits[g]);
        digits[g] = 0;
        ++g;
      }
      if (g == probes.groups) return false;
      ++digits[g];
      hash += probes.delta[g];
    }
  }

  // The first match in from .. seen - 1 by the table, kNone for none, or the
  // scan's answer for the whole store once it has one first.
  int32_t findIndexed() {
    if (index_->bucketCount == 0 || count_ < 0) return kNone;
    int32_t best = kNone;
    const bool decided = eachProbe([&](uint64_t hash) { return walkRun(hash, &best); });
    if (tooMany_) return scan(from_, offsetOf(from_));
    return decided ? scanned_ : best;
  }

  // Every match in from .. seen - 1 by the table; false when the table's
  // work passed the budget (or the key tries too many multisets).
  template <typename Emit>
  bool collect(Emit&& emit) {
    if (index_->bucketCount == 0) return true;
    emit_ = [](void* context, int32_t i) {
      (*static_cast<std::remove_reference_t<Emit>*>(context))(i);
    };
    emitContext_ = &emit;
    int32_t best = kNone;
    return !eachProbe([&](uint64_t hash) { return walkRun(hash, &best); });
  }

  // Looks at every entry with the hash's tag in the run of buckets from its
  // home. True when the scan decided meanwhile.
  bool walkRun(uint64_t hash, int32_t* best) {
    const uint32_t bucketCount = index_->bucketCount;
    const uint64_t tag = tagOf(hash);
    uint32_t b = homeOf(hash, bucketCount);
    // A table far larger than the cache answers after a miss: the key is
    // sorted while the bucket is on its way, not after.
    if (bucketCount >= kEagerBuckets) {
      prefetch(index_->buckets + static_cast<size_t>(b) * kBucketWords);
      sortKey();
    }
    for (uint32_t steps = 0; steps < bucketCount; ++steps) {
      if (steps > 0 && stepDecides()) return true;
      const uint64_t* bucket = index_->buckets + static_cast<size_t>(b) * kBucketWords;
      const uint64_t header = bucket[0];
      for (uint64_t m = matchTag(header, tag); m != 0; m &= m - 1) {
        const uint64_t e = bucket[1 + entryAt(m)];
        if (isChain(e) ? walkChain(memberOf(e), best) : (check(e, best), false)) return true;
      }
      if ((header & kOverflow) == 0) return false;
      b = b + 1 == bucketCount ? 0 : b + 1;
    }
    return false;
  }

  // Checks the sub-list of entry e, if it is from `from` on and before
  // `*best`; a match becomes the best (or is emitted).
  void check(uint64_t e, int32_t* best) {
    const auto i = static_cast<int32_t>(numberOf(e));
    if (i < from_ || (!all_ && *best != kNone && i >= *best)) return;
    const int64_t count = countOf(e, store_, seen_, seenElements_);
    if (count != count_) return;
    if (index_->borrowed != 0) fetchPlace(index_, store_, static_cast<uint32_t>(i));
    if (!matches(offsetIn(e), count_)) return;
    if (index_->borrowed != 0 &&
        !truePlace(index_, store_, static_cast<uint32_t>(i), offsetIn(e), count_)) {
      return;
    }
    if (all_) {
      emit_(emitContext_, i);
    } else {
      *best = i;
    }
  }

  // Walks the chain from member `first` for matches from `from` on, before
  // `*best`. True when the scan decided meanwhile.
  bool walkChain(uint32_t first, int32_t* best) {
    const uint64_t* members = index_->members;
    const uint32_t memberCount = index_->memberCount;
    const auto link = [members](uint32_t m) { return memberOf(members[2 * size_t{m} + 1]); };
    if (first >= memberCount) return false;
    const uint32_t tail = link(first);
    if (tail >= memberCount) return false;
    uint32_t m = first;
    int64_t last = -1;
    // A sound chain visits each member once; ascending numbers already
    // stop a cycle, and the count bounds the walk on its own too.
    for (uint32_t steps = 0; steps < memberCount; ++steps) {
      const uint64_t e = members[2 * size_t{m}];
      const auto i = static_cast<int32_t>(numberOf(e));
      // Members ascend; one that does not marks a record that is not sound.
      if (i <= last) return false;
      last = i;
      if (!all_ && *best != kNone && i >= *best) return false;
      check(e, best);
      if (m == tail) return false;
      // Members from `from` on are checked in ascending order and only up
      // to the best match so far: each is a sub-list the scan would check
      // too before it answers. Only passing members before `from` is work
      // the scan does not do, and only that lets the scan step.
      const bool passed = i < from_;
      m = m == first ? link(tail) : link(m);
      if (m >= memberCount) return false;
      if (passed && stepDecides()) return true;
    }
    return false;
  }

  const Index* index_;
  const Store* store_;
  T* key_;
  int32_t count_;
  T* candidate_;
  bool keySorted_ = false;
  int32_t seen_ = 0;
  uint64_t seenElements_ = 0;
  int32_t from_ = 0;
  int64_t work_ = 0;         // steps of the table's work so far
  bool tooMany_ = false;     // the key tries too many multisets
  bool scanning_ = false;    // whether the scan has joined in
  int32_t scanAt_ = 0;       // the sub-list the scan examines next
  uint64_t scanOffset_ = 0;  // where it begins
  int32_t scanned_ = -1;     // the scan's answer, once it has one
  bool hashKnown_ = false;   // whether hash_ is the key's one multiset's
  uint64_t hash_ = 0;
  bool all_ = false;    // collecting every match
  int64_t budget_ = 0;  // the table's work allowed while collecting
  void (*emit_)(void*, int32_t) = nullptr;
  void* emitContext_ = nullptr;
};

// One find, with the key's hash when the caller has it.
template <typename Traits, typename Index>
int32_t findOne(const Index* index, const typename Traits::Store* store,
                const typename Traits::List* key, int32_t from, const uint64_t* hash) {
  using T = typename Traits::T;
  const int32_t n = key->count;
  if (n < 0) return kListNoMemory;
  from = std::max(from, 0);
  if (from >= store->listCount) return -1;
  // No sub-list can hold such a key.
  if (!isListCount<T>(n) || !Traits::canMatch(key->items, n)) return -1;
  Scratch<T> scratch;
  T* const room = scratch.take(n);
  if (room == nullptr) return kListNoMemory;
  if (n > 0) std::memcpy(room, key->items, sizeof(T) * n);
  Finder<Traits, Index> finder(index, store, room, n, room + n);
  if (hash != nullptr) finder.knowHash(*hash);
  const int32_t found = finder.find(from);
  listFree(scratch.heap);
  return found;
}

template <typename Traits, typename Index>
int32_t quickFind(const Index* index, const typename Traits::Store* store,
                  const typename Traits::List* key, int32_t from, uint64_t hash, bool eager);

// Whether a key tries one multiset only, whose hash the table can look up
// at once.
template <typename Traits, typename Index>
bool hashable(const Index* index, const typename Traits::Store* store, const typename Traits::T* a,
              int32_t n, int32_t from) {
  return index->bucketCount > 0 && index->seen <= store->listCount &&
         std::max(from, 0) < index->seen && isListCount<typename Traits::T>(n) &&
         Traits::canMatch(a, n) && !Traits::probesNeedSortedKey(a, n);
}

template <typename Traits, typename Index>
int32_t findInIndex(const Index* index, const typename Traits::Store* store,
                    const typename Traits::List* key, int32_t from) {
  assert(index != nullptr && store != nullptr && key != nullptr);
  if (key->count >= 0 && hashable<Traits>(index, store, key->items, key->count, from)) {
    const uint64_t hash = hashOf<Traits>(key->items, key->count, index->seed);
    const bool eager = index->bucketCount >= kEagerBuckets;
    const int32_t found = quickFind<Traits>(index, store, key, from, hash, eager);
    if (found != kTakeFullFind) return found;
    return findOne<Traits>(index, store, key, from, &hash);
  }
  return findOne<Traits>(index, store, key, from, nullptr);
}

// The common case of a find, without the finder's machinery: a key of one
// multiset whose run of buckets ends within kQuickRun of its home and holds
// no chain of its tag. Then the answer is the least matching entry from
// `from` on, if any, or -1 when the index has seen the whole store. Any
// other case answers kTakeFullFind, and the caller takes the full find.
constexpr uint32_t kQuickRun = 4;

// The state of a quick find: the key sorted once it needs to be, and the
// best match so far.
template <typename Traits, typename Index>
class QuickFind {
  using T = typename Traits::T;
  using List = typename Traits::List;
  using Store = typename Traits::Store;

 public:
  static constexpr int32_t kShort = 64;

  QuickFind(const Index* index, const Store* store, const List* key, int32_t from)
      : index_(index), store_(store), key_(key), n_(key->count), from_(from) {}

  void sortKey() {
    if (sorted_) return;
    if (n_ > 0) std::memcpy(sortedKey_, key_->items, sizeof(T) * n_);
    sortForMatch(sortedKey_, n_);
    sorted_ = true;
  }

  // Looks at entry e: false when it is a chain's, which the full find
  // must walk.
  bool look(uint64_t e) {
    if (isChain(e)) return false;
    const auto i = static_cast<int32_t>(numberOf(e));
    if (i < from_ || (best_ >= 0 && i >= best_)) return true;
    if (countOf(e, store_, index_->seen, index_->seenElements) != n_) return true;
    if (index_->borrowed != 0) fetchPlace(index_, store_, static_cast<uint32_t>(i));
    if (n_ > 0) std::memcpy(candidate_, store_->data + offsetIn(e), sizeof(T) * n_);
    if (!Traits::canMatch(candidate_, n_)) return true;
    sortKey();
    sortForMatch(candidate_, n_);
    if (!Traits::sortedEqual(candidate_, sortedKey_, n_)) return true;
    if (index_->borrowed != 0 &&
        !truePlace(index_, store_, static_cast<uint32_t>(i), offsetIn(e), n_)) {
      return true;
    }
    best_ = i;
    return true;
  }

  int32_t best() const { return best_; }

 private:
  const Index* index_;
  const Store* store_;
  const List* key_;
  int32_t n_;
  int32_t from_;
  bool sorted_ = false;
  int32_t best_ = -1;
  T sortedKey_[kShort];
  T candidate_[kShort];
};

template <typename Traits, typename Index>
int32_t quickFind(const Index* index, const typename Traits::Store* store,
                  const typename Traits::List* key, int32_t from, uint64_t hash, bool eager) {
  const int32_t seen = index->seen;
  from = std::max(from, 0);
  if (key->count > QuickFind<Traits, Index>::kShort || seen > store->listCount || from >= seen) {
    return kTakeFullFind;
  }
  const uint32_t bucketCount = index->bucketCount;
  uint32_t b = homeOf(hash, bucketCount);
  QuickFind<Traits, Index> quick(index, store, key, from);
  // A bucket far from the cache: the key is sorted while it comes.
  if (eager) {
    prefetch(index->buckets + static_cast<size_t>(b) * kBucketWords);
    quick.sortKey();
  }
  const uint64_t tag = tagOf(hash);
  for (uint32_t steps = 0; steps < std::min(kQuickRun, bucketCount); ++steps) {
    const uint64_t* bucket = index->buckets + static_cast<size_t>(b) * kBucketWords;
    const uint64_t header = bucket[0];
    for (uint64_t m = matchTag(header, tag); m != 0; m &= m - 1) {
      if (!quick.look(bucket[1 + entryAt(m)])) return kTakeFullFind;
    }
    if ((header & kOverflow) == 0) {
      if (quick.best() >= 0) return quick.best();
      return seen == store->listCount ? -1 : kTakeFullFind;
    }
    b = b + 1 == bucketCount ? 0 : b + 1;
  }
  return kTakeFullFind;
}

// Finds for every key of a store as a pipeline: key k + 2 * kDepth is
// hashed and its home bucket fetched, key k + kDepth's bucket is read and
// its first candidate's elements fetched, and key k is found, by then
// mostly from lines in the cache. A table small enough for the cache is
// not fetched ahead.
template <typename Traits, typename Index>
class Batch {
  using T = typename Traits::T;
  using List = typename Traits::List;
  using Store = typename Traits::Store;

 public:
  static constexpr int32_t kDepth = 8;

  Batch(const Index* index, const Store* store, const Store* keys, int32_t from)
      : index_(index),
        store_(store),
        keys_(keys),
        from_(from),
        far_(index->bucketCount >= kEagerBuckets) {}

  // Takes key k (the next after the last taken) in: false for a negative
  // count.
  bool hash(int32_t k) {
    const int32_t c = keys_->counts[k];
    Pending& p = ring_[k % kRing];
    p.key.items = keys_->data + offset_;
    p.key.count = c;
    if (c < 0) return false;
    offset_ += static_cast<uint32_t>(c);
    p.hashed = hashable<Traits>(index_, store_, p.key.items, c, from_);
    if (p.hashed) {
      p.hash = hashOf<Traits>(p.key.items, c, index_->seed);
      if (far_) prefetch(bucketOf(p.hash));
    }
    return true;
  }

  // Reads key k's bucket and fetches its first candidate.
  void fetch(int32_t k) const {
    const Pending& p = ring_[k % kRing];
    if (!p.hashed || !far_) return;
    const uint64_t* bucket = bucketOf(p.hash);
    // A run that goes on: its next bucket too.
    if ((bucket[0] & kOverflow) != 0) {
      prefetch(bucket + 1 + kBucketEntries ==
                       index_->buckets + kBucketWords * size_t{index_->bucketCount}
                   ? index_->buckets
                   : bucket + kBucketWords);
    }
    const uint64_t m = matchTag(bucket[0], tagOf(p.hash));
    if (m == 0) return;
    const uint64_t e = bucket[1 + entryAt(m)];
    const int32_t n = p.key.count;
    if (isChain(e)) {
      if (memberOf(e) < index_->memberCount) prefetch(index_->members + 2 * size_t{memberOf(e)});
    } else if (n > 0 && offsetIn(e) + static_cast<uint64_t>(n) <= index_->seenElements) {
      prefetch(store_->data + offsetIn(e));
      prefetch(store_->data + offsetIn(e) + n - 1);
      if (index_->borrowed != 0 && numberOf(e) < static_cast<uint32_t>(index_->seen)) {
        fetchPlace(index_, store_, numberOf(e));
      }
    }
  }

  // Key k's answer.
  int32_t find(int32_t k) const {
    const Pending& p = ring_[k % kRing];
    if (!p.hashed) return findOne<Traits>(index_, store_, &p.key, from_, nullptr);
    const int32_t found = quickFind<Traits>(index_, store_, &p.key, from_, p.hash, false);
    return found != kTakeFullFind ? found : findOne<Traits>(index_, store_, &p.key, from_, &p.hash);
  }

 private:
  static constexpr int32_t kRing = 32;  // more than 2 * kDepth keys in flight
  struct Pending {
    List key;
    uint64_t hash;
    bool hashed;
  };

  const uint64_t* bucketOf(uint64_t h) const {
    return index_->buckets + static_cast<size_t>(homeOf(h, index_->bucketCount)) * kBucketWords;
  }

  const Index* index_;
  const Store* store_;
  const Store* keys_;
  int32_t from_;
  bool far_;  // whether the buckets are mostly out of the cache: fetch ahead
  uint64_t offset_ = 0;
  Pending ring_[kRing] = {};
};

template <typename Traits, typename Index>
int32_t findManyInIndex(const Index* index, const typename Traits::Store* store,
                        const typename Traits::Store* keys, int32_t from, int32_t* results) {
  assert(index != nullptr && store != nullptr && keys != nullptr);
  const int32_t n = keys->listCount;
  if (n < 0) return kListNoMemory;
  assert(results != nullptr || n == 0);
  constexpr int32_t kDepth = Batch<Traits, Index>::kDepth;
  Batch<Traits, Index> batch(index, store, keys, from);
  for (int32_t k = -2 * kDepth; k < n; ++k) {
    if (k + 2 * kDepth < n && !batch.hash(k + 2 * kDepth)) return kListNoMemory;
    if (k + kDepth >= 0 && k + kDepth < n) batch.fetch(k + kDepth);
    if (k < 0) continue;
    const int32_t found = batch.find(k);
    if (found == kListNoMemory) return kListNoMemory;
    results[k] = found;
  }
  return kListOk;
}

// Two copies of sub-lists for comparing them sorted: on the stack up to
// kOnStack elements each, past that from the allocator, grown into a new
// block that replaces the old one only once it is had.
struct PairScratch {
  static constexpr int32_t kOnStack = 64;
  int32_t stack[2 * kOnStack];
  int32_t* items = stack;
  int64_t room = kOnStack;  // elements each of the two copies may hold

  // Room for two copies of n elements each, or null.
  int32_t* take(int32_t n) {
    if (n <= room) return items;
    auto* block =
        static_cast<int32_t*>(listRealloc(nullptr, 2 * static_cast<size_t>(n) * sizeof(int32_t)));
    if (block == nullptr) return nullptr;
    release();
    items = block;
    room = n;
    return items;
  }
  void release() {
    if (items != stack) listFree(items);
  }
};

// Every sub-list's first match, for ints, from the index's chains: equal
// multisets have equal hashes, and an index built here holds one entry per
// distinct hash (an insert whose hash an entry has joins its chain), so a
// sub-list whose entry is not a chain's is the only one of its multiset,
// and a chain's members, ascending, are the only sub-lists that can match
// each other. Each member is compared with the chain's first; one that
// differs from it (two multisets sharing a 64-bit hash) and any sub-list
// the walk did not reach keep -1 in `first`, for a find to settle. Reads
// the buckets in order and the elements of chain members only. False when
// the scratch of a long member cannot be had.
class ChainMatches {
 public:
  ChainMatches(const IntListIndex* index, const IntListStore* store, int32_t* first)
      : index_(index), store_(store), first_(first) {}
  ChainMatches(const ChainMatches&) = delete;
  ChainMatches& operator=(const ChainMatches&) = delete;
  // No destructor: a class with one would make this file need the C++
  // run-time's unwinding, which C programs linking the library lack.
  void release() { scratch_.release(); }

  // Walks the chain from member `head` as walkChain does, within its
  // bounds; false when the scratch of a long member cannot be had.
  bool walk(uint32_t head) {
    const uint32_t memberCount = index_->memberCount;
    if (head >= memberCount || link(head) >= memberCount) return true;
    const uint32_t tail = link(head);
    last_ = -1;
    firstNumber_ = -1;
    firstCount_ = -1;
    uint32_t m = head;
    for (uint32_t steps = 0; steps < memberCount; ++steps) {
      const Step step = visit(index_->members[2 * size_t{m}]);
      if (step != Step::kOn) return step == Step::kEnd;
      if (m == tail) return true;
      m = m == head ? link(tail) : link(m);
      if (m >= memberCount) return true;
    }
    return true;
  }

 private:
  enum class Step { kOn, kEnd, kNoMemory };

  uint32_t link(uint32_t m) const { return memberOf(index_->members[2 * size_t{m} + 1]); }

  // One member: the chain's first is sorted into the scratch; a later one
  // of its count is sorted beside it and compared.
  Step visit(uint64_t e) {
    const auto i = static_cast<int32_t>(numberOf(e));
    const int64_t count = countOf(e, store_, index_->seen, index_->seenElements);
    if (i <= last_ || i >= store_->listCount || count < 0) return Step::kEnd;
    last_ = i;
    const int32_t* const items = store_->data + offsetIn(e);
    if (firstNumber_ < 0) {
      firstNumber_ = i;
      firstCount_ = count;
      first_[i] = i;
      sorted_ = scratch_.take(static_cast<int32_t>(count));
      if (sorted_ == nullptr) return Step::kNoMemory;
      sortedCopy(items, count, sorted_);
    } else if (count == firstCount_) {
      int32_t* const other = sorted_ + scratch_.room;
      sortedCopy(items, count, other);
      if (IntTraits::sortedEqual(sorted_, other, static_cast<int32_t>(count))) {
        first_[i] = firstNumber_;
      }
    }
    return Step::kOn;
  }

  static void sortedCopy(const int32_t* items, int64_t count, int32_t* to) {
    if (count > 0) std::memcpy(to, items, sizeof(int32_t) * static_cast<size_t>(count));
    sortForMatch(to, static_cast<int32_t>(count));
  }

  const IntListIndex* index_;
  const IntListStore* store_;
  int32_t* first_;
  PairScratch scratch_;
  int32_t* sorted_ = nullptr;
  int64_t last_ = -1;
  int32_t firstNumber_ = -1;
  int64_t firstCount_ = -1;
};

bool firstMatchesOfChains(const IntListIndex* index, const IntListStore* store, int32_t* first) {
  const int32_t n = store->listCount;
  ChainMatches chains(index, store, first);
  bool ok = true;
  for (uint32_t b = 0; b < index->bucketCount && ok; ++b) {
    const uint64_t* const bucket = index->buckets + static_cast<size_t>(b) * kBucketWords;
    for (int32_t k = 0; k < kBucketEntries && ((bucket[0] >> (8 * k)) & 0xff) != 0 && ok; ++k) {
      const uint64_t e = bucket[1 + k];
      if (isChain(e)) {
        ok = chains.walk(memberOf(e));
      } else if (numberOf(e) < static_cast<uint32_t>(n)) {
        first[numberOf(e)] = static_cast<int32_t>(numberOf(e));
      }
    }
  }
  chains.release();
  return ok;
}

// The first matches of ints through an index with blocks of its own: the
// chains settle most, a find each of the rest.
int32_t intDuplicatesFromChains(const IntListIndex* index, const IntListStore* store,
                                int32_t* firstMatches) {
  const int32_t n = store->listCount;
  std::fill(firstMatches, firstMatches + n, -1);
  if (!firstMatchesOfChains(index, store, firstMatches)) return kListNoMemory;
  int64_t offset = 0;
  for (int32_t i = 0; i < n; offset += store->counts[i], ++i) {
    if (firstMatches[i] >= 0) continue;
    const IntList sub{store->data + offset, store->counts[i]};
    const int32_t found = findInIndex<IntTraits>(index, store, &sub, 0);
    if (found == kListNoMemory) return kListNoMemory;
    firstMatches[i] = found < 0 || found > i ? i : found;
  }
  return kListOk;
}

// Every sub-list's first match through an index brought up to date first.
// Ints take it from the chains where the index's blocks are its own (a
// borrowed index's words no check has read) and find only the sub-lists
// that leaves open; doubles, whose matches may lie in a neighbouring
// cell's chain, find every sub-list, in one batched find of the store in
// itself. A sub-list always matches itself unless it holds a NaN (the find
// then answers -1), and an index whose words no check has read answers
// real matches only, never a later sub-list past the one it missed: every
// answer outside 0 .. i stands for i.
template <typename Traits, typename Index>
int32_t findDuplicatesInIndex(Index* index, const typename Traits::Store* store,
                              int32_t* firstMatches) {
  assert(index != nullptr && store != nullptr);
  if (index == nullptr || store == nullptr) return kListNoMemory;
  const int32_t n = store->listCount;
  if (n < 0) return kListNoMemory;
  if (n == 0) return kListOk;
  assert(firstMatches != nullptr);
  if (firstMatches == nullptr) return kListNoMemory;
  if (index->seen != n && updateIndex<Traits>(index, store) != kListOk) return kListNoMemory;
  if constexpr (std::is_same_v<Traits, IntTraits>) {
    if (index->borrowed == 0) return intDuplicatesFromChains(index, store, firstMatches);
  }
  if (findManyInIndex<Traits>(index, store, store, 0, firstMatches) != kListOk) {
    return kListNoMemory;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (firstMatches[i] < 0 || firstMatches[i] > i) firstMatches[i] = i;
  }
  return kListOk;
}

// The sizes of an index record, against each other and the store.
template <typename T, typename Index, typename Store>
int32_t checkIndex(const Index* index, const Store* store) {
  assert(index != nullptr && store != nullptr);
  const auto aligned = [](const void* p, uintptr_t to) {
    return reinterpret_cast<uintptr_t>(p) % to == 0;
  };
  if (index->seen < 0 || store->listCount < 0 || index->seen > store->listCount) return 0;
  if (index->bucketCount > 0 && (index->buckets == nullptr || !aligned(index->buckets, 8))) {
    return 0;
  }
  if (index->entryCount > static_cast<uint64_t>(index->bucketCount) * kBucketEntries) return 0;
  if (index->memberCount > index->memberRoom || index->memberRoom > kNumberMask) return 0;
  if (index->memberRoom > 0 && (index->members == nullptr || !aligned(index->members, 8))) {
    return 0;
  }
  if (index->markRoom < marksFor(index->seen)) return 0;
  if (index->markRoom > 0 && (index->marks == nullptr || !aligned(index->marks, 4))) return 0;
  // Each mark where its sub-list begins, and the sum where the last ends.
  uint64_t offset = 0;
  for (int32_t i = 0; i < index->seen; i += kMarkEvery) {
    if (index->marks[i / kMarkEvery] != offset) return 0;
    const tarnwick::CountSum sum =
        tarnwick::sumCounts(store->counts + i, std::min(kMarkEvery, index->seen - i));
    if (sum.bits > static_cast<uint32_t>(kMaxElements<T>)) return 0;
    offset += sum.total;
  }
  return offset == index->seenElements ? 1 : 0;
}

// The words of an index against its counts and the store: see
// search/index_check.h. For an index whose sizes passed checkIndex. Its
// block holds where each sub-list begins, then a bit per sub-list named
// and one per member visited.
template <typename Traits, typename Index>
class WordCheck {
 public:
  WordCheck(const Index* index, const typename Traits::Store* store)
      : index_(index),
        store_(store),
        seen_(static_cast<uint32_t>(index->seen)),
        memberCount_(index->memberCount) {}
  WordCheck(const WordCheck&) = delete;
  WordCheck& operator=(const WordCheck&) = delete;
  ~WordCheck() = default;
  // Released by hand, not by the destructor, whose cleanup on unwinding
  // would need the C++ run-time, which the library does without.
  void release() {
    listFree(starts_);
    starts_ = nullptr;
  }

  int32_t run() {
    const uint64_t starts = uint64_t{seen_} + 1;
    const uint64_t words =
        starts + (uint64_t{seen_} + 31) / 32 + (uint64_t{memberCount_} + 31) / 32;
    if (words > SIZE_MAX / sizeof(uint32_t)) return kListNoMemory;
    starts_ = static_cast<uint32_t*>(listCalloc(static_cast<size_t>(words), sizeof(uint32_t)));
    if (starts_ == nullptr) return kListNoMemory;
    named_ = starts_ + starts;
    visited_ = named_ + (seen_ + 31) / 32;
    for (uint32_t i = 0; i < seen_; ++i) {
      starts_[i + 1] = starts_[i] + static_cast<uint32_t>(store_->counts[i]);
    }
    uint64_t entries = 0;
    for (uint32_t b = 0; b < index_->bucketCount; ++b) {
      const uint64_t* bucket = index_->buckets + static_cast<size_t>(b) * kBucketWords;
      if (b + kCheckAhead < index_->bucketCount)
        fetchNamed(bucket + size_t{kCheckAhead} * kBucketWords);
      if (!bucketSound(bucket)) return kListBadFile;
      entries += static_cast<uint64_t>(firstEmpty(bucket[0]));
    }
    const bool sound =
        entries == index_->entryCount && members_ == memberCount_ && unnamedMatchNothing();
    return sound ? kListOk : kListBadFile;
  }

 private:
  // Sets bit k; whether it was clear.
  static bool take(uint32_t* bits, uint32_t k) {
    const uint32_t bit = 1u << (k % 32);
    const bool was = (bits[k / 32] & bit) != 0;
    bits[k / 32] |= bit;
    return !was;
  }

  // Entries name sub-lists in hash order, so each check reads a start and
  // a count far from the last: those of a bucket some way ahead are
  // fetched while this one is checked, which overlaps their cache misses.
  static constexpr uint32_t kCheckAhead = 16;
  void fetchNamed(const uint64_t* bucket) const {
    const int32_t used = firstEmpty(bucket[0]);
    for (int32_t k = 0; k < used; ++k) {
      const uint64_t e = bucket[1 + k];
      const uint32_t i = numberOf(e);
      if (isChain(e) || i >= seen_) continue;
      prefetch(starts_ + i);
      prefetch(store_->counts + i);
    }
  }

  // An entry that is no chain's: its sub-list, where it begins, its count,
  // and named for the first time.
  bool names(uint64_t e) {
    const uint32_t i = numberOf(e);
    if (isChain(e) || i >= seen_ || offsetIn(e) != starts_[i]) return false;
    const auto count = static_cast<uint64_t>(store_->counts[i]);
    return e >> kCountShift == std::min(count, kLongCount) && take(named_, i);
  }

  uint64_t link(uint32_t k) const { return index_->members[2 * size_t{k} + 1]; }

  // The chain from member `first`: first, link(tail), ..., tail, ascending
  // and each member visited once.
  bool chainSound(uint32_t first) {
    if (first >= memberCount_ || link(first) >= memberCount_ || link(first) == first) return false;
    const auto tail = static_cast<uint32_t>(link(first));
    uint32_t k = first;
    int64_t last = -1;
    for (uint32_t steps = 0; steps < memberCount_; ++steps) {
      const uint64_t e = index_->members[2 * size_t{k}];
      if (!take(visited_, k) || static_cast<int64_t>(numberOf(e)) <= last || !names(e)) {
        return false;
      }
      last = numberOf(e);
      ++members_;
      if (k == tail) return true;
      const uint64_t next = k == first ? link(tail) : link(k);
      if (next >= memberCount_) return false;
      k = static_cast<uint32_t>(next);
    }
    return false;
  }

  // Tags from the first entry on, none after the first empty one, and of
  // the last byte only the run's flag; then every entry sound.
  bool bucketSound(const uint64_t* bucket) {
    const uint64_t header = bucket[0];
    const int32_t used = firstEmpty(header);
    if ((header & ~kTagBytes & ~kOverflow) != 0 ||
        (used != kBucketEntries && (header & kTagBytes) >> (8 * used) != 0)) {
      return false;
    }
    for (int32_t k = 0; k < used; ++k) {
      const uint64_t e = bucket[1 + k];
      // All 58 bits of a chain's member number, not the 32 finds take.
      const bool sound =
          isChain(e) ? (e & kMemberMask) < memberCount_ && chainSound(memberOf(e)) : names(e);
      if (!sound) return false;
    }
    return true;
  }

  // A sub-list named nowhere is one that can match nothing.
  bool unnamedMatchNothing() const {
    for (uint32_t i = 0; i < seen_; ++i) {
      if ((named_[i / 32] >> (i % 32) & 1) == 0 &&
          Traits::canMatch(store_->data + starts_[i], store_->counts[i])) {
        return false;
      }
    }
    return true;
  }

  const Index* index_;
  const typename Traits::Store* store_;
  uint32_t seen_;
  uint32_t memberCount_;
  uint32_t* starts_ = nullptr;
  uint32_t* named_ = nullptr;
  uint32_t* visited_ = nullptr;
  uint64_t members_ = 0;
};

template <typename Traits, typename Index>
int32_t checkWords(const Index* index, const typename Traits::Store* store) {
  WordCheck<Traits, Index> check(index, store);
  const int32_t result = check.run();
  check.release();
  return result;
}

// The spread of an index's entries over their home buckets.
template <typename Traits, typename Index>
tarnwick::IndexSpread spreadOf(const Index* index, const typename Traits::Store* store) {
  tarnwick::IndexSpread spread;
  const uint32_t bucketCount = index->bucketCount;
  auto* homes = static_cast<uint32_t*>(listCalloc(std::max<size_t>(bucketCount, 1), 4));
  if (homes == nullptr) return spread;
  spread.buckets = bucketCount;
  const int32_t seen = index->seen;
  for (uint32_t b = 0; b < bucketCount; ++b) {
    const uint64_t* bucket = index->buckets + static_cast<size_t>(b) * kBucketWords;
    for (int32_t k = 0; k < firstEmpty(bucket[0]); ++k) {
      uint64_t e = bucket[1 + k];
      if (isChain(e)) {
        if (memberOf(e) >= index->memberCount) continue;
        e = index->members[2 * size_t{memberOf(e)}];
      }
      const int64_t count = countOf(e, store, seen, index->seenElements);
      if (count < 0) continue;
      const uint64_t hash =
          hashOf<Traits>(store->data + offsetIn(e), static_cast<int32_t>(count), index->seed);
      const uint32_t n = ++homes[homeOf(hash, bucketCount)];
      spread.largestHome = std::max(spread.largestHome, n);
      ++spread.entries;
    }
  }
  for (uint32_t b = 0; b < bucketCount; ++b) spread.emptyHomes += homes[b] == 0 ? 1 : 0;
  listFree(homes);
  return spread;
}

// Matches gathered for findAll: the first ones on the stack, more from the
// allocator, doubling.
struct Found {
  static constexpr int32_t kOnStack = 64;
  int32_t stack[kOnStack];
  int32_t* items = stack;
  int64_t count = 0;
  int64_t room = kOnStack;
  bool failed = false;

  void add(int32_t i) {
    if (failed) return;
    if (count == room) {
      const int64_t grown = 2 * room;
      auto* block = static_cast<int32_t*>(listRealloc(
          items == stack ? nullptr : items, static_cast<size_t>(grown) * sizeof(int32_t)));
      if (block == nullptr) {
        failed = true;
        return;
      }
      if (items == stack) std::memcpy(block, stack, sizeof stack);
      items = block;
      room = grown;
    }
    items[count++] = i;
  }
  void release() {
    if (items != stack) listFree(items);
  }
};

template <typename Traits, typename Index>
int32_t findAllInIndex(const Index* index, const typename Traits::Store* store,
                       const typename Traits::List* key, int32_t from, int32_t* results,
                       int32_t capacity) {
  using T = typename Traits::T;
  assert(index != nullptr && store != nullptr && key != nullptr);
  assert(results != nullptr || capacity <= 0);
  const int32_t n = key->count;
  if (n < 0) return kListNoMemory;
  capacity = std::max(capacity, 0);
  from = std::max(from, 0);
  if (from >= store->listCount) return 0;
  if (!isListCount<T>(n) || !Traits::canMatch(key->items, n)) return 0;
  Scratch<T> scratch;
  T* const room = scratch.take(n);
  if (room == nullptr) return kListNoMemory;
  if (n > 0) std::memcpy(room, key->items, sizeof(T) * n);
  int32_t total = 0;
  const auto put = [&](int32_t i) {
    if (total < capacity) results[total] = i;
    ++total;
  };
  // The table's matches may come from several runs, out of order: they are
  // gathered, sorted and made unique. The scan's come after them, in order.
  Found found;
  Finder<Traits, Index> finder(index, store, room, n, room + n);
  if (finder.findAll(from, [&found](int32_t i) { found.add(i); })) {
    // Two multisets a key tries may share a tag and a home bucket, and so
    // reach the same entries: a sub-list may come twice.
    std::sort(found.items, found.items + found.count);
    const int32_t* const end = std::unique(found.items, found.items + found.count);
    for (const int32_t* i = found.items; i != end; ++i) put(*i);
  } else {
    Finder<Traits, Index> scanner(index, store, room, n, room + n);
    scanner.scanAll(from, scanner.offsetOf(from), put);
  }
  const bool failed = found.failed;
  found.release();
  listFree(scratch.heap);
  return failed ? kListNoMemory : total;
}

}  // namespace

int32_t updateIntListIndex(IntListIndex* index, const IntListStore* store) {
  return updateIndex<IntTraits>(index, store);
}

int32_t updateDoubleListIndex(DoubleListIndex* index, const DoubleListStore* store) {
  return updateIndex<DoubleTraits>(index, store);
}

int32_t findIntListInIndex(const IntListIndex* index, const IntListStore* store, const IntList* key,
                           int32_t from) {
  return findInIndex<IntTraits>(index, store, key, from);
}

int32_t findDoubleListInIndex(const DoubleListIndex* index, const DoubleListStore* store,
                              const DoubleList* key, int32_t from) {
  return findInIndex<DoubleTraits>(index, store, key, from);
}

int32_t findIntListsInIndex(const IntListIndex* index, const IntListStore* store,
                            const IntListStore* keys, int32_t from, int32_t* results) {
  return findManyInIndex<IntTraits>(index, store, keys, from, results);
}

int32_t findDoubleListsInIndex(const DoubleListIndex* index, const DoubleListStore* store,
                               const DoubleListStore* keys, int32_t from, int32_t* results) {
  return findManyInIndex<DoubleTraits>(index, store, keys, from, results);
}

int32_t findAllIntListsInIndex(const IntListIndex* index, const IntListStore* store,
                               const IntList* key, int32_t from, int32_t* results,
                               int32_t capacity) {
  return findAllInIndex<IntTraits>(index, store, key, from, results, capacity);
}

int32_t findAllDoubleListsInIndex(const DoubleListIndex* index, const DoubleListStore* store,
                                  const DoubleList* key, int32_t from, int32_t* results,
                                  int32_t capacity) {
  return findAllInIndex<DoubleTraits>(index, store, key, from, results, capacity);
}

int32_t findIntListDuplicatesInIndex(IntListIndex* index, const IntListStore* store,
                                     int32_t* firstMatches) {
  return findDuplicatesInIndex<IntTraits>(index, store, firstMatches);
}

int32_t findDoubleListDuplicatesInIndex(DoubleListIndex* index, const DoubleListStore* store,
                                        int32_t* firstMatches) {
  return findDuplicatesInIndex<DoubleTraits>(index, store, firstMatches);
}

int32_t checkIntListIndex(const IntListIndex* index, const IntListStore* store) {
  return checkIndex<int32_t>(index, store);
}

int32_t checkDoubleListIndex(const DoubleListIndex* index, const DoubleListStore* store) {
  return checkIndex<double>(index, store);
}

void freeIntListIndex(IntListIndex* index) {
  if (index != nullptr) freeIndex(index);
}

void freeDoubleListIndex(DoubleListIndex* index) {
  if (index != nullptr) freeIndex(index);
}

namespace tarnwick {

int32_t checkIndexWords(const IntListIndex* index, const IntListStore* store) {
  return checkWords<IntTraits>(index, store);
}

int32_t checkIndexWords(const DoubleListIndex* index, const DoubleListStore* store) {
  return checkWords<DoubleTraits>(index, store);
}

IndexSpread spreadOfIndex(const IntListIndex* index, const IntListStore* store) {
  return spreadOf<IntTraits>(index, store);
}

IndexSpread spreadOfIndex(const DoubleListIndex* index, const DoubleListStore* store) {
  return spreadOf<DoubleTraits>(index, store);
}

}  // namespace tarnwick
