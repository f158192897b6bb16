// SPDX-License-Identifier: MIT
// Past one store: the stable multiset hash, splits and joins of stores, and
// tarnwick::ShardSet<T>, a set of stores that answers as one.
//
// A store holds at most max_size() sub-lists and 2^31 bytes of elements. A
// ShardSet spreads sub-lists over n shards by the stable hash of their
// multisets (search/multiset_hash.h): every sub-list that can match a key
// lies in one of the few shards the key's probes name, so a find asks
// those shards alone. Each sub-list keeps its global id, its place in the
// order the set was given its sub-lists, and every answer is given in
// those ids: exactly what one store holding everything in that order
// would answer.
//
// Files: save(folder) writes each shard as a store file with its index,
// its global ids beside it, and a manifest; ShardSet<T>::open(folder) maps
// the shards and reads the ids and the manifest, checking that the ids
// are each sub-list's exactly once.
#ifndef TARNWICK_TARNWICK_SHARDS_HPP
#define TARNWICK_TARNWICK_SHARDS_HPP

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "search/multiset_hash.h"
#include "tarnwick/lists.hpp"

namespace tarnwick {

// The version of the multiset hash: sets saved under another cannot be
// opened, since their sub-lists would be looked for in the wrong shards.
inline constexpr int multiset_hash_version = kMultisetHashVersion;

namespace detail {

template <typename T>
struct HashApi;

template <>
struct HashApi<std::int32_t> {
  static std::uint64_t hash(const IntList* l, std::uint64_t seed) noexcept {
    return hashIntList(l, seed);
  }
  static std::int32_t hashStore(const IntListStore* s, std::uint64_t seed,
                                std::uint64_t* out) noexcept {
    return hashIntListStore(s, seed, out);
  }
  static std::int32_t probe(const IntList* l, std::uint64_t seed, std::uint64_t* out,
                            std::int32_t capacity) noexcept {
    return probeIntList(l, seed, out, capacity);
  }
  static constexpr const char* kName = "int32";
};

template <>
struct HashApi<double> {
  static std::uint64_t hash(const DoubleList* l, std::uint64_t seed) noexcept {
    return hashDoubleList(l, seed);
  }
  static std::int32_t hashStore(const DoubleListStore* s, std::uint64_t seed,
                                std::uint64_t* out) noexcept {
    return hashDoubleListStore(s, seed, out);
  }
  static std::int32_t probe(const DoubleList* l, std::uint64_t seed, std::uint64_t* out,
                            std::int32_t capacity) noexcept {
    return probeDoubleList(l, seed, out, capacity);
  }
  static constexpr const char* kName = "float64";
};

template <typename T>
typename Api<T>::Record keyRecord(std::span<const T> key) noexcept {
  return {const_cast<T*>(key.data()), static_cast<std::int32_t>(key.size())};
}

}  // namespace detail

// The stable hash of the multiset of `key` under `seed`.
template <typename T>
[[nodiscard]] std::uint64_t multiset_hash(std::span<const T> key, std::uint64_t seed = 0) {
  if (key.size() > static_cast<std::size_t>(detail::Api<T>::kMaxCount)) {
    throw std::length_error("tarnwick::multiset_hash: more elements than a list can hold");
  }
  const auto k = detail::keyRecord(key);
  return detail::HashApi<T>::hash(&k, seed);
}

// The stable hash of every sub-list of `store` (a Store or a MappedStore).
template <typename S>
[[nodiscard]] std::vector<std::uint64_t> multiset_hashes(const S& store, std::uint64_t seed = 0) {
  using T = std::remove_cvref_t<decltype(*store.record().data)>;
  std::vector<std::uint64_t> out(store.size());
  detail::check(detail::HashApi<T>::hashStore(&store.record(), seed, out.data()));
  return out;
}

// The part of [0, parts) that a sub-list of hash `hash` belongs to:
// ((hash >> 32) * parts) >> 32, as partitionOfHash computes it.
[[nodiscard]] inline std::uint32_t partition_of(std::uint64_t hash, std::uint32_t parts) noexcept {
  return partitionOfHash(hash, parts);
}

// The parts of [0, parts) that may hold a match of `key`: in ascending
// order without repeats; every part for a key with more probes than
// kMaxMultisetProbes, none for a double key holding a NaN.
template <typename T>
[[nodiscard]] std::vector<std::uint32_t> parts_of(std::span<const T> key, std::uint32_t parts,
                                                  std::uint64_t seed = 0) {
  std::vector<std::uint32_t> out;
  if (parts == 0) return out;
  if (key.size() > static_cast<std::size_t>(detail::Api<T>::kMaxCount)) return out;
  const auto k = detail::keyRecord(key);
  std::uint64_t few[16];
  std::int32_t n = detail::HashApi<T>::probe(&k, seed, few, 16);
  detail::check(n);
  std::vector<std::uint64_t> many;
  const std::uint64_t* probes = few;
  if (n > kMaxMultisetProbes) {
    out.resize(parts);
    std::iota(out.begin(), out.end(), 0u);
    return out;
  }
  if (n > 16) {
    many.resize(static_cast<std::size_t>(n));
    n = detail::HashApi<T>::probe(&k, seed, many.data(), n);
    detail::check(n);
    probes = many.data();
  }
  out.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) out.push_back(partition_of(probes[i], parts));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Splits and joins of stores. Each copies the sub-lists it moves; the
// parts' indexes are built again on their first finds, except concat's,
// which keeps the first part's.

// `store` cut into n stores of consecutive sub-lists, as even as whole
// sub-lists allow (the first ones one longer); n must be at least 1.
template <typename S>
[[nodiscard]] auto split(const S& store, std::size_t n) {
  using T = std::remove_cvref_t<decltype(*store.record().data)>;
  if (n == 0) throw std::invalid_argument("tarnwick::split: no parts");
  std::vector<Store<T>> parts(n);
  const std::size_t each = store.size() / n;
  const std::size_t longer = store.size() % n;
  std::size_t at = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t count = each + (p < longer ? 1 : 0);
    std::size_t elements = 0;
    for (std::size_t i = at; i < at + count; ++i) elements += store[i].size();
    parts[p].reserve(count, elements);
    for (std::size_t i = at; i < at + count; ++i) parts[p].add(store[i]);
    at += count;
  }
  return parts;
}

