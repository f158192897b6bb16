// SPDX-License-Identifier: MIT
// The store files' checksum: the library's own XXH64 against published
// values, against itself split anywhere, and against xxHash where the build
// has it.
#include "lists/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Byte k holds k modulo 256, so counting(100) is 0 to 99, the input behind the last known value
// below.
std::vector<unsigned char> counting(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(k);
  return bytes;
}

// The whole input goes in as one update, so nothing here exercises bytes carried over between
// calls; the split test below covers that.
template <typename Hash>
uint64_t hashOf(const std::vector<unsigned char>& bytes) {
  Hash hash;
  hash.update(bytes.data(), bytes.size());
  return hash.digest();
}

struct Known {
  const char* what;
  std::vector<unsigned char> bytes;
  uint64_t value;
};

// XXH64 with seed 0 of inputs short and long, through every tail length
// of the algorithm (8-, 4- and 1-byte steps after the 32-byte stripes).
const std::vector<Known>& knownValues() {
  static const std::vector<Known> known = {
      {"nothing", {}, 0xEF46DB3751D8E999ULL},
      {"abc", bytesOf("abc"), 0x44BC2CF5AD770999ULL},
      {"the fox", bytesOf("The quick brown fox jumps over the lazy dog"), 0x0B242D361FDA71BCULL},
      {"bytes 0 to 99", counting(100), 0x6AC1E58032166597ULL},
  };
  return known;
}

TEST(ChecksumTest, ThePortableXxh64GivesThePublishedValues) {
  for (const Known& k : knownValues()) {
    EXPECT_EQ(hashOf<tarnwick::PortableXxh64>(k.bytes), k.value) << k.what;
    EXPECT_EQ(hashOf<tarnwick::Xxh64>(k.bytes), k.value) << k.what;
    EXPECT_EQ(tarnwick::checksumOf(k.bytes.data(), k.bytes.size()), k.value) << k.what;
  }
}

TEST(ChecksumTest, AnInputSplitAnywhereHashesAsAWhole) {
  const std::vector<unsigned char> bytes = counting(100);
  // Pieces may be empty: first = 0 starts with an empty update and second = first makes the middle
  // one empty. With first = 30 and second = 37 the updates take 30, 7 and 63 bytes, so the second
  // one completes the first 32-byte stripe with 2 bytes and leaves 5 waiting.
  for (size_t first = 0; first <= bytes.size(); ++first) {
    for (size_t second = first; second <= bytes.size(); second += 7) {
      tarnwick::PortableXxh64 hash;
      hash.update(bytes.data(), first);
      hash.update(bytes.data() + first, second - first);
      hash.update(bytes.data() + second, bytes.size() - second);
      EXPECT_EQ(hash.digest(), 0x6AC1E58032166597ULL) << first << ", " << second;
    }
  }
}

#ifdef TARNWICK_HAVE_XXHASH
TEST(ChecksumTest, ThePortableXxh64AgreesWithXxHashOnAnyInputAndSeed) {
  std::mt19937_64 random(3);
  std::vector<unsigned char> bytes(5000);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  // Lengths 0 to 300 are tried one by one, then 397, 494 and so on in steps of 97, which keeps the
  // long inputs few.
  for (size_t n = 0; n < bytes.size(); n += n < 300 ? 1 : 97) {
    // Every third length uses seed 0, the seed of the known values; the others draw a new one from
    // the fixed sequence.
    const uint64_t seed = n % 3 == 0 ? 0 : random();
    tarnwick::PortableXxh64 hash(seed);
    hash.update(bytes.data(), n);
    EXPECT_EQ(hash.digest(), XXH64(bytes.data(), n, seed)) << n << " bytes";
  }
}
#endif

}  // namespace
