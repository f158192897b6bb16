// SPDX-License-Identifier: MIT
#include "lists/list_store.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "lists/count_sum.h"
#include "lists/list_alloc.h"

namespace {

using tarnwick::CountSum;
using tarnwick::sumCounts;

template <typename Store>
using ElementOf = std::remove_pointer_t<decltype(Store::data)>;

// The largest counts are one less than a power of two, so that or-ing
// counts together tells whether any is too large.
static_assert(((kMaxElements<int32_t> + 1) & kMaxElements<int32_t>) == 0);
static_assert(((kMaxElements<double> + 1) & kMaxElements<double>) == 0);

// Elements held by the n sub-lists of `counts` together, or -1 when a count
// is negative or larger than any list can be (a corrupt record).
template <typename T>
int64_t usedElements(const int32_t* counts, int32_t n) {
  const CountSum sum = sumCounts(counts, n);
  if (sum.bits > static_cast<uint32_t>(kMaxElements<T>)) return -1;
  return static_cast<int64_t>(sum.total);
}

// Bytes of a data block of `elements` elements. While every sub-list is empty
// the block keeps one element's room: an allocator may answer a zero-byte
// request with no block, and a store that holds sub-lists must keep `data`.
template <typename T>
size_t dataBlockBytes(int64_t elements) {
  return static_cast<size_t>(std::max<int64_t>(elements, 1)) * sizeof(T);
}

// The size guard of every store, in two steps. First, before anything is
// read of the store's counts or of the lists: whether n more sub-lists keep
// the counts block below 2^31 bytes.
template <typename Store>
bool fitsMoreLists(const Store* store, int32_t n) {
  return store->listCount >= 0 && n >= 0 && store->listCount <= kMaxElements<int32_t> - n;
}

// Then whether `added` more elements keep the data block below 2^31 bytes.
// On success `*used` is the number of elements the store holds now.
template <typename Store>
bool fitsMoreElements(const Store* store, int64_t added, int64_t* used) {
  using T = ElementOf<Store>;
  *used = usedElements<T>(store->counts, store->listCount);
  return *used >= 0 && added <= kMaxElements<T> - *used;
}

// Elements of lists[0 .. n-1] together, or -1 when a count is not one a
// list can have.
template <typename List>
int64_t addedElements(const List* lists, int32_t n) {
  using T = std::remove_pointer_t<decltype(List::items)>;
  int64_t added = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!isListCount<T>(lists[i].count)) return -1;
    added += lists[i].count;
  }
  return added;
}

// Whether some list's elements lie inside the store's block: a view of
// this same store, which moves with the block.
template <typename Store, typename List>
bool viewsThisStore(const Store* store, int64_t used, const List* lists, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (isInside(lists[i].items, store->data, used)) return true;
  }
  return false;
}

// First step of an add: grows `counts` by n entries, leaving them to be
// written. The entries it had stay; on failure nothing changes.
template <typename Store>
int32_t appendStoreCount(Store* store, int32_t n) {
  const size_t entries = static_cast<size_t>(store->listCount) + static_cast<size_t>(n);
  void* grown = listRealloc(store->counts, entries * sizeof(int32_t));
  if (grown == nullptr) return kListNoMemory;
  store->counts = static_cast<int32_t*>(grown);
  return kListOk;
}

// Undoes appendStoreCount when the data step fails: the block goes back to
// its exact size, with the same entries, though perhaps at a new address.
template <typename Store>
void shrinkStoreCount(Store* store, const int32_t* before) {
  if (before == nullptr) {
    listFree(store->counts);
    store->counts = nullptr;
    return;
  }
  // No entries to keep; a resize to zero bytes might release the block.
  if (store->listCount == 0) return;
  void* shrunk =
      listRealloc(store->counts, static_cast<size_t>(store->listCount) * sizeof(int32_t));
  // A shrink that fails leaves the larger block, entries and all.
  if (shrunk != nullptr) store->counts = static_cast<int32_t*>(shrunk);
}

// Second step: grows `data` from `used` elements by the elements of
// lists[0 .. n-1], copied in after the others. When a list is a view of
// this store the old block is read before it goes: a new block is taken
// and the old one released. On failure nothing changes.
template <typename Store, typename List>
int32_t appendStoreData(Store* store, int64_t used, const List* lists, int32_t n, int64_t added) {
  using T = ElementOf<Store>;
  T* const old = store->data;
  const bool aliased = viewsThisStore(store, used, lists, n);
  const size_t bytes = dataBlockBytes<T>(used + added);
  T* data = static_cast<T*>(listRealloc(aliased ? nullptr : old, bytes));
  if (data == nullptr) return kListNoMemory;
  if (aliased) std::memcpy(data, old, static_cast<size_t>(used) * sizeof(T));
  T* at = data + used;
  for (int32_t i = 0; i < n; ++i) {
    const auto count = static_cast<size_t>(lists[i].count);
    if (count > 0) std::memcpy(at, lists[i].items, count * sizeof(T));
    at += count;
  }
  if (aliased) listFree(old);
  store->data = data;
  return kListOk;
}

