// SPDX-License-Identifier: MIT
// The compiled part of the tarnwick_lists Python package: IntStore and
// DoubleStore over the library's membership index, and the library's sorts
// for numpy arrays.
//
// A store keeps three blocks of its own: the elements of every sub-list
// back to back, the count of each sub-list, and where each begins (so that
// s[i] costs O(1)). The library's functions see them through a C store
// record, which may point at any blocks it only reads. The index is brought
// up to date by the first search after a change.
//
// Views. s[i], s.values and s.counts are read-only numpy arrays over the
// store's blocks. The base of each is a capsule that holds a reference to
// the store and counts as one export while it lives, so that the store can
// neither die nor move its blocks under a view: a store with exports
// refuses to grow with BufferError, as bytearray does. Searches that run
// without the GIL count as exports too, of the store and of a key store.
//
// Errors: every change first converts and checks all its input, then makes
// room in all three blocks, then copies; whatever fails before the copy
// leaves the store as it was.
//
// Files. save() writes a store and its index through the library's store
// files; load() takes over the blocks the library's load allocated (the
// module's allocator is the standard one, so they are freed as the store's
// own) and its index. map() makes a read-only store over a mapped file: its
// blocks are the file's pages, where a sub-list begins comes from the
// index's mark of every 64th sub-list, and any change raises TypeError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/stat.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "lists/element_list.h"
#include "lists/list_file.h"
#include "lists/list_store.h"
#include "lists/list_version.h"
#include "search/list_index.h"
#include "search/list_search.h"

namespace py = pybind11;

namespace {

// The C API of one element type under one set of names.
template <typename T>
struct Api;

template <>
struct Api<int32_t> {
  using Record = IntList;
  using StoreRecord = IntListStore;
  using Index = IntListIndex;
  static constexpr int32_t kMaxCount = kIntListMaxCount;
  static constexpr const char* kName = "IntStore";
  static int32_t update(Index* i, const StoreRecord* s) { return updateIntListIndex(i, s); }
  static int32_t find(const Index* i, const StoreRecord* s, const Record* k, int32_t from) {
    return findIntListInIndex(i, s, k, from);
  }
  static int32_t next(const StoreRecord* s, ListStoreCursor* c, Record* v) {
    return nextIntSubList(s, c, v);
  }
  static void release(Index* i) { freeIntListIndex(i); }
  using Map = IntListStoreMap;
  static constexpr uint32_t kFileType = 1;  // the file header's element type
  static int32_t save(const StoreRecord* s, const Index* i, const char* path) {
    return saveIntListStore(s, i, path);
  }
  static int32_t load(StoreRecord* s, Index* i, const char* path) {
    return loadIntListStore(s, i, path);
  }
  static int32_t map(Map* m, const char* path) { return mapIntListStore(m, path); }
  static int32_t mapVerified(Map* m, const char* path) { return mapVerifiedIntListStore(m, path); }
  static void unmap(Map* m) { unmapIntListStore(m); }
  static int32_t verify(const char* path) { return verifyIntListStoreFile(path); }
  static void releaseStore(StoreRecord* s) { freeIntListStore(s); }
  static void sort(Record* r) { sortIntList(r); }
};

template <>
struct Api<double> {
  using Record = DoubleList;
  using StoreRecord = DoubleListStore;
  using Index = DoubleListIndex;
  static constexpr int32_t kMaxCount = kDoubleListMaxCount;
  static constexpr const char* kName = "DoubleStore";
  static int32_t update(Index* i, const StoreRecord* s) { return updateDoubleListIndex(i, s); }
  static int32_t find(const Index* i, const StoreRecord* s, const Record* k, int32_t from) {
    return findDoubleListInIndex(i, s, k, from);
  }
  static int32_t next(const StoreRecord* s, ListStoreCursor* c, Record* v) {
    return nextDoubleSubList(s, c, v);
  }
  static void release(Index* i) { freeDoubleListIndex(i); }
  using Map = DoubleListStoreMap;
  static constexpr uint32_t kFileType = 2;  // the file header's element type
  static int32_t save(const StoreRecord* s, const Index* i, const char* path) {
    return saveDoubleListStore(s, i, path);
  }
  static int32_t load(StoreRecord* s, Index* i, const char* path) {
    return loadDoubleListStore(s, i, path);
  }
  static int32_t map(Map* m, const char* path) { return mapDoubleListStore(m, path); }
  static int32_t mapVerified(Map* m, const char* path) {
    return mapVerifiedDoubleListStore(m, path);
  }
  static void unmap(Map* m) { unmapDoubleListStore(m); }
  static int32_t verify(const char* path) { return verifyDoubleListStoreFile(path); }
  static void releaseStore(StoreRecord* s) { freeDoubleListStore(s); }
  static void sort(Record* r) { sortDoubleList(r); }
};

// The batched finds: results[k] is the first sub-list at or after `from`
// that matches sub-list k of `keys`, or -1. Returns kListOk, or
// kListNoMemory when scratch could not be had. The library interleaves
// the work of many keys, so that their cache misses overlap.
template <typename T>
int32_t findKeysInIndex(const typename Api<T>::Index* index,
                        const typename Api<T>::StoreRecord* store,
                        const typename Api<T>::StoreRecord* keys, int32_t from, int32_t* results) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return findIntListsInIndex(index, store, keys, from, results);
  } else {
    return findDoubleListsInIndex(index, store, keys, from, results);
  }
}

// Every match of `key` at or after `from`: returns how many there are and
// writes the first `capacity` of them, ascending, to `results` (which may
// be null when `capacity` is 0); returns kListNoMemory when scratch could
// not be had. Expected O(key + matches).
template <typename T>
int32_t findAllInIndex(const typename Api<T>::Index* index,
                       const typename Api<T>::StoreRecord* store,
                       const typename Api<T>::Record* key, int32_t from, int32_t* results,
                       int32_t capacity) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return findAllIntListsInIndex(index, store, key, from, results, capacity);
  } else {
    return findAllDoubleListsInIndex(index, store, key, from, results, capacity);
  }
}

// A block of T with spare room. Growing allocates the new block before it
// gives up the old one, so that a failure leaves the block as it was.
// Large blocks are aligned to 2 MiB and asked for huge pages, as numpy
// does with its own large arrays: that spares most page faults of a copy.
template <typename T>
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { std::free(items_); }

  T* data() const { return items_; }
  size_t size() const { return size_; }

  // Room for `n` elements in all; false when it cannot be had.
  bool reserve(size_t n) {
    if (n <= room_) return true;
    const size_t room = std::max({n, room_ + room_ / 2, size_t{8}});
    T* grown = allocate(room);
    if (grown == nullptr) return false;
    if (size_ > 0) std::memcpy(grown, items_, size_ * sizeof(T));
    std::free(items_);
    items_ = grown;
    room_ = room;
    return true;
  }
  // Takes over `n` elements in a block from malloc (or null while n is 0);
  // the block must hold nothing yet.
  void adopt(T* items, size_t n) {
    items_ = items;
    size_ = room_ = n;
  }
  // Appends within the room reserve made.
  void push(T value) { items_[size_++] = value; }
  T* grow(size_t n) {
    T* at = items_ + size_;
    size_ += n;
    return at;
  }

 private:
  static T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    constexpr size_t kHuge = size_t{1} << 21;
    if (bytes < 2 * kHuge) return static_cast<T*>(std::malloc(bytes));
    void* block = nullptr;
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    if (posix_memalign(&block, kHuge, rounded) != 0) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(block);
  }

  T* items_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

