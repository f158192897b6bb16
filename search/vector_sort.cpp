// SPDX-License-Identifier: MIT
// The vectorized sort: Highway's vqsort, for the widest instruction set of
// the processor it runs on, and the shape check of double lists.
#include "search/vector_sort.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>

#include "search/sort_keys.h"

// The shape check and vqsort's sorting network, compiled once for each
// instruction set Highway targets and picked at run time: this file is
// included again for each, after foreach_target.h and in this order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "search/vector_sort.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/sort/traits-inl.h>
#include <hwy/contrib/sort/vqsort-inl.h>
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace tarnwick {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One pass over the bits: the largest magnitude (a NaN's exceeds
// infinity's), the smallest bits (0 only for 0.0), the smallest bits with
// the sign flipped (0 only for -0.0), whether a magnitude is infinity's,
// and whether every element is greater than or equal to the one before.
void ShapeOf(const double* HWY_RESTRICT a, int32_t n, DoubleShape* HWY_RESTRICT shape) {
  const hn::ScalableTag<double> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const hn::RebindToSigned<decltype(d)> di;
  const auto count = static_cast<size_t>(n);
  const size_t lanes = hn::Lanes(d);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  constexpr uint64_t kInfinity = 0x7ff0000000000000u;
  const auto magnitudeMask = hn::Set(du, ~kSign);
  const auto sign = hn::Set(du, kSign);
  const auto infinity = hn::Set(du, kInfinity);
  auto inOrder = hn::Set(du, ~uint64_t{0});
  auto largest = hn::Zero(di);
  auto smallest = hn::Set(du, ~uint64_t{0});
  auto smallestFlipped = hn::Set(du, ~uint64_t{0});
  auto infinite = hn::Zero(du);
  size_t k = 1;
  for (; k + lanes <= count; k += lanes) {
    const auto v = hn::LoadU(d, a + k);
    const auto before = hn::LoadU(d, a + k - 1);
    inOrder = hn::And(inOrder, hn::BitCast(du, hn::VecFromMask(d, hn::Ge(v, before))));
    const auto bits = hn::BitCast(du, v);
    const auto magnitude = hn::And(bits, magnitudeMask);
    largest = hn::Max(largest, hn::BitCast(di, magnitude));
    smallest = hn::Min(smallest, bits);
    smallestFlipped = hn::Min(smallestFlipped, hn::Xor(bits, sign));
    infinite = hn::Or(infinite, hn::VecFromMask(du, hn::Eq(magnitude, infinity)));
  }
  bool ascending = hn::AllTrue(du, hn::Eq(inOrder, hn::Set(du, ~uint64_t{0})));
  auto most = static_cast<uint64_t>(hn::GetLane(hn::MaxOfLanes(di, largest)));
  uint64_t least = hn::GetLane(hn::MinOfLanes(du, smallest));
  uint64_t leastFlipped = hn::GetLane(hn::MinOfLanes(du, smallestFlipped));
  bool anyInfinite = !hn::AllTrue(du, hn::Eq(infinite, hn::Zero(du)));
  // The first element and the last few, one at a time.
  auto mark = [&](size_t i) {
    uint64_t bits;
    std::memcpy(&bits, a + i, sizeof bits);
    const uint64_t magnitude = bits & ~kSign;
    most = magnitude > most ? magnitude : most;
    least = bits < least ? bits : least;
    leastFlipped = (bits ^ kSign) < leastFlipped ? bits ^ kSign : leastFlipped;
    anyInfinite |= magnitude == kInfinity;
  };
  mark(0);
  for (; k < count; ++k) {
    mark(k);
    ascending &= a[k] >= a[k - 1];
  }
  shape->ascending = ascending;
  shape->hasNaN = most > kInfinity;
  shape->bothZeros = least == 0 && leastFlipped == 0;
  shape->hasInfinity = anyInfinite;
}

// Sorts a list short enough for vqsort's sorting network alone, the base
// case of its recursion, and returns true; otherwise returns false. Called
// through hwy::Sorter, every sort first draws a seed for its pivots from
// the operating system, a system call that costs as much as sorting a list
// of a hundred elements, which the network needs no seed for. Where the
// network cannot be reached (vectors of a size known only at run time,
// Highway releases whose inner steps differ), false.
template <typename T>
bool SortShortLanes(T* HWY_RESTRICT keys, size_t num) {
#if HWY_MAJOR == 1 && HWY_MINOR == 0 && VQSORT_ENABLED && !HWY_HAVE_SCALABLE && HWY_MAX_BYTES <= 64
  const hn::SortTag<T> d;
  if (num > hwy::SortConstants::BaseCaseNum(hn::Lanes(d))) return false;
  const hn::detail::SharedTraits<hn::detail::TraitsLane<hn::detail::OrderAscending<T>>> st;
  HWY_ALIGN T buf[hwy::SortConstants::BufNum<T>(HWY_LANES(T))];
  hn::detail::BaseCase(d, st, keys, keys + num, num, buf);
  return true;
#else
  (void)keys;
  (void)num;
  return false;
#endif
}

// The longest list SortShortLanes takes, or 0.
template <typename T>
size_t ShortLanesMax() {
#if HWY_MAJOR == 1 && HWY_MINOR == 0 && VQSORT_ENABLED && !HWY_HAVE_SCALABLE && HWY_MAX_BYTES <= 64
  return hwy::SortConstants::BaseCaseNum(hn::Lanes(hn::SortTag<T>()));
#else
  return 0;
#endif
}

// The doubles' signed keys (sort_keys.h) and back, in place: the bits
// with every bit but the sign flipped where the sign is set, a step that
// undoes itself. Lanes of 64-bit integers, loaded and stored whole.
void FlipKeys(int64_t* HWY_RESTRICT bits, size_t n) {
  const hn::ScalableTag<int64_t> d;
  const size_t lanes = hn::Lanes(d);
  const auto low = hn::Set(d, INT64_MAX);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::LoadU(d, bits + i);
    hn::StoreU(hn::Xor(v, hn::And(hn::BroadcastSignBit(v), low)), d, bits + i);
  }
  for (; i < n; ++i) {
    uint64_t x;
    std::memcpy(&x, bits + i, sizeof x);
    x ^= (0 - (x >> 63)) >> 1;
    std::memcpy(bits + i, &x, sizeof x);
  }
}

int64_t KeyAt(const int64_t* HWY_RESTRICT keys, size_t i) {
  int64_t key;
  std::memcpy(&key, keys + i, sizeof key);
  return key;
}

// Whether keys[0 .. n-1] ascend (each not below the one before), then the
// doubles back from the keys; a block at a time, so that the check and the
// step read it from the first-level cache the second time. A block's first
// key is compared with the last key of the block before, kept before that
// block went back to doubles: its place holds a double's bits by then.
bool FlipKeysBackIfAscending(int64_t* HWY_RESTRICT keys, size_t n) {
  const hn::ScalableTag<int64_t> d;
  const size_t lanes = hn::Lanes(d);
  constexpr size_t kBlock = 512;
  auto descents = hn::Zero(d);
  bool ordered = true;
  int64_t last = 0;
  for (size_t begin = 0; begin < n; begin += kBlock) {
    const size_t end = begin + kBlock < n ? begin + kBlock : n;
    if (begin > 0) ordered &= KeyAt(keys, begin) >= last;
    size_t i = begin + 1;
    for (; i + lanes <= end; i += lanes) {
      descents = hn::Or(
          descents, hn::VecFromMask(d, hn::Lt(hn::LoadU(d, keys + i), hn::LoadU(d, keys + i - 1))));
    }
    for (; i < end; ++i) ordered &= KeyAt(keys, i) >= KeyAt(keys, i - 1);
    last = KeyAt(keys, end - 1);
    FlipKeys(keys + begin, end - begin);
  }
  return ordered && hn::AllTrue(d, hn::Eq(descents, hn::Zero(d)));
}

// The bits of `lanes` lanes (lanes a power of two, up to 16) of a mask,
// lane 0 in bit 0.
template <class D>
uint32_t BitsOf(D d, hn::Mask<D> mask) {
  uint8_t bytes[8] = {};
  hn::StoreMaskBits(d, mask, bytes);
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

// From the block of 16 at `k` on (counted from the end of a[0 .. m-1]
// when `reversed`), the blocks without a zero: returns where the first
// block holding one begins, or the last whole block ends, and adds the
// skipped blocks' negatives (values below zero) to *negatives. For the
// block holding a zero, bit j of *zeroBits and of *belowBits tells whether
// its element j (in the order read) is a zero, or below zero.
size_t SkipBlocksWithoutZero(const double* HWY_RESTRICT a, size_t m, size_t k, bool reversed,
                             int64_t* HWY_RESTRICT negatives, uint32_t* HWY_RESTRICT zeroBits,
                             uint32_t* HWY_RESTRICT belowBits) {
  constexpr size_t kBlock = 16;
  const hn::ScalableTag<double> d;
  const hn::RebindToSigned<decltype(d)> di;
  const size_t lanes = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  auto counted = hn::Zero(di);
  for (; k + kBlock <= m; k += kBlock) {
    const double* const block = reversed ? a + (m - k - kBlock) : a + k;
    auto below = hn::Zero(di);
    auto zeros = hn::Zero(di);
    for (size_t j = 0; j < kBlock; j += lanes) {
      const auto v = hn::LoadU(d, block + j);
      below = hn::Sub(below, hn::VecFromMask(di, hn::RebindMask(di, hn::Lt(v, zero))));
      zeros = hn::Or(zeros, hn::VecFromMask(di, hn::RebindMask(di, hn::Eq(v, zero))));
    }
    if (!hn::AllTrue(di, hn::Eq(zeros, hn::Zero(di)))) {
      uint32_t z = 0;
      uint32_t b = 0;
      for (size_t j = 0; j < kBlock; j += lanes) {
        const auto v = hn::LoadU(d, block + j);
        z |= BitsOf(d, hn::Eq(v, zero)) << j;
        b |= BitsOf(d, hn::Lt(v, zero)) << j;
      }
      if (reversed) {
        uint32_t rz = 0;
        uint32_t rb = 0;
        for (size_t j = 0; j < kBlock; ++j) {
          rz |= ((z >> j) & 1u) << (kBlock - 1 - j);
          rb |= ((b >> j) & 1u) << (kBlock - 1 - j);
        }
        z = rz;
        b = rb;
      }
      *zeroBits = z;
      *belowBits = b;
      break;
    }
    counted = hn::Add(counted, below);
  }
  *negatives += hn::GetLane(hn::SumOfLanes(di, counted));
  return k;
}

size_t ShortIntsMax() { return ShortLanesMax<int32_t>(); }
size_t ShortDoublesMax() { return ShortLanesMax<double>(); }

bool SortShortInts(int32_t* HWY_RESTRICT a, size_t n) { return SortShortLanes(a, n); }
bool SortShortKeys(int64_t* HWY_RESTRICT a, size_t n) { return SortShortLanes(a, n); }

}  // namespace HWY_NAMESPACE
}  // namespace tarnwick
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tarnwick {

HWY_EXPORT(ShapeOf);
HWY_EXPORT(SortShortInts);
HWY_EXPORT(SortShortKeys);
HWY_EXPORT(FlipKeys);
HWY_EXPORT(SkipBlocksWithoutZero);
HWY_EXPORT(FlipKeysBackIfAscending);
HWY_EXPORT(ShortIntsMax);
HWY_EXPORT(ShortDoublesMax);

bool vectorShapeOf(const double* a, int32_t n, DoubleShape* shape) {
  HWY_DYNAMIC_DISPATCH(ShapeOf)(a, n, shape);
  return true;
}

namespace {

// Where each way of the vector sort begins on this processor: its sorting
// network takes lists up to `network` elements; hwy::Sorter, lists from
// `sorter` on. Lengths between the two (or below `sorter` where there is
// no network) go to the library's merge sort.
struct CutOver {
  int32_t network;
  int32_t sorter;
};

struct CutOvers {
  CutOver ints;
  CutOver doubles;
};

// hwy::Sorter's cut-overs were measured on batches of fresh random lists,
// each instruction set forced in turn (BENCHMARKS.md): about the first
// length from which it beats the merge sort. With SSSE3 alone, and on
// processors not measured, the merge sort keeps every length below
// kVectorMinMost. The network beats the merge sort at every length above
// the library's own networks on every instruction set measured.
CutOvers cutOversFor(int64_t targets) {
  CutOvers found{{0, kVectorMinMost}, {0, kVectorMinMost}};
  if ((targets & (HWY_AVX3_DL | HWY_AVX3 | HWY_AVX2)) != 0) {
    found = {{0, 52}, {0, 48}};
  } else if ((targets & HWY_SSE4) != 0) {
    found = {{0, 56}, {0, 72}};
  }
  found.ints.network = static_cast<int32_t>(HWY_DYNAMIC_DISPATCH(ShortIntsMax)());
  found.doubles.network = static_cast<int32_t>(HWY_DYNAMIC_DISPATCH(ShortDoublesMax)());
  return found;
}

// The cut-overs of this processor, found once. Not a function-local static
// of a class type, whose guard would need the C++ run-time, which the
// library does without (C programs link it): the four lengths (each below
// 2^15) sit in one atomic word, with its top bit set once they are known.
// Threads that race to find them find the same ones, so no lock is needed.
CutOvers cutOvers() {
  static std::atomic<uint64_t> known{0};
  uint64_t word = known.load(std::memory_order_relaxed);
  if (word == 0) {
    const CutOvers found = cutOversFor(hwy::SupportedTargets());
    word = uint64_t{1} << 63;
    int shift = 0;
    for (const int32_t length :
         {found.ints.network, found.ints.sorter, found.doubles.network, found.doubles.sorter}) {
      word |= static_cast<uint64_t>(length & 0x7fff) << shift;
      shift += 15;
    }
    known.store(word, std::memory_order_relaxed);
  }
  const auto length = [word](int k) { return static_cast<int32_t>((word >> (15 * k)) & 0x7fff); };
  return {{length(0), length(1)}, {length(2), length(3)}};
}

}  // namespace

// No state is shared between calls (a sorter holds no memory of its own:
// the sort's buffer is on the stack), so threads may sort at once.
bool vectorSort(int32_t* a, int32_t n) {
  const CutOver cut = cutOvers().ints;
  const auto count = static_cast<size_t>(n);
  if (n <= cut.network && HWY_DYNAMIC_DISPATCH(SortShortInts)(a, count)) return true;
  if (n < cut.sorter) return false;
  const hwy::Sorter sorter;
  sorter(a, count, hwy::SortAscending());
  return true;
}

// vqsort 1.0.3 sorts doubles with the largest finite double as padding and
// as the bound of its pivots, which can turn +inf into that double or
// leave -inf out of order. Worse, when its samples are all one value and
// no key is above it, it partitions at that value less 2^-52, an absolute
// step, and takes all above as equal to it: values less than 2^-52 below a
// value repeated over most of the list stay where they fell (on AVX2, 65
// doubles do it: -2^-1074, 63 zeros and -1), and where every value lies
// that close the partition below is empty and the sort reads far past the
// list (zeros and tiny negatives, 100 of them). Its steps on integers are
// exact, so doubles go as signed 64-bit keys, which vqsort also sorts
// faster than unsigned ones: each key takes its double's place in the
// list's storage, and each double its key's place again afterwards, in
// vectorized passes (the order of the keys checked on the way back, block
// by block); a list left out of order goes to the library's own sort
// (false).
bool vectorSort(double* a, int32_t n, bool /*finite*/) {
  const CutOver cut = cutOvers().doubles;
  const bool network = n <= cut.network;
  if (!network && n < cut.sorter) return false;
  const auto count = static_cast<size_t>(n);
  // The keys are written and read by the vector passes' own loads and
  // stores, which alias any type, and by vqsort, behind its call.
  auto* keys = reinterpret_cast<int64_t*>(a);
  HWY_DYNAMIC_DISPATCH(FlipKeys)(keys, count);
  if (!(network && HWY_DYNAMIC_DISPATCH(SortShortKeys)(keys, count))) {
    const hwy::Sorter sorter;
    sorter(keys, count, hwy::SortAscending());
  }
  return HWY_DYNAMIC_DISPATCH(FlipKeysBackIfAscending)(keys, count);
}

bool vectorSkipBlocksWithoutZero(const double* a, int32_t m, int32_t* k, bool reversed,
                                 int64_t* negatives, uint32_t* zeroBits, uint32_t* belowBits) {
  *k = static_cast<int32_t>(HWY_DYNAMIC_DISPATCH(SkipBlocksWithoutZero)(
      a, static_cast<size_t>(m), static_cast<size_t>(*k), reversed, negatives, zeroBits,
      belowBits));
  return true;
}

int32_t vectorSortMin(const int32_t* /*type*/) { return cutOvers().ints.sorter; }

int32_t vectorSortMin(const double* /*type*/) { return cutOvers().doubles.sorter; }

int32_t vectorNetworkMax(const int32_t* /*type*/) { return cutOvers().ints.network; }

int32_t vectorNetworkMax(const double* /*type*/) { return cutOvers().doubles.network; }

}  // namespace tarnwick
#endif
