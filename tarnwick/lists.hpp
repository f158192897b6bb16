// SPDX-License-Identifier: MIT
// The C++ face of the list library: tarnwick::List<T> and tarnwick::Store<T>
// for T = int32_t and double, header-only, over the C API.
//
// Both are values: a copy is deep, a move is noexcept and leaves an empty
// object. Every change gives the strong guarantee: when it throws, the
// object holds what it held before. The exceptions:
// - std::bad_alloc when a block cannot be had (the C API's kListNoMemory);
// - std::length_error when a size passes what a list or a store can hold
//   (max_size(): 2^29 - 1 integers or 2^28 - 1 doubles in a list or in all
//   sub-lists of a store together, 2^29 - 2 sub-lists);
// - std::out_of_range from at();
// - std::invalid_argument from Store::adopt of a record with a negative
//   count or list count.
// - std::system_error and tarnwick::bad_file from the store-file functions
//   (Store<T>::save and load, MappedStore<T>).
// Nothing else throws.
//
// Blocks and C records. A List keeps its elements in the block of a C list
// record, with spare room past its size so that push_back is amortized
// O(1); a Store keeps the two blocks of a C store record, with spare room in
// both, and what the record lacks: the running total of its elements and,
// in a block of its own, where each sub-list begins. Every
// C function accepts such records as owning their blocks (the room past the
// elements is never read), so:
// - record() hands out the record for C functions that only read it: as the
//   source of a copy or an add, a key, a store to view or walk. It stays
//   valid until the object next changes.
// - release() hands the block, spare room and all, to a C record that then
//   owns it: give it back with freeIntList (freeIntListStore), or to
//   adopt(). The object is left empty (a Store releases its offsets).
// - adopt(record) takes a record that owns its blocks (filled by the C API,
//   or from release()) or is zero-filled; the record must not be used
//   afterwards.
// The C headers stay C11 and C++17; only this header needs C++20.
#ifndef TARNWICK_TARNWICK_LISTS_HPP
#define TARNWICK_TARNWICK_LISTS_HPP

#if defined(_MSVC_LANG) ? _MSVC_LANG < 202002L : __cplusplus < 202002L
#error "tarnwick/lists.hpp needs C++20; from C++17 use the C headers"
#endif

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "files/list_file.h"
#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"
#include "search/list_search.h"

namespace tarnwick {

namespace detail {

// The C API of one element type under one set of names.
template <typename T>
struct Api;

template <>
struct Api<std::int32_t> {
  using Record = IntList;
  using StoreRecord = IntListStore;
  using Index = IntListIndex;
  static constexpr std::int32_t kMaxCount = kIntListMaxCount;
  static std::int32_t appendMany(Record* r, const std::int32_t* v, std::int32_t n) noexcept {
    return appendInts(r, v, n);
  }
  static std::int32_t reserve(Record* r, std::int32_t capacity) noexcept {
    return reserveIntList(r, capacity);
  }
  static void release(Record* r) noexcept { freeIntList(r); }
  static void releaseStore(StoreRecord* s) noexcept { freeIntListStore(s); }
  static void sort(Record* r) noexcept { sortIntList(r); }
  static std::int32_t sortThreads(Record* r, std::int32_t threads) noexcept {
    return sortIntListThreads(r, threads);
  }
  static bool equal(const Record* a, const Record* b) noexcept { return intListsEqual(a, b) == 1; }
  static std::int32_t updateIndex(Index* i, const StoreRecord* s) noexcept {
    return updateIntListIndex(i, s);
  }
  static std::int32_t updateIndexThreads(Index* i, const StoreRecord* s,
                                         std::int32_t threads) noexcept {
    return updateIntListIndexThreads(i, s, threads);
  }
  static std::int32_t findInIndex(const Index* i, const StoreRecord* s, const Record* key,
                                  std::int32_t from) noexcept {
    return findIntListInIndex(i, s, key, from);
  }
  static std::int32_t findAllInIndex(const Index* i, const StoreRecord* s, const Record* key,
                                     std::int32_t from, std::int32_t* results,
                                     std::int32_t capacity) noexcept {
    return findAllIntListsInIndex(i, s, key, from, results, capacity);
  }
  static std::int32_t findManyInIndex(const Index* i, const StoreRecord* s, const StoreRecord* keys,
                                      std::int32_t from, std::int32_t* results) noexcept {
    return findIntListsInIndex(i, s, keys, from, results);
  }
  static std::int32_t findDuplicatesInIndex(Index* i, const StoreRecord* s,
                                            std::int32_t* firstMatches) noexcept {
    return findIntListDuplicatesInIndex(i, s, firstMatches);
  }
  static void releaseIndex(Index* i) noexcept { freeIntListIndex(i); }
};

template <>
struct Api<double> {
  using Record = DoubleList;
  using StoreRecord = DoubleListStore;
  using Index = DoubleListIndex;
  static constexpr std::int32_t kMaxCount = kDoubleListMaxCount;
  static std::int32_t appendMany(Record* r, const double* v, std::int32_t n) noexcept {
    return appendDoubles(r, v, n);
  }
  static std::int32_t reserve(Record* r, std::int32_t capacity) noexcept {
    return reserveDoubleList(r, capacity);
  }
  static void release(Record* r) noexcept { freeDoubleList(r); }
  static void releaseStore(StoreRecord* s) noexcept { freeDoubleListStore(s); }
  static void sort(Record* r) noexcept { sortDoubleList(r); }
  static std::int32_t sortThreads(Record* r, std::int32_t threads) noexcept {
    return sortDoubleListThreads(r, threads);
  }
  static bool equal(const Record* a, const Record* b) noexcept {
    return doubleListsEqual(a, b) == 1;
  }
  static std::int32_t updateIndex(Index* i, const StoreRecord* s) noexcept {
    return updateDoubleListIndex(i, s);
  }
  static std::int32_t updateIndexThreads(Index* i, const StoreRecord* s,
                                         std::int32_t threads) noexcept {
    return updateDoubleListIndexThreads(i, s, threads);
  }
  static std::int32_t findInIndex(const Index* i, const StoreRecord* s, const Record* key,
                                  std::int32_t from) noexcept {
    return findDoubleListInIndex(i, s, key, from);
  }
  static std::int32_t findAllInIndex(const Index* i, const StoreRecord* s, const Record* key,
                                     std::int32_t from, std::int32_t* results,
                                     std::int32_t capacity) noexcept {
    return findAllDoubleListsInIndex(i, s, key, from, results, capacity);
  }
  static std::int32_t findManyInIndex(const Index* i, const StoreRecord* s, const StoreRecord* keys,
                                      std::int32_t from, std::int32_t* results) noexcept {
    return findDoubleListsInIndex(i, s, keys, from, results);
  }
  static std::int32_t findDuplicatesInIndex(Index* i, const StoreRecord* s,
                                            std::int32_t* firstMatches) noexcept {
    return findDoubleListDuplicatesInIndex(i, s, firstMatches);
  }
  static void releaseIndex(Index* i) noexcept { freeDoubleListIndex(i); }
};

// The C API's failure as the C++ one.
inline void check(std::int32_t result) {
  if (result == kListNoMemory) throw std::bad_alloc();
}

// Refuses a size past what a block may hold.
inline void checkLength(std::size_t needed, std::int32_t max, const char* what) {
  if (needed > static_cast<std::size_t>(max)) throw std::length_error(what);
}

// The room a block grows to when it must hold `needed` elements and has room
// for `capacity`: at least double, so that growth is amortized O(1) an
// element, and never past what a block may hold. Throws std::length_error
// when `needed` is more than that.
inline std::int32_t grownRoom(std::size_t needed, std::int32_t capacity, std::int32_t max) {
  checkLength(needed, max, "tarnwick: more elements than a block can hold");
  const std::size_t doubled = std::max<std::size_t>(2 * static_cast<std::size_t>(capacity), 8);
  return static_cast<std::int32_t>(
      std::min<std::size_t>(std::max(needed, doubled), static_cast<std::size_t>(max)));
}

// Bytes of the blocks an index owns: none when its arrays are borrowed
// (a mapped file's), else its buckets (64 bytes each), member pairs (16)
// and marks (4), room and all.
template <typename Index>
std::size_t indexBytes(const Index& index) noexcept {
  if (index.borrowed != 0) return 0;
  return std::size_t{index.bucketCount} * 64 + std::size_t{index.memberRoom} * 16 +
         std::size_t{index.markRoom} * 4;
}

// Asks the system to back the 2 MiB pages that lie wholly inside a block
// of `bytes` bytes at `block` with huge pages, for blocks of 4 MiB or more
// on Linux: a find that reads sub-lists all over a large store misses the
// TLB far less, and a copy into fresh pages faults 512 times less often.
// Only advice: the block's contents and every answer stay as they are,
// and where the system declines (or has no such pages) nothing changes.
inline void adviseHugePages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (block == nullptr || bytes < 2 * kHuge) return;
  // The first whole page begins `skip` bytes in; the pages from there fill
  // `length` bytes.
  const std::uintptr_t skip = (kHuge - reinterpret_cast<std::uintptr_t>(block) % kHuge) % kHuge;
  if (skip >= bytes) return;
  const std::size_t length = (bytes - skip) / kHuge * kHuge;
  if (length > 0) madvise(static_cast<char*>(block) + skip, length, MADV_HUGEPAGE);
#endif
}

// Whether `p` points into the first `count` elements of `block`.
template <typename T>
bool pointsInto(const T* p, const T* block, std::size_t count) noexcept {
  const std::less<const T*> before;
  return block != nullptr && !before(p, block) && before(p, block + count);
}

// What the containers are built from: iterators and ranges of values
// convertible to T, ranges of such ranges, each other than the container
// itself (whose copy constructor must not give way to them), and ranges
// whose elements are T, back to back in memory, taken as one span.
template <typename It, typename T>
concept IteratorOf = std::input_iterator<It> && std::convertible_to<std::iter_reference_t<It>, T>;
template <typename R, typename T>
concept RangeOf =
    std::ranges::input_range<R> && std::convertible_to<std::ranges::range_reference_t<R>, T>;
template <typename R, typename T>
concept RangesOf = std::ranges::input_range<R> && RangeOf<std::ranges::range_reference_t<R>, T>;
template <typename R, typename T, typename Self>
concept RangeOfOther = RangeOf<R, T> && !std::same_as<std::remove_cvref_t<R>, Self>;
template <typename R, typename T, typename Self>
concept RangesOfOther = RangesOf<R, T> && !std::same_as<std::remove_cvref_t<R>, Self>;
template <typename R, typename T>
concept SpanOf = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    std::same_as<std::remove_cv_t<std::ranges::range_value_t<R>>, T>;

// Writes one element as the printing operators do: integers in decimal,
// doubles in std::to_chars' shortest form that reads back to the same bits
// (-0 for negative zero, inf and -inf), NaNs as nan or, with the sign bit,
// -nan, whatever the payload.
template <typename T>
void printElement(std::ostream& out, T x) {
  if constexpr (std::is_same_v<T, double>) {
    if (std::isnan(x)) {
      out << (std::signbit(x) ? "-nan" : "nan");
      return;
    }
  }
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, x);
  out.write(text, written.ptr - text);
}