// Sub-lists converted from Python objects, checked and ready to add.
template <typename T>
struct Batch {
  std::vector<T> values;
  std::vector<int32_t> counts;
};

// A file the library refused (kListBadFile): BadFileError in Python.
class BadFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename T>
class Store {
  using A = Api<T>;

 public:
  Store() {
    if (!starts_.reserve(1)) throw std::bad_alloc();
    starts_.push(0);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { A::release(&index_); }

  // A store that takes over the blocks and index of a loaded file, or
  // releases them and throws.
  static std::unique_ptr<Store> adopt(typename A::StoreRecord& loaded, typename A::Index& index) {
    std::unique_ptr<Store> s;
    try {
      s = std::make_unique<Store>();
      if (!s->starts_.reserve(static_cast<size_t>(loaded.listCount) + 1)) throw std::bad_alloc();
    } catch (...) {
      A::release(&index);
      A::releaseStore(&loaded);
      throw;
    }
    // The load checked that the counts are not negative and add up to the
    // elements it read.
    const auto n = static_cast<size_t>(loaded.listCount);
    int32_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      at += loaded.counts[i];
      s->starts_.push(at);
    }
    s->data_.adopt(loaded.data, static_cast<size_t>(at));
    s->counts_.adopt(loaded.counts, n);
    s->index_ = index;
    s->indexed_ = static_cast<size_t>(index.seen);
    loaded = {};
    index = {};
    return s;
  }

  // A read-only store over a mapped file, which it unmaps when it dies; on
  // failure the file is unmapped and this throws.
  static std::unique_ptr<Store> overMapping(typename A::Map& map) {
    auto mapping = std::make_unique<Mapping>();  // may throw: unmapped below
    mapping->map = map;
    map = {};
    auto s = std::make_unique<Store>();
    s->mapping_ = std::move(mapping);
    const typename A::Map& m = s->mapping_->map;
    const auto n = static_cast<size_t>(m.store.listCount);
    if (n > 0 && m.index.seen == m.store.listCount) {
      // The map checked the index's sizes, and seenElements against the
      // elements section, which lies within the mapping.
      s->marks_ = m.index.marks;
      s->mappedTotal_ = m.index.seenElements;
      s->indexed_ = n;
      return s;
    }
    // No index: where each sub-list begins, from the counts, each checked
    // against the elements the mapping holds.
    if (!s->starts_.reserve(n + 1)) throw std::bad_alloc();
    const auto* end = static_cast<const unsigned char*>(m.mapping) + m.mappedBytes;
    const size_t room =
        n == 0 ? 0
               : static_cast<size_t>(end - reinterpret_cast<const unsigned char*>(m.store.data)) /
                     sizeof(T);
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      const int32_t c = m.store.counts[i];
      if (c < 0 || static_cast<size_t>(c) > room - at) {
        throw BadFileError("the counts of the mapped file pass its elements");
      }
      at += static_cast<size_t>(c);
      s->starts_.push(static_cast<int32_t>(at));
    }
    s->mappedTotal_ = at;
    s->countsChecked_ = true;
    return s;
  }

  bool mapped() const { return mapping_ != nullptr; }

  // BadFileError unless every count is non-negative and they add up to
  // total(). The counts of a store over a mapped file are the file's bytes,
  // which a map without verify=True reads only in part: whatever copies or
  // sums all of them checks them first (once; a store's own counts always
  // add up).
  void checkCounts() const {
    if (!mapped() || countsChecked_) return;
    const int32_t* c = counts();
    uint64_t sum = 0;
    bool negative = false;
    for (size_t i = 0; i < size(); ++i) {
      negative |= c[i] < 0;
      sum += static_cast<uint32_t>(c[i]);
    }
    if (negative || sum != total()) {
      throw BadFileError("the counts of the mapped file do not add up to its elements");
    }
    countsChecked_ = true;
  }
  size_t size() const {
    return mapped() ? static_cast<size_t>(mapping_->map.store.listCount) : counts_.size();
  }
  size_t total() const { return mapped() ? mappedTotal_ : data_.size(); }
  const T* data() const {
    const T* d = mapped() ? mapping_->map.store.data : data_.data();
    return d != nullptr ? d : empty();
  }
  const int32_t* counts() const {
    static const int32_t kNoCounts[1] = {};
    const int32_t* c = mapped() ? mapping_->map.store.counts : counts_.data();
    return c != nullptr ? c : kNoCounts;
  }
  // Where sub-list i (i <= size()) begins. Over a mapped file with an index,
  // from its mark of every 64th sub-list and at most 63 counts on, checked
  // against the elements there are: the map reads no counts.
  int32_t start(size_t i) const {
    if (marks_ == nullptr) return starts_.data()[i];
    if (i == size()) return static_cast<int32_t>(mappedTotal_);
    uint64_t at = marks_[i / 64];
    for (size_t j = i / 64 * 64; j < i; ++j) at += static_cast<uint32_t>(counts()[j]);
    if (at + static_cast<uint32_t>(count(i)) > mappedTotal_ || count(i) < 0) {
      throw BadFileError("the counts of the mapped file pass its elements");
    }
    return static_cast<int32_t>(at);
  }
  int32_t count(size_t i) const { return counts()[i]; }

  // The record the library's functions read. Once a store holds a
  // sub-list its data is never null, even while every sub-list is empty.
  typename A::StoreRecord record() const {
    return {const_cast<T*>(data()), const_cast<int32_t*>(counts()), static_cast<int32_t>(size())};
  }

  // Views and searches without the GIL that use the blocks now.
  int exports = 0;

  void checkResizable() const {
    if (mapped()) {
      throw py::type_error(std::string("a mapped ") + A::kName +
                           " is read-only: copy() gives one that can change");
    }
    if (exports > 0) {
      throw py::buffer_error(std::string(A::kName) +
                             " has exported views (sub-lists, values or counts) or a search "
                             "running: it cannot grow while they live");
    }
  }

  // Adds `n` sub-lists with these counts and, back to back, these values.
  // All or nothing: on an error the store is as it was.
  void add(const T* values, size_t valueCount, const int32_t* counts, size_t n) {
    checkResizable();
    if (valueCount > static_cast<size_t>(A::kMaxCount) - total() ||
        n > static_cast<size_t>(kIntListMaxCount) - size()) {
      throw std::overflow_error(std::string(A::kName) +
                                " would pass 2**31 bytes of elements or of counts");
    }
    // Where each sub-list begins comes from these counts: they must add up
    // to the values, or views would reach past the block.
    size_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      if (counts[i] < 0 || static_cast<size_t>(counts[i]) > valueCount - sum) {
        throw std::invalid_argument("counts that pass the elements they count");
      }
      sum += static_cast<size_t>(counts[i]);
    }
    if (sum != valueCount) throw std::invalid_argument("counts that fall short of the elements");
    if (!data_.reserve(std::max<size_t>(total() + valueCount, 1)) || !counts_.reserve(size() + n) ||
        !starts_.reserve(size() + n + 1)) {
      throw std::bad_alloc();
    }
    if (valueCount > 0) std::memcpy(data_.grow(valueCount), values, valueCount * sizeof(T));
    if (n > 0) std::memcpy(counts_.grow(n), counts, n * sizeof(int32_t));
    int32_t at = starts_.data()[starts_.size() - 1];
    for (size_t i = 0; i < n; ++i) {
      at += counts[i];
      starts_.push(at);
    }
  }
  void add(const Batch<T>& batch) {
    add(batch.values.data(), batch.values.size(), batch.counts.data(), batch.counts.size());
  }

  // Brings the index up to date; the GIL is held, no search runs. Over a
  // mapped file without an index the update builds one in blocks of its
  // own, which the unmap releases.
  void catchUp() {
    if (indexed_ == size()) return;
    const typename A::StoreRecord r = record();
    if (A::update(ownIndex(), &r) != kListOk) throw std::bad_alloc();
    indexed_ = size();
  }
  const typename A::Index* index() const { return mapped() ? &mapping_->map.index : &index_; }

  // Bytes held by the blocks and the index, for memory accounting; a
  // mapped file's pages are not counted.
  size_t bytes() const {
    const typename A::Index& i = *index();
    const size_t own = i.borrowed != 0 ? 0
                                       : size_t{i.bucketCount} * 64 + size_t{i.memberRoom} * 16 +
                                             size_t{i.markRoom} * 4;
    return data_.size() * sizeof(T) + counts_.size() * 4 + starts_.size() * 4 + own;
  }

 private:
  static const T* empty() {
    static const T kNone[1] = {};
    return kNone;
  }
  typename A::Index* ownIndex() { return mapped() ? &mapping_->map.index : &index_; }

  struct Mapping {
    typename A::Map map{};
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { A::unmap(&map); }
  };

  Block<T> data_;
  Block<int32_t> counts_;
  Block<int32_t> starts_;  // starts_[i] is where sub-list i begins; one entry past the last
  typename A::Index index_{};
  size_t indexed_ = 0;
  std::unique_ptr<Mapping> mapping_;  // the mapped file, for a store over one
  const uint32_t* marks_ = nullptr;   // a mapped index's marks, when starts_ is not filled
  size_t mappedTotal_ = 0;
  mutable bool countsChecked_ = false;  // checkCounts found a mapped file's counts sound
};