// The sub-lists of `store` at `indices`, in that order (repeats allowed);
// throws std::out_of_range for an index past the store.
template <typename S, typename I>
[[nodiscard]] auto take(const S& store, std::span<const I> indices) {
  using T = std::remove_cvref_t<decltype(*store.record().data)>;
  static_assert(std::is_integral_v<I>, "tarnwick::take: indices are integers");
  std::size_t elements = 0;
  for (const I i : indices) {
    if (i < 0 || static_cast<std::uint64_t>(i) >= store.size()) {
      throw std::out_of_range("tarnwick::take: no such sub-list");
    }
    elements += store[static_cast<std::size_t>(i)].size();
  }
  Store<T> out;
  out.reserve(indices.size(), elements);
  for (const I i : indices) out.add(store[static_cast<std::size_t>(i)]);
  return out;
}

// The stores one after the other. The first is moved in, its index kept
// and extended by the next finds; the others are copied.
template <typename T>
[[nodiscard]] Store<T> concat(std::vector<Store<T>> stores) {
  if (stores.empty()) return Store<T>();
  Store<T> out = std::move(stores.front());
  std::size_t lists = out.size();
  std::size_t elements = out.byte_size() / sizeof(T);
  for (std::size_t s = 1; s < stores.size(); ++s) {
    lists += stores[s].size();
    elements += stores[s].byte_size() / sizeof(T);
  }
  out.reserve(lists, elements);
  for (std::size_t s = 1; s < stores.size(); ++s) {
    for (const auto sub : stores[s]) out.add(sub);
  }
  return out;
}

// n stores by multiset hash under `seed`, with the global id (the place in
// `store`) of each of their sub-lists, ascending within each part.
template <typename S>
[[nodiscard]] auto partition(const S& store, std::size_t n, std::uint64_t seed = 0) {
  using T = std::remove_cvref_t<decltype(*store.record().data)>;
  if (n == 0 || n > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("tarnwick::partition: the parts must number 1 to 2^32 - 1");
  }
  const std::vector<std::uint64_t> hashes = multiset_hashes(store, seed);
  std::vector<std::size_t> lists(n);
  std::vector<std::size_t> elements(n);
  std::vector<std::uint32_t> part(store.size());
  for (std::size_t i = 0; i < store.size(); ++i) {
    part[i] = partition_of(hashes[i], static_cast<std::uint32_t>(n));
    ++lists[part[i]];
    elements[part[i]] += store[i].size();
  }
  std::pair<std::vector<Store<T>>, std::vector<std::vector<std::int64_t>>> out;
  out.first.resize(n);
  out.second.resize(n);
  for (std::size_t p = 0; p < n; ++p) {
    out.first[p].reserve(lists[p], elements[p]);
    out.second[p].reserve(lists[p]);
  }
  std::size_t i = 0;
  for (const auto sub : store) {
    out.first[part[i]].add(sub);
    out.second[part[i]].push_back(static_cast<std::int64_t>(i));
    ++i;
  }
  return out;
}

