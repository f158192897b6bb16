// SPDX-License-Identifier: MIT
// The threaded sort: a most-significant-digit partition of the keys of
// sort_keys.h into buckets, counted and scattered by every thread at once,
// then each bucket sorted by the one-thread kernel on whichever thread is
// free. Two threads split the list in place instead (see Split below).
//
// A level of the partition works on a range of the list:
// - the smallest and largest key of the range, each thread over its part
//   (not on the first level of ints: see partitionLevel);
// - each thread counts its part's keys in 2^16 fine bins of (key - least)
//   shifted right so that the largest lands in the last bin or before;
// - consecutive fine bins are grouped into at most 2,049 buckets of about
//   1/1024 of the range each; a bin larger than that is a bucket of its
//   own (fewer, larger buckets scatter faster but sort slower: 1/128 was
//   the slower of the two on 10^8 random ints, BENCHMARKS.md);
// - each thread scatters its part into the other block, bucket by bucket,
//   in the order of its part (where in each bucket its elements go follows
//   from the counts of the threads before it);
// - the threads take buckets one after another and sort each with the
//   one-thread kernel, moving it back into the list first when the level
//   wrote into the scratch block. A bin of one key needs no sort, only that
//   move, which the threads share. A bucket of one bin larger than half a
//   thread's share of the whole list (a value repeated over much of it, or
//   values packed into a narrow range) would leave the other threads idle:
//   every thread takes part in the next level of the partition on it
//   instead, between the two blocks the other way round.
// Bins narrow by 16 bits of key a level, so a 64-bit key reaches bins of
// one key by the fifth level. Equal values whose bits differ are only the
// zeros of doubles, which the one-thread kernel leaves in no particular
// order of their signs either; callers set those.
#include "search/parallel_sort.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "lists/list_alloc.h"
#include "search/sort_kernels.h"
#include "search/sort_keys.h"
#include "search/sort_threads.h"

namespace tarnwick {
namespace {

constexpr int kFineBits = 16;
constexpr uint32_t kFine = uint32_t{1} << kFineBits;
// A bucket closes before the bin that would take it past 1/kBucketParts of
// the range: every bucket but the last then holds more than half of that,
// or a bin larger than it, so there are at most 2 * kBucketParts + 1.
constexpr int32_t kBucketParts = 1024;
constexpr int32_t kMaxBuckets = 2 * kBucketParts + 2;
// Levels of the partition: bins of 64-bit keys narrow by 16 bits a level.
constexpr int kMaxDepth = 5;

// The per-level tables: bucket starts, and the kinds of the buckets.
constexpr size_t kStartsCount = size_t{kMaxDepth} * (kMaxBuckets + 1);
constexpr size_t kKindsCount = size_t{kMaxDepth} * kMaxBuckets;

// The scatter gathers each bucket's elements in a line of 64 bytes of its
// own, and writes a line to the bucket's place whole once it fills.
constexpr size_t kLineBytes = 64;

enum BucketKind : uint8_t { kSortIt, kOneKey, kPartitionIt };

int bitWidth(uint64_t x) {
  int width = 0;
  for (; x != 0; x >>= 1) ++width;
  return width;
}

size_t roundUp(size_t bytes) { return (bytes + 7) & ~size_t{7}; }

// The one-thread sort of a range: for doubles all finite, the vector
// sort's way for those.
void sortRange(int32_t* a, int32_t count, bool /*finite*/) { sortAscending(a, count); }

void sortRange(double* a, int32_t count, bool finite) {
  if (finite) {
    sortFiniteAscending(a, count);
  } else {
    sortAscending(a, count);
  }
}

template <typename T>
struct Sorting {
  using K = decltype(keyOf(T{}));

  T* list = nullptr;
  T* scratch = nullptr;
  int32_t n = 0;
  bool finite = false;
  int32_t bigBucket = 0;  // buckets larger than this are partitioned again

  // Shared by the members, in one scratch block with `scratch`.
  K* lows = nullptr;             // per member: the smallest key of its part
  K* highs = nullptr;            // per member: the largest
  uint32_t* fine = nullptr;      // per member: kFine bin counts
  uint32_t* bins = nullptr;      // kFine: the bin counts of all members
  uint16_t* bucketOf = nullptr;  // kFine: the bucket of each bin
  int32_t* places = nullptr;     // per member: kMaxBuckets next places
  T* lines = nullptr;            // per member: kMaxBuckets lines of the scatter
  int32_t* starts = nullptr;     // per level: kMaxBuckets + 1 bucket starts
  uint8_t* kinds = nullptr;      // per level: kMaxBuckets BucketKind
  int32_t buckets[kMaxDepth] = {};
  std::atomic<int32_t> next{0};  // the next bucket to sort

