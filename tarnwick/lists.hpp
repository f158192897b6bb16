// SPDX-License-Identifier: MIT
// The C++ face of the list library: tarnwick::List<T> and tarnwick::Store<T>
// for T = int32_t and double, header-only, over the C API.
//
// Both are values: a copy is deep, a move is noexcept and leaves an empty
// object. Every change gives the strong guarantee: when a block cannot be
// had (the C API's kListNoMemory) it throws std::bad_alloc and the object
// holds what it held before. Nothing else throws, but the store-file
// functions (Store<T>::save and load, MappedStore<T>), which also throw
// std::system_error and tarnwick::bad_file.
//
// Blocks and C records. A List keeps its elements in the block of a C list
// record, with spare room past its size so that push_back is amortized
// O(1); a Store keeps the two blocks of a C store record, with spare room in
// both, and the running total of its elements that the record lacks. Every
// C function accepts such records as owning their blocks (the room past the
// elements is never read), so:
// - record() hands out the record for C functions that only read it: as the
//   source of a copy or an add, a key, a store to view or walk. It stays
//   valid until the object next changes.
// - release() hands the block, spare room and all, to a C record that then
//   owns it: give it back with freeIntList (freeIntListStore), or to
//   adopt(). The object is left empty.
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
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "lists/element_list.h"
#include "lists/list_file.h"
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
  static std::int32_t updateIndex(Index* i, const StoreRecord* s) noexcept {
    return updateIntListIndex(i, s);
  }
  static std::int32_t findInIndex(const Index* i, const StoreRecord* s, const Record* key,
                                  std::int32_t from) noexcept {
    return findIntListInIndex(i, s, key, from);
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
  static std::int32_t updateIndex(Index* i, const StoreRecord* s) noexcept {
    return updateDoubleListIndex(i, s);
  }
  static std::int32_t findInIndex(const Index* i, const StoreRecord* s, const Record* key,
                                  std::int32_t from) noexcept {
    return findDoubleListInIndex(i, s, key, from);
  }
  static void releaseIndex(Index* i) noexcept { freeDoubleListIndex(i); }
};

// The C API's failure as the C++ one.
inline void check(std::int32_t result) {
  if (result == kListNoMemory) throw std::bad_alloc();
}

// The room a block grows to when it must hold `needed` elements and has room
// for `capacity`: at least double, so that growth is amortized O(1) an
// element, and never past what a block may hold. Throws when `needed` is
// more than that.
inline std::int32_t grownRoom(std::size_t needed, std::int32_t capacity, std::int32_t max) {
  if (needed > static_cast<std::size_t>(max)) throw std::bad_alloc();
  const std::size_t doubled = std::max<std::size_t>(2 * static_cast<std::size_t>(capacity), 8);
  return static_cast<std::int32_t>(
      std::min<std::size_t>(std::max(needed, doubled), static_cast<std::size_t>(max)));
}

// Whether `p` points into the first `count` elements of `block`.
template <typename T>
bool pointsInto(const T* p, const T* block, std::size_t count) noexcept {
  const std::less<const T*> before;
  return block != nullptr && !before(p, block) && before(p, block + count);
}

}  // namespace detail

// A growable list of T, as natural to use as a std::vector<T>, in the block
// of a C list record. It models std::ranges::contiguous_range and converts
// to std::span<const T> (and std::span<T>) by that.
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
    if (values.size() > static_cast<size_type>(Api::kMaxCount)) throw std::bad_alloc();
    detail::check(
        Api::appendMany(&record_, values.data(), static_cast<std::int32_t>(values.size())));
    capacity_ = record_.count;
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
  [[nodiscard]] bool empty() const noexcept { return record_.count == 0; }
  [[nodiscard]] size_type capacity() const noexcept { return static_cast<size_type>(capacity_); }
  [[nodiscard]] T* data() noexcept { return record_.items; }
  [[nodiscard]] const T* data() const noexcept { return record_.items; }
  T& operator[](size_type i) noexcept { return record_.items[i]; }
  const T& operator[](size_type i) const noexcept { return record_.items[i]; }
  [[nodiscard]] T* begin() noexcept { return record_.items; }
  [[nodiscard]] T* end() noexcept { return record_.items + record_.count; }
  [[nodiscard]] const T* begin() const noexcept { return record_.items; }
  [[nodiscard]] const T* end() const noexcept { return record_.items + record_.count; }

  // Room for at least n elements without another allocation.
  void reserve(size_type n) {
    if (n <= capacity()) return;
    if (n > static_cast<size_type>(Api::kMaxCount)) throw std::bad_alloc();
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

  // Appends the values, which may be the list's own elements.
  void append(std::span<const T> values) {
    const size_type n = values.size();
    if (n == 0) return;
    if (n > static_cast<size_type>(Api::kMaxCount - record_.count)) throw std::bad_alloc();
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

  // Keeps the block and its room.
  void clear() noexcept { record_.count = 0; }

  // The library's sort (sortIntList, sortDoubleList).
  void sort() noexcept { Api::sort(&record_); }

  void swap(List& other) noexcept {
    std::swap(record_, other.record_);
    std::swap(capacity_, other.capacity_);
  }
  friend void swap(List& a, List& b) noexcept { a.swap(b); }

 private:
  void grow(size_type needed) { setRoom(detail::grownRoom(needed, capacity_, Api::kMaxCount)); }
  void setRoom(std::int32_t room) {
    detail::check(Api::reserve(&record_, room));
    capacity_ = room;
  }

  record_type record_{};
  std::int32_t capacity_ = 0;  // elements the block has room for
};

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
  static constexpr auto unmap = unmapIntListStore;
};

