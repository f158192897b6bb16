// SPDX-License-Identifier: MIT
#include "support/test_alloc.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lists/list_alloc.h"

namespace {

// Every block carries its size in a header in front of it, so that a forced
// move copies exactly the block and tests can ask how big a block is.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Atomic, so that the threaded sorts may allocate from several threads at
// once (each bucket's radix sort takes scratch of its own).
std::atomic<int32_t> failAt{0};
std::atomic<int32_t> failCount{1};
std::atomic<int32_t> requestCount{0};
std::atomic<bool> hit{false};
std::atomic<int64_t> live{0};
std::atomic<bool> zeroSizeGivesNull{false};
std::atomic<bool> alwaysMove{false};

// Counts one request; true when it is the one to fail.
bool nextRequestFails() {
  const int32_t request = ++requestCount;
  const int32_t at = failAt;
  if (at == 0 || request < at || request >= at + failCount) return false;
  hit = true;
  return true;
}

unsigned char* headerOf(void* block) { return static_cast<unsigned char*>(block) - kHeader; }

std::size_t sizeOf(void* block) {
  std::size_t bytes = 0;
  std::memcpy(&bytes, headerOf(block), sizeof bytes);
  return bytes;
}

void* withHeader(void* raw, std::size_t bytes) {
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &bytes, sizeof bytes);
  return static_cast<unsigned char*>(raw) + kHeader;
}

void release(void* block) {
  if (block == nullptr) return;
  --live;
  std::free(headerOf(block));
}

}  // namespace

namespace testalloc {

void reset() {
  failRequest(0);
  zeroSizeGivesNull = false;
  alwaysMove = false;
}

void failRequest(int32_t k, int32_t howMany) {
  failAt = k;
  failCount = howMany;
  requestCount = 0;
  hit = false;
}

bool failureHit() { return hit; }
int32_t requests() { return requestCount; }
int64_t liveBlocks() { return live; }
std::size_t blockBytes(const void* block) { return sizeOf(const_cast<void*>(block)); }
void setZeroSizeGivesNull(bool on) { zeroSizeGivesNull = on; }
void setAlwaysMove(bool on) { alwaysMove = on; }

}  // namespace testalloc

namespace tarnwick {

void* listCalloc(std::size_t count, std::size_t size) {
  // The product must not wrap; checked by division, which every compiler has.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const std::size_t bytes = count * size;
  if (nextRequestFails()) return nullptr;
  if (bytes == 0 && zeroSizeGivesNull) return nullptr;
  void* block = withHeader(std::calloc(1, kHeader + bytes), bytes);
  if (block != nullptr) ++live;
  return block;
}

void* listRealloc(void* block, std::size_t bytes) {
  if (nextRequestFails()) return nullptr;
  if (bytes == 0 && zeroSizeGivesNull) {
    release(block);
    return nullptr;
  }
  if (block == nullptr) {
    void* fresh = withHeader(std::malloc(kHeader + bytes), bytes);
    if (fresh != nullptr) ++live;
    return fresh;
  }
  if (alwaysMove) {
    void* moved = withHeader(std::malloc(kHeader + bytes), bytes);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(bytes, sizeOf(block)));
    // Scribble over the old block, so a stale read shows without a sanitizer.
    std::memset(block, 0xA5, sizeOf(block));
    std::free(headerOf(block));
    return moved;
  }
  return withHeader(std::realloc(headerOf(block), kHeader + bytes), bytes);
}

void listFree(void* block) { release(block); }

}  // namespace tarnwick