// Sub-lists spread over shards by the stable multiset hash, each shard a
// Store<T> (or, opened from a folder, a MappedStore<T>) with the global ids
// of its sub-lists. Answers are global ids: those of one store holding
// every sub-list in the order they were added. Const members may run on
// many threads at once, as a Store's; changes may not.
template <typename T, typename Shard = Store<T>>
class ShardSet {
 public:
  using size_type = std::size_t;
  // A global id: a sub-list's place among all the set's sub-lists.
  using id_type = std::int64_t;
  // Store<T>, or MappedStore<T> for a set opened from a folder.
  using shard_type = Shard;

  // n empty shards under `seed`; n must be 1 to 2^16.
  explicit ShardSet(size_type n = 1, std::uint64_t seed = 0) : seed_(seed) {
    checkShards(n);
    shards_.resize(n);
    ids_.resize(n);
  }

  // The sub-lists of `store`, in order, over n shards, each shard's index
  // built on up to `threads` threads (0: one per processor), as
  // update_index builds them.
  template <typename S>
  [[nodiscard]] static ShardSet from_store(const S& store, size_type n, std::uint64_t seed = 0,
                                           std::int32_t threads = 0) {
    ShardSet set(n, seed);
    set.add_batch(store);
    set.update_index(threads);
    return set;
  }
  // The sub-lists of every store of `batches`, one batch after the other,
  // so that no store need hold them all; the shards' indexes are built
  // once, after the last batch, as from_store builds them.
  template <typename R>
  [[nodiscard]] static ShardSet from_batches(R&& batches, size_type n, std::uint64_t seed = 0,
                                             std::int32_t threads = 0) {
    ShardSet set(n, seed);
    for (const auto& batch : batches) set.add_batch(batch);
    set.update_index(threads);
    return set;
  }

  // Brings every shard's index up to date now, one shard after another,
  // each on up to `threads` threads (Store::update_index), rather than on
  // the first find that reaches each. Throws std::bad_alloc when an index
  // cannot be updated; the shards updated before keep theirs. May run
  // while other threads find in the set.
  void update_index(std::int32_t threads = 0) const {
    for (const Shard& shard : shards_) shard.update_index(threads);
  }

  // The set of `shards` and the global ids of their sub-lists (as shard(s)
  // and ids(s) give them), as another process sent them: checked as open()
  // checks a folder, one id list a shard, each as long as its shard,
  // ascending and giving every id from 0 to the sub-lists' total one place,
  // so that every answer names a real sub-list. Throws
  // std::invalid_argument when they do not, and for 0 or more than 2^16
  // shards. The shards are moved in; their indexes are kept.
  [[nodiscard]] static ShardSet from_shards(std::vector<Shard> shards,
                                            std::vector<std::vector<id_type>> ids,
                                            std::uint64_t seed) {
    if (shards.empty() || shards.size() > kMaxShards || ids.size() != shards.size()) {
      throw std::invalid_argument("tarnwick::ShardSet: shards and id lists do not agree");
    }
    std::uint64_t total = 0;
    for (size_type s = 0; s < shards.size(); ++s) {
      if (ids[s].size() != shards[s].size()) {
        throw std::invalid_argument("tarnwick::ShardSet: a shard and its ids differ in size");
      }
      total += ids[s].size();
    }
    std::vector<bool> placed(static_cast<size_type>(total));
    for (const auto& list : ids) {
      if (!placeIds(list, total, placed)) {
        throw std::invalid_argument("tarnwick::ShardSet: ids out of order, out of range or twice");
      }
    }
    ShardSet set(shards.size(), seed);
    set.shards_ = std::move(shards);
    set.ids_ = std::move(ids);
    set.size_ = static_cast<id_type>(total);
    return set;
  }

