// SPDX-License-Identifier: MIT
// Internal: the 64-bit checksum of store files, XXH64 with seed 0.
//
// XXH64 is a published, fixed algorithm: four 64-bit lanes take 32-byte
// stripes, then the rest is folded in 8, 4 and 1 bytes at a time, and the
// result is avalanched. PortableXxh64 computes it with nothing but the
// compiler; where the build found xxHash, Xxh64 is the library's own, which
// gives the same values (tests hold the two together and to known values).
// Both take the input in pieces of any size: the value depends on the bytes
// alone, not on how they were split.
#ifndef TARNWICK_LISTS_CHECKSUM_H
#define TARNWICK_LISTS_CHECKSUM_H

#include <cstddef>
#include <cstdint>

#ifdef TARNWICK_HAVE_XXHASH
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#endif

namespace tarnwick {

class PortableXxh64 {
 public:
  explicit PortableXxh64(std::uint64_t seed = 0);
  void update(const void* bytes, std::size_t size);
  [[nodiscard]] std::uint64_t digest() const;

 private:
  std::uint64_t lanes_[4];
  std::uint64_t seed_;
  std::uint64_t total_ = 0;         // bytes taken so far
  unsigned char pending_[32] = {};  // the start of a stripe not yet whole
  std::size_t pendingSize_ = 0;
};

#ifdef TARNWICK_HAVE_XXHASH
class LibraryXxh64 {
 public:
  explicit LibraryXxh64(std::uint64_t seed = 0) { XXH64_reset(&state_, seed); }
  void update(const void* bytes, std::size_t size) {
    if (size > 0) XXH64_update(&state_, bytes, size);
  }
  [[nodiscard]] std::uint64_t digest() const { return XXH64_digest(&state_); }

 private:
  XXH64_state_t state_;
};
using Xxh64 = LibraryXxh64;
#else
using Xxh64 = PortableXxh64;
#endif

// The checksum of one block of bytes.
inline std::uint64_t checksumOf(const void* bytes, std::size_t size) {
  Xxh64 hash;
  hash.update(bytes, size);
  return hash.digest();
}

}  // namespace tarnwick

#endif
