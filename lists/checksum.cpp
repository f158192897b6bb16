// SPDX-License-Identifier: MIT
#include "lists/checksum.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// Hashes input piece by piece: update() first completes a buffered stripe, then runs whole stripes
// straight from the caller's memory and keeps the remainder, under 32 bytes, in pending_. digest()
// folds that remainder into a local accumulator and changes no member, so further updates may
// follow it. The arithmetic relies on unsigned wraparound modulo 2^64.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// r must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian reads, whatever the host's byte order.
std::uint64_t read64(const unsigned char* p) {
  std::uint64_t x = 0;
  for (int k = 7; k >= 0; --k) x = x << 8 | p[k];
  return x;
}

std::uint32_t read32(const unsigned char* p) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would
  // overflow at << 24.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
  lane += input * kPrime2;
  return rotl(lane, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) {
  acc ^= round(0, lane);
  return acc * kPrime1 + kPrime4;
}

// Takes whole stripes from `p`, returns where it stopped.
const unsigned char* stripes(std::uint64_t* lanes, const unsigned char* p,
                             const unsigned char* end) {
  std::uint64_t v1 = lanes[0];
  std::uint64_t v2 = lanes[1];
  std::uint64_t v3 = lanes[2];
  std::uint64_t v4 = lanes[3];
  while (end - p >= 32) {
    v1 = round(v1, read64(p));
    v2 = round(v2, read64(p + 8));
    v3 = round(v3, read64(p + 16));
    v4 = round(v4, read64(p + 24));
    p += 32;
  }
  lanes[0] = v1;
  lanes[1] = v2;
  lanes[2] = v3;
  lanes[3] = v4;
  return p;
}

}  // namespace

PortableXxh64::PortableXxh64(std::uint64_t seed)
    : lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1}, seed_(seed) {}

void PortableXxh64::update(const void* bytes, std::size_t size) {
  // Returns before a null pointer with size 0 can reach memcpy.
  if (size == 0) return;
  const auto* p = static_cast<const unsigned char*>(bytes);
  const unsigned char* const end = p + size;
  total_ += size;
  if (pendingSize_ > 0) {
    // With 20 bytes pending and 50 new ones, 12 complete the stripe; of the other 38, 32 are
    // hashed in place and 6 become pending.
    const std::size_t take = std::min<std::size_t>(32 - pendingSize_, size);
    std::memcpy(pending_ + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    // Falling through here would reset pendingSize_ to 0 and lose the buffered bytes.
    if (pendingSize_ < 32) return;
    stripes(lanes_, pending_, pending_ + 32);
    pendingSize_ = 0;
  }
  p = stripes(lanes_, p, end);
  pendingSize_ = static_cast<std::size_t>(end - p);
  if (pendingSize_ > 0) std::memcpy(pending_, p, pendingSize_);
}

std::uint64_t PortableXxh64::digest() const {
  std::uint64_t acc = 0;
  // Tests total_, not pendingSize_: after exactly 32 bytes nothing is pending, yet the lanes hold
  // the input.
  if (total_ >= 32) {
    acc = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) acc = merge(acc, lane);
  } else {
    acc = seed_ + kPrime5;
  }
  acc += total_;
  const unsigned char* p = pending_;
  const unsigned char* const end = pending_ + pendingSize_;
  // A 15-byte tail takes one 8-byte step, one 4-byte step and three single bytes.
  for (; end - p >= 8; p += 8) {
    acc ^= round(0, read64(p));
    acc = rotl(acc, 27) * kPrime1 + kPrime4;
  }
  if (end - p >= 4) {
    acc ^= static_cast<std::uint64_t>(read32(p)) * kPrime1;
    acc = rotl(acc, 23) * kPrime2 + kPrime3;
    p += 4;
  }
  for (; p < end; ++p) {
    acc ^= static_cast<std::uint64_t>(*p) * kPrime5;
    acc = rotl(acc, 11) * kPrime1;
  }
  acc ^= acc >> 33;
  acc *= kPrime2;
  acc ^= acc >> 29;
  acc *= kPrime3;
  acc ^= acc >> 32;
  return acc;
}

}  // namespace tarnwick
