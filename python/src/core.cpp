// SPDX-License-Identifier: MIT
// The compiled part of the tarnwick_lists Python package: IntStore and
// DoubleStore over the C++ face's classes, and the library's sorts for
// numpy arrays.
//
// A Python store holds a tarnwick::Store<T> (its own blocks, growable) or,
// made by map(), a tarnwick::MappedStore<T> over a file's pages
// (read-only: every change raises TypeError). Every operation is the
// face's: adds, removals, finds, files. This module only converts Python
// objects, hands out views and turns C++ exceptions into Python ones.
//
// Views. s[i], s.values and s.counts are read-only numpy arrays over the
// store's blocks. The base of each is a capsule that holds a reference to
// the store and counts as one export while it lives, so that the store can
// neither die nor move its blocks under a view: a store with exports
// refuses to change with BufferError, as bytearray does. Work that runs
// without the GIL counts as an export too, of the store and of a key store.
//
// Errors: every change first converts and checks all its input, then hands
// it to the face in one call, whose changes give the strong guarantee:
// whatever fails leaves the store as it was.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <sys/stat.h>

#include "lists/list_version.h"
#include "tarnwick/lists.hpp"
#include "tarnwick/shards.hpp"

namespace py = pybind11;

namespace {

// What the module says of each element type.
template <typename T>
struct Kind;

template <>
struct Kind<int32_t> {
  static constexpr const char* kName = "IntStore";
  static constexpr const char* kElement = "int32";
  static constexpr uint32_t kFileType = 1;  // the file header's element type
  static constexpr int32_t kMaxCount = kIntListMaxCount;
};

template <>
struct Kind<double> {
  static constexpr const char* kName = "DoubleStore";
  static constexpr const char* kElement = "float64";
  static constexpr uint32_t kFileType = 2;
  static constexpr int32_t kMaxCount = kDoubleListMaxCount;
};

// A file the library refused (tarnwick::bad_file): BadFileError in Python.
class BadFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a Python store holds: a face Store, or a MappedStore for map().
// Members that read work on either through visit(); changes go to own()
// after checkChangeable().
template <typename T>
class Held {
 public:
  using Own = tarnwick::Store<T>;
  using Mapped = tarnwick::MappedStore<T>;
  using Record = typename Own::record_type;

  Held() = default;
  explicit Held(Own own) noexcept : own_(std::move(own)) {}
  explicit Held(std::unique_ptr<Mapped> mapped) noexcept
      : map_(std::move(mapped)), mappedTotal_(endOf(*map_)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  bool mapped() const noexcept { return map_ != nullptr; }
  // f(store) for the store held, whichever class it is.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    if (map_ != nullptr) return f(*map_);
    return f(own_);
  }
  // Every change goes through here, so this also forgets that the index
  // was current.
  Own& own() noexcept {
    indexCurrent = false;
    return own_;
  }
  const Own& own() const noexcept { return own_; }

  size_t size() const noexcept { return mapped() ? map_->size() : own_.size(); }
  std::span<const T> operator[](size_t i) const { return mapped() ? (*map_)[i] : own_[i]; }
  const Record& record() const noexcept { return mapped() ? map_->record() : own_.record(); }
  // Elements of all sub-lists.
  size_t total() const noexcept { return mapped() ? mappedTotal_ : own_.byte_size() / sizeof(T); }
  // The blocks, never null, for views.
  const T* data() const noexcept {
    static const T kNone[1] = {};
    return record().data != nullptr ? record().data : kNone;
  }
  const int32_t* counts() const noexcept {
    static const int32_t kNone[1] = {};
    return record().counts != nullptr ? record().counts : kNone;
  }
  size_t heapBytes() const {
    return visit([](const auto& s) { return s.heap_bytes(); });
  }

  // Views and work without the GIL that use the blocks now.
  int exports = 0;
  // Whether a find has brought the index up to date since the last change
  // (own() clears it): then a find of a short key takes far less time than
  // a release and an acquire of the GIL, and keeps it. Only a hint of the
  // time a find takes: the face keeps the index right either way.
  bool indexCurrent = false;

  // TypeError for a mapped store, BufferError while exports live.
  void checkChangeable() const {
    if (mapped()) {
      throw py::type_error(std::string("a mapped ") + Kind<T>::kName +
                           " is read-only: copy() gives one that can change");
    }
    if (exports > 0) {
      throw py::buffer_error(std::string(Kind<T>::kName) +
                             " has exported views (sub-lists, values or counts) or a search "
                             "running: it cannot grow or shrink while they live");
    }
  }

 private:
  // Where the last mapped sub-list ends, as an element count.
  static size_t endOf(const Mapped& m) noexcept {
    if (m.empty()) return 0;
    const std::span<const T> last = m.back();
    return static_cast<size_t>(last.data() + last.size() - m.record().data);
  }

  Own own_;
  std::unique_ptr<Mapped> map_;
  size_t mappedTotal_ = 0;  // elements of the mapped sub-lists, which never change
};

// Counts as an export of a store while it lives.
template <typename T>
class Hold {
 public:
  explicit Hold(Held<T>& store) : store_(&store) { ++store_->exports; }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { --store_->exports; }

 private:
  Held<T>* store_;
};

// Counts the store as exported while the GIL is released, so that no
// other thread can change it meanwhile.
template <typename T>
class Unlocked {
 public:
  explicit Unlocked(Held<T>& store) : hold_(store) {}

