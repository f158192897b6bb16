// SPDX-License-Identifier: MIT
// Internal: the one seam through which the library gets and returns memory.
//
// The library links lists/list_alloc.cpp, which forwards to the standard
// allocator. Tests and the fuzzer link their own definitions instead, which
// can fail a chosen request or answer zero-byte requests with no block.
#ifndef TARNWICK_LISTS_LIST_ALLOC_H
#define TARNWICK_LISTS_LIST_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <functional>

// The seam and every other internal name live in the project's namespace,
// so that no symbol of the library but its API has C linkage or a name a
// program might also use. The using-declarations keep the short names in
// the library's own code.
namespace tarnwick {

// A zero-filled block of count * size bytes, or null.
void* listCalloc(std::size_t count, std::size_t size);

// Resizes `block` (null for a new one) to `bytes`, keeping its contents up to
// the smaller size. On failure returns null and `block` is untouched.
void* listRealloc(void* block, std::size_t bytes);

// Releases a block from listCalloc or listRealloc; null is ignored.
void listFree(void* block);

// Every block of lists and stores stays below 2^31 bytes, so that counts and
// byte sizes fit 32-bit signed integers. This is the largest element count
// of a block of T.
template <typename T>
inline constexpr std::int32_t kMaxElements = static_cast<std::int32_t>(INT32_MAX / sizeof(T));

// The size guard of every list: a count a list of T may hold.
template <typename T>
bool isListCount(std::int32_t count) {
  return count >= 0 && count <= kMaxElements<T>;
}

// Whether `items` lies inside the first `count` elements of `block` (null
// for none): a view of that block, which a resize would move or release.
template <typename T>
bool isInside(const T* items, const T* block, std::int64_t count) {
  const std::less<const T*> before;
  return block != nullptr && !before(items, block) && before(items, block + count);
}

}  // namespace tarnwick

using tarnwick::isInside;
using tarnwick::isListCount;
using tarnwick::kMaxElements;
using tarnwick::listCalloc;
using tarnwick::listFree;
using tarnwick::listRealloc;

#endif
