// SPDX-License-Identifier: MIT
// The allocator the tests link in place of the standard one. It forwards to
// the standard allocator, counts requests and live blocks, and can be told to
// fail a chosen request, to answer zero-byte requests with no block, or to
// move every block it resizes.
#ifndef TARNWICK_TESTS_SUPPORT_TEST_ALLOC_H
#define TARNWICK_TESTS_SUPPORT_TEST_ALLOC_H

#include <cstddef>
#include <cstdint>

namespace testalloc {

// Back to plain forwarding: no failure armed, every mode off, the request
// count cleared; the live-block count is kept.
void reset();

// From now on, the k-th allocation request (1 for the next) fails, and the
// howMany - 1 requests after it too.
void failRequest(int32_t k, int32_t howMany = 1);

// Whether a request armed by failRequest has been reached and failed.
bool failureHit();

// Allocation requests (listCalloc and listRealloc) since the last
// failRequest or reset.
int32_t requests();

// Blocks handed out and not yet released, since the program started.
int64_t liveBlocks();

// Size in bytes of a block handed out by this allocator.
std::size_t blockBytes(const void* block);

// Answer zero-byte requests with no block, as some allocators do (a resize
// to zero bytes then releases the block).
void setZeroSizeGivesNull(bool on);

// Make every resize move the block, so stale pointers into it show up.
void setAlwaysMove(bool on);

}  // namespace testalloc

#endif