template <typename T>
void printElements(std::ostream& out, std::span<const T> values) {
  out << '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << ", ";
    printElement(out, values[i]);
  }
  out << ']';
}

// The library's equality over spans of any length, a record's worth at a
// time.
template <typename T>
bool listsEqual(std::span<const T> a, std::span<const T> b) noexcept {
  using Record = typename Api<T>::Record;
  if (a.size() != b.size()) return false;
  constexpr auto kMax = static_cast<std::size_t>(Api<T>::kMaxCount);
  for (std::size_t at = 0;; at += kMax) {
    const auto n = static_cast<std::int32_t>(std::min(kMax, a.size() - at));
    const Record x{const_cast<T*>(a.data() + at), n};
    const Record y{const_cast<T*>(b.data() + at), n};
    if (!Api<T>::equal(&x, &y)) return false;
    if (at + static_cast<std::size_t>(n) == a.size()) return true;
  }
}

}  // namespace detail

// A growable list of T, as natural to use as a std::vector<T>, in the block
// of a C list record. It models std::ranges::contiguous_range and converts
// to std::span<const T> (and std::span<T>) by that. Its members have
// std::vector's meaning; == and <=> compare as std::vector's do, exactly
// (a NaN is unequal to itself); lists_equal() compares as the library does.
template <typename T>
class List {
  static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>,
                "tarnwick::List holds int32_t or double");
  using Api = detail::Api<T>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using record_type = typename Api::Record;

  List() noexcept = default;
  List(std::initializer_list<T> values) : List(std::span<const T>(values.begin(), values.size())) {}
  // One block of exactly the values' size.
  explicit List(std::span<const T> values) {
    checkSize(values.size());
    detail::check(
        Api::appendMany(&record_, values.data(), static_cast<std::int32_t>(values.size())));
    capacity_ = record_.count;
  }
  // The values of [first, last); one block of exactly their number when
  // the iterators are forward ones.
  template <detail::IteratorOf<T> It, std::sentinel_for<It> S>
  List(It first, S last) : List() {
    if constexpr (std::forward_iterator<It>) {
      reserve(static_cast<size_type>(std::ranges::distance(first, last)));
    }
    insert(end(), std::move(first), std::move(last));
  }
  // The values of any input range of values convertible to T.
  // (RangeOfOther leaves lists to the copy and move constructors.)
  template <detail::RangeOfOther<T, List> R>
  explicit List(R&& values)  // NOLINT(bugprone-forwarding-reference-overload)
      : List() {
    if constexpr (detail::SpanOf<R, T>) {
      List(std::span<const T>(std::ranges::data(values), std::ranges::size(values))).swap(*this);
    } else {
      if constexpr (std::ranges::forward_range<R> || std::ranges::sized_range<R>) {
        reserve(static_cast<size_type>(std::ranges::distance(values)));
      }
      insert(end(), std::ranges::begin(values), std::ranges::end(values));
    }
  }
  List(const List& other) : List(std::span<const T>(other.data(), other.size())) {}
  List(List&& other) noexcept
      : record_(std::exchange(other.record_, record_type{})),
        capacity_(std::exchange(other.capacity_, 0)) {}
  List& operator=(const List& other) {
    if (this != &other) List(other).swap(*this);
    return *this;
  }
  List& operator=(List&& other) noexcept {
    List(std::move(other)).swap(*this);
    return *this;
  }
  ~List() { Api::release(&record_); }

  // Takes over a record that owns its block or is zero-filled.
  static List adopt(record_type record) noexcept {
    List list;
    list.record_ = record;
    list.capacity_ = record.count;
    return list;
  }
  // Hands the block to the caller's record and leaves the list empty.
  [[nodiscard]] record_type release() noexcept {
    capacity_ = 0;
    return std::exchange(record_, record_type{});
  }
  // The record, for C functions that read it; valid until the list changes.
  [[nodiscard]] const record_type& record() const noexcept { return record_; }

  [[nodiscard]] size_type size() const noexcept { return static_cast<size_type>(record_.count); }
  [[nodiscard]] static constexpr size_type max_size() noexcept {
    return static_cast<size_type>(Api::kMaxCount);
  }
  [[nodiscard]] bool empty() const noexcept { return record_.count == 0; }
  [[nodiscard]] size_type capacity() const noexcept { return static_cast<size_type>(capacity_); }
  [[nodiscard]] T* data() noexcept { return record_.items; }
  [[nodiscard]] const T* data() const noexcept { return record_.items; }
  T& operator[](size_type i) noexcept { return record_.items[i]; }
  const T& operator[](size_type i) const noexcept { return record_.items[i]; }
  // The first and the last element; the list must not be empty.
  [[nodiscard]] T& front() noexcept { return record_.items[0]; }
  [[nodiscard]] const T& front() const noexcept { return record_.items[0]; }
  [[nodiscard]] T& back() noexcept { return record_.items[record_.count - 1]; }
  [[nodiscard]] const T& back() const noexcept { return record_.items[record_.count - 1]; }
  [[nodiscard]] T* begin() noexcept { return record_.items; }
  [[nodiscard]] T* end() noexcept { return record_.items + record_.count; }
  [[nodiscard]] const T* begin() const noexcept { return record_.items; }
  [[nodiscard]] const T* end() const noexcept { return record_.items + record_.count; }

  // Room for at least n elements without another allocation.
  void reserve(size_type n) {
    if (n <= capacity()) return;
    checkSize(n);
    setRoom(static_cast<std::int32_t>(n));
  }

  void push_back(T value) {
    // The count is read once: a store through an int32_t* could change it,
    // as far as the compiler knows, and it would have to read it again.
    const std::int32_t n = record_.count;
    if (n == capacity_) grow(static_cast<size_type>(n) + 1);
    record_.items[n] = value;
    record_.count = n + 1;
  }

  // Removes the last element; the list must not be empty. Keeps the room.
  void pop_back() noexcept {
    assert(record_.count > 0);
    --record_.count;
  }

  // n elements: the first ones kept, new ones value-initialized (0) or
  // `value`, which may be an element of the list. Keeps the room when it
  // shrinks; grows as push_back does.
  void resize(size_type n) { resize(n, T{}); }
  void resize(size_type n, const T& value) {
    const T v = value;
    if (n > capacity()) grow(n);
    if (n > size()) std::fill(end(), record_.items + n, v);
    record_.count = static_cast<std::int32_t>(n);
  }

  // Appends the values, which may be the list's own elements.
  void append(std::span<const T> values) {
    const size_type n = values.size();
    if (n == 0) return;
    checkSize(size() + n);
    const T* from = values.data();
    if (size() + n > capacity()) {
      const bool own = detail::pointsInto(from, record_.items, size());
      const std::ptrdiff_t offset = own ? from - record_.items : 0;
      grow(size() + n);
      if (own) from = record_.items + offset;
    }
    std::memmove(record_.items + record_.count, from, n * sizeof(T));
    record_.count += static_cast<std::int32_t>(n);
  }

  // Inserts `value` (which may be an element of the list) before `pos`, in
  // O(elements after it); returns where it went.
  iterator insert(const_iterator pos, const T& value) {
    const std::ptrdiff_t at = pos - begin();
    const T v = value;
    if (record_.count == capacity_) grow(size() + 1);
    T* const p = record_.items + at;
    std::memmove(p + 1, p, static_cast<size_type>(record_.count - at) * sizeof(T));
    *p = v;
    ++record_.count;
    return p;
  }
  // Inserts the values of [first, last), which must not be iterators into
  // this list, before `pos`; returns where the first went (`pos` when there
  // is none). Forward iterators cost O(values + elements after `pos`) and
  // at most one allocation; input iterators append one by one, then rotate.
  template <detail::IteratorOf<T> It, std::sentinel_for<It> S>
  iterator insert(const_iterator pos, It first, S last) {
    const std::ptrdiff_t at = pos - begin();
    const auto before = static_cast<size_type>(record_.count);
    if constexpr (std::forward_iterator<It>) {
      const auto n = static_cast<size_type>(std::ranges::distance(first, last));
      if (n == 0) return record_.items + at;
      checkSize(before + n);
      if (before + n > capacity()) grow(before + n);
      T* const p = record_.items + at;
      std::memmove(p + n, p, (before - static_cast<size_type>(at)) * sizeof(T));
      std::ranges::copy(std::move(first), std::move(last), p);
      record_.count = static_cast<std::int32_t>(before + n);
      return p;
    } else {
      try {
        for (; first != last; ++first) push_back(static_cast<T>(*first));
      } catch (...) {
        record_.count = static_cast<std::int32_t>(before);
        throw;
      }
      std::rotate(record_.items + at, record_.items + before, end());
      return record_.items + at;
    }
  }

  // Removes the element at `pos` (or those of [first, last)), in
  // O(elements after it); returns the position after the removed ones,
  // where the next element now is.
  iterator erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) noexcept {
    T* const p = record_.items + (first - begin());
    const std::ptrdiff_t n = last - first;
    if (n > 0) {
      std::memmove(p, last, static_cast<size_type>(end() - last) * sizeof(T));
      record_.count -= static_cast<std::int32_t>(n);
    }
    return p;
  }

  // Keeps the block and its room.
  void clear() noexcept { record_.count = 0; }

  // The library's sort (sortIntList, sortDoubleList).
  void sort() noexcept { Api::sort(&record_); }

  // The same sort, bit for bit, on up to `threads` threads (0: one per
  // processor; sortIntListThreads, sortDoubleListThreads). Returns true, or
  // false when its scratch could not be had and it sorted on the calling
  // thread alone: sorted either way, and nothing thrown.
  bool sort(std::int32_t threads) noexcept {
    return Api::sortThreads(&record_, threads) == kListOk;
  }

  void swap(List& other) noexcept {
    std::swap(record_, other.record_);
    std::swap(capacity_, other.capacity_);
  }
  friend void swap(List& a, List& b) noexcept { a.swap(b); }

  // As std::vector's: the same elements in the same order, by T's ==.
  friend bool operator==(const List& a, const List& b) noexcept { return std::ranges::equal(a, b); }
  // Lexicographical, as std::vector's: std::strong_ordering for int32_t,
  // std::partial_ordering for double (unordered where a NaN decides).
  friend auto operator<=>(const List& a, const List& b) noexcept {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

  // [3, 1, 2]; see detail::printElement for the form of each element.
  friend std::ostream& operator<<(std::ostream& out, const List& list) {
    detail::printElements(out, std::span<const T>(list.data(), list.size()));
    return out;
  }

 private:
  static void checkSize(size_type n) {
    detail::checkLength(n, Api::kMaxCount, "tarnwick::List: more elements than a list can hold");
  }
  void grow(size_type needed) { setRoom(detail::grownRoom(needed, capacity_, Api::kMaxCount)); }
  void setRoom(std::int32_t room) {
    detail::check(Api::reserve(&record_, room));
    capacity_ = room;
  }

  record_type record_{};
  std::int32_t capacity_ = 0;  // elements the block has room for
};