  static constexpr size_t kLine = kLineBytes / sizeof(T);
  // Whether the scatter goes through lines: for ints. Doubles, 8 to a
  // line, scattered directly as fast with 2 threads and faster with 8
  // (10^8 random doubles, BENCHMARKS.md), and their block is spared the
  // lines.
  static constexpr bool kLines = sizeof(T) == 4;

  // The block: the scratch list first, then every table, 8-byte aligned,
  // the scratch list and the lines on a line's boundary (the block has
  // two lines' room to spare).
  static size_t bytesFor(int32_t n, int32_t members) {
    const auto m = static_cast<size_t>(members);
    return roundUp(sizeof(T) * static_cast<size_t>(n)) + roundUp(2 * m * sizeof(K)) +
           roundUp(m * kFine * sizeof(uint32_t)) + roundUp(kFine * sizeof(uint32_t)) +
           roundUp(kFine * sizeof(uint16_t)) + roundUp(m * kMaxBuckets * sizeof(int32_t)) +
           roundUp(kStartsCount * sizeof(int32_t)) + roundUp(kKindsCount) + 2 * kLineBytes +
           (kLines ? m * kMaxBuckets * kLineBytes : 0);
  }

  void carve(unsigned char* block, int32_t members) {
    const auto m = static_cast<size_t>(members);
    auto take = [&block](size_t bytes) {
      unsigned char* const at = block;
      block += roundUp(bytes);
      return at;
    };
    block += (kLineBytes - reinterpret_cast<uintptr_t>(block) % kLineBytes) % kLineBytes;
    scratch = reinterpret_cast<T*>(take(sizeof(T) * static_cast<size_t>(n)));
    const size_t skip = (kLineBytes - reinterpret_cast<uintptr_t>(block) % kLineBytes) % kLineBytes;
    lines = reinterpret_cast<T*>(take(skip + (kLines ? m * kMaxBuckets * kLineBytes : 0)) + skip);
    lows = reinterpret_cast<K*>(take(2 * m * sizeof(K)));
    highs = lows + m;
    fine = reinterpret_cast<uint32_t*>(take(m * kFine * sizeof(uint32_t)));
    bins = reinterpret_cast<uint32_t*>(take(kFine * sizeof(uint32_t)));
    bucketOf = reinterpret_cast<uint16_t*>(take(kFine * sizeof(uint16_t)));
    places = reinterpret_cast<int32_t*>(take(m * kMaxBuckets * sizeof(int32_t)));
    starts = reinterpret_cast<int32_t*>(take(kStartsCount * sizeof(int32_t)));
    kinds = take(kKindsCount);
  }

  void sortBucket(T* a, int32_t count) const { sortRange(a, count, finite); }
};

// The part [*from, *to) of `count` elements at `lo` that member m of
// `members` takes.
void partOf(int32_t lo, int32_t count, int32_t m, int32_t members, int32_t* from, int32_t* to) {
  *from = lo + static_cast<int32_t>(int64_t{count} * m / members);
  *to = lo + static_cast<int32_t>(int64_t{count} * (m + 1) / members);
}

// Member m's share of copying src[lo .. lo+count-1] to the list.
template <typename T>
void copyShare(const T* src, T* list, int32_t lo, int32_t count, int32_t m, int32_t members) {
  int32_t from = 0;
  int32_t to = 0;
  partOf(lo, count, m, members, &from, &to);
  if (to > from) std::memcpy(list + from, src + from, sizeof(T) * static_cast<size_t>(to - from));
}

// One level over src[lo .. lo+count-1], scattered into dst, seen by one
// member; every member of the team runs its steps with the same arguments,
// in the same order. The sorted range ends up in the list.
template <typename T>
struct Level {
  using K = typename Sorting<T>::K;

  Sorting<T>& s;
  int32_t m;
  int32_t members;
  SortTeam* team;
  T* src;
  T* dst;
  int32_t lo;
  int32_t count;
  int depth;
  int32_t from = 0;  // this member's part of the range
  int32_t to = 0;
  K low = 0;
  int shift = 0;