 private:
  Hold<T> hold_;
  py::gil_scoped_release release_;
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
Held<T>* storeIn(py::handle obj) {
  return boundIn<Held<T>>(obj, [] {
    return std::string(Kind<T>::kName) + " object holds no store: its __init__ was never called";
  });
}

template <typename T>
Held<T>& storeOf(py::handle obj) {
  Held<T>* s = storeIn<T>(obj);
  if (s == nullptr) {
    throw py::type_error(std::string("expected ") + Kind<T>::kName + ", not " +
                         Py_TYPE(obj.ptr())->tp_name);
  }
  return *s;
}

// Sub-lists converted from Python objects, checked and ready to add.
template <typename T>
struct Batch {
  std::vector<T> values;
  std::vector<int32_t> counts;
};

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
    throw py::value_error(std::string(Kind<T>::kName) + " takes 1-D arrays, not " +
                          std::to_string(a.ndim()) + "-D");
  }
  const char kind = a.dtype().kind();
  if (!takesKind<T>(kind)) {
    throw py::type_error(std::string(Kind<T>::kName) + " cannot take an array of dtype " +
                         std::string(py::str(a.dtype())));
  }
  const size_t n = static_cast<size_t>(a.shape(0));
  if (n > static_cast<size_t>(Kind<T>::kMaxCount)) {
    throw std::overflow_error("a sub-list holds at most " + std::to_string(Kind<T>::kMaxCount) +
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

// One element, where it can be had without Python code or an error: an
// exact int in the int32 range for IntStore; an exact float, or an exact
// int that converts, for DoubleStore. The general conversion (element<T>)
// gives the same value for each of these.
bool quickElement(PyObject* item, int32_t& out) noexcept {
  if (!PyLong_CheckExact(item)) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool quickElement(PyObject* item, double& out) noexcept {
  if (PyFloat_CheckExact(item)) {
    out = PyFloat_AS_DOUBLE(item);
    return true;
  }
  if (!PyLong_CheckExact(item)) return false;
  out = PyLong_AsDouble(item);
  if (out == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // too large for a double: the general conversion raises it
    return false;
  }
  return true;
}

// Appends the elements of `list` from position `i` on, reading its length
// again at each step and holding each element while it converts.
template <typename T>
[[gnu::noinline]] void appendListFrom(PyObject* list, Py_ssize_t i, std::vector<T>& out) {
  for (; i < PyList_GET_SIZE(list); ++i) {
    const auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, i));
    out.push_back(element<T>(item.ptr()));
  }
}

// Appends the elements of a list or tuple.
template <typename T>
void appendSequence(PyObject* sequence, std::vector<T>& out) {
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
  PyObject** items = PySequence_Fast_ITEMS(sequence);
  reserveMore(out, static_cast<size_t>(n));
  const bool list = PyList_Check(sequence);
  for (Py_ssize_t i = 0; i < n; ++i) {
    T v{};
    if (quickElement(items[i], v)) {
      out.push_back(v);
    } else if (list) {
      // This element's __index__ or __float__ may be Python code, which may
      // shorten the list or drop elements.
      appendListFrom<T>(sequence, i, out);
      return;
    } else {
      out.push_back(element<T>(items[i]));
    }
  }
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
    throw py::type_error(std::string(Kind<T>::kName) +
                         ": a sub-list is a sequence of numbers, not str");
  }
  const size_t before = out.size();
  try {
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
      appendSequence<T>(obj.ptr(), out);
    } else {
      PyObject* it = PyObject_GetIter(obj.ptr());
      if (it == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(Kind<T>::kName) +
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
  if (out.size() - before > static_cast<size_t>(Kind<T>::kMaxCount)) {
    out.resize(before);
    throw std::overflow_error("a sub-list holds at most " + std::to_string(Kind<T>::kMaxCount) +
                              " elements");
  }
}

template <typename T>
void addToBatch(py::handle sub, Batch<T>& batch) {
  const size_t before = batch.values.size();
  appendItems<T>(sub, batch.values);
  batch.counts.push_back(static_cast<int32_t>(batch.values.size() - before));
}

// The sub-lists of an iterable of sub-lists (a 2-D array: its rows), for
// any object that is not a store of this type.
template <typename T>
Batch<T> batchOf(py::handle lists) {
  Batch<T> batch;
  if (py::isinstance<py::array>(lists)) {
    const auto a = py::reinterpret_borrow<py::array>(lists);
    if (a.ndim() == 2 && a.dtype().kind() != 'O') {
      // Rows of one width: the elements in one conversion.
      const auto rows = static_cast<size_t>(a.shape(0));
      const auto width = a.shape(1);
      if (width > Kind<T>::kMaxCount) {
        throw std::overflow_error("a sub-list holds at most " + std::to_string(Kind<T>::kMaxCount) +
                                  " elements");
      }
      // The limits before the counts are made and the rows flattened (a
      // copy, for rows that are not contiguous): an array of empty rows
      // takes no memory, however many it has.
      if (rows > static_cast<size_t>(kIntListMaxCount) ||
          rows * static_cast<size_t>(width) > static_cast<size_t>(Kind<T>::kMaxCount)) {
        throw std::overflow_error(std::string(Kind<T>::kName) +
                                  " would pass 2**31 bytes of elements or of counts");
      }
      appendArray<T>(py::reinterpret_borrow<py::array>(a.attr("reshape")(-1)), batch.values);
      batch.counts.assign(rows, static_cast<int32_t>(width));
      return batch;
    }
    if (a.ndim() != 2 && a.dtype().kind() != 'O') {
      throw py::value_error(std::string(Kind<T>::kName) +
                            " takes a 2-D array of rows, or an iterable of sub-lists, not a " +
                            std::to_string(a.ndim()) + "-D array");
    }
  }
  if (PyUnicode_Check(lists.ptr())) {
    throw py::type_error(std::string(Kind<T>::kName) + " takes an iterable of sub-lists, not str");
  }
  PyObject* it = PyObject_GetIter(lists.ptr());
  if (it == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(Kind<T>::kName) + " takes an iterable of sub-lists, not " +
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

// Runs a change of a face store, its limits (std::length_error) raised as
// the OverflowError that Python raises for sizes.
template <typename T, typename Change>
void withLimits(Change change) {
  try {
    change();
  } catch (const std::length_error&) {
    throw std::overflow_error(std::string(Kind<T>::kName) +
                              " would pass 2**31 bytes of elements or of counts");
  }
}

// Adds sub-lists (counts) of values to a face store in one call.
template <typename T>
void addTo(tarnwick::Store<T>& to, std::span<const T> values, std::span<const int32_t> counts) {
  withLimits<T>([&] { to.add(values, counts); });
}

// The sub-lists [first, last) of a store, as a new face store, without the
// GIL: they lie back to back in its blocks.
template <typename T>
tarnwick::Store<T> runOf(Held<T>& s, size_t first, size_t last) {
  tarnwick::Store<T> out;
  if (first >= last) return out;
  const Unlocked<T> free(s);
  const T* from = s[first].data();
  const std::span<const T> end = s[last - 1];
  addTo<T>(out, {from, static_cast<size_t>(end.data() + end.size() - from)},
           {s.counts() + first, last - first});
  return out;
}

template <typename T>
tarnwick::Store<T> copyOf(Held<T>& s) {
  return runOf<T>(s, 0, s.size());
}

// Adds to `s` every sub-list of `lists`: a store of this type, or what
// batchOf takes. All or nothing.
template <typename T>
void extendWith(Held<T>& s, py::handle lists) {
  s.checkChangeable();
  if (Held<T>* other = storeIn<T>(lists)) {
    // The face takes spans of the store's own blocks too.
    addTo<T>(s.own(), {other->data(), other->total()}, {other->counts(), other->size()});
    return;
  }
  Batch<T> batch = batchOf<T>(lists);
  s.checkChangeable();  // the conversion ran Python code, which may have taken a view
  addTo<T>(s.own(), batch.values, batch.counts);
}

// A new store of the sub-lists of `lists`, added without the GIL.
template <typename T>
std::unique_ptr<Held<T>> storeFrom(py::handle lists) {
  if (lists.is_none()) return std::make_unique<Held<T>>();
  if (Held<T>* other = storeIn<T>(lists)) return std::make_unique<Held<T>>(copyOf<T>(*other));
  const Batch<T> batch = batchOf<T>(lists);
  tarnwick::Store<T> out;
  {
    const py::gil_scoped_release release;
    addTo<T>(out, batch.values, batch.counts);
  }
  return std::make_unique<Held<T>>(std::move(out));
}

// ---- Views ------------------------------------------------------------------

template <typename T>
void releaseExport(PyObject* capsule) {
  auto* store = static_cast<Held<T>*>(PyCapsule_GetPointer(capsule, "tarnwick_lists.export"));
  auto* owner = static_cast<PyObject*>(PyCapsule_GetContext(capsule));
  --store->exports;
  Py_XDECREF(owner);
}

// A read-only array over `count` elements at `at`, in a block of the store
// `owner` wraps; its base counts as an export while it lives. The base has
// no buffer of its own, so numpy cannot be told to make the view writable.
template <typename T, typename E>
py::array exportView(const py::object& owner, Held<T>& store, const E* at, size_t count) {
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

template <typename T>
py::array subListView(const py::object& owner, Held<T>& s, size_t i) {
  const std::span<const T> sub = s[i];
  return exportView<T>(owner, s, sub.empty() ? s.data() : sub.data(), sub.size());
}

// A position from a Python integer, as list indexing takes it: negative
// counts from the end; IndexError past either end.
size_t position(py::handle i, size_t size, const char* what = "sub-list index out of range") {
  const Py_ssize_t at = PyNumber_AsSsize_t(i.ptr(), PyExc_IndexError);
  if (at == -1 && PyErr_Occurred()) throwPython();
  const auto n = static_cast<Py_ssize_t>(size);
  const Py_ssize_t j = at < 0 ? at + n : at;
  if (j < 0 || j >= n) throw py::index_error(what);
  return static_cast<size_t>(j);
}

// A start position as list.index takes it: negative counts from the end,
// clamped to the store.
size_t startOf(py::handle start, size_t size) {
  PyObject* number = PyNumber_Index(start.ptr());
  if (number == nullptr) throwPython();
  int overflow = 0;
  long long at = PyLong_AsLongLongAndOverflow(number, &overflow);
  Py_DECREF(number);
  if (at == -1 && PyErr_Occurred()) throwPython();
  const auto n = static_cast<long long>(size);
  if (overflow != 0) at = overflow > 0 ? n : 0;
  if (at < 0) at = std::max(at + n, 0LL);
  return static_cast<size_t>(std::min(at, n));
}

// ---- Searches ---------------------------------------------------------------

template <typename T>
std::vector<T> keyOf(py::handle key) {
  std::vector<T> k;
  appendItems<T>(key, k);
  return k;
}

template <typename T>
std::optional<size_t> findOne(Held<T>& s, py::handle key, size_t from) {
  const std::vector<T> k = keyOf<T>(key);
  const Unlocked<T> free(s);
  return s.visit([&](const auto& store) { return store.find(k, from); });
}

template <typename T>
std::vector<size_t> findAll(Held<T>& s, py::handle key, size_t from) {
  const std::vector<T> k = keyOf<T>(key);
  const Unlocked<T> free(s);
  return s.visit([&](const auto& store) { return store.find_all(k, from); });
}

template <typename T>
size_t countOf(Held<T>& s, py::handle key) {
  const std::vector<T> k = keyOf<T>(key);
  const Unlocked<T> free(s);
  return s.visit([&](const auto& store) { return store.count(k); });
}

// ---- Finds of one short key -------------------------------------------------
//
// `key in s`, s.find(key) and s.count(key) with a list or tuple of a few
// numbers are often called in a Python loop, one key at a time, where the
// fixed costs of the members above (pybind11's dispatch and self cast, a
// vector for the key, a release and an acquire of the GIL) would outweigh
// the find itself. For such a key these read the elements straight onto
// the stack and, once the index is current, find with the GIL held. Every
// other call, and every key that cannot be read so without a failure, goes
// to the member above, which raises what it always raised: the quick read
// runs no Python code and changes nothing, so handing the call on is as if
// it had never been tried.

// The most elements a key on the stack holds: the finds sort a key of up
// to this many elements on the stack too, so that no find of such a key
// allocates.
constexpr Py_ssize_t kShortKey = 64;

template <typename T>
struct ShortKey {
  T items[kShortKey];
  size_t size = 0;
  std::span<const T> span() const noexcept { return {items, size}; }
};

// Reads a list or tuple of at most kShortKey such elements into `k`, as
// appendItems reads it; false for any other key.
template <typename T>
bool readShortKey(PyObject* key, ShortKey<T>& k) noexcept {
  if (!PyList_Check(key) && !PyTuple_Check(key)) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(key);
  if (n > kShortKey) return false;
  PyObject** items = PySequence_Fast_ITEMS(key);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!quickElement(items[i], k.items[i])) return false;
  }
  k.size = static_cast<size_t>(n);
  return true;
}

// The class of each element type and the general members, kept for the
// life of the process.
template <typename T>
struct ShortKeyFinds {
  static inline PyTypeObject* type = nullptr;
  static inline const py::detail::type_info* info = nullptr;
  static inline PyObject* find = nullptr;
  static inline PyObject* count = nullptr;
  static inline PyObject* contains = nullptr;
};

// The store `self` holds, without pybind11's lookup of its type; null
// where the general member would raise (another class, or an object whose
// __init__ never ran).
template <typename T>
Held<T>* quickSelf(PyObject* self) {
  if (!PyObject_TypeCheck(self, ShortKeyFinds<T>::type)) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  const auto vh = inst->get_value_and_holder(ShortKeyFinds<T>::info, false);
  if (!vh || !vh.holder_constructed()) return nullptr;
  return vh.template value_ptr<Held<T>>();
}

// find(store) on `s`: with the GIL held when the index is current, or
// else without it, as the general members find, since that find brings
// the index up to date, in time that grows with the sub-lists added.
template <typename T, typename Find>
auto quickFind(Held<T>& s, Find find) {
  if (s.indexCurrent) return s.visit(find);
  decltype(s.visit(find)) result{};
  {
    const Unlocked<T> free(s);
    result = s.visit(find);
  }
  s.indexCurrent = true;
  return result;
}

// Calls the general member with self and a method's vectorcall arguments.
PyObject* callGeneral(PyObject* general, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  const Py_ssize_t named = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  const auto all = static_cast<size_t>(nargs + named);
  PyObject* few[4];
  std::vector<PyObject*> many;
  PyObject** with = few;
  if (all + 1 > std::size(few)) {
    many.resize(all + 1);
    with = many.data();
  }
  with[0] = self;
  std::copy(args, args + all, with + 1);
  return PyObject_Vectorcall(general, with, static_cast<size_t>(nargs) + 1, kwnames);
}

// s.find(key) and s.find(key, start) with an int start.
template <typename T>
PyObject* quickFindMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  const bool plain =
      kwnames == nullptr && (nargs == 1 || (nargs == 2 && PyLong_CheckExact(args[1])));
  Held<T>* s = plain ? quickSelf<T>(self) : nullptr;
  ShortKey<T> k;
  if (s != nullptr && readShortKey<T>(args[0], k)) {
    try {
      const size_t from = nargs == 2 ? startOf(args[1], s->size()) : 0;
      const std::optional<size_t> at =
          quickFind(*s, [&](const auto& store) { return store.find(k.span(), from); });
      if (!at) Py_RETURN_NONE;
      return PyLong_FromSize_t(*at);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the general member raises it
    }
  }
  return callGeneral(ShortKeyFinds<T>::find, self, args, nargs, kwnames);
}

// s.count(key).
template <typename T>
PyObject* quickCountMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  Held<T>* s = kwnames == nullptr && nargs == 1 ? quickSelf<T>(self) : nullptr;
  ShortKey<T> k;
  if (s != nullptr && readShortKey<T>(args[0], k)) {
    try {
      return PyLong_FromSize_t(
          quickFind(*s, [&](const auto& store) { return store.count(k.span()); }));
    } catch (...) {  // NOLINT(bugprone-empty-catch): the general member raises it
    }
  }
  return callGeneral(ShortKeyFinds<T>::count, self, args, nargs, kwnames);
}

// `key in s`: the class's sq_contains slot, which Python calls without
// looking __contains__ up.
template <typename T>
int quickContains(PyObject* self, PyObject* key) {
  Held<T>* s = quickSelf<T>(self);
  ShortKey<T> k;
  if (s != nullptr && readShortKey<T>(key, k)) {
    try {
      return quickFind(*s, [&](const auto& store) { return store.find(k.span()); }) ? 1 : 0;
    } catch (...) {  // NOLINT(bugprone-empty-catch): the general member raises it
    }
  }
  PyObject* with[2] = {self, key};
  PyObject* result = PyObject_Vectorcall(ShortKeyFinds<T>::contains, with, 2, nullptr);
  if (result == nullptr) return -1;
  const int truth = PyObject_IsTrue(result);
  Py_DECREF(result);
  return truth;
}

// Replaces the member def.ml_name of `cls` with a method that `def`
// answers, under the same docstring, and keeps the member in `general`.
void replaceMember(py::handle cls, PyMethodDef& def, PyObject*& general) {
  py::object member = cls.attr(def.ml_name);
  // The docstring lives as long as the member, which is never released.
  def.ml_doc = PyUnicode_AsUTF8(py::object(member.attr("__doc__")).release().ptr());
  if (def.ml_doc == nullptr) throwPython();
  general = member.release().ptr();
  PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def);
  if (method == nullptr) throwPython();
  cls.attr(def.ml_name) = py::reinterpret_steal<py::object>(method);
}

// Puts the short-key paths before the general find, count and __contains__
// of `cls`, which must be defined already.
template <typename T>
void defineShortKeyFinds(py::class_<Held<T>>& cls) {
  using Finds = ShortKeyFinds<T>;
  Finds::type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  Finds::info = py::detail::get_type_info(typeid(Held<T>));
  static PyMethodDef findDef{
      "find", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&quickFindMember<T>)),
      METH_FASTCALL | METH_KEYWORDS, nullptr};
  static PyMethodDef countDef{
      "count", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&quickCountMember<T>)),
      METH_FASTCALL | METH_KEYWORDS, nullptr};
  replaceMember(cls, findDef, Finds::find);
  replaceMember(cls, countDef, Finds::count);
  // __contains__ stays in the class for its docstring and for explicit
  // calls; the slot that `in` calls goes to the short-key path.
  Finds::contains = py::object(cls.attr("__contains__")).release().ptr();
  if (Finds::type->tp_as_sequence != nullptr) {
    Finds::type->tp_as_sequence->sq_contains = &quickContains<T>;
  }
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