// The library's own equality: the same count and, position by position,
// equal elements (intListsEqual), or for doubles elements equal or at most
// kDoubleTolerance apart, so that a NaN equals nothing and an infinity the
// same infinity (doubleListsEqual). Takes lists, vectors, sub-lists of a
// store: anything that converts to a span.
inline bool lists_equal(std::span<const std::int32_t> a, std::span<const std::int32_t> b) noexcept {
  return detail::listsEqual(a, b);
}
inline bool lists_equal(std::span<const double> a, std::span<const double> b) noexcept {
  return detail::listsEqual(a, b);
}

// A file that is not a whole, undamaged store file of the element type
// wanted (the C API's kListBadFile): thrown by Store<T>::load and by
// MappedStore<T>.
class bad_file : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// The store-file functions of one element type under one set of names.
template <typename T>
struct FileApi;

template <>
struct FileApi<std::int32_t> {
  using Map = IntListStoreMap;
  static constexpr auto save = saveIntListStore;
  static constexpr auto load = loadIntListStore;
  static constexpr auto map = mapIntListStore;
  static constexpr auto mapVerified = mapVerifiedIntListStore;
  static constexpr auto unmap = unmapIntListStore;
  static constexpr auto copyIndex = copyIntListIndex;
};

template <>
struct FileApi<double> {
  using Map = DoubleListStoreMap;
  static constexpr auto save = saveDoubleListStore;
  static constexpr auto load = loadDoubleListStore;
  static constexpr auto map = mapDoubleListStore;
  static constexpr auto mapVerified = mapVerifiedDoubleListStore;
  static constexpr auto unmap = unmapDoubleListStore;
  static constexpr auto copyIndex = copyDoubleListIndex;
};

// A file function's failure as the C++ one: std::system_error from errno,
// bad_file, or std::bad_alloc.
inline void checkFile(std::int32_t result, const std::string& path, const char* doing) {
  if (result == kListOk) return;
  const int error = errno;
  if (result == kListIoError) {
    throw std::system_error(error, std::generic_category(),
                            std::string("tarnwick: cannot ") + doing + " " + path);
  }
  if (result == kListBadFile) {
    throw bad_file("tarnwick: " + path + " is not a whole store file of this element type");
  }
  throw std::bad_alloc();
}

}  // namespace detail

template <typename T>
class Store;
template <typename T>
class MappedStore;

namespace detail {

// A find's key as a span: the caller's own elements when they are T back to
// back in memory, otherwise a copy converted to T, on the stack for keys of
// up to kOnStack elements and in a vector past that. Neither copyable nor
// movable: the span may point into the object itself.
template <typename T>
class KeyScratch {
 public:
  static constexpr std::size_t kOnStack = 64;

  template <typename R>
  explicit KeyScratch(R& key) {
    if constexpr (SpanOf<R, T>) {
      key_ = std::span<const T>(std::ranges::data(key), std::ranges::size(key));
    } else if constexpr (std::ranges::sized_range<R> || std::ranges::forward_range<R>) {
      const auto n = static_cast<std::size_t>(std::ranges::distance(key));
      T* to = stack_;
      if (n > kOnStack) {
        heap_.resize(n);
        to = heap_.data();
      }
      std::size_t i = 0;
      for (auto&& x : key) to[i++] = static_cast<T>(x);
      key_ = std::span<const T>(to, n);
    } else {
      std::size_t n = 0;
      for (auto&& x : key) {
        if (n < kOnStack) {
          stack_[n] = static_cast<T>(x);
        } else {
          if (n == kOnStack) heap_.assign(stack_, stack_ + kOnStack);
          heap_.push_back(static_cast<T>(x));
        }
        ++n;
      }
      key_ = std::span<const T>(n <= kOnStack ? stack_ : heap_.data(), n);
    }
  }
  KeyScratch(const KeyScratch&) = delete;
  KeyScratch& operator=(const KeyScratch&) = delete;

  [[nodiscard]] std::span<const T> span() const noexcept { return key_; }

 private:
  T stack_[kOnStack];
  std::vector<T> heap_;
  std::span<const T> key_;
};

// The same sub-lists in the same order, elements compared by T's ==, as
// for a std::vector of std::vector: counts first, then all the elements of
// both stores, back to back, at once.
template <typename Record>
bool sameSubLists(const Record& a, const Record& b) noexcept {
  const std::int32_t n = a.listCount;
  if (n != b.listCount) return false;
  std::size_t elements = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (a.counts[i] != b.counts[i]) return false;
    elements += static_cast<std::size_t>(a.counts[i]);
  }
  return elements == 0 || std::equal(a.data, a.data + elements, b.data);
}

// What Store<T> and MappedStore<T> read alike, written once over what each
// gives it: size(), operator[], begin() and end(), record() (the C store
// record) and searchIndex() (an index of that record that finds may use:
// the store's own, brought up to date, or the file's). Every member here
// only reads, and may run on many threads at once.
template <typename Derived, typename T>
class StoreReads {
  using Api = detail::Api<T>;
  using Record = typename Api::Record;

 public:
  // As [], or std::out_of_range when i is not below size().
  [[nodiscard]] std::span<const T> at(std::size_t i) const {
    if (i >= self().size()) throw std::out_of_range(Derived::kNoSuchSubList);
    return self()[i];
  }
  // The first and the last sub-list; the store must not be empty.
  [[nodiscard]] std::span<const T> front() const noexcept { return self()[0]; }
  [[nodiscard]] std::span<const T> back() const noexcept { return self()[self().size() - 1]; }