  // Adds the sub-lists of `batch` (a Store or a MappedStore) after those
  // held, in O(its elements). On an exception the set holds what it held.
  template <typename S>
  void add_batch(const S& batch) requires std::is_same_v<Shard, Store<T>> {
    const std::vector<std::uint64_t> hashes = multiset_hashes(batch, seed_);
    const auto n = static_cast<std::uint32_t>(shards_.size());
    std::vector<std::uint32_t> part(batch.size());
    std::vector<size_type> lists(shards_.size());
    std::vector<size_type> elements(shards_.size());
    size_type i = 0;
    for (const auto sub : batch) {
      part[i] = partition_of(hashes[i], n);
      ++lists[part[i]];
      elements[part[i]] += sub.size();
      ++i;
    }
    // Room first, so that the adds below cannot fail part-way.
    const std::vector<size_type> before = shardSizes();
    for (size_type s = 0; s < shards_.size(); ++s) {
      shards_[s].reserve(before[s] + lists[s], shards_[s].byte_size() / sizeof(T) + elements[s]);
      ids_[s].reserve(before[s] + lists[s]);
    }
    i = 0;
    for (const auto sub : batch) {
      shards_[part[i]].add(sub);
      ids_[part[i]].push_back(size_ + static_cast<id_type>(i));
      ++i;
    }
    size_ += static_cast<id_type>(batch.size());
  }

  // Adds one sub-list after those held.
  void push_back(std::span<const T> values) requires std::is_same_v<Shard, Store<T>> {
    const size_type s =
        partition_of(multiset_hash(values, seed_), static_cast<std::uint32_t>(shards_.size()));
    ids_[s].reserve(ids_[s].size() + 1);
    shards_[s].add(values);
    ids_[s].push_back(size_++);
  }

  [[nodiscard]] size_type size() const noexcept { return static_cast<size_type>(size_); }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  // The number of shards, fixed when the set is made.
  [[nodiscard]] size_type shard_count() const noexcept { return shards_.size(); }
  // The seed of the multiset hash the sub-lists are spread by.
  [[nodiscard]] std::uint64_t seed() const noexcept { return seed_; }
  // Shard s (std::out_of_range past the last); valid until the set changes.
  [[nodiscard]] const Shard& shard(size_type s) const { return shards_.at(s); }
  // The global id of each sub-list of shard s, ascending (std::out_of_range
  // past the last shard); valid until the set changes.
  [[nodiscard]] std::span<const id_type> ids(size_type s) const { return ids_.at(s); }

  // The shards that may hold a match of `key`.
  [[nodiscard]] std::vector<std::uint32_t> shards_of(std::span<const T> key) const {
    return parts_of(key, static_cast<std::uint32_t>(shards_.size()), seed_);
  }

  // The first global id at or after `from` whose sub-list matches `key`, as
  // Store<T>::find matches, or none.
  [[nodiscard]] std::optional<id_type> find(std::span<const T> key, id_type from = 0) const {
    std::optional<id_type> best;
    forEachShard(key, [&](std::uint32_t s) {
      const std::optional<size_type> local = shards_[s].find(key, localFrom(s, from));
      if (local && (!best || ids_[s][*local] < *best)) best = ids_[s][*local];
    });
    return best;
  }
  // Whether some sub-list matches `key`.
  [[nodiscard]] bool contains(std::span<const T> key) const { return find(key).has_value(); }
  // The number of sub-lists that match `key`.
  [[nodiscard]] size_type count(std::span<const T> key) const {
    size_type n = 0;
    forEachShard(key, [&](std::uint32_t s) { n += shards_[s].count(key); });
    return n;
  }
  // Every global id at or after `from` whose sub-list matches `key`,
  // ascending.
  [[nodiscard]] std::vector<id_type> find_all(std::span<const T> key, id_type from = 0) const {
    std::vector<id_type> all;
    forEachShard(key, [&](std::uint32_t s) {
      for (const size_type local : shards_[s].find_all(key, localFrom(s, from))) {
        all.push_back(ids_[s][local]);
      }
    });
    std::sort(all.begin(), all.end());
    return all;
  }
  // As above, for a braced key: set.find({1, 2}).
  [[nodiscard]] std::optional<id_type> find(std::initializer_list<T> key, id_type from = 0) const {
    return find(std::span<const T>(key.begin(), key.size()), from);
  }
  // As above, for a braced key.
  [[nodiscard]] bool contains(std::initializer_list<T> key) const {
    return contains(std::span<const T>(key.begin(), key.size()));
  }
  // As above, for a braced key.
  [[nodiscard]] size_type count(std::initializer_list<T> key) const {
    return count(std::span<const T>(key.begin(), key.size()));
  }