// Counts as an export of a store while it lives; the store's Python object
// stays alive with it.
template <typename T>
class Hold {
 public:
  explicit Hold(Store<T>& store) : store_(&store) { ++store_->exports; }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { --store_->exports; }

 private:
  Store<T>* store_;
};

// The C++ object of class C that a Python object wraps, or null when the
// object is of another class. IntStore.__new__(IntStore), a subclass whose
// __init__ never ran, or __new__ of the sub-list iterator's class makes an
// object with nothing in it: TypeError, with the message `lacking()`
// gives. pybind11's own cast would hand out a block of raw memory as the
// object instead, so every method takes its self through this, as does
// every argument that may be a store.
template <typename C, typename Message>
C* boundIn(py::handle obj, Message lacking) {
  if (!py::isinstance<C>(obj)) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(obj.ptr());
  const auto vh = inst->get_value_and_holder(py::detail::get_type_info(typeid(C)), false);
  if (!vh || !vh.holder_constructed()) throw py::type_error(lacking());
  return vh.template value_ptr<C>();
}

template <typename T>
Store<T>* storeIn(py::handle obj) {
  return boundIn<Store<T>>(obj, [] {
    return std::string(Api<T>::kName) + " object holds no store: its __init__ was never called";
  });
}

template <typename T>
Store<T>& storeOf(py::handle obj) {
  Store<T>* s = storeIn<T>(obj);
  if (s == nullptr) {
    throw py::type_error(std::string("expected ") + Api<T>::kName + ", not " +
                         Py_TYPE(obj.ptr())->tp_name);
  }
  return *s;
}

// ---- Conversions from Python objects ---------------------------------------

std::string typeName(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

[[noreturn]] void throwPython() { throw py::error_already_set(); }

// One element from a Python number. Integers for IntStore (bool and numpy
// integers too, not floats), real numbers for DoubleStore.
template <typename T>
T element(PyObject* item);

template <>
int32_t element<int32_t>(PyObject* item) {
  if (PyFloat_Check(item)) {
    throw py::type_error("IntStore holds integers, not float");
  }
  PyObject* number = PyLong_Check(item) ? (Py_INCREF(item), item) : PyNumber_Index(item);
  if (number == nullptr) {
    PyErr_Clear();
    throw py::type_error("IntStore holds integers, not " + typeName(item));
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
  Py_DECREF(number);
  if (v == -1 && PyErr_Occurred()) throwPython();
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
    throw std::overflow_error("IntStore element out of the int32 range");
  }
  return static_cast<int32_t>(v);
}

template <>
double element<double>(PyObject* item) {
  if (PyFloat_CheckExact(item)) return PyFloat_AS_DOUBLE(item);
  if (PyUnicode_Check(item) || PyBytes_Check(item) || PyByteArray_Check(item)) {
    throw py::type_error("DoubleStore holds real numbers, not " + typeName(item));
  }
  const double v = PyFloat_AsDouble(item);
  if (v == -1.0 && PyErr_Occurred()) throwPython();
  return v;
}

// The kinds of numpy array a store takes its elements from.
template <typename T>
bool takesKind(char kind) {
  if (std::is_same_v<T, int32_t>) return kind == 'i' || kind == 'u' || kind == 'b';
  return kind == 'i' || kind == 'u' || kind == 'b' || kind == 'f';
}

// A C-ordered array of E with the elements of `a`, converted by numpy
// where need be. The constructor keeps numpy's error (MemoryError when the
// copy cannot be had), which array_t::ensure would clear.
template <typename E>
py::array_t<E, py::array::c_style | py::array::forcecast> converted(const py::array& a) {
  return py::array_t<E, py::array::c_style | py::array::forcecast>(
      py::reinterpret_borrow<py::object>(a));
}

// Whether `a` holds elements of type E as they lie in memory. Dtypes are
// compared by value: an array that comes back from a pickle has a dtype
// object of its own, equal to numpy's but not the same.
template <typename E>
bool holds(const py::array& a) {
  return py::detail::npy_api::get().PyArray_EquivTypes_(a.dtype().ptr(), py::dtype::of<E>().ptr());
}

// Appends the elements of a 1-D numpy array to `out`, converted and
// checked: ValueError for other shapes and for integers out of range.
template <typename T>
void appendArray(const py::array& a, std::vector<T>& out) {
  if (a.ndim() != 1) {
    throw py::value_error(std::string(Api<T>::kName) + " takes 1-D arrays, not " +
                          std::to_string(a.ndim()) + "-D");
  }
  const char kind = a.dtype().kind();
  if (!takesKind<T>(kind)) {
    throw py::type_error(std::string(Api<T>::kName) + " cannot take an array of dtype " +
                         std::string(py::str(a.dtype())));
  }
  const size_t n = static_cast<size_t>(a.shape(0));
  if (n > static_cast<size_t>(Api<T>::kMaxCount)) {
    throw std::overflow_error("a sub-list holds at most " + std::to_string(Api<T>::kMaxCount) +
                              " elements");
  }
  const size_t before = out.size();
  if constexpr (std::is_same_v<T, double>) {
    const auto d = converted<double>(a);
    out.insert(out.end(), d.data(), d.data() + n);
  } else if (kind == 'u') {
    const auto u = converted<uint64_t>(a);
    out.resize(before + n);
    const uint64_t* from = u.data();
    uint64_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
      bad |= from[i] > INT32_MAX ? 1 : 0;
      out[before + i] = static_cast<int32_t>(from[i]);
    }
    if (bad != 0) {
      out.resize(before);
      throw py::value_error("IntStore: array values out of the int32 range");
    }
  } else if (holds<int32_t>(a) && (a.flags() & py::array::c_style) != 0) {
    const auto* from = static_cast<const int32_t*>(a.data());
    out.insert(out.end(), from, from + n);
  } else {
    const auto s = converted<int64_t>(a);
    out.resize(before + n);
    const int64_t* from = s.data();
    bool bad = false;
    for (size_t i = 0; i < n; ++i) {
      bad |= from[i] < INT32_MIN || from[i] > INT32_MAX;
      out[before + i] = static_cast<int32_t>(from[i]);
    }
    if (bad) {
      out.resize(before);
      throw py::value_error("IntStore: array values out of the int32 range");
    }
  }
}