  // The first sub-list at or after `from` that holds the same multiset of
  // elements as `key` (for doubles, each pair within kDoubleTolerance once
  // both are sorted, as doubleListsEqual compares), or none. Reorders
  // nothing. Expected O(key) once the index is up to date. A Store's first
  // find after adds indexes the sub-lists added, O(their elements) (after
  // an erase, pop_back or clear, all of them), and throws std::bad_alloc
  // (the store and the index as they were) when it cannot; a MappedStore
  // finds through the file's index, or through one its first find builds
  // when the file holds none (with the same std::bad_alloc).
  // `key` may be any range of values that convert to T (a List, a
  // std::vector<long>, a std::string, braces): one of T back to back in
  // memory is read where it is, others are converted into scratch first
  // (on the stack up to 64 elements, which may throw std::bad_alloc past
  // that).
  [[nodiscard]] std::optional<std::size_t> find(std::span<const T> key,
                                                std::size_t from = 0) const {
    if (from >= self().size() || key.size() > kMaxKey) return std::nullopt;
    const typename Api::Index& index = self().searchIndex();
    const Record k = recordOf(key);
    const std::int32_t at =
        Api::findInIndex(&index, &self().record(), &k, static_cast<std::int32_t>(from));
    check(at);
    if (at < 0) return std::nullopt;
    return static_cast<std::size_t>(at);
  }
  template <RangeOf<T> K>
  [[nodiscard]] std::optional<std::size_t> find(K&& key, std::size_t from = 0) const {
    const KeyScratch<T> k(key);
    return find(k.span(), from);
  }
  [[nodiscard]] std::optional<std::size_t> find(std::initializer_list<T> key,
                                                std::size_t from = 0) const {
    return find(std::span<const T>(key.begin(), key.size()), from);
  }

  // Whether some sub-list matches `key`, as find() matches.
  [[nodiscard]] bool contains(std::span<const T> key) const { return find(key).has_value(); }
  template <RangeOf<T> K>
  [[nodiscard]] bool contains(K&& key) const {
    const KeyScratch<T> k(key);
    return contains(k.span());
  }
  [[nodiscard]] bool contains(std::initializer_list<T> key) const {
    return contains(std::span<const T>(key.begin(), key.size()));
  }

  // The number of sub-lists that match `key`, as find() matches.
  [[nodiscard]] std::size_t count(std::span<const T> key) const {
    std::int32_t none = 0;
    return static_cast<std::size_t>(findAll(key, 0, &none, 0));
  }
  template <RangeOf<T> K>
  [[nodiscard]] std::size_t count(K&& key) const {
    const KeyScratch<T> k(key);
    return count(k.span());
  }
  [[nodiscard]] std::size_t count(std::initializer_list<T> key) const {
    return count(std::span<const T>(key.begin(), key.size()));
  }

  // Every sub-list at or after `from` that matches `key`, ascending,
  // through the index's find-all (findAllIntListsInIndex): expected
  // O(key + matches) once the index is up to date.
  [[nodiscard]] std::vector<std::size_t> find_all(std::span<const T> key,
                                                  std::size_t from = 0) const {
    std::int32_t first[kFewMatches];
    const std::int32_t n = findAll(key, from, first, kFewMatches);
    if (n <= kFewMatches) return {first, first + n};
    std::vector<std::int32_t> all(static_cast<std::size_t>(n));
    const std::int32_t again = findAll(key, from, all.data(), n);
    return {all.begin(), all.begin() + std::min(again, n)};
  }
  template <RangeOf<T> K>
  [[nodiscard]] std::vector<std::size_t> find_all(K&& key, std::size_t from = 0) const {
    const KeyScratch<T> k(key);
    return find_all(k.span(), from);
  }
  [[nodiscard]] std::vector<std::size_t> find_all(std::initializer_list<T> key,
                                                  std::size_t from = 0) const {
    return find_all(std::span<const T>(key.begin(), key.size()), from);
  }

  // For each sub-list k of `keys`, the first sub-list at or after `from`
  // that matches it, or -1: find() of each key, in one batched call
  // (findIntListsInIndex) that overlaps the cache misses of many keys.
  // Keys in a Store or a MappedStore are read where they are; keys in any
  // other range of ranges are copied into a Store first.
  [[nodiscard]] std::vector<std::ptrdiff_t> find_many(const Store<T>& keys,
                                                      std::size_t from = 0) const {
    return findMany(keys.record(), from);
  }
  template <RangesOf<T> R>
  requires(!std::same_as<std::remove_cvref_t<R>, Store<T>>)
      [[nodiscard]] std::vector<std::ptrdiff_t> find_many(R&& keys, std::size_t from = 0) const {
    if constexpr (std::same_as<std::remove_cvref_t<R>, MappedStore<T>>) {
      return findMany(keys.record(), from);
    } else {
      return findMany(Store<T>(std::forward<R>(keys)).record(), from);
    }
  }

  // As above, for the keys of a C store record whose counts are sound (a
  // run of another store's sub-lists, say, that one of several threads
  // takes), into `found`, which holds an entry per key: found[k] gets the
  // first match of key k at or after `from`, or -1. Several such calls
  // may run at once.
  void find_many(const typename Api::StoreRecord& keys, std::span<std::int32_t> found,
                 std::size_t from = 0) const {
    assert(found.size() == static_cast<std::size_t>(std::max(keys.listCount, 0)));
    std::ranges::fill(found, -1);
    if (keys.listCount <= 0 || from >= self().size()) return;
    const typename Api::Index& index = self().searchIndex();
    check(Api::findManyInIndex(&index, &self().record(), &keys, static_cast<std::int32_t>(from),
                               found.data()));
  }

  // For each sub-list i, the first sub-list that matches it, as find()
  // matches (findIntListDuplicatesInIndex): at most i, and i itself where
  // sub-list i is the first of its multiset (or, for doubles, holds a NaN
  // and matches nothing). What unique() keeps, with where each of the
  // others went. Expected O(elements); throws std::bad_alloc.
  [[nodiscard]] std::vector<std::int32_t> first_matches() const { return firstMatches(); }

  // A new Store of the first sub-list of each multiset, in order: those
  // that no earlier sub-list matches, as find() matches (see
  // findIntListDuplicatesInIndex, and for doubles how the tolerance makes
  // "first" precise). Expected O(elements); blocks of exactly the size
  // needed. Throws std::bad_alloc, the store as it was.
  [[nodiscard]] Store<T> unique() const {
    const std::vector<std::int32_t> first = firstMatches();
    std::size_t lists = 0;
    std::size_t elements = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (first[i] == static_cast<std::int32_t>(i)) {
        ++lists;
        elements += static_cast<std::size_t>(self().record().counts[i]);
      }
    }
    Store<T> kept;
    kept.reserve(lists, elements);
    std::size_t i = 0;
    for (const std::span<const T> sub : self()) {
      if (first[i] == static_cast<std::int32_t>(i)) kept.add(sub);
      ++i;
    }
    return kept;
  }

  // The same sub-lists in the same order, elements compared by T's ==, as
  // for a std::vector of std::vector (a NaN is unequal to itself).
  friend bool operator==(const Derived& a, const Derived& b) noexcept {
    return sameSubLists(a.record(), b.record());
  }

  // [[1, 2], [3]], elements as List's operator<< writes them.
  friend std::ostream& operator<<(std::ostream& out, const Derived& store) {
    out << '[';
    bool first = true;
    for (const std::span<const T> sub : store) {
      if (!first) out << ", ";
      first = false;
      printElements(out, sub);
    }
    out << ']';
    return out;
  }

 protected:
  // For each sub-list, the first sub-list that matches it
  // (findIntListDuplicatesInIndex), through searchIndex() when that has
  // seen every sub-list (it is then only read), or else through an index
  // built for the call and released after it.
  [[nodiscard]] std::vector<std::int32_t> firstMatches() const {
    const typename Api::StoreRecord& store = self().record();
    std::vector<std::int32_t> first(self().size());
    if (first.empty()) return first;
    typename Api::Index index = self().searchIndex();
    const bool own = index.seen != store.listCount;
    if (own) index = typename Api::Index{};
    const std::int32_t result = Api::findDuplicatesInIndex(&index, &store, first.data());
    if (own) Api::releaseIndex(&index);
    check(result);
    return first;
  }

 private:
  static constexpr auto kMaxKey = static_cast<std::size_t>(Api::kMaxCount);
  // Matches find_all() takes from the stack before it asks for a vector.
  static constexpr std::int32_t kFewMatches = 64;

  const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
  static Record recordOf(std::span<const T> key) noexcept {
    return {const_cast<T*>(key.data()), static_cast<std::int32_t>(key.size())};
  }

  // The matches of `key` from `from` on: their number, the first
  // `capacity` of them in `results`.
  std::int32_t findAll(std::span<const T> key, std::size_t from, std::int32_t* results,
                       std::int32_t capacity) const {
    if (from >= self().size() || key.size() > kMaxKey) return 0;
    const typename Api::Index& index = self().searchIndex();
    const Record k = recordOf(key);
    const std::int32_t n = Api::findAllInIndex(&index, &self().record(), &k,
                                               static_cast<std::int32_t>(from), results, capacity);
    check(n);
    return n;
  }

  std::vector<std::ptrdiff_t> findMany(const typename Api::StoreRecord& keys,
                                       std::size_t from) const {
    std::vector<std::int32_t> hits(static_cast<std::size_t>(std::max(keys.listCount, 0)));
    find_many(keys, hits, from);
    return {hits.begin(), hits.end()};
  }
};

}  // namespace detail

