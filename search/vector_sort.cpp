// SPDX-License-Identifier: MIT
// The vectorized sort of long lists: Highway's vqsort, which picks the
// widest instruction set of the processor it runs on.
#include "search/vector_sort.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>

#include "search/sort_keys.h"

// The shape check, compiled once for each instruction set Highway targets
// and picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "search/vector_sort.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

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

}  // namespace HWY_NAMESPACE
}  // namespace tarnwick
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tarnwick {

HWY_EXPORT(ShapeOf);

bool vectorShapeOf(const double* a, int32_t n, DoubleShape* shape) {
  HWY_DYNAMIC_DISPATCH(ShapeOf)(a, n, shape);
  return true;
}

// A sorter per call: it holds no memory of its own (the sort's buffer is
// on the stack), and a sorter of its own keeps every call free of shared
// state, so threads may sort at once.
bool vectorSort(int32_t* a, int32_t n) {
  const hwy::Sorter sorter;
  sorter(a, static_cast<size_t>(n), hwy::SortAscending());
  return true;
}

// vqsort 1.0.3 sorts doubles with the largest finite double as padding and
// as the bound of its pivots, which can turn +inf into that double or
// leave -inf out of order; finite doubles it sorts as they are, as fast as
// any key. Lists with infinities are sorted as signed 64-bit keys instead
// (which vqsort also sorts faster than unsigned ones): each key takes its
// double's place in the list's storage, and each double its key's place
// again afterwards.
bool vectorSort(double* a, int32_t n, bool finite) {
  const auto count = static_cast<size_t>(n);
  const hwy::Sorter sorter;
  if (finite) {
    sorter(a, count, hwy::SortAscending());
    return true;
  }
  for (size_t i = 0; i < count; ++i) ::new (static_cast<void*>(a + i)) int64_t(signedKeyOf(a[i]));
  auto* keys = std::launder(reinterpret_cast<int64_t*>(a));
  sorter(keys, count, hwy::SortAscending());
  for (size_t i = 0; i < count; ++i) {
    const int64_t key = keys[i];
    ::new (static_cast<void*>(a + i)) double(valueOfSignedKey(key));
  }
  return true;
}

namespace {

struct CutOver {
  int32_t ints;
  int32_t doubles;
};

// Measured on batches of fresh random lists, each instruction set forced
// in turn (BENCHMARKS.md): about the first length from which vqsort is
// faster than the merge sort. With SSSE3 alone, and on processors not
// measured, the merge sort keeps every length below kVectorMinMost.
CutOver cutOverFor(int64_t targets) {
  if ((targets & (HWY_AVX3_DL | HWY_AVX3 | HWY_AVX2)) != 0) return {52, 48};
  if ((targets & HWY_SSE4) != 0) return {56, 72};
  return {kVectorMinMost, kVectorMinMost};
}

const CutOver& cutOver() {
  static const CutOver found = cutOverFor(hwy::SupportedTargets());
  return found;
}

}  // namespace

int32_t vectorSortMin(const int32_t* /*type*/) { return cutOver().ints; }

int32_t vectorSortMin(const double* /*type*/) { return cutOver().doubles; }

}  // namespace tarnwick
#endif