// Room for `n` more elements in `out`, growing it geometrically: the
// elements of many short sub-lists go into one vector, and a reserve of
// the exact size for each would copy all of them again every time.
template <typename T>
void reserveMore(std::vector<T>& out, size_t n) {
  const size_t need = out.size() + n;
  if (need <= out.capacity()) return;
  out.reserve(std::max(need, out.capacity() + out.capacity() / 2));
}

// Appends the elements of one sub-list (a sequence or iterable of numbers,
// or a 1-D array) to `out`.
template <typename T>
void appendItems(py::handle obj, std::vector<T>& out) {
  if (py::isinstance<py::array>(obj)) {
    const auto a = py::reinterpret_borrow<py::array>(obj);
    if (a.dtype().kind() != 'O') {
      appendArray<T>(a, out);
      return;
    }
  }
  if (PyUnicode_Check(obj.ptr())) {
    throw py::type_error(std::string(Api<T>::kName) +
                         ": a sub-list is a sequence of numbers, not str");
  }
  const size_t before = out.size();
  try {
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj.ptr());
      PyObject** items = PySequence_Fast_ITEMS(obj.ptr());
      reserveMore(out, static_cast<size_t>(n));
      for (Py_ssize_t i = 0; i < n; ++i) out.push_back(element<T>(items[i]));
    } else {
      PyObject* it = PyObject_GetIter(obj.ptr());
      if (it == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(Api<T>::kName) +
                             ": a sub-list is a sequence or 1-D array of numbers, not " +
                             typeName(obj));
      }
      const py::object iter = py::reinterpret_steal<py::object>(it);
      while (PyObject* item = PyIter_Next(it)) {
        const py::object hold = py::reinterpret_steal<py::object>(item);
        out.push_back(element<T>(item));
      }
      if (PyErr_Occurred()) throwPython();
    }
  } catch (...) {
    out.resize(before);
    throw;
  }
  if (out.size() - before > static_cast<size_t>(Api<T>::kMaxCount)) {
    out.resize(before);
    throw std::overflow_error("a sub-list holds at most " + std::to_string(Api<T>::kMaxCount) +
                              " elements");
  }
}

template <typename T>
void addToBatch(py::handle sub, Batch<T>& batch) {
  const size_t before = batch.values.size();
  appendItems<T>(sub, batch.values);
  batch.counts.push_back(static_cast<int32_t>(batch.values.size() - before));
}

// Every sub-list of an iterable of sub-lists (a 2-D array: its rows).
template <typename T>
Batch<T> batchOf(py::handle lists) {
  Batch<T> batch;
  if (const Store<T>* other = storeIn<T>(lists)) {
    other->checkCounts();
    batch.values.assign(other->data(), other->data() + other->total());
    batch.counts.assign(other->counts(), other->counts() + other->size());
    return batch;
  }
  if (py::isinstance<py::array>(lists)) {
    const auto a = py::reinterpret_borrow<py::array>(lists);
    if (a.ndim() == 2 && a.dtype().kind() != 'O') {
      // Rows of one width: the elements in one conversion.
      const auto rows = static_cast<size_t>(a.shape(0));
      const auto width = a.shape(1);
      if (width > Api<T>::kMaxCount) {
        throw std::overflow_error("a sub-list holds at most " + std::to_string(Api<T>::kMaxCount) +
                                  " elements");
      }
      // The limits before the counts are made and the rows flattened (a
      // copy, for rows that are not contiguous): an array of empty rows
      // takes no memory, however many it has.
      if (rows > static_cast<size_t>(kIntListMaxCount) ||
          rows * static_cast<size_t>(width) > static_cast<size_t>(Api<T>::kMaxCount)) {
        throw std::overflow_error(std::string(Api<T>::kName) +
                                  " would pass 2**31 bytes of elements or of counts");
      }
      appendArray<T>(py::reinterpret_borrow<py::array>(a.attr("reshape")(-1)), batch.values);
      batch.counts.assign(rows, static_cast<int32_t>(width));
      return batch;
    }
    if (a.ndim() != 2 && a.dtype().kind() != 'O') {
      throw py::value_error(std::string(Api<T>::kName) +
                            " takes a 2-D array of rows, or an iterable of sub-lists, not a " +
                            std::to_string(a.ndim()) + "-D array");
    }
  }
  if (PyUnicode_Check(lists.ptr())) {
    throw py::type_error(std::string(Api<T>::kName) + " takes an iterable of sub-lists, not str");
  }
  PyObject* it = PyObject_GetIter(lists.ptr());
  if (it == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(Api<T>::kName) + " takes an iterable of sub-lists, not " +
                         typeName(lists));
  }
  const py::object iter = py::reinterpret_steal<py::object>(it);
  while (PyObject* item = PyIter_Next(it)) {
    const py::object hold = py::reinterpret_steal<py::object>(item);
    addToBatch<T>(item, batch);
  }
  if (PyErr_Occurred()) throwPython();
  return batch;
}

}  // namespace