// A packed list of lists of T in the two blocks of a C store record, with
// std::vector's members where they apply: add() (and push_back) appends a
// sub-list, s[i], at(i), front() and back() give one as std::span<const T>
// in O(1), range-for visits them in order, erase(), pop_back() and
// erase_if() remove them; find(), contains(), count(), find_all() and
// find_many() answer where a multiset of elements occurs through a
// membership index (search/list_index.h) that the store keeps, and unique()
// and erase_duplicates() keep the first sub-list of each multiset. The
// read-only members are detail::StoreReads', shared with MappedStore. It
// models std::ranges::random_access_range and std::ranges::sized_range,
// also when const. == compares as a std::vector of std::vector would.
//
// Random access needs where each sub-list begins, which the C record does
// not keep: the store keeps those offsets in a third block, 4 bytes a
// sub-list (and one more entry), which grows by doubling as the counts do.
//
// The index is brought up to date by the first find after adds, under a
// lock, so that adds cost no hashing and const finds may run on many
// threads at once, as the standard library allows for const members. An
// erase, a pop_back, a clear, an erase_if or an erase_duplicates that
// removes something drops the index; the next find builds it again,
// O(elements).
template <typename T>
class Store : public detail::StoreReads<Store<T>, T> {
  static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>,
                "tarnwick::Store holds int32_t or double");
  using Api = detail::Api<T>;
  using Counts = detail::Api<std::int32_t>;
  friend class detail::StoreReads<Store, T>;
  static constexpr const char* kNoSuchSubList = "tarnwick::Store::at: no such sub-list";

 public:
  using value_type = std::span<const T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::span<const T>;
  using const_reference = std::span<const T>;
  using record_type = typename Api::StoreRecord;
  // The C index record the store keeps its membership index in, as index()
  // shows it.
  using index_type = typename Api::Index;

  // Points into the data and into the offsets: sub-list i runs from
  // offsets[i] to offsets[i + 1].
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    // Dereferencing gives a span by value, which the older iterator
    // categories do not allow past input iterators.
    using iterator_category = std::input_iterator_tag;
    using value_type = std::span<const T>;
    using difference_type = std::ptrdiff_t;
    using reference = std::span<const T>;
    using pointer = void;

    const_iterator() = default;
    reference operator*() const noexcept { return {data_ + at_[0], data_ + at_[1]}; }
    reference operator[](difference_type n) const noexcept { return *(*this + n); }
    const_iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    const_iterator& operator--() noexcept {
      --at_;
      return *this;
    }
    const_iterator operator--(int) noexcept {
      const_iterator before = *this;
      --at_;
      return before;
    }
    const_iterator& operator+=(difference_type n) noexcept {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) noexcept {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) noexcept { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) noexcept { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.at_ == b.at_;
    }
    friend std::strong_ordering operator<=>(const const_iterator& a,
                                            const const_iterator& b) noexcept {
      return std::compare_three_way{}(a.at_, b.at_);
    }

   private:
    friend class Store;
    const_iterator(const T* data, const std::int32_t* at) noexcept : data_(data), at_(at) {}
    const T* data_ = nullptr;
    const std::int32_t* at_ = nullptr;
  };
  using iterator = const_iterator;

  Store() noexcept = default;
  // The ranges of a range of ranges (such as a std::vector of std::vector)
  // as sub-lists, in order; blocks of their exact sizes when the ranges
  // can be measured first.
  // (RangesOfOther leaves stores to the copy and move constructors.)
  template <detail::RangesOfOther<T, Store> R>
  explicit Store(R&& lists)  // NOLINT(bugprone-forwarding-reference-overload)
      : Store() {
    if constexpr (std::ranges::forward_range<R> &&
                  std::ranges::sized_range<std::ranges::range_reference_t<R>>) {
      size_type subLists = 0;
      size_type elements = 0;
      for (auto&& sub : lists) {
        ++subLists;
        elements += std::ranges::size(sub);
      }
      reserve(subLists, elements);
    }
    for (auto&& sub : lists) push_back(sub);
  }
  // Store<int32_t> s{{1, 2}, {3}}: the braced lists as sub-lists, in order.
  Store(std::initializer_list<std::initializer_list<T>> lists)
      : Store(std::span<const std::initializer_list<T>>(lists.begin(), lists.size())) {}
  // A copy fits its blocks to the sub-lists exactly.
  Store(const Store& other) {
    Store copy;
    const auto n = other.record_.listCount;
    copy.growData(other.total_ > 0 || n > 0 ? std::max(other.total_, 1) : 0);
    copy.growCounts(n);
    copy.growOffsets(n > 0 ? n + 1 : 0);
    if (other.total_ > 0) {
      std::memcpy(copy.record_.data, other.record_.data,
                  static_cast<std::size_t>(other.total_) * sizeof(T));
    }
    if (n > 0) {
      std::memcpy(copy.record_.counts, other.record_.counts,
                  static_cast<std::size_t>(n) * sizeof(std::int32_t));
      std::memcpy(copy.offsets_, other.offsets_,
                  (static_cast<std::size_t>(n) + 1) * sizeof(std::int32_t));
    }
    copy.record_.listCount = n;
    copy.total_ = other.total_;
    copy.swap(*this);
  }
  Store(Store&& other) noexcept { other.swap(*this); }
  Store& operator=(const Store& other) {
    if (this != &other) Store(other).swap(*this);
    return *this;
  }
  Store& operator=(Store&& other) noexcept {
    Store(std::move(other)).swap(*this);
    return *this;
  }
  ~Store() {
    Api::releaseIndex(&index_);
    Api::releaseStore(&record_);
    releaseOffsets();
  }

  // Takes over a record that owns its blocks or is zero-filled; reads its
  // counts once, and takes a block for the offsets, O(sub-lists). A record
  // is refused, and stays the caller's, with std::invalid_argument when its
  // list count or a count is negative, with std::length_error when its
  // counts sum past what a store may hold or it holds more than
  // max_size() sub-lists, and with std::bad_alloc when the offsets' block
  // cannot be had.
  static Store adopt(record_type record) {
    if (record.listCount < 0) throw std::invalid_argument("tarnwick::Store: negative list count");
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < record.listCount; ++i) {
      if (record.counts[i] < 0) throw std::invalid_argument("tarnwick::Store: negative count");
      total += record.counts[i];
    }
    checkElements(static_cast<std::uint64_t>(total));
    checkLists(static_cast<size_type>(record.listCount));
    Store store;
    store.growOffsets(record.listCount > 0 ? record.listCount + 1 : 0);
    std::int32_t offset = 0;
    for (std::int32_t i = 0; i < record.listCount; ++i) {
      offset += record.counts[i];
      store.offsets_[i + 1] = offset;
    }
    store.record_ = record;
    store.total_ = static_cast<std::int32_t>(total);
    store.dataRoom_ = std::max(store.total_, record.data != nullptr ? 1 : 0);
    store.countsRoom_ = record.listCount;
    return store;
  }
  // Hands both blocks to the caller's record and leaves the store empty.
  [[nodiscard]] record_type release() noexcept {
    dropIndex();
    releaseOffsets();
    total_ = 0;
    dataRoom_ = 0;
    countsRoom_ = 0;
    return std::exchange(record_, record_type{});
  }
  // The record, for C functions that read it (views, walks, byte size, a
  // source of adds); valid until the store next changes.
  [[nodiscard]] const record_type& record() const noexcept { return record_; }

  // Number of sub-lists.
  [[nodiscard]] size_type size() const noexcept {
    return static_cast<size_type>(record_.listCount);
  }
  // The most sub-lists a store holds (its elements together are at most
  // List<T>::max_size()).
  [[nodiscard]] static constexpr size_type max_size() noexcept {
    return static_cast<size_type>(Counts::kMaxCount - 1);
  }
  [[nodiscard]] bool empty() const noexcept { return record_.listCount == 0; }
  // Bytes the elements of all sub-lists occupy, from the running total.
  [[nodiscard]] size_type byte_size() const noexcept {
    return static_cast<size_type>(total_) * sizeof(T);
  }
  // Bytes of the heap blocks the store holds, room and all: the elements',
  // the counts', the offsets' and its index's. May run while other threads
  // find in the store.
  [[nodiscard]] size_type heap_bytes() const {
    const std::lock_guard<std::mutex> hold(indexLock_);
    return static_cast<size_type>(dataRoom_) * sizeof(T) +
           (static_cast<size_type>(countsRoom_) + static_cast<size_type>(offsetsRoom_)) *
               sizeof(std::int32_t) +
           detail::indexBytes(index_);
  }

  [[nodiscard]] const_iterator begin() const noexcept { return {record_.data, offsets_}; }
  [[nodiscard]] const_iterator end() const noexcept {
    return {record_.data, offsets_ + record_.listCount};
  }

  // Sub-list i in O(1); i must be below size(). Valid until the store
  // next changes, as every span of it.
  [[nodiscard]] std::span<const T> operator[](size_type i) const noexcept {
    const std::int32_t* const at = offsets_ + i;
    return {record_.data + at[0], record_.data + at[1]};
  }
  // Room for `lists` sub-lists of `elements` elements together without
  // another allocation. Throws std::length_error past max_size() or
  // List<T>::max_size().
  void reserve(size_type lists, size_type elements) {
    checkLists(lists);
    checkElements(elements);
    const auto n = static_cast<std::int32_t>(lists);
    const auto e = static_cast<std::int32_t>(elements);
    if (e > dataRoom_) growData(e);
    if (n > countsRoom_) growCounts(n);
    if (n > 0 && n + 1 > offsetsRoom_) growOffsets(n + 1);
  }

  // Adds a copy of `values` as the last sub-list, amortized O(values): the
  // blocks grow by doubling, and the running total spares reading the
  // counts. `values` may be a sub-list of this store. On an exception the
  // store holds what it held, though a block may have grown and moved, so
  // that spans of it taken before are invalid, as after any add.
  void add(std::span<const T> values) {
    const std::size_t n = values.size();
    checkElements(static_cast<std::size_t>(total_) + n);
    checkLists(size() + 1);
    const T* from = values.data();
    const std::size_t needed = std::max<std::size_t>(static_cast<std::size_t>(total_) + n, 1);
    if (needed > static_cast<std::size_t>(dataRoom_)) {
      const bool own = detail::pointsInto(from, record_.data, static_cast<std::size_t>(total_));
      const std::ptrdiff_t offset = own ? from - record_.data : 0;
      growData(detail::grownRoom(needed, dataRoom_, Api::kMaxCount));
      if (own) from = record_.data + offset;
    }
    if (record_.listCount == countsRoom_) {
      growCounts(detail::grownRoom(size() + 1, countsRoom_, Counts::kMaxCount));
    }
    if (record_.listCount + 2 > offsetsRoom_) {
      growOffsets(detail::grownRoom(size() + 2, offsetsRoom_, Counts::kMaxCount));
    }
    if (n > 0) std::memcpy(record_.data + total_, from, n * sizeof(T));
    record_.counts[record_.listCount] = static_cast<std::int32_t>(n);
    total_ += static_cast<std::int32_t>(n);
    offsets_[record_.listCount + 1] = total_;
    ++record_.listCount;
  }
  void add(std::initializer_list<T> values) {
    add(std::span<const T>(values.begin(), values.size()));
  }
  // Adds counts.size() sub-lists at once, sub-list k holding the next
  // counts[k] elements of `values`: one pass, amortized O(values + counts),
  // the blocks growing as add() grows them. Either span may lie in this
  // store's own blocks. Throws std::invalid_argument when a count is
  // negative or the counts do not sum to values.size(), std::length_error
  // past max_size() or List<T>::max_size(), std::bad_alloc; on any of them
  // the store holds what it held (its blocks may have moved, as for add()).
  void add(std::span<const T> values, std::span<const std::int32_t> counts) {
    std::uint64_t sum = 0;
    for (const std::int32_t c : counts) {
      if (c < 0) throw std::invalid_argument("tarnwick::Store::add: negative count");
      sum += static_cast<std::uint64_t>(c);
    }
    if (sum != values.size()) {
      throw std::invalid_argument("tarnwick::Store::add: counts that do not sum to the values");
    }
    const std::size_t n = counts.size();
    if (n == 0) return;
    checkElements(static_cast<std::uint64_t>(total_) + sum);
    checkLists(size() + n);
    // Where the sources lie in the own blocks, which may move as they grow.
    const auto lists = static_cast<std::size_t>(record_.listCount);
    const bool ownValues =
        detail::pointsInto(values.data(), record_.data, static_cast<std::size_t>(total_));
    const bool ownCounts = detail::pointsInto(counts.data(), record_.counts, lists);
    const std::ptrdiff_t valuesAt = ownValues ? values.data() - record_.data : 0;
    const std::ptrdiff_t countsAt = ownCounts ? counts.data() - record_.counts : 0;
    const std::size_t needed = std::max<std::size_t>(static_cast<std::size_t>(total_) + sum, 1);
    if (needed > static_cast<std::size_t>(dataRoom_)) {
      growData(detail::grownRoom(needed, dataRoom_, Api::kMaxCount));
    }
    if (lists + n > static_cast<std::size_t>(countsRoom_)) {
      growCounts(detail::grownRoom(lists + n, countsRoom_, Counts::kMaxCount));
    }
    if (lists + n + 1 > static_cast<std::size_t>(offsetsRoom_)) {
      growOffsets(detail::grownRoom(lists + n + 1, offsetsRoom_, Counts::kMaxCount));
    }
    // Past the ends of the blocks' contents: the copies overlap nothing.
    const T* from = ownValues ? record_.data + valuesAt : values.data();
    const std::int32_t* countsFrom = ownCounts ? record_.counts + countsAt : counts.data();
    if (sum > 0) std::memcpy(record_.data + total_, from, sum * sizeof(T));
    std::memcpy(record_.counts + lists, countsFrom, n * sizeof(std::int32_t));
    std::int32_t at = total_;
    for (std::size_t k = 0; k < n; ++k) {
      at += record_.counts[lists + k];
      offsets_[lists + k + 1] = at;
    }
    total_ = at;
    record_.listCount += static_cast<std::int32_t>(n);
  }
  // add() of any range of values convertible to T.
  template <detail::RangeOf<T> R>
  void push_back(R&& values) {
    if constexpr (detail::SpanOf<R, T>) {
      add(std::span<const T>(std::ranges::data(values), std::ranges::size(values)));
    } else {
      add(List<T>(std::forward<R>(values)));
    }
  }

  // Removes the last sub-list; the store must not be empty. Keeps the room.
  void pop_back() noexcept {
    assert(record_.listCount > 0);
    --record_.listCount;
    total_ = offsets_[record_.listCount];
    dropIndex();
  }
  // Removes the sub-list at `pos` (or those of [first, last)), moving the
  // ones after it forward, in O(sub-lists and elements after them); returns
  // the position after the removed ones, where the next sub-list now is.
  const_iterator erase(const_iterator pos) noexcept { return erase(pos, std::next(pos)); }
  const_iterator erase(const_iterator first, const_iterator last) noexcept {
    const std::ptrdiff_t i = first.at_ - offsets_;
    const std::ptrdiff_t j = last.at_ - offsets_;
    if (i == j) return {record_.data, offsets_ + i};
    const std::int32_t from = offsets_[i];
    const std::int32_t to = offsets_[j];
    const std::int32_t n = record_.listCount;
    if (to < total_) {
      std::memmove(record_.data + from, record_.data + to,
                   static_cast<std::size_t>(total_ - to) * sizeof(T));
    }
    std::memmove(record_.counts + i, record_.counts + j,
                 static_cast<std::size_t>(n - j) * sizeof(std::int32_t));
    for (std::ptrdiff_t k = j; k <= n; ++k) offsets_[k - (j - i)] = offsets_[k] - (to - from);
    record_.listCount = n - static_cast<std::int32_t>(j - i);
    total_ -= to - from;
    dropIndex();
    return {record_.data, offsets_ + i};
  }
  // Removes every sub-list; keeps the blocks' room.
  void clear() noexcept {
    record_.listCount = 0;
    total_ = 0;
    dropIndex();
  }

  // Removes every sub-list that an earlier one matches, as find() matches
  // (the sub-lists unique() would not copy), keeping the rest in order and
  // the blocks' room; returns how many it removed. Expected O(elements):
  // one batched find of the store in itself, then one pass that moves the
  // kept sub-lists forward. Throws std::bad_alloc before it changes
  // anything. After a removal the index is dropped, to be built again by
  // the next find, as after an erase.
  size_type erase_duplicates() {
    const std::vector<std::int32_t> first = this->firstMatches();
    return removeWhere(
        [&](std::int32_t i, std::span<const T>) { return first[static_cast<size_type>(i)] != i; });
  }

  // std::erase_if for a store, found by argument-dependent lookup: removes
  // every sub-list for which pred(std::span<const T>) is true, keeping the
  // rest in order and the blocks' room, in one pass, O(elements) plus the
  // calls; returns how many it removed. pred sees each sub-list once, in
  // order, and must not change the store. When pred throws, the sub-lists
  // it chose before are removed and every other one is kept, in order, and
  // the exception propagates. After a removal the index is dropped, to be
  // built again by the next find.
  template <typename Pred>
  requires std::predicate<Pred&, std::span<const T>>
  friend size_type erase_if(Store& store, Pred pred) {
    return store.removeWhere(
        [&](std::int32_t, std::span<const T> sub) { return static_cast<bool>(pred(sub)); });
  }

  // Not for a store that another thread uses meanwhile, as for any change.
  void swap(Store& other) noexcept {
    std::swap(index_, other.index_);
    const std::int32_t indexed = indexed_.load(std::memory_order_relaxed);
    indexed_.store(other.indexed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.indexed_.store(indexed, std::memory_order_relaxed);
    std::swap(record_, other.record_);
    std::swap(offsets_, other.offsets_);
    std::swap(total_, other.total_);
    std::swap(dataRoom_, other.dataRoom_);
    std::swap(countsRoom_, other.countsRoom_);
    std::swap(offsetsRoom_, other.offsetsRoom_);
  }
  friend void swap(Store& a, Store& b) noexcept { a.swap(b); }

  // Brings the index up to date now, on up to `threads` threads (0: one
  // per processor the system has online), where the next find would on its
  // own thread: the same index (updateIntListIndexThreads), so every find
  // answers alike; a store just filled by many adds, before many finds,
  // gets it sooner. Throws std::bad_alloc when the index cannot be updated
  // (it answers as before, and the next find tries again). May run while
  // other threads find in the store; they wait for it, as for a find's
  // update.
  void update_index(std::int32_t threads = 0) const {
    if (indexed_.load(std::memory_order_acquire) == record_.listCount) return;
    const std::lock_guard<std::mutex> hold(indexLock_);
    if (indexed_.load(std::memory_order_relaxed) == record_.listCount) return;
    detail::check(Api::updateIndexThreads(&index_, &record_, threads));
    indexed_.store(record_.listCount, std::memory_order_release);
  }

  // Writes the store and its index to the file `path`, atomically
  // (lists/list_file.h): the index is brought up to date first, as by a
  // find, so that finds on the store loaded or mapped from the file use it
  // at once. Throws std::system_error (from errno: the file is as it was),
  // or std::bad_alloc when the index cannot be updated. May run while
  // other threads find in the store.
  void save(const std::string& path) const {
    if (indexed_.load(std::memory_order_acquire) != record_.listCount) catchUpIndex();
    const std::lock_guard<std::mutex> hold(indexLock_);
    detail::checkFile(detail::FileApi<T>::save(&record_, &index_, path.c_str()), path, "save");
  }

  // The store in the file `path`, with its index when the file holds one.
  // Throws std::system_error (from errno), tarnwick::bad_file for a file
  // that is damaged or of the other element type, or std::bad_alloc.
  [[nodiscard]] static Store load(const std::string& path) {
    record_type record{};
    typename Api::Index index{};
    detail::checkFile(detail::FileApi<T>::load(&record, &index, path.c_str()), path, "load");
    Store store;
    try {
      store = adopt(record);  // the load has checked the counts adopt reads
    } catch (...) {
      // The offsets block could not be had: the loaded blocks are still ours.
      Api::releaseIndex(&index);
      Api::releaseStore(&record);
      throw;
    }
    store.index_ = index;
    store.indexed_.store(index.seen, std::memory_order_relaxed);
    return store;
  }

  // The index record, brought up to date first as a find would, for code
  // that sends it elsewhere beside the store's blocks (adopt_index takes
  // it at the other end). Valid until the store next changes, as its
  // views are. Throws std::bad_alloc when the update cannot be had.
  [[nodiscard]] const index_type& index() const { return searchIndex(); }
  // Whether the index has seen every sub-list, so that index() and the
  // next find build nothing. May run while other threads find.
  [[nodiscard]] bool has_index() const noexcept {
    return indexed_.load(std::memory_order_acquire) == record_.listCount;
  }

  // Takes a copy of `source`, an index built elsewhere for a store of
  // these very sub-lists (another process's, say), instead of building
  // one: checked as a loaded file's index is (copyIntListIndex), so that a
  // forged one is refused rather than read out of bounds. The first find
  // then uses it at once. Throws tarnwick::bad_file when the checks refuse
  // it, std::bad_alloc when its blocks cannot be had; the store keeps the
  // index it had then. O(sub-lists + the index's size).
  void adopt_index(const index_type& source) {
    index_type copy{};
    const std::int32_t result = detail::FileApi<T>::copyIndex(&copy, &source, &record_);
    if (result == kListBadFile) {
      throw bad_file("tarnwick: the index given does not fit the store's sub-lists");
    }
    detail::check(result);
    const std::lock_guard<std::mutex> hold(indexLock_);
    Api::releaseIndex(&index_);
    index_ = copy;
    indexed_.store(copy.seen, std::memory_order_release);
  }

 private:
  static void checkElements(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(Api::kMaxCount)) {
      throw std::length_error("tarnwick::Store: more elements than a store can hold");
    }
  }
  static void checkLists(size_type n) {
    if (n > max_size()) throw std::length_error("tarnwick::Store: more sub-lists than it can hold");
  }
  // The blocks grow as C list records over them, by the C API's reserve.
  void growData(std::int32_t room) {
    if (room == 0) return;
    typename Api::Record block{record_.data, total_};
    detail::check(Api::reserve(&block, room));
    detail::adviseHugePages(block.items, static_cast<std::size_t>(room) * sizeof(T));
    record_.data = block.items;
    dataRoom_ = room;
  }
  void growCounts(std::int32_t room) {
    if (room == 0) return;
    IntList block{record_.counts, record_.listCount};
    detail::check(Counts::reserve(&block, room));
    detail::adviseHugePages(block.items, static_cast<std::size_t>(room) * sizeof(std::int32_t));
    record_.counts = block.items;
    countsRoom_ = room;
  }
  // The offsets' block holds listCount + 1 entries once it exists, the
  // first of them 0.
  void growOffsets(std::int32_t room) {
    if (room == 0) return;
    const bool first = offsets_ == nullptr;
    IntList block{offsets_, first ? 0 : record_.listCount + 1};
    detail::check(Counts::reserve(&block, room));
    detail::adviseHugePages(block.items, static_cast<std::size_t>(room) * sizeof(std::int32_t));
    offsets_ = block.items;
    offsetsRoom_ = room;
    if (first) offsets_[0] = 0;
  }
  void releaseOffsets() noexcept {
    IntList block{offsets_, offsetsRoom_};
    Counts::release(&block);
    offsets_ = nullptr;
    offsetsRoom_ = 0;
  }

  // The index, brought up to date, for the finds of detail::StoreReads.
  const typename Api::Index& searchIndex() const {
    catchUpIndex();
    return index_;
  }

  // Removes the sub-lists i that drop(i, sub-list i) chooses, asked once
  // each in order, moving each kept one forward as soon as it is known;
  // when drop throws, keeps every sub-list from there on. Returns how many
  // it removed.
  template <typename Drop>
  size_type removeWhere(Drop&& drop) {
    const std::int32_t n = record_.listCount;
    std::int32_t kept = 0;   // sub-lists kept so far, at the front
    std::int32_t end = 0;    // where their elements end
    std::int32_t start = 0;  // where sub-list i begins, before the moves
    std::int32_t i = 0;
    const auto keep = [&] {
      const std::int32_t count = record_.counts[i];
      if (kept != i && count > 0) {
        std::memmove(record_.data + end, record_.data + start,
                     static_cast<std::size_t>(count) * sizeof(T));
      }
      record_.counts[kept] = count;
      end += count;
      offsets_[++kept] = end;
    };
    const auto finish = [&] {
      record_.listCount = kept;
      total_ = end;
      if (kept != n) dropIndex();
    };
    try {
      for (; i < n; start += record_.counts[i], ++i) {
        const std::span<const T> sub(record_.data + start,
                                     static_cast<std::size_t>(record_.counts[i]));
        if (!drop(i, sub)) keep();
      }
    } catch (...) {
      for (; i < n; start += record_.counts[i], ++i) keep();
      finish();
      throw;
    }
    finish();
    return static_cast<size_type>(n - kept);
  }

  // Indexes the sub-lists added since the last update. Finds that see the
  // index behind wait here for one of them to update it; the release store
  // of the count publishes the index to finds that see it up to date.
  void catchUpIndex() const {
    if (indexed_.load(std::memory_order_acquire) == record_.listCount) return;
    const std::lock_guard<std::mutex> hold(indexLock_);
    if (indexed_.load(std::memory_order_relaxed) == record_.listCount) return;
    detail::check(Api::updateIndex(&index_, &record_));
    indexed_.store(record_.listCount, std::memory_order_release);
  }
  // After a change other than an add: the index would take the sub-lists
  // it has seen for the same ones, so it goes, to be built again.
  void dropIndex() noexcept {
    Api::releaseIndex(&index_);
    indexed_.store(0, std::memory_order_relaxed);
  }

  record_type record_{};
  std::int32_t* offsets_ = nullptr;  // where each sub-list begins in `data`, and the end
  mutable typename Api::Index index_{};
  mutable std::atomic<std::int32_t> indexed_{0};  // sub-lists the index has seen
  mutable std::mutex indexLock_;                  // held while the index is updated
  std::int32_t total_ = 0;        // elements of all sub-lists, which the record does not keep
  std::int32_t dataRoom_ = 0;     // elements the data block has room for
  std::int32_t countsRoom_ = 0;   // entries the counts block has room for
  std::int32_t offsetsRoom_ = 0;  // entries the offsets block has room for
};