  uint32_t binOf(K key) const { return static_cast<uint32_t>((key - low) >> shift); }
  uint32_t* ownBins() const { return s.fine + static_cast<size_t>(m) * kFine; }
  int32_t* starts() const { return s.starts + static_cast<size_t>(depth) * (kMaxBuckets + 1); }
  uint8_t* kinds() const { return s.kinds + static_cast<size_t>(depth) * kMaxBuckets; }

  // The range of the keys, and the bins' width from it; false when the
  // range holds one key alone (then in the list, in order). The first
  // level of ints takes the whole range, its bins the top 16 bits of each
  // key: a pass saved where values spread over the range, and values
  // packed into a few bins are partitioned again where they fall. The
  // doubles' keys spread less evenly (their exponents first), so their
  // bins follow their range from the first level on.
  bool findRange() {
    partOf(lo, count, m, members, &from, &to);
    K high = ~K{0};
    if (sizeof(K) != sizeof(uint32_t) || depth > 0) {
      K least = ~K{0};
      K most = 0;
      for (int32_t i = from; i < to; ++i) {
        const K key = keyOf(src[i]);
        least = key < least ? key : least;
        most = key > most ? key : most;
      }
      s.lows[m] = least;
      s.highs[m] = most;
      teamWait(team);
      low = *std::min_element(s.lows, s.lows + members);
      high = *std::max_element(s.highs, s.highs + members);
      if (low == high) {
        if (src != s.list) copyShare(src, s.list, lo, count, m, members);
        teamWait(team);
        return false;
      }
    }
    const int width = bitWidth(static_cast<uint64_t>(high - low));
    shift = width > kFineBits ? width - kFineBits : 0;
    return true;
  }

  // Each member's bin counts, then all of them, a stripe of bins each.
  void countBins() {
    uint32_t* const own = ownBins();
    std::fill(own, own + kFine, 0u);
    for (int32_t i = from; i < to; ++i) ++own[binOf(keyOf(src[i]))];
    teamWait(team);
    const auto first = static_cast<uint32_t>(uint64_t{kFine} * m / members);
    const auto last = static_cast<uint32_t>(uint64_t{kFine} * (m + 1) / members);
    for (uint32_t b = first; b < last; ++b) {
      uint32_t sum = 0;
      for (int32_t k = 0; k < members; ++k) sum += s.fine[static_cast<size_t>(k) * kFine + b];
      s.bins[b] = sum;
    }
    teamWait(team);
  }

  // What a bucket whose latest bin holds c elements is: a bin alone is one
  // key when bins are one key wide.
  BucketKind kindOf(int32_t binsIn, uint32_t c) const {
    if (binsIn > 1) return kSortIt;
    if (shift == 0) return kOneKey;
    return int64_t{c} > s.bigBucket ? kPartitionIt : kSortIt;
  }

  // The buckets from the bins, by member 0: consecutive bins until the
  // next would pass the part; only a bin alone can pass it, which closes
  // its bucket.
  void groupBins() {
    if (m == 0) {
      int32_t* const start = starts();
      uint8_t* const kind = kinds();
      const int64_t part = (int64_t{count} + kBucketParts - 1) / kBucketParts;
      int32_t bucket = -1;
      bool open = false;
      int64_t filled = 0;
      int32_t binsIn = 0;
      int64_t at = lo;
      for (uint32_t b = 0; b < kFine; ++b) {
        const uint32_t c = s.bins[b];
        if (c != 0) {
          if (!open || filled + c > part) {
            start[++bucket] = static_cast<int32_t>(at);
            filled = 0;
            binsIn = 0;
          }
          filled += c;
          kind[bucket] = kindOf(++binsIn, c);
          open = filled <= part;
          at += c;
        }
        s.bucketOf[b] = static_cast<uint16_t>(bucket < 0 ? 0 : bucket);
      }
      s.buckets[depth] = bucket + 1;
      start[bucket + 1] = lo + count;
      s.next.store(0, std::memory_order_relaxed);
    }
    teamWait(team);
  }

  // Where each member's elements of each bucket go: its counts by bucket,
  // then, by member 0, the places, bucket by bucket, member by member.
  void placeBuckets(int32_t buckets) {
    int32_t* const places = s.places + static_cast<size_t>(m) * kMaxBuckets;
    const uint32_t* const own = ownBins();
    std::fill(places, places + buckets, 0);
    for (uint32_t b = 0; b < kFine; ++b) places[s.bucketOf[b]] += static_cast<int32_t>(own[b]);
    teamWait(team);
    if (m == 0) {
      int32_t at = lo;
      for (int32_t b = 0; b < buckets; ++b) {
        for (int32_t k = 0; k < members; ++k) {
          int32_t& place = s.places[static_cast<size_t>(k) * kMaxBuckets + b];
          const int32_t c = place;
          place = at;
          at += c;
        }
      }
    }
    teamWait(team);
  }