// The first match of each sub-list of `keys` in `s`, or -1, in `found`
// (one entry a key), over `threads` threads, each taking a run of the keys
// as a record over the key store's blocks. Both stores count as exported
// meanwhile; the GIL is released.
template <typename T>
void findManyInto(Held<T>& s, Held<T>& keys, int threads, std::span<int32_t> found) {
  const size_t n = keys.size();
  if (n == 0) return;
  const Hold<T> keyHold(keys);
  const Unlocked<T> free(s);
  // The index in bulk on the team, rather than by the first find alone.
  s.visit([&](const auto& store) { store.update_index(threads); });
  const typename Held<T>::Record all = keys.record();
  const size_t parts = std::min<size_t>(static_cast<size_t>(threads), (n + 1023) / 1024);
  // Where each part's keys begin in the elements.
  std::vector<int32_t> partStarts(parts, 0);
  for (size_t i = 0, part = 1, at = 0; i < n && part < parts; ++i) {
    if (i == n * part / parts) partStarts[part++] = static_cast<int32_t>(at);
    at += static_cast<size_t>(all.counts[i]);
  }
  std::vector<std::exception_ptr> failures(parts);
  auto run = [&](size_t part) {
    const size_t first = n * part / parts;
    const size_t last = n * (part + 1) / parts;
    const typename Held<T>::Record keysRun{all.data + partStarts[part], all.counts + first,
                                           static_cast<int32_t>(last - first)};
    try {
      s.visit(
          [&](const auto& store) { store.find_many(keysRun, found.subspan(first, last - first)); });
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  size_t spawned = 1;
  try {
    for (; spawned < parts; ++spawned) workers.emplace_back(run, spawned);
  } catch (const std::exception&) {
    // No more threads to be had: this one takes the parts left.
  }
  run(0);
  for (size_t part = spawned; part < parts; ++part) run(part);
  for (auto& w : workers) w.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

template <typename T>
py::array_t<int64_t> findMany(Held<T>& s, py::handle keys, py::handle threadCount) {
  const int threads = threadsOf(threadCount);
  std::unique_ptr<Held<T>> converted;
  Held<T>* k = storeIn<T>(keys);
  if (k == nullptr) {
    converted = storeFrom<T>(keys);
    k = converted.get();
  }
  std::vector<int32_t> found(k->size(), -1);
  findManyInto<T>(s, *k, threads, found);
  py::array_t<int64_t> out(static_cast<py::ssize_t>(found.size()));
  std::copy(found.begin(), found.end(), out.mutable_data());
  return out;
}

// s.unique(): the face's first match of each sub-list (first_matches, over
// findIntListDuplicatesInIndex) is its representative: itself where it is
// the first of its multiset or matches nothing. Those sub-lists in order
// make the new store, as Store::unique() makes it, and np.unique's other
// answers come from the same first matches.
template <typename T>
py::object uniqueOf(py::handle self, bool wantIndex, bool wantInverse, bool wantCounts) {
  Held<T>& s = storeOf<T>(self);
  const size_t n = s.size();
  std::vector<int32_t> first;
  std::vector<int32_t> slot(n, -1);  // the unique store's position of each kept sub-list
  std::vector<int32_t> kept;
  tarnwick::Store<T> out;
  {
    const Unlocked<T> free(s);
    first = s.visit([](const auto& store) { return store.first_matches(); });
    size_t elements = 0;
    for (size_t i = 0; i < n; ++i) {
      if (first[i] != static_cast<int32_t>(i)) continue;
      slot[i] = static_cast<int32_t>(kept.size());
      kept.push_back(static_cast<int32_t>(i));
      elements += static_cast<size_t>(s.counts()[i]);
    }
    out.reserve(kept.size(), elements);
    for (const int32_t i : kept) out.add(s[static_cast<size_t>(i)]);
  }
  py::object unique = py::cast(std::make_unique<Held<T>>(std::move(out)));
  if (!wantIndex && !wantInverse && !wantCounts) return unique;
  py::list parts;
  parts.append(unique);
  if (wantIndex) {
    py::array_t<int64_t> index(static_cast<py::ssize_t>(kept.size()));
    std::copy(kept.begin(), kept.end(), index.mutable_data());
    parts.append(index);
  }
  if (wantInverse) {
    py::array_t<int64_t> inverse(static_cast<py::ssize_t>(n));
    int64_t* to = inverse.mutable_data();
    for (size_t i = 0; i < n; ++i) to[i] = slot[static_cast<size_t>(first[i])];
    parts.append(inverse);
  }
  if (wantCounts) {
    py::array_t<int64_t> counts(static_cast<py::ssize_t>(kept.size()));
    int64_t* to = counts.mutable_data();
    std::fill(to, to + kept.size(), 0);
    for (size_t i = 0; i < n; ++i) ++to[slot[static_cast<size_t>(first[i])]];
    parts.append(counts);
  }
  return py::tuple(parts);
}

// ---- Removal ----------------------------------------------------------------

// del s[i], del s[a:b:k]: a run goes by the face's erase, the sub-lists of
// a stepped slice by its erase_if, in one pass that moves the others
// forward in place.
template <typename T>
void removeItems(Held<T>& s, py::handle i) {
  s.checkChangeable();
  tarnwick::Store<T>& own = s.own();
  if (!PySlice_Check(i.ptr())) {
    if (!PyIndex_Check(i.ptr())) {
      throw py::type_error(std::string(Kind<T>::kName) +
                           " indices must be integers or slices, not " + typeName(i));
    }
    const size_t at = position(i, own.size(), "sub-list assignment index out of range");
    s.checkChangeable();  // __index__ is Python code, which may have taken a view
    own.erase(own.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  size_t start = 0, stop = 0, step = 0, length = 0;
  if (!py::reinterpret_borrow<py::slice>(i).compute(own.size(), &start, &stop, &step, &length)) {
    throwPython();
  }
  s.checkChangeable();  // as above, for the slice's bounds
  if (length == 0) return;
  const auto by = static_cast<Py_ssize_t>(step);
  // The lowest position the slice takes and how far apart they are.
  const size_t low = by > 0 ? start
                            : static_cast<size_t>(static_cast<Py_ssize_t>(start) +
                                                  by * static_cast<Py_ssize_t>(length - 1));
  const size_t apart = static_cast<size_t>(by > 0 ? by : -by);
  if (apart == 1 || length == 1) {
    own.erase(own.begin() + static_cast<std::ptrdiff_t>(low),
              own.begin() + static_cast<std::ptrdiff_t>(low + (length - 1) * apart + 1));
    return;
  }
  // erase_if asks about each sub-list once, in order: the calls count
  // the positions.
  size_t j = 0;
  erase_if(own, [&](std::span<const T>) {
    const size_t at = j++;
    return at >= low && (at - low) % apart == 0 && (at - low) / apart < length;
  });
}

template <typename T>
py::array popItem(Held<T>& s, py::handle i) {
  s.checkChangeable();
  tarnwick::Store<T>& own = s.own();
  if (own.empty()) throw py::index_error(std::string("pop from an empty ") + Kind<T>::kName);
  const size_t at = position(i, own.size(), "pop index out of range");
  s.checkChangeable();  // as for del
  const std::span<const T> sub = own[at];
  py::array_t<T> out(static_cast<py::ssize_t>(sub.size()));
  if (!sub.empty()) std::memcpy(out.mutable_data(), sub.data(), sub.size() * sizeof(T));
  own.erase(own.begin() + static_cast<std::ptrdiff_t>(at));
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
std::string reprOf(const Held<T>& s) {
  constexpr size_t kLists = 5;
  constexpr size_t kElements = 8;
  std::string text = std::string(Kind<T>::kName) + "([";
  for (size_t i = 0; i < std::min(s.size(), kLists); ++i) {
    if (i > 0) text += ", ";
    text += "[";
    const std::span<const T> sub = s[i];
    for (size_t j = 0; j < std::min(sub.size(), kElements); ++j) {
      if (j > 0) text += ", ";
      text += elementRepr(sub[j]);
    }
    if (sub.size() > kElements) text += ", ...";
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
std::unique_ptr<Held<T>> sliceOf(Held<T>& s, const py::slice& slice) {
  size_t start = 0, stop = 0, step = 0, length = 0;
  if (!slice.compute(s.size(), &start, &stop, &step, &length)) throwPython();
  if (step == 1) return std::make_unique<Held<T>>(runOf<T>(s, start, start + length));
  tarnwick::Store<T> out;
  auto i = static_cast<Py_ssize_t>(start);
  const auto by = static_cast<Py_ssize_t>(step);
  size_t elements = 0;
  for (size_t k = 0; k < length; ++k) elements += s[static_cast<size_t>(i + by * k)].size();
  out.reserve(length, elements);
  for (size_t k = 0; k < length; ++k, i += by) out.add(s[static_cast<size_t>(i)]);
  return std::make_unique<Held<T>>(std::move(out));
}

// Values and counts, checked: ValueError for what no store can hold.
template <typename T>
std::unique_ptr<Held<T>> fromArrays(py::object valuesObj, py::object countsObj) {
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
  if (n > static_cast<size_t>(kIntListMaxCount) ||
      total > static_cast<size_t>(Kind<T>::kMaxCount)) {
    throw std::overflow_error(std::string(Kind<T>::kName) +
                              " would pass 2**31 bytes of elements or of counts");
  }
  const auto c = converted<int64_t>(counts);
  std::vector<int32_t> narrow(n);
  const int64_t* from = c.data();
  // Every count is read, so that a negative one is named wherever it is;
  // the sum stops just past the total, which no count can overflow then.
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (from[i] < 0) {
      throw py::value_error("counts[" + std::to_string(i) + "] is " + std::to_string(from[i]) +
                            ": counts must not be negative");
    }
    sum = std::min<uint64_t>(sum + static_cast<uint64_t>(from[i]), uint64_t{total} + 1);
    narrow[i] = static_cast<int32_t>(std::min<int64_t>(from[i], INT32_MAX));
  }
  if (sum != total) {
    throw py::value_error("counts must sum to len(values) = " + std::to_string(total));
  }
  tarnwick::Store<T> out;
  if (total > 0 && holds<T>(values) && (values.flags() & py::array::c_style) != 0) {
    // One copy, straight from the caller's array.
    const py::gil_scoped_release release;
    addTo<T>(out, {static_cast<const T*>(values.data()), total}, narrow);
  } else {
    std::vector<T> copied;
    if (total > 0) appendArray<T>(values, copied);
    const py::gil_scoped_release release;
    addTo<T>(out, copied, narrow);
  }
  return std::make_unique<Held<T>>(std::move(out));
}

// The face's ==, of whichever classes the two stores hold.
template <typename T>
bool equal(const Held<T>& a, const Held<T>& b) {
  return a.visit([&](const auto& x) { return b.visit([&](const auto& y) { return x == y; }); });
}

// ---- Pickling ---------------------------------------------------------------
//
// A store pickles as the state (values, counts, byte order, index): the
// bytes of its elements and counts, sys.byteorder of the host that wrote
// them, and None (no index, or one that is behind) or its index as (version, seed, bucket count,
// entries, members, sub-lists seen, their elements, buckets, members, marks), the scalars and the
// parts of its arrays in use that a store file keeps. At protocol 5 the four blocks go as
// pickle.PickleBuffers over the store's own memory, each an export while it lives, so that a
// transport that takes buffers out of band (pickle's buffer_callback, Dask) copies nothing; below 5
// as bytes. The receiver copies each block once and checks the index as a file's (copyIntListIndex)
// instead of building it. The index's hash depends only on the values and the seed it carries, so
// it answers the same in any process. The state (values, counts) of
// earlier versions loads too, as from_arrays.

// A contiguous buffer of a pickled state's block, held while it is read.
class StateBlock {
 public:
  StateBlock(py::handle obj, const char* what) {
    if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::value_error(std::string("a pickled store's ") + what +
                            " is a contiguous buffer, not " + typeName(obj));
    }
  }
  StateBlock(const StateBlock&) = delete;
  StateBlock& operator=(const StateBlock&) = delete;
  ~StateBlock() { PyBuffer_Release(&view_); }
  const void* data() const noexcept { return view_.buf; }
  size_t size() const noexcept { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

const char* hostOrder() { return std::endian::native == std::endian::little ? "little" : "big"; }

template <typename E>
void swapEach(E* items, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char bytes[sizeof(E)];
    std::memcpy(bytes, items + i, sizeof(E));
    std::reverse(bytes, bytes + sizeof(E));
    std::memcpy(items + i, bytes, sizeof(E));
  }
}

// A block of the library's allocator with room for `n` items (one when
// `n` is 0 but `needed`), as a record that frees it if adopt never takes it.
template <typename List, typename E>
struct OwnedBlock {
  List block{};
  OwnedBlock(size_t n, bool needed) {
    const auto room = static_cast<int32_t>(n > 0 ? n : (needed ? 1 : 0));
    if (room == 0) return;
    int32_t result = kListOk;
    if constexpr (std::is_same_v<E, double>) {
      result = reserveDoubleList(&block, room);
    } else {
      result = reserveIntList(&block, room);
    }
    if (result != kListOk) throw std::bad_alloc();
  }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() {
    if constexpr (std::is_same_v<E, double>) {
      freeDoubleList(&block);
    } else {
      freeIntList(&block);
    }
  }
  E* release() noexcept { return std::exchange(block.items, nullptr); }
};

// The store of a state's values and counts, each copied once, the counts
// checked as from_arrays checks them: ValueError for blocks of a size no
// element or count has, past a store's limits, or counts that do not sum
// to the values.
template <typename T>
tarnwick::Store<T> storeOfBlocks(const StateBlock& values, const StateBlock& counts, bool swap) {
  using ListOfT = std::conditional_t<std::is_same_v<T, double>, DoubleList, IntList>;
  if (values.size() % sizeof(T) != 0 || counts.size() % sizeof(int32_t) != 0) {
    throw py::value_error("a pickled store's values or counts are not whole elements");
  }
  const size_t total = values.size() / sizeof(T);
  const size_t n = counts.size() / sizeof(int32_t);
  if (n > tarnwick::Store<T>::max_size() || total > static_cast<size_t>(Kind<T>::kMaxCount)) {
    throw py::value_error("a pickled store holds more than a store can");
  }
  OwnedBlock<IntList, int32_t> c(n, false);
  OwnedBlock<ListOfT, T> v(total, n > 0);
  bool sound = true;
  {
    const py::gil_scoped_release release;
    if (n > 0) std::memcpy(c.block.items, counts.data(), counts.size());
    if (total > 0) std::memcpy(v.block.items, values.data(), values.size());
    if (swap) {
      swapEach(c.block.items, n);
      swapEach(v.block.items, total);
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sound = sound && c.block.items[i] >= 0;
      sum += static_cast<uint64_t>(static_cast<uint32_t>(c.block.items[i]));
    }
    sound = sound && sum == total;
  }
  if (!sound)
    throw py::value_error("a pickled store's counts are negative or do not sum to its values");
  typename tarnwick::Store<T>::record_type record{};
  record.data = v.block.items;
  record.counts = c.block.items;
  record.listCount = static_cast<int32_t>(n);
  tarnwick::Store<T> out = tarnwick::Store<T>::adopt(record);
  v.release();
  c.release();
  return out;
}

// A pickled index's scalar: a Python int within 0 .. most.
uint64_t stateScalar(py::handle obj, uint64_t most) {
  if (!PyLong_Check(obj.ptr())) throw py::value_error("a pickled index's sizes are ints");
  const unsigned long long v = PyLong_AsUnsignedLongLong(obj.ptr());
  if (PyErr_Occurred() != nullptr || v > most) {
    PyErr_Clear();
    throw py::value_error("a pickled index's sizes are out of range");
  }
  return v;
}

// Installs the pickled index `state` in `store`, checked as a file's
// index is: ValueError when the checks refuse it. An index of another
// version (another library's hash) is left out, to be built by the first
// find, as a file's stale index is.
template <typename T>
void adoptIndexState(tarnwick::Store<T>& store, const py::tuple& state) {
  using Index = typename tarnwick::Store<T>::index_type;
  if (state.size() != 10) throw py::value_error("a pickled index is a tuple of 10");
  if (stateScalar(state[0], UINT32_MAX) != listIndexVersion()) return;
  Index source{};
  source.seed = stateScalar(state[1], UINT64_MAX);
  source.bucketCount = static_cast<uint32_t>(stateScalar(state[2], UINT32_MAX));
  source.entryCount = static_cast<uint32_t>(stateScalar(state[3], UINT32_MAX));
  source.memberCount = static_cast<uint32_t>(stateScalar(state[4], UINT32_MAX));
  source.seen = static_cast<int32_t>(stateScalar(state[5], INT32_MAX));
  source.seenElements = static_cast<uint32_t>(stateScalar(state[6], UINT32_MAX));
  const StateBlock buckets(state[7], "index buckets");
  const StateBlock members(state[8], "index members");
  const StateBlock marks(state[9], "index marks");
  const uint64_t markCount = (static_cast<uint64_t>(source.seen) + 63) / 64;
  if (buckets.size() != uint64_t{source.bucketCount} * 64 ||
      members.size() != uint64_t{source.memberCount} * 16 ||
      marks.size() != markCount * sizeof(uint32_t)) {
    throw py::value_error("a pickled index's arrays do not have the sizes it gives");
  }
  // The blocks are only read, and copied before they are checked.
  source.buckets = static_cast<uint64_t*>(const_cast<void*>(buckets.data()));
  source.members = static_cast<uint64_t*>(const_cast<void*>(members.data()));
  source.marks = static_cast<uint32_t*>(const_cast<void*>(marks.data()));
  try {
    const py::gil_scoped_release release;
    store.adopt_index(source);
  } catch (const tarnwick::bad_file&) {
    throw py::value_error("a pickled index does not fit its store: forged or damaged");
  }
}

// A store from a pickled state, of this version or (values, counts).
template <typename T>
std::unique_ptr<Held<T>> storeFromState(const py::tuple& state) {
  if (state.size() == 2) return fromArrays<T>(state[0], state[1]);
  if (state.size() != 4) {
    throw py::value_error("a pickled store is (values, counts, byte order, index)");
  }
  const py::object order = state[2];
  if (!py::isinstance<py::str>(order) ||
      (order.cast<std::string>() != "little" && order.cast<std::string>() != "big")) {
    throw py::value_error("a pickled store's byte order is 'little' or 'big'");
  }
  const bool swap = order.cast<std::string>() != hostOrder();
  tarnwick::Store<T> store;
  {
    const StateBlock values(state[0], "values");
    const StateBlock counts(state[1], "counts");
    store = storeOfBlocks<T>(values, counts, swap);
  }
  // An index written in the other byte order is left out: the first find
  // builds one.
  if (!state[3].is_none() && !swap) {
    if (!py::isinstance<py::tuple>(state[3])) throw py::value_error("a pickled index is a tuple");
    if (store.empty()) throw py::value_error("an empty store pickles without an index");
    adoptIndexState<T>(store, py::reinterpret_borrow<py::tuple>(state[3]));
  }
  return std::make_unique<Held<T>>(std::move(store));
}

// The pickled state (see above) of `store`, a face store, its blocks made
// by view(at, count): read-only arrays that keep the store's memory alive,
// as PickleBuffers at protocol 5, as bytes below.
template <typename Face, typename View>
py::tuple stateOfFace(const Face& store, int protocol, const View& view) {
  py::object pickleBuffer = py::none();
  if (protocol >= 5) pickleBuffer = py::module_::import("pickle").attr("PickleBuffer");
  const auto block = [&](const auto* at, size_t count) -> py::object {
    using E = std::remove_cv_t<std::remove_pointer_t<decltype(at)>>;
    static const E kNone[1] = {};
    if (at == nullptr) at = kNone;
    if (protocol >= 5) return pickleBuffer(view(at, count));
    return py::bytes(reinterpret_cast<const char*>(at), count * sizeof(E));
  };
  const auto& record = store.record();
  // An index that is behind is left out rather than brought up to date
  // here: the receiver's first find builds it, as this store's would.
  py::object index = py::none();
  if (!store.empty() && store.has_index()) {
    const auto& ix = store.index();
    const auto marks = (static_cast<size_t>(ix.seen) + 63) / 64;
    index =
        py::make_tuple(listIndexVersion(), ix.seed, ix.bucketCount, ix.entryCount, ix.memberCount,
                       ix.seen, ix.seenElements, block(ix.buckets, size_t{ix.bucketCount} * 8),
                       block(ix.members, size_t{ix.memberCount} * 2), block(ix.marks, marks));
  }
  size_t total = 0;
  if (!store.empty()) {
    const auto last = store.back();
    total = static_cast<size_t>(last.data() + last.size() - record.data);
  }
  return py::make_tuple(block(record.data, total), block(record.counts, store.size()), hostOrder(),
                        index);
}

// A store's state, each block an export of the store while it lives.
template <typename T>
py::tuple stateOfStore(const py::object& self, int protocol) {
  Held<T>& s = storeOf<T>(self);
  return s.visit([&](const auto& store) {
    return stateOfFace(store, protocol, [&](const auto* at, size_t count) {
      return exportView<T>(self, s, at, count);
    });
  });
}

// A read-only array over memory that `owner` keeps while the array lives.
template <typename E>
py::array viewKeptBy(const py::object& owner, const E* at, size_t count) {
  py::array view(py::dtype::of<E>(), {static_cast<py::ssize_t>(count)},
                 {static_cast<py::ssize_t>(sizeof(E))}, at, owner);
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return view;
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

// The system's refusal `e` of a call on `path` as Python's OSError, of the
// subclass its errno picks (FileNotFoundError, ...), with the path.
[[noreturn]] void raiseOSError(const std::system_error& e, const FilePath& path) {
  const int error = e.code().value() != 0 ? e.code().value() : EIO;
  PyObject* raised =
      PyObject_CallFunction(PyExc_OSError, "isO", error, std::strerror(error), path.name.ptr());
  if (raised == nullptr) throwPython();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised)), raised);
  Py_DECREF(raised);
  throwPython();
}

// Runs the face's file call `call` without the GIL, and raises what it
// threw as Python's error: OSError (its subclass for the errno) with the
// path, BadFileError (saying which class reads a file of the other element
// type), or MemoryError.
template <typename T, typename Call>
void fileCall(const FilePath& path, Held<T>* store, Call call) {
  std::exception_ptr failure;
  {
    std::optional<Hold<T>> hold;
    if (store != nullptr) hold.emplace(*store);
    const py::gil_scoped_release release;
    try {
      call(std::string(path.c_str()));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const tarnwick::bad_file&) {
    const std::string name = py::repr(path.name);
    const uint32_t type = fileTypeOf(path);
    if (type != Kind<T>::kFileType && (type == 1 || type == 2)) {
      throw BadFileError(name + " holds " + (type == 1 ? "int32" : "float64") +
                         " elements: read it with " + (type == 1 ? "IntStore" : "DoubleStore"));
    }
    throw BadFileError(name + " is not a whole, undamaged store file of " + Kind<T>::kElement +
                       " elements");
  } catch (const std::system_error& e) {
    raiseOSError(e, path);
  }
}

template <typename T>
void saveStore(Held<T>& s, py::handle path) {
  const FilePath p = pathOf(path);
  fileCall<T>(p, &s, [&](const std::string& name) {
    s.visit([&](const auto& store) { store.save(name); });
  });
}

template <typename T>
std::unique_ptr<Held<T>> loadStore(py::handle path) {
  const FilePath p = pathOf(path);
  tarnwick::Store<T> loaded;
  fileCall<T>(p, nullptr,
              [&](const std::string& name) { loaded = tarnwick::Store<T>::load(name); });
  return std::make_unique<Held<T>>(std::move(loaded));
}

template <typename T>
std::unique_ptr<Held<T>> mapStore(py::handle path, bool verify) {
  const FilePath p = pathOf(path);
  std::unique_ptr<tarnwick::MappedStore<T>> mapped;
  fileCall<T>(p, nullptr, [&](const std::string& name) {
    // One open of the path, whose pages are both checked and mapped: a
    // verify and then a map by name could check one file and map another
    // that replaced it meanwhile.
    mapped = verify ? std::make_unique<tarnwick::MappedStore<T>>(name, tarnwick::verified)
                    : std::make_unique<tarnwick::MappedStore<T>>(name);
  });
  return std::make_unique<Held<T>>(std::move(mapped));
}

// An iterator over a store's sub-lists, each a view.
template <typename T>
struct SubListIterator {
  py::object owner;
  size_t next = 0;
  size_t at = 0;  // where sub-list `next` begins
};

constexpr const char* kInitDoc =
    R"doc(Make a store, empty or with a copy of each sub-list of `lists`.

Parameters
----------
lists : iterable of sequences or 1-D arrays of {element}, 2-D array, or {Store}, optional
    The sub-lists, in order; a 2-D array gives its rows, another {Store}
    its sub-lists. The elements are copied once, without the GIL.

Raises
------
TypeError
    For elements that are not {element}, or `lists` that is no iterable
    of sub-lists.
ValueError
    For arrays of more than one dimension as sub-lists, or integers out of
    the int32 range in an array.
OverflowError
    For an element out of range, or more elements or sub-lists than a
    store holds (2**31 bytes of either).
)doc";

constexpr const char* kFromArraysDoc =
    R"doc(Make a store from the elements of all sub-lists and their counts.

Sub-list i holds the next ``counts[i]`` elements of `values`. The elements
are copied once, straight from `values` when it is a C-contiguous array of
{dtype}, without the GIL.

Parameters
----------
values : array_like of {element}, 1-D
    Every element, sub-list 0 first.
counts : array_like of int, 1-D
    The element count of each sub-list.

Returns
-------
{Store}
    ``len(counts)`` sub-lists.

Raises
------
TypeError
    For counts that are not integers, or values of another kind.
ValueError
    For arrays that are not 1-D, a negative count (the message names it and
    its position), or counts that do not sum to ``len(values)``.
OverflowError
    For more elements or sub-lists than a store holds.
)doc";

constexpr const char* kAppendDoc = R"doc(Add a copy of a sequence or 1-D array as the last sub-list.

Parameters
----------
sub_list : sequence, iterable or 1-D array of {element}
    The elements of the new sub-list.

Raises
------
BufferError
    While views of the store live, or a search of it runs.
TypeError
    For a mapped store, or elements that are not {element}.
ValueError, OverflowError
    As the constructor raises them; the store is left as it was.
)doc";

constexpr const char* kExtendDoc = R"doc(Add a copy of every sub-list of `lists`, all or nothing.

Parameters
----------
lists : iterable of sequences or 1-D arrays, 2-D array, or {Store}
    The sub-lists to add, in order; the store itself too.

Raises
------
BufferError
    While views of the store live, or a search of it runs.
TypeError, ValueError, OverflowError
    As the constructor raises them; the store is left as it was.
)doc";

constexpr const char* kLenDoc = R"doc(The number of sub-lists.

Returns
-------
int
)doc";

constexpr const char* kGetItemDoc = R"doc(A sub-list as a read-only view, or a slice as a new store.

Parameters
----------
index : int or slice
    A position (negative ones count from the end) or a slice of positions.

Returns
-------
numpy.ndarray or {Store}
    ``s[i]``: a read-only {dtype} view of sub-list i, over the store's block;
    ``s[a:b:k]``: a new store of those sub-lists.

Raises
------
IndexError
    For a position past either end.
TypeError
    For an index that is neither an integer nor a slice.
)doc";