// Asks MappedStore to verify the file it maps: MappedStore(path, verified).
struct verified_t {
  explicit verified_t() = default;
};
// The tag that asks MappedStore to verify the file it maps, from the same
// open: MappedStore(path, tarnwick::verified).
inline constexpr verified_t verified{};

// A store file mapped read-only into memory (mapIntListStore,
// lists/list_file.h): the sub-lists as std::span<const T>, by index and by
// random-access iterator (std::ranges::random_access_range), and every
// read-only member of Store<T> (at, front, back, find, contains, count,
// find_all, find_many, unique, == also against a Store, <<), the finds
// through the file's own index, without reading the elements first. It
// never writes the mapped pages. Opening one reads the counts once: the map refuses a
// file whose counts run past its elements or whose index's marks are not
// where their sub-lists begin, so that no member reads outside the
// mapping, whatever the file holds; with an index, its marks of where
// every 64th sub-list begins give random access, and without one the
// object keeps an offset per sub-list. The checksums are read only when
// asked for, with MappedStore(path, tarnwick::verified), which checks the
// very pages it maps. Copying one into a Store (Store<T>(mapped)) copies
// the checked sub-lists.
// The file must not be changed in place while it is mapped (a truncation
// raises SIGBUS); saving replaces a file and leaves the mapping as it was.
// Movable, not copyable; every span and iterator is valid while the
// mapping lives, also after the object is moved from (the mapping goes
// with the move). Const members may run on many threads at once.
template <typename T>
class MappedStore : public detail::StoreReads<MappedStore<T>, T> {
  static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>,
                "tarnwick::MappedStore holds int32_t or double");
  using Api = detail::Api<T>;
  using FileApi = detail::FileApi<T>;
  friend class detail::StoreReads<MappedStore, T>;
  static constexpr const char* kNoSuchSubList = "tarnwick::MappedStore::at: no such sub-list";

  // Where each sub-list begins: from the index's mark of every 64th
  // sub-list and at most 63 counts after it, or from an offset per
  // sub-list when the file has no index. Pointers into the mapping and
  // into the offsets' vector, which a move of the object leaves in place.
  struct Starts {
    const std::int32_t* counts = nullptr;
    const std::uint32_t* marks = nullptr;  // when the file has an index
    const std::size_t* offsets = nullptr;  // otherwise
    std::size_t subLists = 0;
    std::size_t elements = 0;  // of all sub-lists: where sub-list subLists would begin

    std::size_t operator()(std::size_t i) const noexcept {
      if (offsets != nullptr) return offsets[i];
      if (i == subLists) return elements;
      std::size_t start = marks[i / 64];
      for (std::size_t j = i / 64 * 64; j < i; ++j) start += static_cast<std::size_t>(counts[j]);
      return start;
    }
  };

 public:
  using value_type = std::span<const T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::span<const T>;
  using const_reference = std::span<const T>;
  using record_type = typename Api::StoreRecord;

  // Sub-list i and where it begins: a step forward or back reads one count,
  // a jump finds the start as operator[] does, in O(1).
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    // Dereferencing gives a span by value, which the older iterator
    // categories do not allow past input iterators.
    using iterator_category = std::input_iterator_tag;
    using value_type = std::span<const T>;
    using difference_type = std::ptrdiff_t;
    using reference = std::span<const T>;
    using pointer = void;

    const_iterator() = default;
    reference operator*() const noexcept { return {at_, static_cast<std::size_t>(count())}; }
    reference operator[](difference_type n) const noexcept { return *(*this + n); }
    const_iterator& operator++() noexcept {
      at_ += count();
      ++i_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() noexcept {
      --i_;
      at_ -= count();
      return *this;
    }
    const_iterator operator--(int) noexcept {
      const_iterator before = *this;
      --*this;
      return before;
    }
    const_iterator& operator+=(difference_type n) noexcept {
      i_ += n;
      at_ = data_ + starts_(static_cast<std::size_t>(i_));
      return *this;
    }
    const_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
    friend const_iterator operator+(const_iterator i, difference_type n) noexcept { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) noexcept { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
      return a.i_ - b.i_;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.i_ == b.i_;
    }
    friend std::strong_ordering operator<=>(const const_iterator& a,
                                            const const_iterator& b) noexcept {
      return a.i_ <=> b.i_;
    }

   private:
    friend class MappedStore;
    const_iterator(const T* data, const Starts& starts, difference_type i) noexcept
        : data_(data), at_(data + starts(static_cast<std::size_t>(i))), starts_(starts), i_(i) {}
    std::int32_t count() const noexcept { return starts_.counts[i_]; }
    const T* data_ = nullptr;
    const T* at_ = nullptr;  // where sub-list i_ begins
    Starts starts_{};
    difference_type i_ = 0;
  };
  using iterator = const_iterator;

  MappedStore() noexcept = default;
  // Maps the file `path`. Throws std::system_error (from errno),
  // tarnwick::bad_file (also on big-endian hosts, which cannot map), or
  // std::bad_alloc.
  explicit MappedStore(const std::string& path) {
    detail::checkFile(FileApi::map(&map_, path.c_str()), path, "map");
    keepStarts();
  }
  // Maps the file `path` and checks it whole on the mapped pages, as
  // verifyIntListStoreFile would: every checksum, and the index's entries.
  // Costs a read of the file. Throws as the constructor above.
  MappedStore(const std::string& path, verified_t /*verify*/) {
    detail::checkFile(FileApi::mapVerified(&map_, path.c_str()), path, "map");
    keepStarts();
  }
  MappedStore(const MappedStore&) = delete;
  MappedStore& operator=(const MappedStore&) = delete;
  MappedStore(MappedStore&& other) noexcept
      : map_(std::exchange(other.map_, typename FileApi::Map{})),
        offsets_(std::move(other.offsets_)),
        starts_(std::exchange(other.starts_, Starts{})),
        indexed_(other.indexed_.exchange(false, std::memory_order_relaxed)) {}
  MappedStore& operator=(MappedStore&& other) noexcept {
    MappedStore(std::move(other)).swap(*this);
    return *this;
  }
  ~MappedStore() { FileApi::unmap(&map_); }

  // The store record over the mapped pages, for C functions that read it.
  [[nodiscard]] const record_type& record() const noexcept { return map_.store; }

  [[nodiscard]] size_type size() const noexcept {
    return static_cast<size_type>(map_.store.listCount);
  }
  [[nodiscard]] bool empty() const noexcept { return map_.store.listCount == 0; }

  // Builds the index now, on up to `threads` threads (0: one per
  // processor), when the file holds none, as the first find would on its
  // own thread; a file's index is kept. Throws std::bad_alloc when it
  // cannot be built. May run while other threads find in the store.
  void update_index(std::int32_t threads = 0) const { catchUpIndex(threads); }

  // Sub-list i, in O(1): from the index's mark of every 64th sub-list,
  // at most 63 counts on; i must be below size().
  std::span<const T> operator[](size_type i) const noexcept {
    return {map_.store.data + starts_(i), static_cast<std::size_t>(map_.store.counts[i])};
  }

  [[nodiscard]] const_iterator begin() const noexcept { return {map_.store.data, starts_, 0}; }
  [[nodiscard]] const_iterator end() const noexcept {
    return {map_.store.data, starts_, static_cast<difference_type>(size())};
  }

  // The read-only members of Store<T> come from detail::StoreReads: at(),
  // front(), back(), find(), contains(), count(), find_all(), find_many(),
  // unique() (a Store), == and <<. Their finds go through the file's index;
  // when the file holds none, the first of them builds one over the mapped
  // pages in blocks of the object's own (O(elements), once, under a lock,
  // as a Store catches up its index; std::bad_alloc when it cannot), which
  // later ones use. None of them changes the pages. Through a
  // plain map of a damaged file, finds answer real matches only, and may
  // miss some; a verified map's answer as the saved store's did.

  // The same sub-lists in the same order as a Store's, elements compared
  // by T's == (also Store == MappedStore).
  friend bool operator==(const MappedStore& a, const Store<T>& b) noexcept {
    return detail::sameSubLists(a.record(), b.record());
  }

  // The index its finds use (the file's, or the one the first find built
  // when the file holds none), as Store<T>::index() gives it: valid while
  // the mapping lives. Throws std::bad_alloc when it cannot be built.
  [[nodiscard]] const typename Api::Index& index() const { return searchIndex(); }
  // As Store<T>::has_index(): true when the file holds an index, or once
  // the first find built one.
  [[nodiscard]] bool has_index() const noexcept {
    return map_.index.seen == map_.store.listCount || indexed_.load(std::memory_order_acquire);
  }
  // As Store<T>::save: writes the mapped sub-lists and the index (the
  // file's, or one built first as by a find) to `path`, atomically. Saving
  // over the mapped file itself replaces it and leaves the mapping as it was.
  void save(const std::string& path) const {
    detail::checkFile(FileApi::save(&map_.store, &searchIndex(), path.c_str()), path, "save");
  }

  // Bytes of the heap blocks the object holds (the starts it keeps and an
  // index it built), not the mapped pages.
  [[nodiscard]] size_type heap_bytes() const {
    const std::lock_guard<std::mutex> hold(indexLock_);
    return offsets_.capacity() * sizeof(size_type) + detail::indexBytes(map_.index);
  }

  // Not for an object that another thread uses meanwhile.
  void swap(MappedStore& other) noexcept {
    std::swap(map_, other.map_);
    offsets_.swap(other.offsets_);
    std::swap(starts_, other.starts_);
    const bool indexed = indexed_.load(std::memory_order_relaxed);
    indexed_.store(other.indexed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.indexed_.store(indexed, std::memory_order_relaxed);
  }
  friend void swap(MappedStore& a, MappedStore& b) noexcept { a.swap(b); }

 private:
  // The file's own index, or when the file holds none one built over the
  // mapped pages, for the finds of detail::StoreReads.
  const typename Api::Index& searchIndex() const {
    catchUpIndex();
    return map_.index;
  }

  // Where each sub-list begins, from the counts the map checked: an offset
  // per sub-list when the file has no index whose marks give it.
  void keepStarts() {
    const size_type n = size();
    starts_.counts = map_.store.counts;
    starts_.subLists = n;
    if (map_.index.seen == map_.store.listCount) {
      starts_.marks = map_.index.marks;
      starts_.elements =
          n == 0 ? 0 : starts_(n - 1) + static_cast<size_type>(map_.store.counts[n - 1]);
      return;
    }
    try {
      offsets_.resize(n + 1);
    } catch (...) {
      FileApi::unmap(&map_);
      starts_ = Starts{};
      throw;
    }
    for (size_type i = 0; i < n; ++i) {
      offsets_[i + 1] = offsets_[i] + static_cast<size_type>(map_.store.counts[i]);
    }
    starts_.offsets = offsets_.data();
    starts_.elements = offsets_[n];
  }

  // Indexes the mapped sub-lists when the file holds no index; finds that
  // see none wait here for one of them to build it (on `threads` threads
  // for update_index, on their own for a find).
  void catchUpIndex(std::int32_t threads = 1) const {
    if (indexed_.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> hold(indexLock_);
    if (map_.index.seen != map_.store.listCount) {
      detail::check(Api::updateIndexThreads(&map_.index, &map_.store, threads));
    }
    indexed_.store(true, std::memory_order_release);
  }

  // Its index is the file's, or one the first find built when the file has none.
  mutable typename FileApi::Map map_{};
  std::vector<size_type> offsets_;  // where each sub-list begins, when the file has no index
  Starts starts_{};
  mutable std::atomic<bool> indexed_{false};  // whether the index has seen every sub-list
  mutable std::mutex indexLock_;              // held while the index is built
};

}  // namespace tarnwick

#endif