  // For each sub-list of `keys`, the first global id whose sub-list
  // matches it, or -1: each shard answers the keys routed to it in one
  // batched find, on up to `threads` threads (0: one per core).
  template <typename S>
  [[nodiscard]] std::vector<id_type> find_many(const S& keys, unsigned threads = 1) const {
    const size_type n = shards_.size();
    // Each key to its shards: (shard, key) in key order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> routes;
    routes.reserve(keys.size());
    std::vector<size_type> lists(n);
    std::vector<size_type> elements(n);
    std::uint32_t k = 0;
    for (const auto key : keys) {
      forEachShard(key, [&](std::uint32_t s) {
        routes.emplace_back(s, k);
        ++lists[s];
        elements[s] += key.size();
      });
      ++k;
    }
    // The keys of each shard gathered, in order, into blocks of their exact
    // sizes, read by the shard's batched find as a C store record.
    std::vector<std::vector<std::uint32_t>> routed(n);
    std::vector<std::unique_ptr<T[]>> values(n);
    std::vector<std::vector<std::int32_t>> counts(n);
    std::vector<T*> at(n);
    for (size_type s = 0; s < n; ++s) {
      routed[s].reserve(lists[s]);
      counts[s].reserve(lists[s]);
      values[s].reset(new T[std::max<size_type>(elements[s], 1)]);
      at[s] = values[s].get();
    }
    for (const auto& [shard, key] : routes) {
      const auto sub = keys[key];
      routed[shard].push_back(key);
      counts[shard].push_back(static_cast<std::int32_t>(sub.size()));
      T* to = at[shard];
      for (size_type e = 0; e < sub.size(); ++e) to[e] = sub[e];
      at[shard] = to + sub.size();
    }
    std::vector<std::vector<std::int32_t>> local(n);
    runShards(threads, [&](size_type s) {
      if (routed[s].empty() || shards_[s].empty()) return;
      local[s].resize(routed[s].size());
      const typename detail::Api<T>::StoreRecord batch{values[s].get(), counts[s].data(),
                                                       static_cast<std::int32_t>(counts[s].size())};
      shards_[s].find_many(batch, local[s]);
    });
    // The least global id over each key's shards; an int key has one.
    std::vector<id_type> found(keys.size(), -1);
    for (size_type s = 0; s < n; ++s) {
      const id_type* ids = ids_[s].data();
      for (size_type j = 0; j < local[s].size(); ++j) {
        const std::int32_t hit = local[s][j];
        if (hit < 0) continue;
        const id_type id = ids[hit];
        id_type& best = found[routed[s][j]];
        if (best < 0 || id < best) best = id;
      }
    }
    return found;
  }

  // Writes the set to `folder` (created if missing; files of an earlier
  // set there are replaced): shard-NNNNN.tw, each a store file with its
  // index, shard-NNNNN.ids, its global ids as little-endian int64, and
  // manifest.json, written last. Throws std::system_error or
  // std::bad_alloc.
  void save(const std::string& folder) const {
    makeFolder(folder);
    for (size_type s = 0; s < shards_.size(); ++s) {
      Store<T> copy;
      const Store<T>* store = nullptr;
      if constexpr (std::is_same_v<Shard, Store<T>>) {
        store = &shards_[s];
      } else {
        copy = Store<T>(shards_[s]);
        store = &copy;
      }
      store->save(folder + "/" + storeName(s));
      writeIds(folder + "/" + idsName(s), ids_[s]);
    }
    writeManifest(folder);
  }

  // The set saved in `folder`, its shards mapped (MappedStore: not on
  // big-endian hosts, which cannot map) and its ids read, in
  // O(sub-lists); throws tarnwick::bad_file for a manifest or ids file that is not
  // one this version writes, of another element type or hash version, or
  // ids that do not give every sub-list one place; std::system_error when
  // a file cannot be read.
  [[nodiscard]] static ShardSet<T, MappedStore<T>> open(const std::string& folder);

