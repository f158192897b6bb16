// SPDX-License-Identifier: MIT
// Doubles keep every bit, and the tolerance is decided in double precision,
// on every target. The values are built from their bit patterns with memcpy
// and checked with memcmp, never through a floating-point load or store of
// the test's own: on 32-bit x86 an x87 load quiets a signaling NaN, so a
// value built or compared that way would be changed on both sides alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/list_fixtures.h"

namespace {

constexpr uint64_t kSignalingNaN = 0x7ff0000000000001;       // the smallest payload
constexpr uint64_t kNegativeSignaling = 0xfff4000000000002;  // sign bit set
constexpr uint64_t kSignalingTop = 0x7ff7ffffffffffff;       // the largest payload
constexpr uint64_t kQuietPayload = 0x7ff8000000000001;
constexpr uint64_t kOne = 0x3ff0000000000000;
constexpr uint64_t kTwo = 0x4000000000000000;
constexpr uint64_t kPlusZero = 0x0000000000000000;
constexpr uint64_t kMinusZero = 0x8000000000000000;
constexpr uint64_t kDenormMin = 0x0000000000000001;
constexpr uint64_t kTolerance = 0x3d719799812dea11;       // 1e-12
constexpr uint64_t kAboveTolerance = 0x3d719799812dea12;  // the next double up
constexpr uint64_t kMinusTolerance = 0xbd719799812dea11;  // -1e-12
constexpr uint64_t kTiny = 0x39b0000000000000;            // 0x1p-100
constexpr uint64_t kMinusTiny = 0xb9b0000000000000;       // -0x1p-100

// Appends the doubles with these bit patterns, each moved into a double by
// memcpy and handed to the library as it stands.
void appendBits(DoubleList* list, const std::vector<uint64_t>& bits) {
  for (uint64_t b : bits) {
    double value;
    std::memcpy(&value, &b, sizeof value);
    ASSERT_EQ(appendDouble(list, value), kListOk);
  }
}

// The bit patterns a list holds, read without a floating-point load.
std::vector<uint64_t> bitsOf(const DoubleList& list) {
  std::vector<uint64_t> bits(static_cast<size_t>(list.count));
  if (list.count > 0) std::memcpy(bits.data(), list.items, bits.size() * sizeof(uint64_t));
  return bits;
}

TEST(DoubleBitsTest, AppendKeepsEveryBitOfSignalingNaNsAndOtherRareValues) {
  const std::vector<uint64_t> patterns = {kSignalingNaN, kNegativeSignaling, kSignalingTop,
                                          kQuietPayload, kMinusZero,         kDenormMin,
                                          kTolerance};
  OwnedList<DoubleList> list;
  appendBits(&list.list, patterns);
  ASSERT_EQ(list.list.count, static_cast<int32_t>(patterns.size()));
  EXPECT_EQ(std::memcmp(list.list.items, patterns.data(), patterns.size() * sizeof(uint64_t)), 0);
}

TEST(DoubleBitsTest, SortMovesSignalingNaNsBitForBitInTheExchangeOrder) {
  struct Case {
    std::vector<uint64_t> input;
    std::vector<uint64_t> sorted;  // the exchange sort's result, worked out by hand
  };
  const Case cases[] = {
      // NaNs alone: the segments are reversed, then each sorted.
      {{kOne, kSignalingNaN, kTwo, kNegativeSignaling},
       {kNegativeSignaling, kTwo, kSignalingNaN, kOne}},
      // With zeros of both signs the zero walk runs too.
      {{kPlusZero, kSignalingNaN, kMinusZero, kOne, kNegativeSignaling, kMinusZero},
       {kMinusZero, kNegativeSignaling, kMinusZero, kOne, kSignalingNaN, kPlusZero}},
  };
  for (const Case& c : cases) {
    OwnedList<DoubleList> list;
    appendBits(&list.list, c.input);
    sortDoubleList(&list.list);
    EXPECT_EQ(bitsOf(list.list), c.sorted);
  }
}

TEST(DoubleBitsTest, SortWithoutScratchMemorySwapsSignalingNaNsBitForBit) {
  // Long enough, and with zeros of both signs, that the sort wants scratch
  // memory; failing it makes the sort fall back on the exchange sort.
  const uint64_t alphabet[] = {
      kSignalingNaN, kNegativeSignaling, kSignalingTop, kPlusZero, kMinusZero, kOne, kTwo};
  std::vector<uint64_t> input(1500);
  for (size_t k = 0; k < input.size(); ++k) input[k] = alphabet[(k * 5 + k / 7) % 7];
  OwnedList<DoubleList> fast;
  OwnedList<DoubleList> fallback;
  appendBits(&fast.list, input);
  appendBits(&fallback.list, input);
  sortDoubleList(&fast.list);
  testalloc::failRequest(1);
  sortDoubleList(&fallback.list);
  ASSERT_TRUE(testalloc::failureHit()) << "the sort took no scratch memory";
  testalloc::reset();
  // Both hold the input's bit patterns, only reordered, and in one order.
  std::vector<uint64_t> kept = bitsOf(fallback.list);
  EXPECT_EQ(kept, bitsOf(fast.list));
  std::sort(kept.begin(), kept.end());
  std::sort(input.begin(), input.end());
  EXPECT_EQ(kept, input);
}

// Each pair is one element of two one-element lists. The first pairs are
// more than 1e-12 apart in exact arithmetic, and at most 1e-12 apart once
// the difference is rounded to a double, as the comparison rounds it.
struct TolerancePair {
  uint64_t a;
  uint64_t b;
  int32_t equal;
};
constexpr TolerancePair kTolerancePairs[] = {
    {kTolerance, kMinusTiny, 1}, {kMinusTiny, kTolerance, 1},     {kMinusTolerance, kTiny, 1},
    {kTolerance, kPlusZero, 1},  {kAboveTolerance, kPlusZero, 0}, {kMinusZero, kTolerance, 1},
};

TEST(DoubleBitsTest, ToleranceIsDecidedOnTheDifferenceRoundedToADouble) {
  for (const TolerancePair& p : kTolerancePairs) {
    SCOPED_TRACE(testing::Message() << std::hex << p.a << " and " << p.b);
    OwnedList<DoubleList> a;
    OwnedList<DoubleList> b;
    appendBits(&a.list, {p.a});
    appendBits(&b.list, {p.b});
    EXPECT_EQ(doubleListsEqual(&a.list, &b.list), p.equal);
  }
}

TEST(DoubleBitsTest, SearchFindsAKeyWithinTheToleranceRoundedToADouble) {
  for (const TolerancePair& p : kTolerancePairs) {
    SCOPED_TRACE(testing::Message() << std::hex << p.a << " and " << p.b);
    OwnedList<DoubleList> sub;
    OwnedList<DoubleList> key;
    appendBits(&sub.list, {kTwo, p.a});
    appendBits(&key.list, {p.b, kTwo});
    OwnedStore<DoubleListStore> store;
    ASSERT_EQ(addDoubleList(&store.store, &sub.list), kListOk);
    EXPECT_EQ(findDoubleList(&store.store, &key.list), p.equal);
    OwnedList<DoubleList> keyCopy;
    EXPECT_EQ(findDoubleListIndex(&store.store, &key.list, &keyCopy.list), p.equal ? 0 : -1);
  }
}

}  // namespace