  // The member's part into dst. The next places sit in a local table,
  // which the stores into dst cannot reach, so that they stay in the
  // first-level cache. Ints (see Sorting::kLines) go through lines: an
  // element goes to its bucket's line first, in the slot of its place
  // within a line of dst; the line goes to dst when its last slot is
  // filled (from the bucket's first place where the bucket starts within
  // the line), and what is left in the lines at the end. Writes of whole
  // lines, one bucket at a time, cost the scatter less than an element's
  // write to each of a thousand places in turn.
  void scatter(int32_t buckets) {
    constexpr auto kLine = static_cast<int32_t>(Sorting<T>::kLine);
    int32_t next[kMaxBuckets];
    const int32_t* const places = s.places + static_cast<size_t>(m) * kMaxBuckets;
    std::copy(places, places + buckets, next);
    const uint16_t* const bucketOf = s.bucketOf;
    if constexpr (!Sorting<T>::kLines) {
      for (int32_t i = from; i < to; ++i) {
        const T x = src[i];
        dst[next[bucketOf[binOf(keyOf(x))]]++] = x;
      }
      teamWait(team);
      return;
    }
    T* const lines = s.lines + static_cast<size_t>(m) * kMaxBuckets * kLine;
    auto flush = [&](int32_t b, int32_t end) {
      const int32_t begin = std::max((end - 1) & ~(kLine - 1), places[b]);
      std::memcpy(dst + begin, lines + b * kLine + (begin & (kLine - 1)),
                  sizeof(T) * static_cast<size_t>(end - begin));
    };
    for (int32_t i = from; i < to; ++i) {
      const T x = src[i];
      const uint16_t b = bucketOf[binOf(keyOf(x))];
      const int32_t place = next[b]++;
      lines[b * kLine + (place & (kLine - 1))] = x;
      if (((place + 1) & (kLine - 1)) == 0) {
        if (place + 1 - kLine >= places[b]) {
          std::memcpy(dst + place + 1 - kLine, lines + b * kLine, kLineBytes);
        } else {
          flush(b, place + 1);
        }
      }
    }
    for (int32_t b = 0; b < buckets; ++b) {
      if ((next[b] & (kLine - 1)) != 0 && next[b] > places[b]) flush(b, next[b]);
    }
    teamWait(team);
  }