// An add of n lists is all or nothing: the size guard first, then the two
// blocks grow; if the second cannot, the first goes back.
template <typename Store, typename List>
int32_t addLists(Store* store, const List* lists, int32_t n) {
  assert(store != nullptr && (n <= 0 || lists != nullptr));
  if (n == 0) return kListOk;
  // n is checked before lists[0 .. n-1] is read: a wrong n must not read
  // past the caller's array.
  if (!fitsMoreLists(store, n)) return kListNoMemory;
  const int64_t added = addedElements(lists, n);
  int64_t used = 0;
  if (added < 0 || !fitsMoreElements(store, added, &used)) return kListNoMemory;
  const int32_t* const countsBefore = store->counts;
  if (appendStoreCount(store, n) != kListOk) return kListNoMemory;
  if (appendStoreData(store, used, lists, n, added) != kListOk) {
    shrinkStoreCount(store, countsBefore);
    return kListNoMemory;
  }
  for (int32_t i = 0; i < n; ++i) store->counts[store->listCount + i] = lists[i].count;
  store->listCount += n;
  return kListOk;
}

template <typename Store>
int32_t storeByteSize(const Store* store) {
  assert(store != nullptr);
  if (store->listCount <= 0) return 0;
  const int64_t used = usedElements<ElementOf<Store>>(store->counts, store->listCount);
  const int64_t bytes = used * static_cast<int64_t>(sizeof(ElementOf<Store>));
  // A corrupt record (a negative count, or counts that add up to 2^31 bytes
  // or more) has no size to tell.
  return used < 0 || bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
}

template <typename Store, typename List>
void viewSubList(const Store* store, int32_t index, List* view) {
  assert(store != nullptr && view != nullptr);
  if (index < 0 || index >= store->listCount) return;
  size_t offset = 0;
  for (int32_t i = 0; i < index; ++i) offset += static_cast<size_t>(store->counts[i]);
  view->items = store->data + offset;
  view->count = store->counts[index];
}

template <typename Store, typename List>
int32_t nextSubList(const Store* store, ListStoreCursor* cursor, List* view) {
  assert(store != nullptr && cursor != nullptr && view != nullptr);
  const int32_t index = cursor->index;
  const int32_t offset = cursor->offset;
  if (index < 0 || index >= store->listCount || offset < 0) return 0;
  const int32_t count = store->counts[index];
  // Only a corrupt record has counts that run past 2^31 elements.
  if (count < 0 || count > INT32_MAX - offset) return 0;
  view->items = store->data + offset;
  view->count = count;
  cursor->index = index + 1;
  cursor->offset = offset + count;
  return 1;
}

// Null is no store, and there is nothing to release, as with free().
template <typename Store>
void freeStore(Store* store) {
  if (store == nullptr) return;
  listFree(store->data);
  listFree(store->counts);
  *store = Store{};
}

}  // namespace

int32_t addIntList(IntListStore* store, const IntList* list) { return addLists(store, list, 1); }

int32_t addDoubleList(DoubleListStore* store, const DoubleList* list) {
  return addLists(store, list, 1);
}

int32_t addIntLists(IntListStore* store, const IntList* lists, int32_t n) {
  return addLists(store, lists, n);
}

int32_t addDoubleLists(DoubleListStore* store, const DoubleList* lists, int32_t n) {
  return addLists(store, lists, n);
}

int32_t intStoreByteSize(const IntListStore* store) { return storeByteSize(store); }

int32_t doubleStoreByteSize(const DoubleListStore* store) { return storeByteSize(store); }

void getIntSubList(const IntListStore* store, int32_t index, IntList* view) {
  viewSubList(store, index, view);
}

void getDoubleSubList(const DoubleListStore* store, int32_t index, DoubleList* view) {
  viewSubList(store, index, view);
}

int32_t nextIntSubList(const IntListStore* store, ListStoreCursor* cursor, IntList* view) {
  return nextSubList(store, cursor, view);
}

int32_t nextDoubleSubList(const DoubleListStore* store, ListStoreCursor* cursor, DoubleList* view) {
  return nextSubList(store, cursor, view);
}

void freeIntListStore(IntListStore* store) { freeStore(store); }

void freeDoubleListStore(DoubleListStore* store) { freeStore(store); }
