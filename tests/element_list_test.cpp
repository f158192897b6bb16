// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/list_fixtures.h"

namespace {

// Runs append and copy for each list type against a test allocator that counts requests, measures
// blocks and can fail a chosen request. A test builds its lists first, then calls failRequest, so
// that the counts and failures which follow belong to the operation under test alone. Results are
// judged by the elements and also by the blocks left behind: their size, their number and whether
// a refused call changed anything. The last test covers doubles alone and compares bytes.
template <typename List>
class ElementListTest : public LibraryTest {};

TYPED_TEST_SUITE(ElementListTest, ListKinds);

TYPED_TEST(ElementListTest, AppendsKeepOrderAndGrowTheBlockByExactlyOneElement) {
  using K = Kind<TypeParam>;
  OwnedList<TypeParam> list;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(K::append(&list.list, sample<TypeParam>(i)), kListOk);
    ASSERT_EQ(list.list.count, i + 1);
    // The block has no spare room: after the third append of an int32_t it is 12 bytes. A record
    // holds just a pointer and a count, so nothing in it could tell of extra capacity.
    EXPECT_EQ(testalloc::blockBytes(list.list.items), (i + 1) * sizeof(typename K::Element));
  }
  // Read again after the last append, to show that elements stored early survived each later
  // resize.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(list.list.items[i], sample<TypeParam>(i));
}

struct CopyCase {
  int32_t sourceCount;
  int32_t destinationCount;
};

TYPED_TEST(ElementListTest, CopyReplacesTheDestinationWithAnIndependentCopy) {
  using K = Kind<TypeParam>;
  // Covers empty onto empty, a first block, growing, clearing, shrinking and two equal counts,
  // where the block can stay as it is.
  const CopyCase cases[] = {{0, 0}, {4, 0}, {4, 3}, {0, 3}, {3, 5}, {1, 1}, {4, 4}};
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceCount << " onto " << c.destinationCount);
    OwnedList<TypeParam> source(c.sourceCount);
    OwnedList<TypeParam> destination;
    for (int i = 0; i < c.destinationCount; ++i) destination.append(sample<TypeParam>(100 + i));
    const auto expected = elementsOf(source.list);
    const int64_t blocksBefore = testalloc::liveBlocks();
    // Zero fails nothing and starts the request count afresh, so building the two lists is not
    // counted below.
    testalloc::failRequest(0);

    ASSERT_EQ(K::copy(&source.list, &destination.list), kListOk);

    EXPECT_EQ(elementsOf(destination.list), expected);
    // The destination keeps one block, and only while it has elements; a
    // block of the right size is reused, any other resized once.
    const int64_t added = (c.sourceCount > 0) - (c.destinationCount > 0);
    // Clearing {0, 3} gives 0 - 1 = -1, a block freed; {4, 0} gives 1, a block gained; {4, 3}
    // gives 0, since the block is resized in place of a second one.
    EXPECT_EQ(testalloc::liveBlocks(), blocksBefore + added);
    const bool resized = c.sourceCount > 0 && c.sourceCount != c.destinationCount;
    // {3, 5} asks once and {4, 4} not at all. {0, 3} also asks for nothing, because freeing is not
    // a request.
    EXPECT_EQ(testalloc::requests(), resized ? 1 : 0);
    if (c.sourceCount > 0) {
      EXPECT_EQ(testalloc::blockBytes(destination.list.items),
                c.sourceCount * sizeof(typename K::Element));
    }
    if (c.sourceCount == 0) {
      EXPECT_EQ(destination.list.items, nullptr);
    } else {
      EXPECT_NE(destination.list.items, source.list.items);
      // Writes to one list and grows the other: a shared block would show up as a changed first
      // element in the source or a changed count in the destination.
      destination.list.items[0] = sample<TypeParam>(999);
      source.append(sample<TypeParam>(7));
      EXPECT_EQ(source.list.items[0], expected[0]);
      EXPECT_EQ(destination.list.count, c.sourceCount);
    }
  }
}

TYPED_TEST(ElementListTest, CopyOntoItselfChangesNothing) {
  OwnedList<TypeParam> list(5);
  const ListState before = listState(list.list);
  EXPECT_EQ(Kind<TypeParam>::copy(&list.list, &list.list), kListOk);
  EXPECT_EQ(listState(list.list), before);
}

TYPED_TEST(ElementListTest, CopyOfAPartOfTheDestinationReadsItBeforeReleasingIt) {
  struct Part {
    int32_t first;
    int32_t count;
  };
  // Every resize moves the block and scribbles over the old one, so a read
  // of the old block after it went would show.
  testalloc::setAlwaysMove(true);
  for (const Part part : {Part{2, 4}, Part{0, 3}, Part{5, 1}, Part{0, 6}}) {
    SCOPED_TRACE(testing::Message() << part.first << " + " << part.count);
    OwnedList<TypeParam> list(6);
    // Taken before the copy, which replaces the block that both the list and the view point into.
    const auto expected =
        std::vector(list.list.items + part.first, list.list.items + part.first + part.count);
    // The view borrows from the list's block and owns nothing, so it is not released and must not
    // be read after the copy. For {2, 4} it covers elements 2 to 5 of 6; cutting the block to 4
    // elements before moving them would lose the last two. {0, 6} is the whole list through a
    // second record, so comparing record addresses would not reveal the overlap.
    const TypeParam view{list.list.items + part.first, part.count};
    ASSERT_EQ(Kind<TypeParam>::copy(&view, &list.list), kListOk);
    EXPECT_EQ(elementsOf(list.list), expected);
  }
}