template <>
struct FileApi<double> {
  using Map = DoubleListStoreMap;
  static constexpr auto save = saveDoubleListStore;
  static constexpr auto load = loadDoubleListStore;
  static constexpr auto map = mapDoubleListStore;
  static constexpr auto unmap = unmapDoubleListStore;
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

// A packed list of lists of T in the two blocks of a C store record: add()
// appends a sub-list, range-for visits the sub-lists in order as
// std::span<const T>, find() answers where a multiset of elements occurs
// through a membership index (search/list_index.h) that the store keeps.
// It models std::ranges::forward_range, also when const.
//
// The index is brought up to date by the first find after adds, under a
// lock, so that adds cost no hashing and const finds may run on many
// threads at once, as the standard library allows for const members.
template <typename T>
class Store {
  static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>,
                "tarnwick::Store holds int32_t or double");
  using Api = detail::Api<T>;
  using Counts = detail::Api<std::int32_t>;

 public:
  using value_type = std::span<const T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using record_type = typename Api::StoreRecord;

  // Walks the sub-lists with a running offset: a pointer into the data and
  // one into the counts.
  class const_iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    // Dereferencing gives a span by value, which the older iterator
    // categories do not allow past input iterators.
    using iterator_category = std::input_iterator_tag;
    using value_type = std::span<const T>;
    using difference_type = std::ptrdiff_t;
    using reference = std::span<const T>;
    using pointer = void;

    const_iterator() = default;
    reference operator*() const noexcept { return {at_, static_cast<std::size_t>(*count_)}; }
    const_iterator& operator++() noexcept {
      at_ += *count_;
      ++count_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.count_ == b.count_;
    }