 private:
  template <typename, typename>
  friend class ShardSet;

  static constexpr size_type kMaxShards = size_type{1} << 16;

  // Marks `ids` in `placed`: whether they ascend, lie below `total` and
  // none was placed before.
  static bool placeIds(std::span<const id_type> ids, std::uint64_t total,
                       std::vector<bool>& placed) {
    id_type last = -1;
    for (const id_type id : ids) {
      if (id <= last || static_cast<std::uint64_t>(id) >= total ||
          placed[static_cast<size_type>(id)]) {
        return false;
      }
      placed[static_cast<size_type>(id)] = true;
      last = id;
    }
    return true;
  }
  static void checkShards(size_type n) {
    if (n == 0 || n > kMaxShards) {
      throw std::invalid_argument("tarnwick::ShardSet: the shards must number 1 to 65536");
    }
  }

  std::vector<size_type> shardSizes() const {
    std::vector<size_type> sizes(shards_.size());
    for (size_type s = 0; s < shards_.size(); ++s) sizes[s] = shards_[s].size();
    return sizes;
  }

  // Calls visit(s) once for each shard s that may hold a match of `key`.
  // The common keys (ints; doubles with few probes) take no heap memory:
  // routing costs a hash of the key and a multiplication.
  template <typename F>
  void forEachShard(std::span<const T> key, F&& visit) const {
    const auto n = static_cast<std::uint32_t>(shards_.size());
    if (key.size() > static_cast<size_type>(detail::Api<T>::kMaxCount)) return;
    const auto k = detail::keyRecord(key);
    if constexpr (std::is_same_v<T, std::int32_t>) {
      visit(partition_of(detail::HashApi<T>::hash(&k, seed_), n));
    } else {
      constexpr std::int32_t kFew = 16;
      std::uint64_t probes[kFew];
      const std::int32_t count = detail::HashApi<T>::probe(&k, seed_, probes, kFew);
      detail::check(count);
      if (count > kFew) {
        for (const std::uint32_t s : parts_of(key, n, seed_)) visit(s);
        return;
      }
      std::uint32_t seen[kFew];
      std::int32_t distinct = 0;
      for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t s = partition_of(probes[i], n);
        if (std::find(seen, seen + distinct, s) != seen + distinct) continue;
        seen[distinct++] = s;
        visit(s);
      }
    }
  }

  // The first sub-list of shard s whose global id is at least `from`.
  size_type localFrom(size_type s, id_type from) const {
    return static_cast<size_type>(std::lower_bound(ids_[s].begin(), ids_[s].end(), from) -
                                  ids_[s].begin());
  }

  template <typename F>
  void runShards(unsigned threads, F&& work) const {
    const size_type n = shards_.size();
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_type>(threads, n));
    if (threads <= 1) {
      for (size_type s = 0; s < n; ++s) work(s);
      return;
    }
    std::atomic<size_type> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
      for (size_type s; (s = next.fetch_add(1)) < n;) {
        try {
          work(s);
        } catch (...) {
          const std::lock_guard<std::mutex> hold(failureLock);
          if (!failure) failure = std::current_exception();
        }
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
  }

  static std::string number(size_type s) {
    std::string digits = std::to_string(s);
    return std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
  }
  static std::string storeName(size_type s) { return "shard-" + number(s) + ".tw"; }
  static std::string idsName(size_type s) { return "shard-" + number(s) + ".ids"; }

  static void makeFolder(const std::string& folder);
  static void writeIds(const std::string& path, const std::vector<id_type>& ids);
  static std::vector<id_type> readIds(const std::string& path, size_type count);
  void writeManifest(const std::string& folder) const;

  std::vector<Shard> shards_;
  std::vector<std::vector<id_type>> ids_;
  std::uint64_t seed_ = 0;
  id_type size_ = 0;
};

namespace detail {

// The little JSON the manifest uses: objects, arrays, strings without
// escapes, integers from 0 to 2^64 - 1. Anything else, or more nesting
// than a manifest has, is refused: the file may be anyone's.
class ManifestReader {
 public:
  struct Value {
    enum Kind { kNumber, kString, kArray, kObject } kind = kNumber;
    std::uint64_t number = 0;
    std::string text;
    std::vector<Value> items;
    // An object's members: names[k] names fields[k]. (Two vectors, since a
    // pair may not hold a type still being defined.)
    std::vector<std::string> names;
    std::vector<Value> fields;

