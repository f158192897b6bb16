// SPDX-License-Identifier: MIT
#include "lists/element_list.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "lists/list_alloc.h"

static_assert(kIntListMaxCount == kMaxElements<int32_t>);
static_assert(kDoubleListMaxCount == kMaxElements<double>);

namespace {

template <typename List>
using ElementOf = std::remove_pointer_t<decltype(List::items)>;

template <typename List, typename T>
int32_t appendElement(List* list, T value) {
  assert(list != nullptr);
  const int32_t n = list->count;
  if (!isListCount<T>(n) || n == kMaxElements<T>) return kListNoMemory;
  // Exact fit: the block always holds just the list's elements.
  void* grown = listRealloc(list->items, (static_cast<size_t>(n) + 1) * sizeof(T));
  if (grown == nullptr) return kListNoMemory;
  list->items = static_cast<T*>(grown);
  list->items[n] = value;
  list->count = n + 1;
  return kListOk;
}

// A copy writes every byte of its block, so it never asks for zero-filled
// memory. A destination of the same count keeps its block; one of another
// count has it resized, unless the source is a view of that very block,
// which must be read before the block can go: then a new block is taken
// and the old one released.
template <typename List>
int32_t copyElements(const List* source, List* destination) {
  using T = ElementOf<List>;
  assert(source != nullptr && destination != nullptr);
  if (source == destination) return kListOk;
  const int32_t n = source->count;
  if (!isListCount<T>(n)) return kListNoMemory;
  const size_t bytes = static_cast<size_t>(n) * sizeof(T);
  T* const old = destination->items;
  if (n == 0) {
    listFree(old);
    destination->items = nullptr;
  } else if (old != nullptr && destination->count == n) {
    std::memmove(old, source->items, bytes);
  } else {
    const bool aliased = isInside(source->items, old, destination->count);
    T* block = static_cast<T*>(listRealloc(aliased ? nullptr : old, bytes));
    if (block == nullptr) return kListNoMemory;
    std::memcpy(block, source->items, bytes);
    if (aliased) listFree(old);
    destination->items = block;
  }
  destination->count = n;
  return kListOk;
}

// Appends n values in one resize. Values inside the list's own elements
// are found again by their offset in the resized block, which holds them
// still: the resize keeps the first `count` elements wherever it moves them.
template <typename List, typename T>
int32_t appendElements(List* list, const T* values, int32_t n) {
  assert(list != nullptr && (n <= 0 || values != nullptr));
  const int32_t count = list->count;
  if (!isListCount<T>(count) || n < 0 || n > kMaxElements<T> - count) return kListNoMemory;
  if (n == 0) return kListOk;
  T* const old = list->items;
  const bool own = isInside(values, old, count);
  const ptrdiff_t offset = own ? values - old : 0;
  void* grown = listRealloc(old, (static_cast<size_t>(count) + static_cast<size_t>(n)) * sizeof(T));
  if (grown == nullptr) return kListNoMemory;
  T* const block = static_cast<T*>(grown);
  // memmove: a source inside the list that runs past its count would
  // overlap the elements being written.
  std::memmove(block + count, own ? block + offset : values, static_cast<size_t>(n) * sizeof(T));
  list->items = block;
  list->count = count + n;
  return kListOk;
}

// Resizes the block to max(capacity, count) elements; none releases it.
template <typename List>
int32_t reserveElements(List* list, int32_t capacity) {
  using T = ElementOf<List>;
  assert(list != nullptr);
  const int32_t count = list->count;
  if (!isListCount<T>(count) || !isListCount<T>(capacity)) return kListNoMemory;
  const int32_t room = std::max(capacity, count);
  if (room == 0) {
    listFree(list->items);
    list->items = nullptr;
    return kListOk;
  }
  void* resized = listRealloc(list->items, static_cast<size_t>(room) * sizeof(T));
  if (resized == nullptr) return kListNoMemory;
  list->items = static_cast<T*>(resized);
  return kListOk;
}

// Null is no list, and there is nothing to release, as with free().
template <typename List>
void freeElements(List* list) {
  if (list == nullptr) return;
  listFree(list->items);
  *list = List{};
}

}  // namespace

int32_t appendInt(IntList* list, int32_t value) { return appendElement(list, value); }

int32_t appendDouble(DoubleList* list, double value) { return appendElement(list, value); }

int32_t copyIntList(const IntList* source, IntList* destination) {
  return copyElements(source, destination);
}

int32_t copyDoubleList(const DoubleList* source, DoubleList* destination) {
  return copyElements(source, destination);
}

int32_t appendInts(IntList* list, const int32_t* values, int32_t n) {
  return appendElements(list, values, n);
}

int32_t appendDoubles(DoubleList* list, const double* values, int32_t n) {
  return appendElements(list, values, n);
}

int32_t reserveIntList(IntList* list, int32_t capacity) { return reserveElements(list, capacity); }

int32_t reserveDoubleList(DoubleList* list, int32_t capacity) {
  return reserveElements(list, capacity);
}

void freeIntList(IntList* list) { freeElements(list); }

void freeDoubleList(DoubleList* list) { freeElements(list); }