TYPED_TEST(ElementListTest, FailedAllocationLeavesAppendAndCopyUnchanged) {
  using K = Kind<TypeParam>;
  // From 0 the operation needs a first block; from 3 it has to resize one that already holds
  // elements, which must survive a failure.
  for (int32_t start : {0, 3}) {
    sweepAllocationFailures([&](int32_t k) {
      OwnedList<TypeParam> list(start);
      const ListState before = listState(list.list);
      testalloc::failRequest(k);
      const int32_t result = K::append(&list.list, sample<TypeParam>(50));
      // Once k is larger than the number of requests made, no failure happens and the call has to
      // succeed, so both outcomes are checked in one sweep.
      if (testalloc::failureHit()) {
        EXPECT_EQ(result, kListNoMemory);
        EXPECT_EQ(listState(list.list), before);
      } else {
        EXPECT_EQ(result, kListOk);
        EXPECT_EQ(list.list.count, start + 1);
      }
    });
    sweepAllocationFailures([&](int32_t k) {
      OwnedList<TypeParam> source(4);
      OwnedList<TypeParam> destination(start);
      const ListState before = listState(destination.list);
      testalloc::failRequest(k);
      const int32_t result = K::copy(&source.list, &destination.list);
      if (testalloc::failureHit()) {
        EXPECT_EQ(result, kListNoMemory);
        EXPECT_EQ(listState(destination.list), before);
      } else {
        EXPECT_EQ(result, kListOk);
        EXPECT_EQ(elementsOf(destination.list), elementsOf(source.list));
      }
    });
  }
}

TYPED_TEST(ElementListTest, CopyOfNoElementsNeverFailsEvenWhenZeroBytesGiveNoBlock) {
  OwnedList<TypeParam> empty;
  OwnedList<TypeParam> destination(3);
  // An allocator may answer a request for zero bytes with null, which looks just like running out
  // of memory. The copy must therefore free the block without asking for one; the first request is
  // set to fail, and the count of 0 shows that none was made.
  testalloc::setZeroSizeGivesNull(true);
  testalloc::failRequest(1);
  EXPECT_EQ(Kind<TypeParam>::copy(&empty.list, &destination.list), kListOk);
  EXPECT_EQ(destination.list.count, 0);
  EXPECT_EQ(testalloc::requests(), 0);
}

TYPED_TEST(ElementListTest, CountsAtOrPastTheSizeLimitAreRefusedBeforeAnyAllocation) {
  using K = Kind<TypeParam>;
  // Hand-made records: the counts claim more than the block holds, which is
  // safe because a refused operation reads no element. A full list cannot
  // grow; a list past the limit cannot be copied either.
  OwnedList<TypeParam> backing(2);
  struct Case {
    int32_t count;
    bool copyRefused;
  };
  // At kMaxCount only append is tried: a copy of that count is not refused, and would read far
  // past the two elements in the block. The negative count must be refused too, before it is
  // turned into a size.
  const Case cases[] = {{K::kMaxCount, false},
                        {K::kMaxCount + 1, true},
                        {std::numeric_limits<int32_t>::max(), true},
                        {-1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // Borrows the block that backing still owns and will free, so an append that resized it would
    // leave backing with a stale pointer.
    TypeParam record{backing.list.items, c.count};
    OwnedList<TypeParam> destination(2);
    const ListState destinationBefore = listState(destination.list);
    testalloc::failRequest(0);
    EXPECT_EQ(K::append(&record, sample<TypeParam>(1)), kListNoMemory);
    EXPECT_EQ(record.items, backing.list.items);
    EXPECT_EQ(record.count, c.count);
    if (c.copyRefused) {
      EXPECT_EQ(K::copy(&record, &destination.list), kListNoMemory);
      EXPECT_EQ(listState(destination.list), destinationBefore);
    }
    // No request was set to fail and none was made, so kListNoMemory came from the check of the
    // count.
    EXPECT_EQ(testalloc::requests(), 0);
  }
}

TEST(DoubleListTest, AppendStoresEveryDoubleBitForBit) {
  const double values[] = {11.1,
                           -0.0,
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::signaling_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max()};
  OwnedList<DoubleList> list;
  for (double v : values) ASSERT_EQ(appendDouble(&list.list, v), kListOk);
  ASSERT_EQ(list.list.count, 8);
  // Bytes are compared because == would miss both kinds of error: a NaN is unequal even to itself,
  // and -0.0 equals 0.0 although the sign bit differs.
  EXPECT_EQ(bytesOf(list.list.items, 8), bytesOf(values, 8));
}

}  // namespace
