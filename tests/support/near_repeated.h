// SPDX-License-Identifier: MIT
// Lists of near-repeated values for the sort tests: a value repeated over
// most of a list with neighbours a few ulps (for ints: a few units) below
// and above it, subnormals beside zeros, zeros of both signs among tiny
// negatives. A vector sort that takes values close to a repeated pivot as
// equal to it gets these wrong. Each class is built from a length and a
// seed; the expected result comes from a literal model of the double order
// (std::sort of the values, the zeros' signs replayed one element at a
// time), which the tests hold to the exchange sort on short lists.
#ifndef TARNWICK_TESTS_SUPPORT_NEAR_REPEATED_H
#define TARNWICK_TESTS_SUPPORT_NEAR_REPEATED_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace nearrep {

// x moved `steps` ulps up (steps > 0) or down.
inline double ulps(double x, int steps) {
  for (; steps > 0; --steps) x = std::nextafter(x, std::numeric_limits<double>::infinity());
  for (; steps < 0; ++steps) x = std::nextafter(x, -std::numeric_limits<double>::infinity());
  return x;
}

struct DoubleClass {
  const char* name;
  std::vector<double> (*make)(size_t n, uint64_t seed);
};

// -1e-300 five times (or fewer in short lists), zeros, then -1: the list
// that first showed the fault, grown with zeros to any length.
inline std::vector<double> faultList(size_t n, uint64_t /*seed*/) {
  std::vector<double> a(n, 0.0);
  for (size_t i = 0; i < std::min<size_t>(5, n / 25); ++i) a[i] = -1e-300;
  if (n > 0) a[n - 1] = -1.0;
  return a;
}

// 0.25 everywhere but every 7th element, 1 to 3 ulps below it in turn,
// and one -1 in the middle.
inline std::vector<double> ulpsBelow(size_t n, uint64_t /*seed*/) {
  std::vector<double> a(n, 0.25);
  for (size_t i = 3; i < n; i += 7) a[i] = ulps(0.25, -1 - static_cast<int>(i % 3));
  if (n > 0) a[n / 2] = -1.0;
  return a;
}

// -0.5 with neighbours up to 3 ulps either side at every 5th element, in
// random places too, and one 2 and one -2.
inline std::vector<double> ulpsAround(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> a(n, -0.5);
  for (size_t i = 0; i < n; i += 5) a[i] = ulps(-0.5, static_cast<int>(i % 7) - 3);
  for (size_t k = 0; k < n / 50; ++k) a[rng() % n] = ulps(-0.5, static_cast<int>(rng() % 7) - 3);
  if (n > 1) {
    a[rng() % n] = 2.0;
    a[rng() % n] = -2.0;
  }
  return a;
}

// 1.0 with a run of consecutive doubles below it (1 - k ulps, k = 1..16)
// at the front and strided ones above, the rest 1.0: consecutive values at
// the largest spacing that 2^-52 still spans.
inline std::vector<double> consecutiveBelowOne(size_t n, uint64_t /*seed*/) {
  std::vector<double> a(n, 1.0);
  for (size_t i = 0; i < std::min<size_t>(16, n / 8); ++i)
    a[i] = ulps(1.0, -1 - static_cast<int>(i));
  for (size_t i = 11; i < n; i += 13) a[i] = ulps(1.0, 1 + static_cast<int>(i % 2));
  if (n > 2) a[n - 2] = 0.5;
  return a;
}

// Zeros with subnormals of both signs beside them and a few -0.0, in
// strided places, and one -1.
inline std::vector<double> subnormalsBesideZeros(size_t n, uint64_t /*seed*/) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double pool[] = {tiny, -tiny, 2 * tiny, -2 * tiny, -0.0};
  std::vector<double> a(n, 0.0);
  for (size_t i = 1; i < n; i += 9) a[i] = pool[(i / 9) % 5];
  if (n > 0) a[n / 3] = -1.0;
  return a;
}

// Three -0.0 among many 0.0, with 2 to 29 negatives in -2^-60 .. -2^-120:
// the list that made the zero fix-up write past the segment.
inline std::vector<double> bothZerosTinyNegatives(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> a(n, 0.0);
  for (size_t k = 0; k < 3 && n > 0; ++k) a[(k * 977 + 1) % n] = -0.0;
  const size_t negatives = n < 4 ? 0 : std::min<size_t>(2 + seed % 28, n / 4);
  for (size_t k = 0; k < negatives; ++k) {
    a[(k * 131 + 7) % n] = -std::ldexp(1.0, -60 - static_cast<int>(rng() % 61));
  }
  return a;
}

// The same multiset shuffled.
inline std::vector<double> bothZerosShuffled(size_t n, uint64_t seed) {
  std::vector<double> a = bothZerosTinyNegatives(n, seed);
  std::mt19937_64 rng(seed ^ 0x5eed);
  std::shuffle(a.begin(), a.end(), rng);
  return a;
}

inline const DoubleClass kDoubleClasses[] = {
    {"-1e-300 x5, zeros, -1", faultList},
    {"0.25 with 1-3 ulps below every 7th", ulpsBelow},
    {"-0.5 with 3 ulps either side", ulpsAround},
    {"consecutive doubles below a repeated 1.0", consecutiveBelowOne},
    {"subnormals beside zeros", subnormalsBesideZeros},
    {"three -0.0, tiny negatives among zeros", bothZerosTinyNegatives},
    {"three -0.0, tiny negatives, shuffled", bothZerosShuffled},
};

// The library's order of a list without NaNs: the values ascending, and
// the zeros' signs as the exchange sort leaves them, replayed literally:
// the list read in order, each zero appended to a sequence of signs, each
// negative moving the sequence's first sign to its end.
inline std::vector<double> sortedWithoutNaN(std::vector<double> a) {
  std::deque<bool> signs;
  for (double x : a) {
    if (x < 0 && !signs.empty()) {
      signs.push_back(signs.front());
      signs.pop_front();
    }
    if (x == 0) signs.push_back(std::signbit(x));
  }
  std::sort(a.begin(), a.end());
  const auto zero = std::lower_bound(a.begin(), a.end(), 0.0);
  for (size_t k = 0; k < signs.size(); ++k)
    zero[static_cast<std::ptrdiff_t>(k)] = signs[k] ? -0.0 : 0.0;
  return a;
}

// Ints: a value repeated with neighbours 1 to 3 below and above it in
// strided places and one far value; near both ends of the range too.
inline std::vector<int32_t> intsAround(size_t n, int32_t base, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int32_t> a(n, base);
  auto near = [base](int d) {
    const int64_t v = int64_t{base} + d;
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  for (size_t i = 2; i < n; i += 6) a[i] = near(static_cast<int>(i % 7) - 3);
  for (size_t k = 0; k < n / 40; ++k) a[rng() % n] = near(static_cast<int>(rng() % 7) - 3);
  if (n > 0) a[rng() % n] = base > 0 ? std::numeric_limits<int32_t>::min() : 7;
  return a;
}

inline const int32_t kIntBases[] = {0, 1000, -1, std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::min()};

}  // namespace nearrep

#endif