    const Value& field(const char* name, Kind kind) const {
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] == name && fields[k].kind == kind) return fields[k];
      }
      throw bad_file(std::string("tarnwick: a shard manifest without a proper \"") + name + "\"");
    }
  };

  explicit ManifestReader(const std::string& text) : text_(text) {}

  Value read() {
    Value v = value(0);
    space();
    if (at_ != text_.size()) fail();
    if (v.kind != Value::kObject) fail();
    return v;
  }

 private:
  [[noreturn]] static void fail() {
    throw bad_file("tarnwick: a shard manifest that does not parse");
  }
  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  char peek() {
    space();
    if (at_ >= text_.size()) fail();
    return text_[at_];
  }
  void expect(char c) {
    if (peek() != c) fail();
    ++at_;
  }
  std::string string() {
    expect('"');
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '\\' || c < 0x20) fail();
      ++at_;
    }
    if (at_ >= text_.size()) fail();
    return text_.substr(start, at_++ - start);
  }
  Value value(int depth) {
    if (depth > 3) fail();
    Value v;
    const char c = peek();
    if (c == '"') {
      v.kind = Value::kString;
      v.text = string();
    } else if (c >= '0' && c <= '9') {
      const char* first = text_.data() + at_;
      const auto [end, error] = std::from_chars(first, text_.data() + text_.size(), v.number);
      if (error != std::errc() || (*first == '0' && end - first > 1)) fail();
      at_ += static_cast<size_t>(end - first);
    } else if (c == '[') {
      v.kind = Value::kArray;
      ++at_;
      if (peek() == ']') {
        ++at_;
        return v;
      }
      for (;;) {
        v.items.push_back(value(depth + 1));
        if (peek() == ']') break;
        expect(',');
      }
      ++at_;
    } else if (c == '{') {
      v.kind = Value::kObject;
      ++at_;
      if (peek() == '}') {
        ++at_;
        return v;
      }
      for (;;) {
        v.names.push_back(string());
        expect(':');
        v.fields.push_back(value(depth + 1));
        if (peek() == '}') break;
        expect(',');
      }
      ++at_;
    } else {
      fail();
    }
    return v;
  }

  const std::string& text_;
  size_t at_ = 0;
};

[[noreturn]] inline void failFile(const std::string& path, const char* doing) {
  throw std::system_error(errno, std::generic_category(),
                          std::string("tarnwick: cannot ") + doing + " " + path);
}

inline std::string readWhole(const std::string& path, std::uint64_t limit) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) failFile(path, "open");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) failFile(path, "read");
  if (static_cast<std::uint64_t>(size) > limit) {
    throw bad_file("tarnwick: " + path + " is larger than a shard set's file can be");
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (size > 0 && !in.read(bytes.data(), size)) failFile(path, "read");
  return bytes;
}

}  // namespace detail

template <typename T, typename Shard>
void ShardSet<T, Shard>::makeFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::system_error(error, "tarnwick: cannot create " + folder);
}

template <typename T, typename Shard>
void ShardSet<T, Shard>::writeIds(const std::string& path, const std::vector<id_type>& ids) {
  std::vector<unsigned char> bytes(ids.size() * 8);
  for (size_type i = 0; i < ids.size(); ++i) {
    const auto v = static_cast<std::uint64_t>(ids[i]);
    for (int b = 0; b < 8; ++b)
      bytes[i * 8 + static_cast<size_type>(b)] = static_cast<unsigned char>(v >> (8 * b));
  }
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) detail::failFile(path, "create");
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) detail::failFile(path, "write");
}

template <typename T, typename Shard>
std::vector<typename ShardSet<T, Shard>::id_type> ShardSet<T, Shard>::readIds(
    const std::string& path, size_type count) {
  const std::string bytes = detail::readWhole(path, std::uint64_t{1} << 40);
  if (bytes.size() != count * 8) {
    throw bad_file("tarnwick: " + path + " does not hold one id per sub-list of its shard");
  }
  std::vector<id_type> ids(count);
  for (size_type i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b)
      v = v << 8 | static_cast<unsigned char>(bytes[i * 8 + static_cast<size_type>(b)]);
    ids[i] = static_cast<id_type>(v);
  }
  return ids;
}