   private:
    friend class Store;
    const_iterator(const T* at, const std::int32_t* count) noexcept : at_(at), count_(count) {}
    const T* at_ = nullptr;
    const std::int32_t* count_ = nullptr;
  };
  using iterator = const_iterator;

  Store() noexcept = default;
  // A copy fits its blocks to the sub-lists exactly.
  Store(const Store& other) {
    Store copy;
    copy.growData(other.total_ > 0 || other.size() > 0 ? std::max(other.total_, 1) : 0);
    copy.growCounts(other.record_.listCount);
    if (other.total_ > 0) {
      std::memcpy(copy.record_.data, other.record_.data,
                  static_cast<std::size_t>(other.total_) * sizeof(T));
    }
    if (other.record_.listCount > 0) {
      std::memcpy(copy.record_.counts, other.record_.counts,
                  static_cast<std::size_t>(other.record_.listCount) * sizeof(std::int32_t));
    }
    copy.record_.listCount = other.record_.listCount;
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
  }

  // Takes over a record that owns its blocks or is zero-filled; reads its
  // counts once. A record whose counts are negative or pass what a store
  // may hold is refused with std::bad_alloc and stays the caller's.
  static Store adopt(record_type record) {
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < record.listCount; ++i) {
      if (record.counts[i] < 0) throw std::bad_alloc();
      total += record.counts[i];
    }
    if (record.listCount < 0 || total > Api::kMaxCount) throw std::bad_alloc();
    Store store;
    store.record_ = record;
    store.total_ = static_cast<std::int32_t>(total);
    store.dataRoom_ = std::max(store.total_, record.data != nullptr ? 1 : 0);
    store.countsRoom_ = record.listCount;
    return store;
  }
  // Hands both blocks to the caller's record and leaves the store empty.
  [[nodiscard]] record_type release() noexcept {
    Api::releaseIndex(&index_);
    indexed_.store(0, std::memory_order_relaxed);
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
  [[nodiscard]] bool empty() const noexcept { return record_.listCount == 0; }
  // Bytes the elements of all sub-lists occupy, from the running total.
  [[nodiscard]] size_type byte_size() const noexcept {
    return static_cast<size_type>(total_) * sizeof(T);
  }

  [[nodiscard]] const_iterator begin() const noexcept { return {record_.data, record_.counts}; }
  [[nodiscard]] const_iterator end() const noexcept {
    return {record_.data + total_, record_.counts + record_.listCount};
  }

  // Adds a copy of `values` as the last sub-list, amortized O(values): the
  // blocks grow by doubling, and the running total spares reading the
  // counts. `values` may be a sub-list of this store. On std::bad_alloc the
  // store holds what it held, though a block may have grown and moved, so
  // that spans of it taken before are invalid, as after any add.
  void add(std::span<const T> values) {
    const std::size_t n = values.size();
    if (n > static_cast<std::size_t>(Api::kMaxCount - total_)) throw std::bad_alloc();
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
    if (n > 0) std::memcpy(record_.data + total_, from, n * sizeof(T));
    record_.counts[record_.listCount] = static_cast<std::int32_t>(n);
    ++record_.listCount;
    total_ += static_cast<std::int32_t>(n);
  }
  void add(std::initializer_list<T> values) {
    add(std::span<const T>(values.begin(), values.size()));
  }

  // The first sub-list at or after `from` that holds the same multiset of
  // elements as `key` (for doubles, each pair within kDoubleTolerance once
  // both are sorted, as doubleListsEqual compares), or none. Reorders
  // nothing. Expected O(key) once the index is up to date; the first find
  // after adds indexes the sub-lists added, O(their elements), and throws
  // std::bad_alloc (the store and the index as they were) when it cannot.
  [[nodiscard]] std::optional<size_type> find(std::span<const T> key, size_type from = 0) const {
    if (from >= size() || key.size() > static_cast<size_type>(Api::kMaxCount)) return std::nullopt;
    if (indexed_.load(std::memory_order_acquire) != record_.listCount) catchUpIndex();
    const typename Api::Record k{const_cast<T*>(key.data()), static_cast<std::int32_t>(key.size())};
    const std::int32_t at =
        Api::findInIndex(&index_, &record_, &k, static_cast<std::int32_t>(from));
    detail::check(at);
    if (at < 0) return std::nullopt;
    return static_cast<size_type>(at);
  }
  [[nodiscard]] std::optional<size_type> find(std::initializer_list<T> key,
                                              size_type from = 0) const {
    return find(std::span<const T>(key.begin(), key.size()), from);
  }

  // Not for a store that another thread uses meanwhile, as for any change.
  void swap(Store& other) noexcept {
    std::swap(index_, other.index_);
    const std::int32_t indexed = indexed_.load(std::memory_order_relaxed);
    indexed_.store(other.indexed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.indexed_.store(indexed, std::memory_order_relaxed);
    std::swap(record_, other.record_);
    std::swap(total_, other.total_);
    std::swap(dataRoom_, other.dataRoom_);
    std::swap(countsRoom_, other.countsRoom_);
  }
  friend void swap(Store& a, Store& b) noexcept { a.swap(b); }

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
    Store store = adopt(record);  // the load has checked the counts adopt reads
    store.index_ = index;
    store.indexed_.store(index.seen, std::memory_order_relaxed);
    return store;
  }

 private:
  // The blocks grow as C list records over them, by the C API's reserve.
  void growData(std::int32_t room) {
    if (room == 0) return;
    typename Api::Record block{record_.data, total_};
    detail::check(Api::reserve(&block, room));
    record_.data = block.items;
    dataRoom_ = room;
  }
  void growCounts(std::int32_t room) {
    if (room == 0) return;
    IntList block{record_.counts, record_.listCount};
    detail::check(Counts::reserve(&block, room));
    record_.counts = block.items;
    countsRoom_ = room;
  }

  // Indexes the sub-lists added since the last update. Finds that see the
  // index behind wait here for one of them to update it; the release store
  // of the count publishes the index to finds that see it up to date.
  void catchUpIndex() const {
    const std::lock_guard<std::mutex> hold(indexLock_);
    if (indexed_.load(std::memory_order_relaxed) == record_.listCount) return;
    detail::check(Api::updateIndex(&index_, &record_));
    indexed_.store(record_.listCount, std::memory_order_release);
  }

  record_type record_{};
  mutable typename Api::Index index_{};
  mutable std::atomic<std::int32_t> indexed_{0};  // sub-lists the index has seen
  mutable std::mutex indexLock_;                  // held while the index is updated
  std::int32_t total_ = 0;       // elements of all sub-lists, which the record does not keep
  std::int32_t dataRoom_ = 0;    // elements the data block has room for
  std::int32_t countsRoom_ = 0;  // entries the counts block has room for
};

