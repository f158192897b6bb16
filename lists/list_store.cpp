// SPDX-License-Identifier: MIT
#include "lists/list_store.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <type_traits>

#include "lists/list_alloc.h"

namespace {

template <typename Store>
using ElementOf = std::remove_pointer_t<decltype(Store::data)>;

// Elements held by all sub-lists together.
template <typename Store>
int64_t usedElements(const Store* store) {
  int64_t used = 0;
  for (int32_t i = 0; i < store->listCount; ++i) used += store->counts[i];
  return used;
}

// The size guard of every store: whether one more sub-list of `count`
// elements keeps both blocks below 2^31 bytes. The number of sub-lists is
// checked before any count is read. On success `*used` is the number of
// elements the store holds now.
template <typename Store>
bool fitsOneMore(const Store* store, int32_t count, int64_t* used) {
  using T = ElementOf<Store>;
  if (store->listCount < 0 || store->listCount >= kMaxElements<int32_t>) return false;
  if (count < 0 || count > kMaxElements<T>) return false;
  *used = usedElements(store);
  return *used >= 0 && *used + count <= kMaxElements<T>;
}

// Bytes of a data block of `elements` elements. While every sub-list is empty
// the block keeps one element's room: an allocator may answer a zero-byte
// request with no block, and a store that holds sub-lists must keep `data`.
template <typename T>
size_t dataBlockBytes(int64_t elements) {
  return static_cast<size_t>(std::max<int64_t>(elements, 1)) * sizeof(T);
}

// First add: `data` and `counts` are made for one sub-list of `count`
// elements, `bytes` bytes copied from `elements`.
template <typename Store, typename T = ElementOf<Store>>
int32_t initStore(Store* store, const T* elements, size_t bytes, int32_t count) {
  T* data = static_cast<T*>(listCalloc(1, dataBlockBytes<T>(count)));
  if (data == nullptr) return kListNoMemory;
  int32_t* counts = static_cast<int32_t*>(listCalloc(1, sizeof(int32_t)));
  if (counts == nullptr) {
    listFree(data);
    return kListNoMemory;
  }
  if (bytes > 0) std::memmove(data, elements, bytes);
  counts[0] = count;
  store->data = data;
  store->counts = counts;
  store->listCount = 1;
  return kListOk;
}

// Grows `data` from `used` elements by `bytes` bytes copied from `elements`.
// On failure the store is unchanged.
template <typename Store, typename T = ElementOf<Store>>
int32_t appendStoreData(Store* store, int64_t used, const T* elements, size_t bytes) {
  // A view of this same store moves with the block: note where it starts.
  const std::less<const T*> before;
  const bool aliased = !before(elements, store->data) && before(elements, store->data + used);
  const ptrdiff_t offset = aliased ? elements - store->data : 0;
  const int64_t added = static_cast<int64_t>(bytes / sizeof(T));
  T* grown = static_cast<T*>(listRealloc(store->data, dataBlockBytes<T>(used + added)));
  if (grown == nullptr) return kListNoMemory;
  store->data = grown;
  if (bytes > 0) std::memmove(grown + used, aliased ? grown + offset : elements, bytes);
  return kListOk;
}

// Makes the counts block the store will have once `count` is appended to it.
// The store is not touched, so that the add can still fail without a trace;
// returns null on failure. Runs once the store holds a sub-list.
template <typename Store>
int32_t* appendStoreCount(const Store* store, int32_t count) {
  const size_t n = static_cast<size_t>(store->listCount);
  auto* counts = static_cast<int32_t*>(listCalloc(n + 1, sizeof(int32_t)));
  if (counts == nullptr) return nullptr;
  std::memcpy(counts, store->counts, n * sizeof(int32_t));
  counts[n] = count;
  return counts;
}

template <typename Store>
using InitStep = int32_t (*)(Store*, const ElementOf<Store>*, size_t, int32_t);
template <typename Store>
using DataStep = int32_t (*)(Store*, int64_t, const ElementOf<Store>*, size_t);
template <typename Store>
using CountStep = int32_t* (*)(const Store*, int32_t);

// An add is all or nothing: both new blocks are obtained before the store
// changes, and a failure releases whatever was obtained.
template <typename Store, typename List>
int32_t addList(Store* store, const List* list, InitStep<Store> init, DataStep<Store> appendData,
                CountStep<Store> appendCount) {
  using T = ElementOf<Store>;
  const int32_t count = list->count;
  int64_t used = 0;
  if (!fitsOneMore(store, count, &used)) return kListNoMemory;
  const size_t bytes = static_cast<size_t>(count) * sizeof(T);
  if (store->data == nullptr) return init(store, list->items, bytes, count);

  int32_t* counts = appendCount(store, count);
  if (counts == nullptr) return kListNoMemory;
  if (appendData(store, used, list->items, bytes) != kListOk) {
    listFree(counts);
    return kListNoMemory;
  }
  listFree(store->counts);
  store->counts = counts;
  store->listCount += 1;
  return kListOk;
}

template <typename Store>
int32_t storeByteSize(const Store* store) {
  return static_cast<int32_t>(usedElements(store) * static_cast<int64_t>(sizeof(ElementOf<Store>)));
}

template <typename Store, typename List>
void viewSubList(const Store* store, int32_t index, List* view) {
  if (index < 0 || index >= store->listCount) return;
  size_t offset = 0;
  for (int32_t i = 0; i < index; ++i) offset += static_cast<size_t>(store->counts[i]);
  view->items = store->data + offset;
  view->count = store->counts[index];
}

// The steps of an add, by element type.
constexpr auto initIntStore = initStore<IntListStore>;
constexpr auto initDoubleStore = initStore<DoubleListStore>;
constexpr auto appendIntStoreData = appendStoreData<IntListStore>;
constexpr auto appendDoubleStoreData = appendStoreData<DoubleListStore>;
constexpr auto appendIntStoreCount = appendStoreCount<IntListStore>;
constexpr auto appendDoubleStoreCount = appendStoreCount<DoubleListStore>;

}  // namespace

int32_t addIntList(IntListStore* store, const IntList* list) {
  return addList(store, list, initIntStore, appendIntStoreData, appendIntStoreCount);
}

int32_t addDoubleList(DoubleListStore* store, const DoubleList* list) {
  return addList(store, list, initDoubleStore, appendDoubleStoreData, appendDoubleStoreCount);
}

int32_t intStoreByteSize(const IntListStore* store) { return storeByteSize(store); }

int32_t doubleStoreByteSize(const DoubleListStore* store) { return storeByteSize(store); }

void getIntSubList(const IntListStore* store, int32_t index, IntList* view) {
  viewSubList(store, index, view);
}

void getDoubleSubList(const DoubleListStore* store, int32_t index, DoubleList* view) {
  viewSubList(store, index, view);
}