namespace {

// ---- Views ------------------------------------------------------------------

template <typename T>
void releaseExport(PyObject* capsule) {
  auto* store = static_cast<Store<T>*>(PyCapsule_GetPointer(capsule, "tarnwick_lists.export"));
  auto* owner = static_cast<PyObject*>(PyCapsule_GetContext(capsule));
  --store->exports;
  Py_XDECREF(owner);
}

// A read-only array over `count` elements at `at`, in a block of the store
// `owner` wraps; its base counts as an export while it lives. The base has
// no buffer of its own, so numpy cannot be told to make the view writable.
template <typename T, typename E>
py::array exportView(const py::object& owner, Store<T>& store, const E* at, size_t count) {
  PyObject* capsule = PyCapsule_New(&store, "tarnwick_lists.export", &releaseExport<T>);
  if (capsule == nullptr) throwPython();
  const py::object base = py::reinterpret_steal<py::object>(capsule);
  // From here on the capsule's release undoes the export.
  ++store.exports;
  Py_INCREF(owner.ptr());
  if (PyCapsule_SetContext(capsule, owner.ptr()) != 0) throwPython();
  py::array view(py::dtype::of<E>(), {static_cast<py::ssize_t>(count)},
                 {static_cast<py::ssize_t>(sizeof(E))}, at, base);
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return view;
}

// A position from a Python integer, as list indexing takes it: negative
// counts from the end; IndexError past either end.
size_t position(py::handle i, size_t size) {
  const Py_ssize_t at = PyNumber_AsSsize_t(i.ptr(), PyExc_IndexError);
  if (at == -1 && PyErr_Occurred()) throwPython();
  const auto n = static_cast<Py_ssize_t>(size);
  const Py_ssize_t j = at < 0 ? at + n : at;
  if (j < 0 || j >= n) throw py::index_error("sub-list index out of range");
  return static_cast<size_t>(j);
}

// A start position as list.index takes it: negative counts from the end,
// clamped to the store.
int32_t startOf(py::handle start, size_t size) {
  PyObject* number = PyNumber_Index(start.ptr());
  if (number == nullptr) throwPython();
  int overflow = 0;
  long long at = PyLong_AsLongLongAndOverflow(number, &overflow);
  Py_DECREF(number);
  if (at == -1 && PyErr_Occurred()) throwPython();
  const auto n = static_cast<long long>(size);
  if (overflow != 0) at = overflow > 0 ? n : 0;
  if (at < 0) at = std::max(at + n, 0LL);
  return static_cast<int32_t>(std::min(at, n));
}

// ---- Searches ---------------------------------------------------------------

// A key converted from Python: a sub-list of an own store, or the elements
// of a sequence or array.
template <typename T>
struct Key {
  std::vector<T> values;
  typename Api<T>::Record record() const {
    return {const_cast<T*>(values.empty() ? nullptr : values.data()),
            static_cast<int32_t>(values.size())};
  }
};

template <typename T>
Key<T> keyOf(py::handle key) {
  Key<T> k;
  appendItems<T>(key, k.values);
  return k;
}

// Counts the store as exported while the GIL is released, so that no
// other thread can move its blocks meanwhile.
template <typename T>
class Unlocked {
 public:
  explicit Unlocked(Store<T>& store) : hold_(store) {}

 private:
  Hold<T> hold_;
  py::gil_scoped_release release_;
};

template <typename T>
int32_t findOne(Store<T>& s, py::handle key, int32_t from) {
  const Key<T> k = keyOf<T>(key);
  if (static_cast<size_t>(from) >= s.size()) return -1;
  s.catchUp();
  const typename Api<T>::StoreRecord r = s.record();
  const typename Api<T>::Record kr = k.record();
  int32_t at;
  {
    const Unlocked<T> free(s);
    at = Api<T>::find(s.index(), &r, &kr, from);
  }
  if (at == kListNoMemory) throw std::bad_alloc();
  return at;
}

template <typename T>
std::vector<int32_t> findAll(Store<T>& s, py::handle key, int32_t from, bool positions) {
  const Key<T> k = keyOf<T>(key);
  std::vector<int32_t> found;
  if (static_cast<size_t>(from) >= s.size()) {
    if (!positions) found.assign(1, 0);
    return found;
  }
  s.catchUp();
  const typename Api<T>::StoreRecord r = s.record();
  const typename Api<T>::Record kr = k.record();
  int32_t n;
  {
    const Unlocked<T> free(s);
    n = findAllInIndex<T>(s.index(), &r, &kr, from, nullptr, 0);
    if (positions && n > 0) {
      found.resize(static_cast<size_t>(n));
      n = findAllInIndex<T>(s.index(), &r, &kr, from, found.data(), n);
    }
  }
  if (n == kListNoMemory) throw std::bad_alloc();
  if (!positions) found.assign(1, n);
  return found;
}

// The most threads a find_many runs; a larger `threads` asks for these.
constexpr int kMaxThreads = 1024;

// The threads a find_many asks for: None for every core, at least 1, at
// most kMaxThreads (any larger integer, however large, means that many).
int threadsOf(py::handle threads) {
  if (threads.is_none()) {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1U, static_cast<unsigned>(kMaxThreads)));
  }
  PyObject* number = PyNumber_Index(threads.ptr());
  if (number == nullptr) throwPython();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(number, &overflow);
  Py_DECREF(number);
  if (n == -1 && PyErr_Occurred()) throwPython();
  // Past long long the value is -1 with `overflow` set: its sign decides.
  if (overflow > 0) return kMaxThreads;
  if (overflow < 0 || n < 1) throw py::value_error("threads must be at least 1, or None");
  return static_cast<int>(std::min<long long>(n, kMaxThreads));
}

// The first match of each key, over `threads` threads, each taking a run
// of the keys: a sub-store record over the key store's blocks.
template <typename T>
py::array_t<int64_t> findMany(Store<T>& s, py::object keys, py::object threadCount) {
  const int threads = threadsOf(threadCount);
  std::unique_ptr<Store<T>> converted;
  Store<T>* k;
  if (Store<T>* given = storeIn<T>(keys)) {
    k = given;
  } else {
    converted = std::make_unique<Store<T>>();
    converted->add(batchOf<T>(keys));
    k = converted.get();
  }
  const size_t n = k->size();
  py::array_t<int64_t> out(static_cast<py::ssize_t>(n));
  if (n == 0) return out;
  std::vector<int32_t> results(n, -1);
  if (s.size() > 0) s.catchUp();
  const typename Api<T>::StoreRecord r = s.record();
  const typename Api<T>::StoreRecord all = k->record();
  int32_t status = kListOk;
  if (s.size() > 0) {
    const Hold<T> keyHold(*k);
    const Unlocked<T> free(s);
    const size_t parts = std::min<size_t>(static_cast<size_t>(threads), (n + 1023) / 1024);
    // Where each part's keys begin, from the counts, checked: the keys may
    // be a mapped store, whose counts no one has read.
    std::vector<int32_t> partStarts(parts, 0);
    for (size_t i = 0, part = 1, at = 0; i < n; ++i) {
      if (part < parts && i == n * part / parts) partStarts[part++] = static_cast<int32_t>(at);
      const int32_t count = all.counts[i];
      if (count < 0 || static_cast<size_t>(count) > k->total() - at) {
        throw BadFileError("the counts of the mapped file pass its elements");
      }
      at += static_cast<size_t>(count);
    }
    auto run = [&](size_t part) {
      const size_t first = n * part / parts;
      const size_t last = n * (part + 1) / parts;
      const typename Api<T>::StoreRecord run{all.data + partStarts[part], all.counts + first,
                                             static_cast<int32_t>(last - first)};
      return findKeysInIndex<T>(s.index(), &r, &run, 0, results.data() + first);
    };
    std::vector<std::thread> workers;
    std::vector<int32_t> statuses(parts, kListOk);
    size_t spawned = 1;
    try {
      for (; spawned < parts; ++spawned) {
        workers.emplace_back([&, spawned] { statuses[spawned] = run(spawned); });
      }
    } catch (const std::exception&) {
      // No more threads to be had: this one takes the parts left.
    }
    statuses[0] = run(0);
    for (size_t part = spawned; part < parts; ++part) statuses[part] = run(part);
    for (auto& w : workers) w.join();
    for (const int32_t st : statuses) status = st == kListOk ? status : st;
  }
  if (status != kListOk) throw std::bad_alloc();
  int64_t* to = out.mutable_data();
  for (size_t i = 0; i < n; ++i) to[i] = results[i];
  return out;
}

// ---- The store class --------------------------------------------------------

template <typename T>
std::string elementRepr(T v) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return std::to_string(v);
  } else {
    return std::string(py::repr(py::float_(v)));
  }
}