// A store file mapped read-only into memory (mapStore, lists/list_file.h):
// the sub-lists as std::span<const T>, by index and in order, and find()
// through the file's own index, all without reading the file first.
// Opening one costs O(1) when the file holds an index, whose marks of
// where every 64th sub-list begins give random access; without one, it
// walks the counts once, O(sub-lists).
// The file's sections are used as they are: run verifyIntListStoreFile
// (verifyDoubleListStoreFile) on a file that may have been damaged.
// Movable, not copyable; every span is valid while the object lives.
// Const members may run on many threads at once.
template <typename T>
class MappedStore {
  static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>,
                "tarnwick::MappedStore holds int32_t or double");
  using Api = detail::Api<T>;
  using FileApi = detail::FileApi<T>;

 public:
  using value_type = std::span<const T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using record_type = typename Api::StoreRecord;

  class const_iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::span<const T>;
    using difference_type = std::ptrdiff_t;
    using reference = std::span<const T>;
    using pointer = void;

    const_iterator() = default;
    reference operator*() const noexcept { return {at_, static_cast<std::size_t>(*count_)}; }
    const_iterator& operator++() noexcept {
      at_ += *count_;
      ++count_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.count_ == b.count_;
    }

   private:
    friend class MappedStore;
    const_iterator(const T* at, const std::int32_t* count) noexcept : at_(at), count_(count) {}
    const T* at_ = nullptr;
    const std::int32_t* count_ = nullptr;
  };
  using iterator = const_iterator;

  MappedStore() noexcept = default;
  // Maps the file `path`. Throws std::system_error (from errno),
  // tarnwick::bad_file (also on big-endian hosts, which cannot map), or
  // std::bad_alloc.
  explicit MappedStore(const std::string& path) {
    detail::checkFile(FileApi::map(&map_, path.c_str()), path, "map");
    if (map_.index.seen == map_.store.listCount) return;
    try {
      starts_.resize(size() + 1);
    } catch (...) {
      FileApi::unmap(&map_);
      throw;
    }
    for (size_type i = 0; i < size(); ++i) {
      starts_[i + 1] = starts_[i] + static_cast<size_type>(map_.store.counts[i]);
    }
  }
  MappedStore(const MappedStore&) = delete;
  MappedStore& operator=(const MappedStore&) = delete;
  MappedStore(MappedStore&& other) noexcept
      : map_(std::exchange(other.map_, typename FileApi::Map{})),
        starts_(std::move(other.starts_)) {}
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

  // Sub-list i, in O(1): from the index's mark of every 64th sub-list,
  // at most 63 counts on; i must be below size().
  std::span<const T> operator[](size_type i) const noexcept {
    size_type start = 0;
    if (starts_.empty()) {
      const size_type marked = i / 64 * 64;
      start = map_.index.marks[i / 64];
      for (size_type j = marked; j < i; ++j) start += static_cast<size_type>(map_.store.counts[j]);
    } else {
      start = starts_[i];
    }
    return {map_.store.data + start, static_cast<std::size_t>(map_.store.counts[i])};
  }

  [[nodiscard]] const_iterator begin() const noexcept {
    return {map_.store.data, map_.store.counts};
  }
  [[nodiscard]] const_iterator end() const noexcept {
    return {nullptr, map_.store.counts + map_.store.listCount};
  }

  // As Store<T>::find, through the file's index (or by a scan of the
  // sub-lists when the file holds none); never changes the pages.
  [[nodiscard]] std::optional<size_type> find(std::span<const T> key, size_type from = 0) const {
    if (from >= size() || key.size() > static_cast<size_type>(Api::kMaxCount)) return std::nullopt;
    const typename Api::Record k{const_cast<T*>(key.data()), static_cast<std::int32_t>(key.size())};
    const std::int32_t at =
        Api::findInIndex(&map_.index, &map_.store, &k, static_cast<std::int32_t>(from));
    detail::check(at);
    if (at < 0) return std::nullopt;
    return static_cast<size_type>(at);
  }
  [[nodiscard]] std::optional<size_type> find(std::initializer_list<T> key,
                                              size_type from = 0) const {
    return find(std::span<const T>(key.begin(), key.size()), from);
  }

  void swap(MappedStore& other) noexcept {
    std::swap(map_, other.map_);
    starts_.swap(other.starts_);
  }
  friend void swap(MappedStore& a, MappedStore& b) noexcept { a.swap(b); }

 private:
  typename FileApi::Map map_{};
  std::vector<size_type> starts_;  // where each sub-list begins, when the file has no index
};

}  // namespace tarnwick

#endif