constexpr const char* kDelItemDoc = R"doc(Remove a sub-list, or the sub-lists of a slice.

``del s[i]``, ``del s[a:b]`` and ``del s[a:b:k]`` remove what the same
index of a list would, negative steps too; the sub-lists after them move
forward, and the next find indexes the store again.

Parameters
----------
index : int or slice
    A position (negative ones count from the end) or a slice of positions.

Raises
------
IndexError
    For a position past either end.
BufferError
    While views of the store live, or a search of it runs.
TypeError
    For a mapped store, or an index that is neither an integer nor a slice.
)doc";

constexpr const char* kPopDoc = R"doc(Remove a sub-list and return it.

Parameters
----------
index : int, default -1
    The position of the sub-list (negative ones count from the end).

Returns
-------
numpy.ndarray
    A new {dtype} array of the removed sub-list's elements.

Raises
------
IndexError
    For an empty store or a position past either end.
BufferError
    While views of the store live, or a search of it runs.
TypeError
    For a mapped store.
)doc";

constexpr const char* kClearDoc = R"doc(Remove every sub-list, keeping the blocks' room.

Raises
------
BufferError
    While views of the store live, or a search of it runs.
TypeError
    For a mapped store.
)doc";

constexpr const char* kIterDoc = R"doc(Each sub-list in order, as a read-only view.