template <typename T>
std::string reprOf(const Store<T>& s) {
  constexpr size_t kLists = 5;
  constexpr size_t kElements = 8;
  std::string text = std::string(Api<T>::kName) + "([";
  for (size_t i = 0; i < std::min(s.size(), kLists); ++i) {
    if (i > 0) text += ", ";
    text += "[";
    const T* at = s.data() + s.start(i);
    const auto count = static_cast<size_t>(s.count(i));
    for (size_t j = 0; j < std::min(count, kElements); ++j) {
      if (j > 0) text += ", ";
      text += elementRepr(at[j]);
    }
    if (count > kElements) text += ", ...";
    text += "]";
  }
  if (s.size() > kLists)
    text += ", ...], len=" + std::to_string(s.size()) + ")";
  else
    text += "])";
  return text;
}

// The sub-lists a slice selects, as a new store.
template <typename T>
std::unique_ptr<Store<T>> sliceOf(const Store<T>& s, const py::slice& slice) {
  size_t start = 0, stop = 0, step = 0, length = 0;
  if (!slice.compute(s.size(), &start, &stop, &step, &length)) throwPython();
  Batch<T> batch;
  batch.counts.reserve(length);
  auto i = static_cast<Py_ssize_t>(start);
  const auto by = static_cast<Py_ssize_t>(step);
  for (size_t k = 0; k < length; ++k, i += by) {
    const auto at = static_cast<size_t>(i);
    const T* from = s.data() + s.start(at);
    batch.values.insert(batch.values.end(), from, from + s.count(at));
    batch.counts.push_back(s.count(at));
  }
  auto out = std::make_unique<Store<T>>();
  out->add(batch);
  return out;
}

template <typename T>
std::unique_ptr<Store<T>> copyOf(const Store<T>& s) {
  s.checkCounts();
  auto out = std::make_unique<Store<T>>();
  out->add(s.data(), s.total(), s.counts(), s.size());
  return out;
}

// Values and counts, checked: ValueError for what no store can hold.
template <typename T>
std::unique_ptr<Store<T>> fromArrays(py::object valuesObj, py::object countsObj) {
  const py::array values(valuesObj);  // raises numpy's error, MemoryError too
  const py::array counts(countsObj);
  if (values.ndim() != 1 || counts.ndim() != 1) {
    throw py::value_error("from_arrays takes 1-D values and 1-D counts");
  }
  // An empty list converts to an empty float64 array: any empty array will do.
  const char kind = counts.dtype().kind();
  if (kind != 'i' && kind != 'u' && counts.size() > 0) {
    throw py::type_error("counts must be integers, not " + std::string(py::str(counts.dtype())));
  }
  // The limits first: a conversion of the counts costs 8 bytes each.
  const size_t n = static_cast<size_t>(counts.shape(0));
  const auto total = static_cast<size_t>(values.shape(0));
  if (n > static_cast<size_t>(kIntListMaxCount) || total > static_cast<size_t>(Api<T>::kMaxCount)) {
    throw std::overflow_error(std::string(Api<T>::kName) +
                              " would pass 2**31 bytes of elements or of counts");
  }
  const auto c = converted<int64_t>(counts);
  std::vector<int32_t> narrow(n);
  const int64_t* from = c.data();
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (from[i] < 0) throw py::value_error("counts must not be negative");
    sum += static_cast<uint64_t>(from[i]);
    if (sum > total) break;
    narrow[i] = static_cast<int32_t>(from[i]);
  }
  if (sum != total) {
    throw py::value_error("counts must sum to len(values) = " + std::to_string(total));
  }
  auto out = std::make_unique<Store<T>>();
  if (total == 0) {
    out->add(nullptr, 0, narrow.data(), n);
  } else if (holds<T>(values) && (values.flags() & py::array::c_style) != 0) {
    // One copy, straight from the caller's array.
    out->add(static_cast<const T*>(values.data()), total, narrow.data(), n);
  } else {
    std::vector<T> copied;
    appendArray<T>(values, copied);
    out->add(copied.data(), copied.size(), narrow.data(), n);
  }
  return out;
}

template <typename T>
bool equal(const Store<T>& a, const Store<T>& b) {
  if (a.size() != b.size() || a.total() != b.total()) return false;
  if (!std::equal(a.counts(), a.counts() + a.size(), b.counts())) return false;
  return std::equal(a.data(), a.data() + a.total(), b.data());
}

// ---- Files ------------------------------------------------------------------

// A path as the caller gave it (str or bytes, from os.fspath) for errors,
// and as the bytes the system takes.
struct FilePath {
  py::object name;
  py::object encoded;
  const char* c_str() const { return PyBytes_AS_STRING(encoded.ptr()); }
};

FilePath pathOf(py::handle path) {
  PyObject* name = PyOS_FSPath(path.ptr());
  if (name == nullptr) throwPython();
  FilePath p{py::reinterpret_steal<py::object>(name), py::object()};
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(name, &encoded) == 0) throwPython();
  p.encoded = py::reinterpret_steal<py::object>(encoded);
  return p;
}

// The element type a file's header names, or 0 when it is no store file
// or cannot be read.
uint32_t fileTypeOf(const FilePath& path) {
  unsigned char head[16] = {};
  // Only a regular file: opening a pipe would wait for a writer.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  static const unsigned char kMagic[8] = {0x89, 'T', 'W', 'L', 'S', '\r', '\n', 0x1a};
  if (got != sizeof head || std::memcmp(head, kMagic, 8) != 0) return 0;
  return uint32_t{head[12]} | uint32_t{head[13]} << 8 | uint32_t{head[14]} << 16 |
         uint32_t{head[15]} << 24;
}

// Raises the Python error for a failed file function: OSError (its
// subclass for `error`) with the path, BadFileError or MemoryError.
template <typename T>
void checkFile(int32_t result, int error, const FilePath& path) {
  if (result == kListOk) return;
  if (result == kListIoError) {
    if (error == 0) error = EIO;
    PyObject* e =
        PyObject_CallFunction(PyExc_OSError, "isO", error, std::strerror(error), path.name.ptr());
    if (e == nullptr) throwPython();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e)), e);
    Py_DECREF(e);
    throwPython();
  }
  if (result == kListBadFile) {
    const std::string name = py::repr(path.name);
    const uint32_t type = fileTypeOf(path);
    if (type != 0 && type != Api<T>::kFileType && (type == 1 || type == 2)) {
      throw BadFileError(name + " holds " + (type == 1 ? "int32" : "float64") +
                         " elements: read it with " + (type == 1 ? "IntStore" : "DoubleStore"));
    }
    throw BadFileError(name + " is not a whole, undamaged store file of " +
                       (Api<T>::kFileType == 1 ? "int32" : "float64") + " elements");
  }
  throw std::bad_alloc();
}

template <typename T>
void saveStore(Store<T>& s, py::handle path) {
  const FilePath p = pathOf(path);
  s.checkCounts();
  s.catchUp();
  const typename Api<T>::StoreRecord r = s.record();
  int32_t result;
  int error;
  {
    const Unlocked<T> free(s);
    errno = 0;
    result = Api<T>::save(&r, s.index(), p.c_str());
    error = errno;
  }
  checkFile<T>(result, error, p);
}

template <typename T>
std::unique_ptr<Store<T>> loadStore(py::handle path) {
  const FilePath p = pathOf(path);
  typename Api<T>::StoreRecord r{};
  typename Api<T>::Index index{};
  int32_t result;
  int error;
  {
    const py::gil_scoped_release release;
    errno = 0;
    result = Api<T>::load(&r, &index, p.c_str());
    error = errno;
  }
  checkFile<T>(result, error, p);
  return Store<T>::adopt(r, index);
}