template <typename T, typename Shard>
void ShardSet<T, Shard>::writeManifest(const std::string& folder) const {
  std::ostringstream out;
  out << "{\n  \"format\": \"tarnwick shard set\",\n  \"format_version\": 1,\n"
      << "  \"hash_version\": " << kMultisetHashVersion << ",\n"
      << "  \"element\": \"" << detail::HashApi<T>::kName << "\",\n"
      << "  \"seed\": " << seed_ << ",\n  \"shard_count\": " << shards_.size() << ",\n"
      << "  \"size\": " << size_ << ",\n  \"shards\": [";
  for (size_type s = 0; s < shards_.size(); ++s) {
    out << (s == 0 ? "\n" : ",\n") << "    {\"store\": \"" << storeName(s) << "\", \"ids\": \""
        << idsName(s) << "\", \"size\": " << shards_[s].size() << "}";
  }
  out << "\n  ]\n}\n";
  // The manifest goes last and whole, by a rename, so that a reader never
  // finds one naming shards that are not written yet.
  const std::string path = folder + "/manifest.json";
  const std::string temporary = path + ".new";
  const std::string text = out.str();
  {
    errno = 0;
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) detail::failFile(temporary, "create");
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) detail::failFile(temporary, "write");
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) throw std::system_error(error, "tarnwick: cannot write " + path);
}

template <typename T, typename Shard>
ShardSet<T, MappedStore<T>> ShardSet<T, Shard>::open(const std::string& folder) {
  using Value = detail::ManifestReader::Value;
  const std::string text = detail::readWhole(folder + "/manifest.json", std::uint64_t{1} << 26);
  const Value manifest = detail::ManifestReader(text).read();
  const auto wrong = [&](const char* what) {
    throw bad_file("tarnwick: " + folder + "/manifest.json " + what);
  };
  if (manifest.field("format", Value::kString).text != "tarnwick shard set" ||
      manifest.field("format_version", Value::kNumber).number != 1) {
    wrong("is not a shard set's manifest of this version");
  }
  if (manifest.field("hash_version", Value::kNumber).number != kMultisetHashVersion) {
    wrong("routes by another version of the multiset hash");
  }
  if (manifest.field("element", Value::kString).text != detail::HashApi<T>::kName) {
    wrong("is of the other element type");
  }
  const std::uint64_t shardCount = manifest.field("shard_count", Value::kNumber).number;
  const std::uint64_t total = manifest.field("size", Value::kNumber).number;
  const Value& entries = manifest.field("shards", Value::kArray);
  // A size past what this host's memory can index (2^32 on a 32-bit one)
  // cannot be a set it could open.
  if (shardCount == 0 || shardCount > kMaxShards || entries.items.size() != shardCount ||
      total > std::uint64_t{1} << 48 || total > std::numeric_limits<size_type>::max() / 8) {
    wrong("gives shards or sizes that do not agree");
  }
  ShardSet<T, MappedStore<T>> set(static_cast<size_type>(shardCount),
                                  manifest.field("seed", Value::kNumber).number);
  std::uint64_t sum = 0;
  std::vector<bool> placed(static_cast<size_type>(total));
  for (size_type s = 0; s < shardCount; ++s) {
    const Value& entry = entries.items[s];
    if (entry.kind != Value::kObject || entry.field("store", Value::kString).text != storeName(s) ||
        entry.field("ids", Value::kString).text != idsName(s)) {
      wrong("names shard files of its own");
    }
    const std::uint64_t count = entry.field("size", Value::kNumber).number;
    sum += count;
    if (count > total || sum > total) wrong("gives shards or sizes that do not agree");
    set.shards_[s] = MappedStore<T>(folder + "/" + storeName(s));
    if (set.shards_[s].size() != count) wrong("gives a shard a size its file does not have");
    set.ids_[s] = readIds(folder + "/" + idsName(s), static_cast<size_type>(count));
    // Ascending ids, each below the size and given once: every answer
    // then names a real sub-list, and each sub-list one place.
    if (!placeIds(set.ids_[s], total, placed)) {
      throw bad_file("tarnwick: " + folder + "/" + idsName(s) + " holds ids out of order or twice");
    }
  }
  if (sum != total) wrong("gives shards or sizes that do not agree");
  set.size_ = static_cast<id_type>(total);
  return set;
}

}  // namespace tarnwick

#endif