Returns
-------
iterator of numpy.ndarray
    Read-only {dtype} views over the store's block; while one lives the store
    cannot change.
)doc";

constexpr const char* kValuesDoc = R"doc(Every element, sub-list 0 first.

A read-only {dtype} view of the store's block: while it lives the store
cannot change.
)doc";

constexpr const char* kCountsDoc = R"doc(The element count of each sub-list.

A read-only int32 view of the store's block: while it lives the store
cannot change.
)doc";

constexpr const char* kOffsetsDoc =
    R"doc(Where each sub-list begins in `values`, and ``len(values)`` last.

A new int64 array of ``len(s) + 1`` entries.
)doc";

constexpr const char* kKeyParameter = R"doc(key : sequence, iterable or 1-D array of {element}
    The elements to match, in any order.)doc";

constexpr const char* kFindDoc = R"doc(The first sub-list at or after `start` that matches `key`.

A sub-list matches a key when it holds the same elements in any order
(for doubles: the same length and, both sorted, each pair equal or at
most TOLERANCE apart). Runs without the GIL, except for a list or tuple of
at most 64 Python ints or floats once the index is current: such a find
takes less time than a release of the GIL. The first find after changes
brings the store's index up to date.

Parameters
----------
{key}
start : int, default 0
    Where to begin, as ``list.index`` takes it: negative counts from the
    end, and positions past either end are clamped.

Returns
-------
int or None
    The position of the match, or None.

Raises
------
TypeError
    For a key that is not a sequence of {element}.
MemoryError
    When the index cannot be brought up to date.
)doc";

constexpr const char* kContainsDoc = R"doc(Whether some sub-list matches `key`, as find matches.

Parameters
----------
{key}

Returns
-------
bool
)doc";

constexpr const char* kCountDoc = R"doc(The number of sub-lists that match `key`, as find matches.

Parameters
----------
{key}

Returns
-------
int
)doc";

constexpr const char* kFindAllDoc =
    R"doc(Every sub-list at or after `start` that matches `key`, ascending.

Parameters
----------
{key}
start : int, default 0
    Where to begin, as find takes it.

Returns
-------
numpy.ndarray
    The positions of the matches, int64.
)doc";

constexpr const char* kFindManyDoc = R"doc(The first sub-list that matches each key, or -1.

Parameters
----------
keys : {Store} or iterable of sequences or 1-D arrays of {element}
    The keys, each matched as find matches it.
threads : int or None, default 1
    Threads to spread the keys over: None for every core, at least 1, at
    most 1024; any larger integer, however large, counts as 1024. A store
    whose index is behind (after many appends) has it brought up to date
    on as many threads first, the same index one thread builds.

Returns
-------
numpy.ndarray
    For each key the position of its first match, or -1, int64.

Raises
------
ValueError
    For `threads` below 1.
TypeError
    For keys or `threads` of the wrong kind.

Notes
-----
Runs without the GIL; the store and a key store cannot change meanwhile.
)doc";

constexpr const char* kUniqueDoc =
    R"doc(The first occurrence of each distinct sub-list, as a new store.

Two sub-lists are the same when they match as find matches them. Where
np.unique sorts, here the first occurrences keep their order in the store.
For doubles, whose matching within TOLERANCE need not be transitive, the
representative of a sub-list is the first sub-list a find of it returns
(itself when it matches nothing, as a sub-list with a NaN); the unique
store holds every representative once. Runs without the GIL.

Parameters
----------
return_index : bool, default False
    Also return the position in `s` of each unique sub-list.
return_inverse : bool, default False
    Also return, for each sub-list of `s`, the position of its
    representative in the unique store.
return_counts : bool, default False
    Also return how many sub-lists of `s` each unique one stands for.

Returns
-------
{Store} or tuple
    The unique store alone, or a tuple of it and the int64 arrays asked
    for, in the order index, inverse, counts, as np.unique gives them.
)doc";

constexpr const char* kEqDoc = R"doc(Whether both hold the same sub-lists in the same order.

Elements compare with ==, exactly: 0.0 equals -0.0 and a NaN nothing.

Parameters
----------
other : object
    Any object; only a store of the same type can be equal.

Returns
-------
bool or NotImplemented
)doc";

constexpr const char* kCopyDoc = R"doc(A new store of the same sub-lists, which can change.

Returns
-------
{Store}
)doc";

constexpr const char* kDeepCopyDoc = R"doc(As copy: a store shares nothing with another.

Parameters
----------
memo : dict
    copy.deepcopy's memo, unused.

Returns
-------
{Store}
)doc";

constexpr const char* kReprDoc = R"doc(The first sub-lists and, for a long store, its length.

Returns
-------
str
)doc";

constexpr const char* kSizeofDoc = R"doc(Bytes the object holds: itself and its heap blocks.

The blocks of the elements, the counts, the offsets and the index, room
and all; for a mapped store only its own heap, not the mapped pages.

Returns
-------
int
)doc";

constexpr const char* kNbytesDoc =
    R"doc(Bytes of the store's heap blocks and its index, the object left out.

Returns
-------
int
)doc";

constexpr const char* kSaveDoc = R"doc(Write the store and its index to a file, atomically.

The index is brought up to date first, as by a find, so that stores
loaded or mapped from the file find at once. Runs without the GIL; the
store cannot change meanwhile.

Parameters
----------
path : str, bytes or os.PathLike
    The file; after any failure the file there is as it was.

Raises
------
OSError
    FileNotFoundError, PermissionError, ... when the system refuses.
)doc";

constexpr const char* kLoadDoc = R"doc(Read a store file whole, with its index.

Every byte is checked. Runs without the GIL.

Parameters
----------
path : str, bytes or os.PathLike
    A file that save wrote.

Returns
-------
{Store}
    A store that can change, whose first find uses the file's index.

Raises
------
BadFileError
    For a damaged or truncated file, or one of the other element type.
OSError
    FileNotFoundError, ... when the system refuses.
)doc";

constexpr const char* kMapDoc = R"doc(Map a store file read-only, in one pass over its counts.

Views are read-only arrays over the file's pages and finds use the
file's index (a file without one gets one in memory on the first find);
every change raises TypeError, and copy() gives a store that can change.
The mapping lives as long as the store and its views. The header, every
size and every count (and the index's marks) are checked. Runs without
the GIL.

Parameters
----------
path : str, bytes or os.PathLike
    A file that save wrote.
verify : bool, default False
    Also check every checksum and index entry, on the very pages mapped,
    reading the whole file once: for a file that may be damaged, whose
    elements and index entries a map otherwise uses as they are (wrong
    answers, never a read outside the file).

Returns
-------
{Store}
    A read-only store over the file.

Raises
------
BadFileError, OSError
    As load raises them.
)doc";

constexpr const char* kMappedDoc =
    R"doc(Whether the store is over a mapped file (map), and so read-only.)doc";

constexpr const char* kReduceExDoc = R"doc(How pickle sends the store: with its index.

The state holds the elements, the counts and the index, when the store
has one that has seen every sub-list (one that is behind is left out, and
the copy builds its own at its first find, as this store would); at
protocol 5 each block is a pickle.PickleBuffer over the
store's own memory, sent out of band without a copy where the transport
takes buffers (pickle's buffer_callback, Dask), and the store cannot
change while those buffers live. Below protocol 5 the blocks are bytes.
Unpickling copies each block once and checks the index as a file load
does (a forged state raises ValueError) rather than building it. A mapped
store pickles as its data and unpickles as a store of its own.

Parameters
----------
protocol : int

Returns
-------
tuple
    ``(copyreg.__newobj__, (type,), state)``.
)doc";

constexpr const char* kIndexInfoDoc = R"doc(The sizes and seed of the store's index.

For tests: brings the index up to date as a find does, and gives its seed
(drawn afresh by every index built here, so one equal to another store's
was taken over from it), buckets, entries, members, sub-lists seen and
whether its arrays are borrowed (a mapped file's). None for an empty store.
)doc";

constexpr const char* kSetStateDoc = R"doc(Fill a store from a pickled state.

The values and counts are copied once and checked as from_arrays checks
them; the index that came with them is taken over, checked as a store
file's index is, instead of being built again.

Parameters
----------
state : tuple
    ``(values, counts, byte_order, index)`` as __reduce_ex__ gives it, or
    ``(values, counts)`` of earlier versions.

Raises
------
ValueError
    For a state of another shape, or counts that do not fit the values.
)doc";

// A docstring with {Store} as the class's name, {element} as what its
// elements are ("integers", "real numbers") and {dtype} as their dtype.
template <typename T>
std::string docOf(const char* text, const char* element) {
  std::string doc = text;
  const std::pair<std::string, std::string> fields[] = {{"{key}", kKeyParameter},
                                                        {"{Store}", Kind<T>::kName},
                                                        {"{element}", element},
                                                        {"{dtype}", Kind<T>::kElement}};
  for (const auto& [field, value] : fields) {
    for (size_t at = doc.find(field); at != std::string::npos; at = doc.find(field, at)) {
      doc.replace(at, field.size(), value);
      at += value.size();
    }
  }
  return doc;
}

template <typename T>
void defineStoreSharding(py::class_<Held<T>>& cls, const std::string& name);