  // The buckets, sorted by whichever member is free; then the moves of the
  // buckets of one key, shared.
  void sortBuckets(int32_t buckets) {
    const int32_t* const start = starts();
    const uint8_t* const kind = kinds();
    for (int32_t b = s.next.fetch_add(1, std::memory_order_relaxed); b < buckets;
         b = s.next.fetch_add(1, std::memory_order_relaxed)) {
      if (kind[b] != kSortIt) continue;
      const int32_t size = start[b + 1] - start[b];
      if (dst != s.list) {
        std::memcpy(s.list + start[b], dst + start[b], sizeof(T) * static_cast<size_t>(size));
      }
      s.sortBucket(s.list + start[b], size);
    }
    for (int32_t b = 0; dst != s.list && b < buckets; ++b) {
      if (kind[b] == kOneKey) copyShare(dst, s.list, start[b], start[b + 1] - start[b], m, members);
    }
    teamWait(team);
  }
};

template <typename T>
void partitionLevel(Sorting<T>& s, int32_t m, int32_t members, SortTeam* team, T* src, T* dst,
                    int32_t lo, int32_t count, int depth) {
  Level<T> level{s, m, members, team, src, dst, lo, count, depth};
  if (!level.findRange()) return;
  level.countBins();
  level.groupBins();
  const int32_t buckets = s.buckets[depth];
  level.placeBuckets(buckets);
  level.scatter(buckets);
  level.sortBuckets(buckets);
  // The buckets that hold much of the range, each by every member.
  const int32_t* const starts = level.starts();
  const uint8_t* const kinds = level.kinds();
  T* const other = dst == s.list ? s.scratch : s.list;
  for (int32_t b = 0; b < buckets; ++b) {
    if (kinds[b] == kPartitionIt) {
      partitionLevel(s, m, members, team, dst, other, starts[b], starts[b + 1] - starts[b],
                     depth + 1);
    }
  }
}

template <typename T>
void memberJob(void* context, int32_t member, int32_t members, SortTeam* team) {
  Sorting<T>& s = *static_cast<Sorting<T>*>(context);
  if (member == 0) {
    // Half a thread's share, and never less than a list worth threads.
    s.bigBucket = std::max(s.n / (2 * members), kThreadedSortMin<T>);
  }
  teamWait(team);
  partitionLevel(s, member, members, team, s.list, s.scratch, 0, s.n, 0);
}

// Whether 1,024 elements spread evenly over the list hold at most 64
// distinct keys. On such lists (a value repeated over much of the list, a
// few distinct values) the one-thread sort's partitions finish in a pass or
// two, faster than the threads' partition with its scratch, on every count
// of threads measured (BENCHMARKS.md).
template <typename T>
bool fewDistinct(const T* a, int32_t n) {
  using K = decltype(keyOf(T{}));
  constexpr int32_t kSample = 1024;
  K sample[kSample];
  for (int32_t k = 0; k < kSample; ++k) {
    sample[k] = keyOf(a[static_cast<int32_t>(int64_t{n} * k / kSample)]);
  }
  std::sort(sample, sample + kSample);
  int32_t distinct = 1;
  for (int32_t k = 1; k < kSample; ++k)
    distinct += static_cast<int32_t>(sample[k] != sample[k - 1]);
  return distinct <= 64;
}

// Two threads split the list in place instead: around one pivot drawn
// from a sample, each thread moves the values of its half that go before
// it to the front of that half; the values out of place (those that go
// before it in the second half, and as many that go after it in the first)
// change places, half of them by each thread; then each thread sorts one
// side with the one-thread sort. That takes no scratch, whose first touch
// (a page fault each 4 KiB) cost the partition of two threads most of
// their gain, and reads and writes the list once before the sorts, which
// then have a level less to do. The values out of place lie in two ranges of the same
// length: the first half is L0 R0, the second L1 R1; when L0 and L1
// together fit in the first half, R0's first |L1| values trade with L1,
// otherwise all of R0 with L1's last |R0| values.
template <typename T>
struct Split {
  T* list = nullptr;
  int32_t n = 0;
  bool finite = false;
  T bound{};               // values not above it go before the others
  int32_t before[2] = {};  // per half: its values that go before
  // Where the bound is a value repeated over much of the list: its copies
  // end the first side, so the first thread moves those below it (not
  // above `below`) to the front and sorts only them, or none where
  // `anyBelow` is false.
  bool repeated = false;
  bool anyBelow = false;
  T below{};
};

// Moves the values of a[0 .. count-1] not above `bound` to the front, in
// place, and returns how many they are. Branch-free, since which side a
// value goes to is as unpredictable as the data: under 1 ns a value.
template <typename T>
int32_t partitionInPlace(T* a, int32_t count, T bound) {
  int32_t j = 0;
  for (int32_t i = 0; i < count; ++i) {
    const T x = a[i];
    a[i] = a[j];
    a[j] = x;
    j += static_cast<int32_t>(!(bound < x));
  }
  return j;
}

template <typename T>
void splitJob(void* context, int32_t member, int32_t members, SortTeam* team) {
  Split<T>& s = *static_cast<Split<T>*>(context);
  if (members == 1) {
    sortRange(s.list, s.n, s.finite);
    return;
  }
  int32_t from = 0;
  int32_t to = 0;
  partOf(0, s.n, member, 2, &from, &to);
  s.before[member] = partitionInPlace(s.list + from, to - from, s.bound);
  teamWait(team);
  const int32_t half = s.n / 2;  // where the second member's part begins
  const int32_t l0 = s.before[0];
  const int32_t l1 = s.before[1];
  const int32_t length = std::min(l1, half - l0);
  int32_t first = 0;
  int32_t last = 0;
  partOf(0, length, member, 2, &first, &last);
  T* const early = s.list + l0;
  T* const late = s.list + half + l1 - length;
  std::swap_ranges(early + first, early + last, late + first);
  teamWait(team);
  const int32_t split = l0 + l1;
  if (member == 0 && s.repeated) {
    if (s.anyBelow) sortRange(s.list, partitionInPlace(s.list, split, s.below), s.finite);
  } else if (member == 0) {
    sortRange(s.list, split, s.finite);
  } else {
    sortRange(s.list + split, s.n - split, s.finite);
  }
}

// The greatest value below x, by the keys, which order as the values do:
// false when x is the least of all. Below either zero, the negative
// subnormal nearest zero (the key just below -0.0's).
bool valueBelow(int32_t x, int32_t* below) {
  if (x == INT32_MIN) return false;
  *below = x - 1;
  return true;
}

bool valueBelow(double x, double* below) {
  if (keyOf(x) == keyOf(-HUGE_VAL)) return false;
  *below = valueOfKey(keyOf(x == 0 ? -0.0 : x) - 1);
  return true;
}

// The bound of a split: the middle of 4,096 values, one drawn from each
// 4,096th of the list at a place of its own that a fixed hash picks (an
// even step could fall in step with a list's own period); values equal to
// it go to the side that leaves the halves closer to even in the sample.
// On random values the sides then differ by about 1.5 % of the list. A
// middle value that fills an eighth of the sample or more is repeated
// (see Split).
template <typename T>
void chooseBound(const T* a, int32_t n, Split<T>* s) {
  constexpr int32_t kSample = 4096;
  T sample[kSample];
  const int64_t stride = int64_t{n} / kSample;
  uint64_t h = 0x9e3779b97f4a7c15u ^ static_cast<uint64_t>(n);
  for (int32_t k = 0; k < kSample; ++k) {
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9u;
    h ^= h >> 29;
    const auto offset = static_cast<int64_t>(h % static_cast<uint64_t>(stride));
    sample[k] = a[stride * k + offset];
  }
  std::sort(sample, sample + kSample);
  const T middle = sample[kSample / 2];
  const int64_t below = std::lower_bound(sample, sample + kSample, middle) - sample;
  const int64_t upTo = std::upper_bound(sample, sample + kSample, middle) - sample;
  s->bound = middle;
  if (upTo - below >= kSample / 8) {
    s->repeated = true;
    s->anyBelow = valueBelow(middle, &s->below);
    return;
  }
  // Where no value is below the middle, the bound stays the middle.
  if (upTo - kSample / 2 > kSample / 2 - below) (void)valueBelow(middle, &s->bound);
}

template <typename T>
void sortSplitInTwo(T* a, int32_t n, bool finite) {
  Split<T> s;
  s.list = a;
  s.n = n;
  s.finite = finite;
  chooseBound(a, n, &s);
  runTeam(2, &splitJob<T>, &s);
}

template <typename T>
bool sortWithThreads(T* a, int32_t n, int32_t threads, bool finite) {
  const int32_t members = std::max(threads, 1);
  // Doubles of few distinct values split as well as any (a value repeated
  // over much of the list is left out of the sorts), so two threads take
  // every list of doubles. Ints of few distinct values sort faster on one
  // thread than the split's passes over them (10^8 ints, nine in ten one
  // value: 116 ms on one thread, 177 ms split; doubles 528 and 415 ms).
  const bool split = members == 2 && n >= kThreadedSortShare;
  if (split && sizeof(T) == sizeof(double)) {
    sortSplitInTwo(a, n, finite);
    return true;
  }
  if (fewDistinct(a, n)) {
    sortRange(a, n, finite);
    return true;
  }
  if (split) {
    sortSplitInTwo(a, n, finite);
    return true;
  }
  auto* block = static_cast<unsigned char*>(listRealloc(nullptr, Sorting<T>::bytesFor(n, members)));
  if (block == nullptr) return false;
  preferLargePages(block, Sorting<T>::bytesFor(n, members));
  Sorting<T> s;
  s.list = a;
  s.n = n;
  s.finite = finite;
  s.carve(block, members);
  runTeam(members, &memberJob<T>, &s);
  listFree(block);
  return true;
}

}  // namespace

int32_t sortThreadsFor(int32_t threads, int32_t n, int32_t minimum) {
  if (n < minimum) return 1;
  int32_t wanted = threads == 0 ? processorCount() : std::max(threads, 1);
  wanted = std::min({wanted, kSortThreadsMost, n / kThreadedSortShare});
  return std::max(wanted, 1);
}

bool sortAscendingThreads(int32_t* a, int32_t n, int32_t threads) {
  return sortWithThreads(a, n, threads, true);
}

bool sortAscendingThreads(double* a, int32_t n, int32_t threads, bool finite) {
  return sortWithThreads(a, n, threads, finite);
}

}  // namespace tarnwick
