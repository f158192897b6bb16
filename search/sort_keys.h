// SPDX-License-Identifier: MIT
// Internal: unsigned keys that order as the values do, for the radix and
// vector sorts: an int with its sign bit flipped; a double's bits with the
// sign bit flipped when positive and every bit flipped when negative (so
// -0.0 comes just before 0.0, and the infinities at the ends).
#ifndef TARNWICK_SEARCH_SORT_KEYS_H
#define TARNWICK_SEARCH_SORT_KEYS_H

#include <cstdint>
#include <cstring>

namespace tarnwick {

inline uint32_t keyOf(int32_t x) { return static_cast<uint32_t>(x) ^ 0x80000000u; }

inline int32_t valueOfKey(uint32_t k) { return static_cast<int32_t>(k ^ 0x80000000u); }

inline uint64_t keyOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint64_t negative = 0 - (bits >> 63);
  return bits ^ (negative | 0x8000000000000000u);
}

inline double valueOfKey(uint64_t k) {
  const uint64_t positive = 0 - (k >> 63);
  const uint64_t bits = k ^ (~positive | 0x8000000000000000u);
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Signed keys for doubles, for sorts that compare signed 64-bit integers
// faster than unsigned ones: the bits with every bit but the sign flipped
// when negative. The same step turns a key back into its double.
inline int64_t signedKeyOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits ^= (0 - (bits >> 63)) >> 1;
  int64_t key;
  std::memcpy(&key, &bits, sizeof key);
  return key;
}

inline double valueOfSignedKey(int64_t key) {
  uint64_t bits;
  std::memcpy(&bits, &key, sizeof bits);
  bits ^= (0 - (bits >> 63)) >> 1;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace tarnwick

#endif