template <typename T>
std::unique_ptr<Store<T>> mapStore(py::handle path, bool verify) {
  const FilePath p = pathOf(path);
  typename Api<T>::Map map{};
  int32_t result;
  int error;
  {
    const py::gil_scoped_release release;
    errno = 0;
    // One open of the path, whose pages are both checked and mapped: a
    // verify and then a map by name could check one file and map another
    // that replaced it meanwhile.
    result = verify ? Api<T>::mapVerified(&map, p.c_str()) : Api<T>::map(&map, p.c_str());
    error = errno;
  }
  checkFile<T>(result, error, p);
  try {
    return Store<T>::overMapping(map);
  } catch (...) {
    Api<T>::unmap(&map);  // still ours when the store could not be made
    throw;
  }
}

// An iterator over a store's sub-lists, each a view.
template <typename T>
struct SubListIterator {
  py::object owner;
  size_t next = 0;
  size_t at = 0;  // where sub-list `next` begins
};

template <typename T>
void defineStore(py::module_& m, const char* doc, const char* element) {
  using S = Store<T>;
  const std::string name = Api<T>::kName;
  const std::string iterName = "_" + name + "Iterator";
  py::class_<SubListIterator<T>>(m, iterName.c_str())
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [iterName](py::handle self) -> py::object {
        SubListIterator<T>* held = boundIn<SubListIterator<T>>(
            self, [&] { return iterName + " object holds no iterator: iter(store) makes one"; });
        if (held == nullptr) {
          throw py::type_error("expected " + iterName + ", not " + typeName(self));
        }
        SubListIterator<T>& it = *held;
        S& s = storeOf<T>(it.owner);
        if (it.next >= s.size()) throw py::stop_iteration();
        const int32_t count = s.count(it.next);
        if (count < 0 || static_cast<size_t>(count) > s.total() - it.at) {
          throw BadFileError("the counts of the mapped file pass its elements");
        }
        const size_t from = it.at;
        ++it.next;
        it.at += static_cast<size_t>(count);
        return exportView<T>(it.owner, s, s.data() + from, static_cast<size_t>(count));
      });

  py::class_<S> cls(m, name.c_str(), doc);
  cls.def(py::init([](py::object lists) {
            auto s = std::make_unique<S>();
            if (!lists.is_none()) s->add(batchOf<T>(lists));
            return s;
          }),
          py::arg("lists") = py::none(),
          (std::string("Empty, or with a copy of each sub-list of `lists`: an iterable of "
                       "sequences or 1-D arrays of ") +
           element + ", a 2-D array (its rows) or another " + name + ".")
              .c_str());
  cls.def_static("from_arrays", &fromArrays<T>, py::arg("values"), py::arg("counts"),
                 "A store of len(counts) sub-lists, sub-list i holding the next counts[i] "
                 "elements of `values`, copied once. `counts` must be non-negative integers "
                 "summing to len(values); ValueError otherwise.");
  cls.def(
      "append",
      [](py::handle self, py::object sub) {
        S& s = storeOf<T>(self);
        Batch<T> batch;
        addToBatch<T>(sub, batch);
        s.add(batch);
      },
      py::arg("sub_list"),
      "Adds a copy of a sequence or 1-D array as the last sub-list. BufferError while "
      "views of the store live.");
  cls.def(
      "extend", [](py::handle self, py::object lists) { storeOf<T>(self).add(batchOf<T>(lists)); },
      py::arg("lists"),
      "Adds a copy of every sub-list of an iterable (or store), all or nothing. BufferError "
      "while views of the store live.");
  cls.def(
      "__len__", [](py::handle self) { return storeOf<T>(self).size(); },
      "The number of sub-lists.");
  cls.def(
      "__getitem__",
      [name](py::object self, py::object i) -> py::object {
        S& s = storeOf<T>(self);
        if (PySlice_Check(i.ptr())) {
          return py::cast(sliceOf<T>(s, py::reinterpret_borrow<py::slice>(i)));
        }
        if (!PyIndex_Check(i.ptr())) {
          throw py::type_error(name + " indices must be integers or slices, not " + typeName(i));
        }
        const size_t at = position(i, s.size());
        return exportView<T>(self, s, s.data() + s.start(at), static_cast<size_t>(s.count(at)));
      },
      py::arg("index"),
      "s[i]: sub-list i as a read-only view (negative i counts from the end); s[a:b]: a new "
      "store of those sub-lists.");
  cls.def(
      "__iter__",
      [](py::object self) {
        storeOf<T>(self);
        return SubListIterator<T>{self, 0};
      },
      "Each sub-list in order, as a read-only view.");
  cls.def_property_readonly(
      "values",
      [](py::object self) {
        S& s = storeOf<T>(self);
        return exportView<T>(self, s, s.data(), s.total());
      },
      "Every element, sub-list 0 first: a read-only view of the store's block.");
  cls.def_property_readonly(
      "counts",
      [](py::object self) {
        S& s = storeOf<T>(self);
        return exportView<T>(self, s, s.counts(), s.size());
      },
      "The element count of each sub-list (int32): a read-only view of the store's block.");
  cls.def_property_readonly(
      "offsets",
      [](py::handle self) {
        const S& s = storeOf<T>(self);
        s.checkCounts();
        py::array_t<int64_t> out(static_cast<py::ssize_t>(s.size() + 1));
        int64_t* to = out.mutable_data();
        int64_t at = 0;
        to[0] = 0;
        for (size_t i = 0; i < s.size(); ++i) to[i + 1] = at += s.count(i);
        return out;
      },
      "Where each sub-list begins in `values`, and len(values) last: a new int64 array of "
      "len(s) + 1 entries.");
  cls.def(
      "find",
      [](py::handle self, py::object key, py::object start) -> py::object {
        S& s = storeOf<T>(self);
        const int32_t at = findOne<T>(s, key, startOf(start, s.size()));
        if (at < 0) return py::none();
        return py::int_(at);
      },
      py::arg("key"), py::arg("start") = 0,
      "The index of the first sub-list at or after `start` that holds the same elements as "
      "`key` in any order, or None.");
  cls.def(
      "__contains__",
      [](py::handle self, py::object key) { return findOne<T>(storeOf<T>(self), key, 0) >= 0; },
      py::arg("key"), "Whether some sub-list holds the same elements as `key`, in any order.");
  cls.def(
      "count",
      [](py::handle self, py::object key) {
        return findAll<T>(storeOf<T>(self), key, 0, false)[0];
      },
      py::arg("key"), "The number of sub-lists that hold the same elements as `key`.");
  cls.def(
      "find_all",
      [](py::handle self, py::object key) {
        const std::vector<int32_t> found = findAll<T>(storeOf<T>(self), key, 0, true);
        py::array_t<int64_t> out(static_cast<py::ssize_t>(found.size()));
        std::copy(found.begin(), found.end(), out.mutable_data());
        return out;
      },
      py::arg("key"),
      "The indices of every sub-list that holds the same elements as `key`, ascending, as "
      "an int64 array.");
  cls.def(
      "find_many",
      [](py::handle self, py::object keys, py::object threads) {
        return findMany<T>(storeOf<T>(self), keys, threads);
      },
      py::arg("keys"), py::kw_only(), py::arg("threads") = 1,
      "For each key (a sub-list of a store of this type, or of an iterable of sequences), "
      "the first matching sub-list, or -1: an int64 array. Runs without the GIL; "
      "`threads` (None for every core) spreads the keys over threads: at least 1 "
      "(ValueError otherwise), at most 1024, and any larger integer, however large, "
      "counts as 1024.");
  cls.def(
      "__eq__",
      [](py::handle self, py::object other) -> py::object {
        const S& s = storeOf<T>(self);
        const S* o = storeIn<T>(other);
        if (o == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(equal(s, *o));
      },
      py::is_operator(), "The same sub-lists in the same order, elements compared with ==.");
  cls.attr("__hash__") = py::none();
  const auto copy = [](py::handle self) { return copyOf<T>(storeOf<T>(self)); };
  cls.def("copy", copy, "A new store with the same sub-lists.");
  cls.def("__copy__", copy);
  cls.def(
      "__deepcopy__", [copy](py::handle self, py::object) { return copy(self); }, py::arg("memo"));
  cls.def("__repr__", [](py::handle self) { return reprOf<T>(storeOf<T>(self)); });
  cls.def(py::pickle(
      [](py::handle self) {
        const S& s = storeOf<T>(self);
        s.checkCounts();
        py::array_t<T> values(static_cast<py::ssize_t>(s.total()));
        std::copy(s.data(), s.data() + s.total(), values.mutable_data());
        py::array_t<int32_t> counts(static_cast<py::ssize_t>(s.size()));
        std::copy(s.counts(), s.counts() + s.size(), counts.mutable_data());
        return py::make_tuple(values, counts);
      },
      [](const py::tuple& state) {
        if (state.size() != 2) throw py::value_error("a pickled store is (values, counts)");
        return fromArrays<T>(state[0], state[1]);
      }));
  cls.def(
      "save", [](py::handle self, py::object path) { saveStore<T>(storeOf<T>(self), path); },
      py::arg("path"),
      "Writes the store and its membership index (brought up to date first, as by a find) "
      "to the file `path` (str, bytes or os.PathLike), atomically: after any failure the "
      "file there is as it was. Runs without the GIL; the store cannot grow meanwhile. "
      "OSError (FileNotFoundError, PermissionError, ...) when the system refuses.");
  cls.def_static("load", &loadStore<T>, py::arg("path"),
                 (std::string("A new ") + name +
                  " from the store file `path`, with the file's index, so that the first find "
                  "does not build one. Every byte is checked: BadFileError for a damaged or "
                  "truncated file or one of the other element type; OSError "
                  "(FileNotFoundError, ...) when the system refuses.")
                     .c_str());
  cls.def_static("map", &mapStore<T>, py::arg("path"), py::kw_only(), py::arg("verify") = false,
                 (std::string("A read-only ") + name +
                  " over the pages of the store file `path`, in one pass over its counts: "
                  "views are read-only arrays over the file's pages, finds use the file's "
                  "index, append and extend raise TypeError; copy() gives a store that can "
                  "change. The mapping lives as long as the store and its views. The header, "
                  "every size and every count (and the index's marks) are checked; with "
                  "verify=True also every checksum and index entry, on the very pages mapped, "
                  "reading the whole file once: use it for a file that may be damaged, whose "
                  "elements and index entries a map uses as they are (wrong answers, never a "
                  "read outside the file). BadFileError or OSError as load.")
                     .c_str());
  cls.def_property_readonly(
      "mapped", [](py::handle self) { return storeOf<T>(self).mapped(); },
      "Whether the store is over a mapped file (map), and so read-only.");
  cls.def(
      "_nbytes", [](py::handle self) { return storeOf<T>(self).bytes(); },
      "Bytes of the store's blocks and its index (a mapped file's pages left out).");
}