template <typename T>
void defineStore(py::module_& m, const char* doc, const char* element) {
  using S = Held<T>;
  const std::string name = Kind<T>::kName;
  // A member's docstring: its signature as Sphinx's autodoc reads it from
  // the first line (pybind11's own, whose types are C++ ones, is left
  // out), then the text.
  const auto d = [element](const char* signature, const char* text) {
    if (signature == nullptr) return docOf<T>(text, element);
    return docOf<T>((std::string(signature) + "\n\n" + text).c_str(), element);
  };
  const std::string iterName = "_" + name + "Iterator";
  py::class_<SubListIterator<T>>(
      m, iterName.c_str(),
      ("The iterator over the sub-lists of an " + name + ": each a read-only view.").c_str())
      .def(
          "__iter__", [](py::object self) { return self; },
          "__iter__() -> iterator\n\nThe iterator itself.")
      .def(
          "__next__",
          [iterName](py::handle self) -> py::object {
            SubListIterator<T>* held = boundIn<SubListIterator<T>>(self, [&] {
              return iterName + " object holds no iterator: iter(store) makes one";
            });
            if (held == nullptr) {
              throw py::type_error("expected " + iterName + ", not " + typeName(self));
            }
            SubListIterator<T>& it = *held;
            S& s = storeOf<T>(it.owner);
            if (it.next >= s.size()) throw py::stop_iteration();
            // The store may have shrunk since: only sub-lists it still holds.
            const size_t count = static_cast<size_t>(s.counts()[it.next]);
            if (count > s.total() - std::min(it.at, s.total())) throw py::stop_iteration();
            const size_t from = it.at;
            ++it.next;
            it.at += count;
            return exportView<T>(it.owner, s, s.data() + from, count);
          },
          "__next__() -> numpy.ndarray\n\nThe next sub-list as a read-only "
          "view.\n\nRaises\n------\nStopIteration\n    "
          "Past the last sub-list.\n");

  py::class_<S> cls(m, name.c_str(), doc);
  cls.def(py::init([](py::object lists) { return storeFrom<T>(lists); }),
          py::arg("lists") = py::none(), d("__init__(lists=None)", kInitDoc).c_str());
  cls.def_static("from_arrays", &fromArrays<T>, py::arg("values"), py::arg("counts"),
                 d("from_arrays(values, counts) -> {Store}", kFromArraysDoc).c_str());
  cls.def(
      "append",
      [](py::handle self, py::object sub) {
        S& s = storeOf<T>(self);
        s.checkChangeable();
        std::vector<T> values;
        appendItems<T>(sub, values);
        s.checkChangeable();  // the conversion ran Python code, which may have taken a view
        withLimits<T>([&] { s.own().add(std::span<const T>(values)); });
      },
      py::arg("sub_list"), d("append(sub_list) -> None", kAppendDoc).c_str());
  cls.def(
      "extend", [](py::handle self, py::object lists) { extendWith<T>(storeOf<T>(self), lists); },
      py::arg("lists"), d("extend(lists) -> None", kExtendDoc).c_str());
  cls.def(
      "__len__", [](py::handle self) { return storeOf<T>(self).size(); },
      d("__len__() -> int", kLenDoc).c_str());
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
        return subListView<T>(self, s, position(i, s.size()));
      },
      py::arg("index"), d("__getitem__(index) -> numpy.ndarray | {Store}", kGetItemDoc).c_str());
  cls.def(
      "__delitem__", [](py::handle self, py::object i) { removeItems<T>(storeOf<T>(self), i); },
      py::arg("index"), d("__delitem__(index) -> None", kDelItemDoc).c_str());
  cls.def(
      "pop", [](py::handle self, py::object i) { return popItem<T>(storeOf<T>(self), i); },
      py::arg("index") = -1, d("pop(index=-1) -> numpy.ndarray", kPopDoc).c_str());
  cls.def(
      "clear",
      [](py::handle self) {
        S& s = storeOf<T>(self);
        s.checkChangeable();
        s.own().clear();
      },
      d("clear() -> None", kClearDoc).c_str());
  cls.def(
      "__iter__",
      [](py::object self) {
        storeOf<T>(self);
        return SubListIterator<T>{self, 0};
      },
      d("__iter__() -> Iterator[numpy.ndarray]", kIterDoc).c_str());
  cls.def_property_readonly(
      "values",
      [](py::object self) {
        S& s = storeOf<T>(self);
        return exportView<T>(self, s, s.data(), s.total());
      },
      d(nullptr, kValuesDoc).c_str());
  cls.def_property_readonly(
      "counts",
      [](py::object self) {
        S& s = storeOf<T>(self);
        return exportView<T>(self, s, s.counts(), s.size());
      },
      d(nullptr, kCountsDoc).c_str());
  cls.def_property_readonly(
      "offsets",
      [](py::handle self) {
        const S& s = storeOf<T>(self);
        py::array_t<int64_t> out(static_cast<py::ssize_t>(s.size() + 1));
        int64_t* to = out.mutable_data();
        int64_t at = 0;
        to[0] = 0;
        for (size_t i = 0; i < s.size(); ++i) to[i + 1] = at += s.counts()[i];
        return out;
      },
      d(nullptr, kOffsetsDoc).c_str());
  cls.def(
      "find",
      [](py::handle self, py::object key, py::object start) -> py::object {
        S& s = storeOf<T>(self);
        const std::optional<size_t> at = findOne<T>(s, key, startOf(start, s.size()));
        if (!at) return py::none();
        return py::int_(*at);
      },
      py::arg("key"), py::arg("start") = 0,
      d("find(key, start=0) -> int | None", kFindDoc).c_str());
  cls.def(
      "__contains__",
      [](py::handle self, py::object key) {
        return findOne<T>(storeOf<T>(self), key, 0).has_value();
      },
      py::arg("key"), d("__contains__(key) -> bool", kContainsDoc).c_str());
  cls.def(
      "count", [](py::handle self, py::object key) { return countOf<T>(storeOf<T>(self), key); },
      py::arg("key"), d("count(key) -> int", kCountDoc).c_str());
  defineShortKeyFinds<T>(cls);
  cls.def(
      "find_all",
      [](py::handle self, py::object key, py::object start) {
        S& s = storeOf<T>(self);
        const std::vector<size_t> found = findAll<T>(s, key, startOf(start, s.size()));
        py::array_t<int64_t> out(static_cast<py::ssize_t>(found.size()));
        std::copy(found.begin(), found.end(), out.mutable_data());
        return out;
      },
      py::arg("key"), py::arg("start") = 0,
      d("find_all(key, start=0) -> numpy.ndarray", kFindAllDoc).c_str());
  cls.def(
      "find_many",
      [](py::handle self, py::object keys, py::object threads) {
        return findMany<T>(storeOf<T>(self), keys, threads);
      },
      py::arg("keys"), py::kw_only(), py::arg("threads") = 1,
      d("find_many(keys, *, threads=1) -> numpy.ndarray", kFindManyDoc).c_str());
  cls.def(
      "unique",
      [](py::handle self, bool index, bool inverse, bool counts) {
        return uniqueOf<T>(self, index, inverse, counts);
      },
      py::kw_only(), py::arg("return_index") = false, py::arg("return_inverse") = false,
      py::arg("return_counts") = false,
      d("unique(*, return_index=False, return_inverse=False, return_counts=False) -> {Store} | "
        "tuple",
        kUniqueDoc)
          .c_str());
  cls.def(
      "__eq__",
      [](py::handle self, py::object other) -> py::object {
        const S& s = storeOf<T>(self);
        const S* o = storeIn<T>(other);
        if (o == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(equal(s, *o));
      },
      py::arg("other"), py::is_operator(), d("__eq__(other) -> bool", kEqDoc).c_str());
  cls.attr("__hash__") = py::none();
  const auto copy = [](py::handle self) {
    return std::make_unique<S>(copyOf<T>(storeOf<T>(self)));
  };
  cls.def("copy", copy, d("copy() -> {Store}", kCopyDoc).c_str());
  cls.def("__copy__", copy, d("__copy__() -> {Store}", kCopyDoc).c_str());
  cls.def(
      "__deepcopy__", [copy](py::handle self, py::object) { return copy(self); }, py::arg("memo"),
      d("__deepcopy__(memo) -> {Store}", kDeepCopyDoc).c_str());
  cls.def(
      "__repr__", [](py::handle self) { return reprOf<T>(storeOf<T>(self)); },
      d("__repr__() -> str", kReprDoc).c_str());
  cls.def(
      "__sizeof__",
      [](py::handle self) {
        const S& s = storeOf<T>(self);
        const size_t object = static_cast<size_t>(Py_TYPE(self.ptr())->tp_basicsize) + sizeof(S) +
                              (s.mapped() ? sizeof(typename S::Mapped) : 0);
        return object + s.heapBytes();
      },
      d("__sizeof__() -> int", kSizeofDoc).c_str());
  cls.def(py::pickle([](const py::object& self) { return stateOfStore<T>(self, 4); },
                     [](const py::tuple& state) { return storeFromState<T>(state); }),
          d("__setstate__(state) -> None", kSetStateDoc).c_str());
  cls.def(
      "__reduce_ex__",
      [](const py::object& self, int protocol) {
        const py::object rebuild = py::module_::import("copyreg").attr("__newobj__");
        return py::make_tuple(rebuild, py::make_tuple(py::type::of(self)),
                              stateOfStore<T>(self, protocol));
      },
      py::arg("protocol"), d("__reduce_ex__(protocol) -> tuple", kReduceExDoc).c_str());
  cls.def(
      "_index_info",
      [](py::handle self) -> py::object {
        const S& s = storeOf<T>(self);
        if (s.size() == 0) return py::none();
        const auto& ix = s.visit([](const auto& st) -> decltype(auto) { return st.index(); });
        py::dict info;
        info["seed"] = ix.seed;
        info["buckets"] = ix.bucketCount;
        info["entries"] = ix.entryCount;
        info["members"] = ix.memberCount;
        info["seen"] = ix.seen;
        info["borrowed"] = ix.borrowed != 0;
        return info;
      },
      d("_index_info() -> dict | None", kIndexInfoDoc).c_str());
  cls.def(
      "save", [](py::handle self, py::object path) { saveStore<T>(storeOf<T>(self), path); },
      py::arg("path"), d("save(path) -> None", kSaveDoc).c_str());
  cls.def_static("load", &loadStore<T>, py::arg("path"),
                 d("load(path) -> {Store}", kLoadDoc).c_str());
  cls.def_static("map", &mapStore<T>, py::arg("path"), py::kw_only(), py::arg("verify") = false,
                 d("map(path, *, verify=False) -> {Store}", kMapDoc).c_str());
  cls.def_property_readonly(
      "mapped", [](py::handle self) { return storeOf<T>(self).mapped(); },
      d(nullptr, kMappedDoc).c_str());
  cls.def(
      "_nbytes", [](py::handle self) { return storeOf<T>(self).heapBytes(); },
      d("_nbytes() -> int", kNbytesDoc).c_str());
  defineStoreSharding<T>(cls, name);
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

// ---- Past one store: the stable multiset hash, splits, sharded sets -------

// A seed of the multiset hash: an int from 0 to 2**64 - 1.
uint64_t seedOf(py::handle seed) {
  if (!PyLong_Check(seed.ptr())) {
    throw py::type_error("a seed is an int, not " + typeName(seed));
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(seed.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error("a seed is an int from 0 to 2**64 - 1");
  }
  return v;
}

// A number of parts or shards: 1 to 65536.
size_t partsOf(py::handle n) {
  const auto v = py::cast<long long>(n);
  if (v < 1 || v > 65536) throw py::value_error("the parts number 1 to 65536");
  return static_cast<size_t>(v);
}

template <typename V>
py::array_t<V> arrayOf(const std::vector<V>& v) {
  py::array_t<V> out(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

// Runs `call` without the GIL; a file error is raised as OSError (with
// the folder) or BadFileError, as for one store's files.
template <typename Call>
void folderCall(py::handle folder, Call call) {
  const FilePath path = pathOf(folder);
  std::exception_ptr failure;
  {
    const py::gil_scoped_release release;
    try {
      call(std::string(path.c_str()));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const tarnwick::bad_file& e) {
    throw BadFileError(e.what());
  } catch (const std::system_error& e) {
    raiseOSError(e, path);
  }
}

// Store members for splitting a store and routing keys.
template <typename T>
void defineStoreSharding(py::class_<Held<T>>& cls, const std::string& name) {
  using S = Held<T>;
  cls.def(
      "multiset_hashes",
      [](py::handle self, py::handle seed) {
        S& s = storeOf<T>(self);
        const uint64_t k = seedOf(seed);
        std::vector<uint64_t> hashes;
        {
          const Unlocked<T> free(s);
          hashes = s.visit([&](const auto& store) { return tarnwick::multiset_hashes(store, k); });
        }
        return arrayOf(hashes);
      },
      py::arg("seed") = 0,
      "multiset_hashes(seed=0) -> numpy.ndarray\n\n"
      "The stable multiset hash of every sub-list.\n\n"
      "The same on every platform and in every process for as long as\n"
      "HASH_VERSION stays the same: ints hash by value, doubles by the\n"
      "tolerance cell of each value, and the order of the elements does\n"
      "not count.\n\n"
      "Parameters\n----------\nseed : int, optional\n    From 0 to 2**64 - 1.\n\n"
      "Returns\n-------\nnumpy.ndarray\n    uint64, one hash a sub-list.\n");
  cls.def(
      "partitions_of",
      [](py::handle self, py::handle n, py::handle seed) {
        S& s = storeOf<T>(self);
        const auto parts = static_cast<uint32_t>(partsOf(n));
        const uint64_t k = seedOf(seed);
        std::vector<int64_t> starts(s.size() + 1, 0);
        std::vector<uint32_t> where;
        {
          const Unlocked<T> free(s);
          where.reserve(s.size());
          for (size_t i = 0; i < s.size(); ++i) {
            for (const uint32_t p : tarnwick::parts_of(s[i], parts, k)) where.push_back(p);
            starts[i + 1] = static_cast<int64_t>(where.size());
          }
        }
        return py::make_tuple(arrayOf(starts), arrayOf(where));
      },
      py::arg("n"), py::arg("seed") = 0,
      "partitions_of(n, seed=0) -> tuple\n\n"
      "For each sub-list as a key, the parts that may hold a match of it when\n"
      "a store is split into n parts by multiset hash (partition).\n\n"
      "Ints have one part a key. A double key near a cell edge may match\n"
      "values on either side and names every part its matches can lie in;\n"
      "one with more than 4096 ways names every part, and one holding a NaN\n"
      "none.\n\n"
      "Parameters\n----------\nn : int\n    The number of parts, 1 to 65536.\n"
      "seed : int, optional\n    The seed the parts were split by.\n\n"
      "Returns\n-------\ntuple of numpy.ndarray\n    ``(starts, parts)``: the parts "
      "of key i are ``parts[starts[i]:starts[i + 1]]``,\n    ascending; starts is int64, "
      "parts uint32.\n");
  cls.def(
      "take",
      [](py::handle self, py::handle indices) {
        S& s = storeOf<T>(self);
        const auto picks =
            py::cast<py::array_t<int64_t, py::array::c_style | py::array::forcecast>>(
                py::reinterpret_borrow<py::object>(indices));
        if (picks.ndim() != 1) throw py::value_error("take's indices are 1-D");
        const std::span<const int64_t> at(picks.data(), static_cast<size_t>(picks.size()));
        tarnwick::Store<T> out;
        {
          const Unlocked<T> free(s);
          s.visit([&](const auto& store) { out = tarnwick::take(store, at); });
        }
        return std::make_unique<S>(std::move(out));
      },
      py::arg("indices"),
      ("take(indices) -> " + name +
       "\n\n"
       "A new store of the sub-lists at `indices`, in that order.\n\n"
       "Parameters\n----------\nindices : array_like of int\n    Positions, each from 0 "
       "to len - 1; repeats are allowed.\n\nReturns\n-------\n" +
       name + "\n\nRaises\n------\nIndexError\n    For a position outside the store.\n")
          .c_str());
  cls.def(
      "split",
      [](py::handle self, py::handle n) {
        S& s = storeOf<T>(self);
        const size_t parts = partsOf(n);
        std::vector<tarnwick::Store<T>> pieces;
        {
          const Unlocked<T> free(s);
          s.visit([&](const auto& store) { pieces = tarnwick::split(store, parts); });
        }
        py::list out;
        for (auto& p : pieces) out.append(py::cast(std::make_unique<S>(std::move(p))));
        return out;
      },
      py::arg("n"),
      ("split(n) -> list\n\n"
       "The sub-lists in n new stores of consecutive runs, as even as whole\n"
       "sub-lists allow (the first ones one longer).\n\n"
       "Parameters\n----------\nn : int\n    1 to 65536.\n\nReturns\n-------\nlist of " +
       name + "\n")
          .c_str());
  cls.def(
      "partition",
      [](py::handle self, py::handle n, py::handle seed) {
        S& s = storeOf<T>(self);
        const size_t parts = partsOf(n);
        const uint64_t k = seedOf(seed);
        std::pair<std::vector<tarnwick::Store<T>>, std::vector<std::vector<int64_t>>> split;
        {
          const Unlocked<T> free(s);
          s.visit([&](const auto& store) { split = tarnwick::partition(store, parts, k); });
        }
        py::list stores;
        py::list ids;
        for (size_t p = 0; p < parts; ++p) {
          stores.append(py::cast(std::make_unique<S>(std::move(split.first[p]))));
          ids.append(arrayOf(split.second[p]));
        }
        return py::make_tuple(stores, ids);
      },
      py::arg("n"), py::arg("seed") = 0,
      ("partition(n, seed=0) -> tuple\n\n"
       "The sub-lists spread over n new stores by multiset hash, each with the\n"
       "positions its sub-lists had here.\n\n"
       "Sub-list i goes to part ``partition_of(multiset_hashes(seed)[i], n)``,\n"
       "so every match of a key lies in the parts ``partitions_of`` names for it.\n\n"
       "Parameters\n----------\nn : int\n    1 to 65536.\nseed : int, optional\n\n"
       "Returns\n-------\ntuple\n    ``(stores, ids)``: a list of n " +
       name + " and a list of n int64 arrays, ascending.\n")
          .c_str());
}

// A ShardSet of the face, with its shards in memory or mapped from files.
template <typename T>
struct HeldShards {
  using Own = tarnwick::ShardSet<T>;
  using Mapped = tarnwick::ShardSet<T, tarnwick::MappedStore<T>>;
  std::variant<Own, Mapped> set;

  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), set);
  }
};

template <typename T>
HeldShards<T>& shardsOf(py::handle obj) {
  auto* s = boundIn<HeldShards<T>>(obj, [&] {
    return typeName(obj) +
           " object holds no shard set: make one with from_store, from_batches or open";
  });
  if (s == nullptr) throw py::type_error("expected a shard set, not " + typeName(obj));
  return *s;
}

// A shard set's pickled state: (seed, the state of each shard as a store
// pickles, the global ids of each shard as int64 blocks, byte order). The
// blocks lie in the set's memory, which no method changes, kept by the set
// while they live; a set opened from a folder pickles as its data too.
template <typename T>
py::tuple stateOfShards(const py::object& self, int protocol) {
  const HeldShards<T>& h = shardsOf<T>(self);
  py::object pickleBuffer = py::none();
  if (protocol >= 5) pickleBuffer = py::module_::import("pickle").attr("PickleBuffer");
  const auto view = [&](const auto* at, size_t count) { return viewKeptBy(self, at, count); };
  py::list stores;
  py::list ids;
  const uint64_t seed = h.visit([&](const auto& set) {
    for (size_t s = 0; s < set.shard_count(); ++s) {
      stores.append(stateOfFace(set.shard(s), protocol, view));
      const auto id = set.ids(s);
      static const int64_t kNone[1] = {};
      const int64_t* at = id.empty() ? kNone : id.data();
      if (protocol >= 5) {
        ids.append(pickleBuffer(view(at, id.size())));
      } else {
        ids.append(py::bytes(reinterpret_cast<const char*>(at), id.size() * sizeof(int64_t)));
      }
    }
    return set.seed();
  });
  return py::make_tuple(seed, stores, ids, hostOrder());
}

// The shard set of a pickled state, every shard and its index checked as
// a store's state is, the ids as ShardSet::open checks them: ValueError
// for a state that does not fit.
template <typename T>
std::unique_ptr<HeldShards<T>> shardsFromState(const py::tuple& state) {
  using Own = typename HeldShards<T>::Own;
  if (state.size() != 4 || !py::isinstance<py::list>(state[1]) ||
      !py::isinstance<py::list>(state[2]) || !py::isinstance<py::str>(state[3])) {
    throw py::value_error("a pickled shard set is (seed, stores, ids, byte order)");
  }
  const uint64_t seed = stateScalar(state[0], UINT64_MAX);
  const auto stores = py::reinterpret_borrow<py::list>(state[1]);
  const auto idLists = py::reinterpret_borrow<py::list>(state[2]);
  const bool swap = state[3].cast<std::string>() != hostOrder();
  if (stores.size() != idLists.size()) {
    throw py::value_error("a pickled shard set has as many id lists as shards");
  }
  std::vector<tarnwick::Store<T>> shards;
  std::vector<std::vector<int64_t>> ids;
  for (size_t s = 0; s < stores.size(); ++s) {
    if (!py::isinstance<py::tuple>(stores[s])) throw py::value_error("a pickled shard is a tuple");
    shards.push_back(std::move(storeFromState<T>(stores[s].cast<py::tuple>())->own()));
    const StateBlock block(idLists[s], "ids");
    if (block.size() % sizeof(int64_t) != 0)
      throw py::value_error("a pickled shard's ids are int64");
    std::vector<int64_t>& list = ids.emplace_back(block.size() / sizeof(int64_t));
    if (!list.empty()) std::memcpy(list.data(), block.data(), block.size());
    if (swap) swapEach(list.data(), list.size());
  }
  auto out = std::make_unique<HeldShards<T>>();
  try {
    out->set = Own::from_shards(std::move(shards), std::move(ids), seed);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("a pickled shard set does not fit together: ") + e.what());
  }
  return out;
}

template <typename T>
void defineShardSet(py::module_& m, const char* name, const char* storeName) {
  using H = HeldShards<T>;
  using Own = typename H::Own;
  const std::string store = storeName;
  py::class_<H> cls(m, name,
                    ("Sub-lists spread over shards by their stable multiset hash, answering\n"
                     "as one " +
                     store +
                     " holding every sub-list in the order they were given.\n\n"
                     "Each shard is a store under the one-store limits, so a set holds more\n"
                     "than one store can. Each sub-list keeps its global index, its place in\n"
                     "that order, and every answer is given in those: the first global index\n"
                     "of a match, as one store's find gives. Make one with from_store,\n"
                     "from_batches or open.\n")
                        .c_str());
  cls.def_static(
      "from_store",
      [](py::handle source, py::handle n, py::handle seed) {
        Held<T>& s = storeOf<T>(source);
        const size_t shards = partsOf(n);
        const uint64_t k = seedOf(seed);
        auto out = std::make_unique<H>();
        const Unlocked<T> free(s);
        // One thread, as every call of the module's without threads=: a
        // process may be one of many sharing the machine.
        s.visit([&](const auto& st) { out->set = Own::from_store(st, shards, k, 1); });
        return out;
      },
      py::arg("store"), py::arg("n"), py::arg("seed") = 0,
      ("from_store(store, n, seed=0) -> " + std::string(name) +
       "\n\nThe sub-lists of `store`, in order, over n shards.\n\n"
       "Parameters\n----------\nstore : " +
       store +
       "\nn : int\n    The number of shards, 1 to 65536.\nseed : int, optional\n"
       "    The seed of the multiset hash, 0 to 2**64 - 1.\n")
          .c_str());
  cls.def_static(
      "from_batches",
      [](py::iterable batches, py::handle n, py::handle seed) {
        const size_t shards = partsOf(n);
        auto out = std::make_unique<H>();
        out->set = Own(shards, seedOf(seed));
        Own& set = std::get<Own>(out->set);
        for (py::handle batch : batches) {
          std::unique_ptr<Held<T>> converted;
          Held<T>* b = storeIn<T>(batch);
          if (b == nullptr) {
            converted = storeFrom<T>(batch);
            b = converted.get();
          }
          const Unlocked<T> free(*b);
          b->visit([&](const auto& st) { set.add_batch(st); });
        }
        return out;
      },
      py::arg("batches"), py::arg("n"), py::arg("seed") = 0,
      ("from_batches(batches, n, seed=0) -> " + std::string(name) +
       "\n\nThe sub-lists of every batch, one batch after the other, over n\n"
       "shards: no one store need hold them all.\n\n"
       "Parameters\n----------\nbatches : iterable of " +
       store +
       " or of what it takes\nn : int\n    The number of shards, 1 to 65536.\n"
       "seed : int, optional\n")
          .c_str());
  cls.def_static(
      "open",
      [](py::handle folder) {
        auto out = std::make_unique<H>();
        folderCall(folder, [&](const std::string& path) {
          out->set = typename H::Mapped(Own::open(path));
        });
        return out;
      },
      py::arg("folder"),
      ("open(folder) -> " + std::string(name) +
       "\n\nThe set saved in `folder`, each shard mapped read-only.\n\n"
       "Parameters\n----------\nfolder : str or os.PathLike\n\nRaises\n------\n"
       "BadFileError\n    For a manifest or ids file that this version does not write,\n"
       "    of the other element type or hash version, or ids that do not give\n"
       "    every sub-list one place; for a damaged shard file.\nOSError\n"
       "    When a file cannot be read.\n")
          .c_str());
  cls.def(
      "save",
      [](py::handle self, py::handle folder) {
        const H& h = shardsOf<T>(self);
        folderCall(folder, [&](const std::string& path) {
          h.visit([&](const auto& set) { set.save(path); });
        });
      },
      py::arg("folder"),
      "save(folder) -> None\n\nWrites each shard as a store file with its index, its global "
      "ids beside it\n(little-endian int64), and manifest.json, a JSON record of the format and\n"
      "hash versions, the seed, the shard count, the element type and the\nfiles, written "
      "last.\n\nParameters\n----------\nfolder : str or os.PathLike\n    Created when "
      "missing.\n\nRaises\n------\nOSError\n    When a file cannot be written.\n");
  cls.def(
      "__len__",
      [](py::handle self) {
        return shardsOf<T>(self).visit([](const auto& s) { return s.size(); });
      },
      "__len__() -> int\n\nThe number of sub-lists in all shards.");
  cls.def_property_readonly(
      "shard_count",
      [](py::handle self) {
        return shardsOf<T>(self).visit([](const auto& s) { return s.shard_count(); });
      },
      "The number of shards.");
  cls.def_property_readonly(
      "seed",
      [](py::handle self) {
        return shardsOf<T>(self).visit([](const auto& s) { return s.seed(); });
      },
      "The seed of the multiset hash the sub-lists were spread by.");
  cls.def(
      "find",
      [](py::handle self, py::handle key, py::handle start) -> py::object {
        const H& h = shardsOf<T>(self);
        const std::vector<T> k = keyOf<T>(key);
        const auto from = py::cast<int64_t>(start);
        std::optional<int64_t> found;
        {
          const py::gil_scoped_release release;
          found = h.visit([&](const auto& s) { return s.find(std::span<const T>(k), from); });
        }
        if (!found) return py::none();
        return py::int_(*found);
      },
      py::arg("key"), py::arg("start") = 0,
      "find(key, start=0) -> int or None\n\nThe first global index at or after `start` whose "
      "sub-list matches `key`,\nor None.\n");
  cls.def(
      "__contains__",
      [](py::handle self, py::handle key) {
        const H& h = shardsOf<T>(self);
        const std::vector<T> k = keyOf<T>(key);
        const py::gil_scoped_release release;
        return h.visit([&](const auto& s) { return s.contains(std::span<const T>(k)); });
      },
      "__contains__(key) -> bool\n\nWhether some sub-list matches `key`.");
  cls.def(
      "count",
      [](py::handle self, py::handle key) {
        const H& h = shardsOf<T>(self);
        const std::vector<T> k = keyOf<T>(key);
        const py::gil_scoped_release release;
        return h.visit([&](const auto& s) { return s.count(std::span<const T>(k)); });
      },
      py::arg("key"), "count(key) -> int\n\nThe number of sub-lists that match `key`.");
  cls.def(
      "find_all",
      [](py::handle self, py::handle key, py::handle start) {
        const H& h = shardsOf<T>(self);
        const std::vector<T> k = keyOf<T>(key);
        const auto from = py::cast<int64_t>(start);
        std::vector<int64_t> all;
        {
          const py::gil_scoped_release release;
          all = h.visit([&](const auto& s) { return s.find_all(std::span<const T>(k), from); });
        }
        return arrayOf(all);
      },
      py::arg("key"), py::arg("start") = 0,
      "find_all(key, start=0) -> numpy.ndarray\n\nEvery global index at or after `start` "
      "whose sub-list matches `key`,\nascending, as int64.\n");
  cls.def(
      "find_many",
      [](py::handle self, py::handle keys, py::handle threadCount) {
        const H& h = shardsOf<T>(self);
        const auto threads = static_cast<unsigned>(threadsOf(threadCount));
        std::unique_ptr<Held<T>> converted;
        Held<T>* k = storeIn<T>(keys);
        if (k == nullptr) {
          converted = storeFrom<T>(keys);
          k = converted.get();
        }
        std::vector<int64_t> found;
        {
          const Unlocked<T> free(*k);
          found = k->visit([&](const auto& ks) {
            return h.visit([&](const auto& s) { return s.find_many(ks, threads); });
          });
        }
        return arrayOf(found);
      },
      py::arg("keys"), py::kw_only(), py::arg("threads") = 1,
      ("find_many(keys, *, threads=1) -> numpy.ndarray\n\nFor each key, the first global "
       "index whose sub-list matches it, or -1:\neach shard answers the keys routed to it in "
       "one batched find.\n\nParameters\n----------\nkeys : " +
       store +
       " or what it takes\nthreads : int or None, optional\n    Shards asked at once; None "
       "for one per core.\n\nReturns\n-------\nnumpy.ndarray\n    int64, one answer a key.\n")
          .c_str());
  cls.def(py::pickle([](const py::object& self) { return stateOfShards<T>(self, 4); },
                     [](const py::tuple& state) { return shardsFromState<T>(state); }),
          "__setstate__(state) -> None\n\nFill a set from a pickled state, every shard and "
          "index checked:\nValueError for one that does not fit.\n");
  cls.def(
      "__reduce_ex__",
      [](const py::object& self, int protocol) {
        const py::object rebuild = py::module_::import("copyreg").attr("__newobj__");
        return py::make_tuple(rebuild, py::make_tuple(py::type::of(self)),
                              stateOfShards<T>(self, protocol));
      },
      py::arg("protocol"),
      "__reduce_ex__(protocol) -> tuple\n\nHow pickle sends the set: each shard as a store "
      "pickles, with its index\n(PickleBuffers at protocol 5), and its global ids. A set "
      "opened from a\nfolder pickles as its data and unpickles as a set in memory.\n");
  cls.def(
      "shard",
      [](py::handle self, py::handle i) {
        const H& h = shardsOf<T>(self);
        const auto s = py::cast<size_t>(i);
        return h.visit([&](const auto& set) {
          if (s >= set.shard_count()) throw py::index_error("no such shard");
          return std::make_unique<Held<T>>(tarnwick::Store<T>(set.shard(s)));
        });
      },
      py::arg("i"), ("shard(i) -> " + store + "\n\nA copy of shard i's sub-lists.\n").c_str());
  cls.def(
      "ids",
      [](py::handle self, py::handle i) {
        const H& h = shardsOf<T>(self);
        const auto s = py::cast<size_t>(i);
        return h.visit([&](const auto& set) {
          if (s >= set.shard_count()) throw py::index_error("no such shard");
          const auto ids = set.ids(s);
          return arrayOf(std::vector<int64_t>(ids.begin(), ids.end()));
        });
      },
      py::arg("i"),
      "ids(i) -> numpy.ndarray\n\nThe global index of each sub-list of shard i, ascending, "
      "as int64.\n");
}

// partition_of(hashes, n): the part of each hash, as the split rule gives.
py::array_t<uint32_t> partitionOfHashes(py::handle hashes, py::handle n) {
  const auto parts = static_cast<uint32_t>(partsOf(n));
  const auto h = py::cast<py::array_t<uint64_t, py::array::c_style | py::array::forcecast>>(
      py::reinterpret_borrow<py::object>(hashes));
  py::array_t<uint32_t> out(h.request().shape);
  const uint64_t* from = h.data();
  uint32_t* to = out.mutable_data();
  const auto size = static_cast<size_t>(h.size());
  const py::gil_scoped_release release;
  for (size_t i = 0; i < size; ++i) to[i] = tarnwick::partition_of(from[i], parts);
  return out;
}

// concat(stores): the stores one after the other, in a new store.
py::object concatStores(py::sequence stores) {
  if (stores.empty()) throw py::value_error("concat needs at least one store");
  const auto join = [&](auto tag) -> py::object {
    using T = decltype(tag);
    std::vector<tarnwick::Store<T>> parts;
    for (py::handle s : stores) {
      Held<T>& held = storeOf<T>(s);
      parts.push_back(held.visit([](const auto& st) { return tarnwick::Store<T>(st); }));
    }
    tarnwick::Store<T> out;
    {
      const py::gil_scoped_release release;
      out = tarnwick::concat(std::move(parts));
    }
    return py::cast(std::make_unique<Held<T>>(std::move(out)));
  };
  if (storeIn<int32_t>(stores[0]) != nullptr) return join(int32_t{});
  return join(double{});
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  // Each docstring begins with its own signature, in Python's terms.
  py::options options;
  options.disable_function_signatures();
  m.doc() =
      "Stores of int32 and float64 lists with order-insensitive membership, and the "
      "library's sorts, over numpy arrays.";
  defineStore<int32_t>(m,
                       R"doc(A packed list of int32 sub-lists.

Sub-lists match a key when they hold the same elements in any order. A
store behaves as a list of read-only int32 arrays: ``len``, indexing,
slicing, iteration, ``del``, ``pop`` and ``clear``, with finds of a key
among its sub-lists in any order through a membership index. An object
from IntStore.__new__ whose __init__ never ran holds no store: every
member raises TypeError.

Parameters
----------
lists : iterable of sequences or 1-D arrays of integers, 2-D array, or IntStore, optional
    The sub-lists to copy in, in order.
)doc",
                       "integers");
  defineStore<double>(m,
                      R"doc(A packed list of float64 sub-lists.

Sub-lists match a key when they have its length and, both sorted, each
pair of elements is equal or at most TOLERANCE (1e-12) apart; a NaN
matches nothing. Otherwise as IntStore.

Parameters
----------
lists : iterable of sequences or 1-D arrays of real numbers, 2-D array, or DoubleStore, optional
    The sub-lists to copy in, in order.
)doc",
                      "real numbers");
  m.def("sort", &sortArray, py::arg("a"), py::arg("threads") = py::none(),
        R"doc(sort(a, threads=None) -> None

Sort a numpy array in place with the library's sorts, without the GIL.

Doubles end as an exchange sort leaves them: for each position i, every
later element that is not greater than or equal to the element at i is
exchanged with it. Without NaNs and zeros of both signs that is ascending
order; 1, 2, NaN becomes NaN, 1, 2.

Parameters
----------
a : numpy.ndarray
    A contiguous, aligned, writable 1-D int32 or float64 array.
threads : int or None, optional
    None (the default) sorts on one thread; an integer of at least 1 on up
    to that many, with the same result bit for bit: arrays below 524,288
    int32 or 262,144 float64 elements on one, at most one thread per
    65,536 elements and at most 256 threads, however large the integer.

Raises
------
TypeError
    For an object that is no array, or an array of another dtype.
ValueError
    For an array that is not 1-D, contiguous, aligned or writable, or
    longer than a list holds; for `threads` below 1.
)doc");
  py::register_exception<BadFileError>(m, "BadFileError", PyExc_ValueError);
  m.attr("BadFileError").attr("__doc__") =
      "A file that is not a whole, undamaged store file of the store's element type: not a "
      "store file, truncated, changed, or holding the other element type.";
  defineShardSet<int32_t>(m, "IntShardSet", "IntStore");
  defineShardSet<double>(m, "DoubleShardSet", "DoubleStore");
  m.def("partition_of", &partitionOfHashes, py::arg("hashes"), py::arg("n"),
        R"doc(partition_of(hashes, n) -> numpy.ndarray

The part of each multiset hash when sub-lists are split into n parts:
``((hash >> 32) * n) >> 32``, the rule of ``partition`` and of shard sets.

Parameters
----------
hashes : array_like of uint64
    Hashes from ``multiset_hashes``.
n : int
    The number of parts, 1 to 65536.

Returns
-------
numpy.ndarray
    uint32, of the shape of `hashes`.
)doc");
  m.def("concat", &concatStores, py::arg("stores"),
        R"doc(concat(stores) -> IntStore or DoubleStore

The sub-lists of the stores one after the other, in a new store.

Parameters
----------
stores : sequence of IntStore or of DoubleStore
    At least one, all of one element type.
)doc");
  m.attr("HASH_VERSION") = static_cast<int>(tarnwick::multiset_hash_version);
  m.attr("__version__") = TARNWICK_LISTS_VERSION_STRING;
  m.attr("TOLERANCE") = kDoubleTolerance;
}