// The library's sorts, in place, on contiguous 1-D int32 and float64
// arrays.
void sortArray(py::object obj, py::object threadCount) {
  // None keeps the one-thread sort that sort(a) always was; a count is
  // checked and clamped as find_many's.
  const int threads = threadCount.is_none() ? 1 : threadsOf(threadCount);
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error("sort takes a numpy array, not " + typeName(obj));
  }
  const auto a = py::reinterpret_borrow<py::array>(obj);
  const bool ints = holds<int32_t>(a);
  const bool doubles = holds<double>(a);
  if (!ints && !doubles) {
    throw py::type_error("sort takes int32 or float64 arrays, not " +
                         std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 1) throw py::value_error("sort takes a 1-D array");
  if (a.shape(0) > 1 && a.strides(0) != a.itemsize()) {
    throw py::value_error("sort takes a contiguous array");
  }
  if (!a.writeable()) throw py::value_error("sort takes a writable array");
  // The vector sort loads whole elements from their natural alignment on;
  // an array over a buffer at an odd offset (np.frombuffer) has none.
  if ((a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
    throw py::value_error("sort takes an aligned array");
  }
  const py::ssize_t n = a.shape(0);
  if (n > (ints ? kIntListMaxCount : kDoubleListMaxCount)) {
    throw py::value_error("sort takes at most " +
                          std::to_string(ints ? kIntListMaxCount : kDoubleListMaxCount) +
                          " elements");
  }
  void* items = const_cast<void*>(a.data());
  const py::gil_scoped_release release;
  if (ints) {
    IntList list{static_cast<int32_t*>(items), static_cast<int32_t>(n)};
    sortIntListThreads(&list, threads);
  } else {
    DoubleList list{static_cast<double*>(items), static_cast<int32_t>(n)};
    sortDoubleListThreads(&list, threads);
  }
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Stores of int32 and float64 lists with order-insensitive membership, and the "
      "library's sorts, over numpy arrays.";
  defineStore<int32_t>(m,
                       "A packed list of int32 sub-lists. Sub-lists match a key when they "
                       "hold the same elements in any order.",
                       "integers");
  defineStore<double>(m,
                      "A packed list of float64 sub-lists. Sub-lists match a key when they "
                      "have its length and, both sorted, each pair of elements is equal or "
                      "at most 1e-12 apart; a NaN matches nothing.",
                      "real numbers");
  m.def("sort", &sortArray, py::arg("a"), py::arg("threads") = py::none(),
        "Sorts a contiguous, aligned, writable 1-D int32 or float64 numpy array in place with the "
        "library's sorts, without the GIL. Doubles end as an exchange sort leaves them: for "
        "each position i, every later element that is not greater than or equal to the "
        "element at i is exchanged with it. Without NaNs and zeros of both signs that is "
        "ascending order; 1, 2, NaN becomes NaN, 1, 2. `threads`: None (the default) sorts on "
        "one thread; an integer of at least 1 (ValueError otherwise) on up to that many, with "
        "the same result bit for bit: arrays below 524,288 int32 or 262,144 float64 elements on "
        "one, at most one thread per 65,536 elements and at most 256 threads, however large the "
        "integer.");
  py::register_exception<BadFileError>(m, "BadFileError", PyExc_ValueError);
  m.attr("BadFileError").attr("__doc__") =
      "A file that is not a whole, undamaged store file of the store's element type: not a "
      "store file, truncated, changed, or holding the other element type.";
  m.attr("__version__") = TARNWICK_LISTS_VERSION_STRING;
  m.attr("TOLERANCE") = kDoubleTolerance;
}
