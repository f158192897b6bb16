/* SPDX-License-Identifier: MIT */
/* Store files: a store, and optionally its membership index, saved to a
 * file, loaded back, or mapped from it in place.
 *
 * The format (docs/file_format.md) is little-endian on every host: a
 * 128-byte header (magic, format version, element type, sub-list and
 * element counts, the offset, size and checksum of each section, the file's
 * size and the header's own checksum), then the counts section, the
 * elements section and, when the file carries one, the index section, each
 * beginning on a multiple of 64 bytes, so that numpy and other readers can
 * take the counts and elements in place. Every byte of the file is covered
 * by a checksum (XXH64): the header's covers the header, each section's
 * covers the section and the zero padding after it.
 *
 * Saving is atomic: the file is written whole to a temporary file beside
 * `path`, flushed to disk, renamed over `path`, and the folder is flushed.
 * After any failure or crash `path` holds the old file or the new one,
 * whole; once a call returns, no temporary file is left behind. On POSIX
 * systems a `path` that is a symbolic link (or a chain of them) is followed:
 * the file it names is replaced, the temporary file is written beside that
 * file, and the link stays. The new file keeps the permission bits of the
 * file it replaces; a new file gets 0666 less the umask. Every name the
 * folder takes can be saved: where the final name and the temporary's 21
 * bytes more would pass the folder's NAME_MAX, the temporary's name keeps
 * only the start of the final name. A save never changes a file in place,
 * so mappings of the old file keep its bytes (see mapIntListStore).
 *
 * Paths are the C library's: bytes the system takes as they are on POSIX
 * systems, the ANSI code page on Windows. Windows does not replace a file
 * that is mapped anywhere: saving over one fails with kListIoError.
 *
 * Results: kListOk; kListNoMemory when a block cannot be had; kListIoError
 * when the system refuses a file operation, with errno saying why (ENOENT
 * for a missing file); kListBadFile when the file is not a store file, holds
 * the other element type, has a format or index version this library does
 * not know, is truncated or longer than its header says, has sizes or
 * counts that do not fit together, or fails a checksum. An index section
 * of an earlier index version, hashed otherwise, is left out unread: the
 * file reads as its store alone, and the first update builds an index.
 *
 * Byte order: big-endian hosts convert on save and load, so files move
 * freely between hosts; they cannot map a file (mapping gives the file's
 * bytes as they are), and map answers kListBadFile there.
 *
 * Nothing here is thread-safe on the same records; different records and
 * files may be used from different threads at once.
 */
#ifndef TARNWICK_FILES_LIST_FILE_H
#define TARNWICK_FILES_LIST_FILE_H

#include <stdint.h>

#include "lists/element_list.h"
#include "lists/list_store.h"
#include "search/list_index.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A store file mapped into memory: see mapIntListStore. A zero-filled
 * record maps nothing. The fields belong to the map functions. */
typedef struct IntListStoreMap {
  IntListStore store;   /* the file's store, over the mapped pages */
  IntListIndex index;   /* the file's index, over the mapped pages; zero-filled if none */
  void* mapping;        /* the mapped pages; null while nothing is mapped */
  uint64_t mappedBytes; /* their size */
} IntListStoreMap;

/* As IntListStoreMap, for doubles. */
typedef struct DoubleListStoreMap {
  DoubleListStore store;
  DoubleListIndex index;
  void* mapping;
  uint64_t mappedBytes;
} DoubleListStoreMap;

/* Writes `store` to the file `path`, replacing any file there atomically
 * (see above). With `index` not NULL and up to date (it has seen exactly
 * the store's sub-lists, as after updateIntListIndex, and there are some),
 * the file carries the index too, the parts of its arrays in use as they
 * are; an index that is behind, or was built for another store (it fails
 * the checks a load makes), is left out, and the file holds the store
 * alone. Checking the index costs O(sub-lists) and a block of one offset
 * per sub-list; when that block cannot be had, returns kListNoMemory and
 * `path` is as it was. Reads `store` and `index`, never
 * writes them. `store` and `path` must not be NULL.
 * Returns kListOk. When the system refuses a step (the folder cannot be
 * written, `path` is a folder, the disk is full or the file too large),
 * returns kListIoError with errno saying why (ELOOP for a loop of symbolic
 * links), and `path` is as it was.
 * The one exception: when only the last step, flushing the folder, fails,
 * `path` already holds the new file, which a crash could still undo.
 * A store whose counts are negative or add up past what a store may hold
 * gives kListNoMemory, and nothing is written. */
TARNWICK_LISTS_API int32_t saveIntListStore(const IntListStore* store, const IntListIndex* index,
                                            const char* path);

/* As saveIntListStore, for doubles; elements are written bit for bit. */
TARNWICK_LISTS_API int32_t saveDoubleListStore(const DoubleListStore* store,
                                               const DoubleListIndex* index, const char* path);

/* Reads the file `path` into `store`, which must be zero-filled: on success
 * it owns blocks fitted to the file's sub-lists, as addIntLists would leave
 * them, and is released with freeIntListStore. When `index` is not NULL
 * (it must then be zero-filled too), it is filled with the file's index,
 * ready for finds and updates and released with freeIntListIndex, or left
 * zero-filled when the file holds none. `store` and `path` must not be
 * NULL.
 * Everything is checked before anything is changed: the header and every
 * size against the file's size before any block is allocated, then every
 * checksum, that the counts add up to the element count, that the index's
 * sizes fit the store (checkIntListIndex), so that no find through it reads
 * outside its blocks or the store, that each of its entries names a
 * sub-list where it truly begins, and that it finds the first and a late
 * sub-list where they are (an index another hash computed would not). So
 * a find through a loaded index reports only real matches; one whose tags
 * were forged so that the checksums still match can only miss a sub-list.
 * Returns kListOk. On failure returns kListBadFile, kListIoError (errno
 * says why) or kListNoMemory, and `store` and `index` are as they were. */
TARNWICK_LISTS_API int32_t loadIntListStore(IntListStore* store, IntListIndex* index,
                                            const char* path);

/* As loadIntListStore, for doubles; elements are read bit for bit. */
TARNWICK_LISTS_API int32_t loadDoubleListStore(DoubleListStore* store, DoubleListIndex* index,
                                               const char* path);

/* Maps the file `path` into memory without reading its elements: the
 * header's checksum and every size and offset are checked, then the counts
 * in one pass over them (none negative, adding up to the element count),
 * and, when the file holds an index, its marks against the counts in the
 * same pass and its answers for up to 16 sub-lists. Costs O(sub-lists),
 * about one read of the counts section. The system is told that the
 * counts (and the index's marks) are read soon and whole, the elements and
 * the rest of the index in no order (madvise; Windows takes no such hint):
 * a find in a file not yet in the page cache reads its own pages rather
 * than megabytes around each. The checksums are not computed
 * (verifyIntListStoreFile, or mapVerifiedIntListStore, which checks the
 * very pages it maps, computes them): a damaged file whose counts and
 * marks still fit may give wrong elements, and a find through its index
 * may miss a sub-list; but a find, batched find or find-all through it
 * reports only sub-lists that hold the key as mapped (each candidate's
 * entry is held to where its sub-list begins, by the marks and at most 32
 * counts, and to its count), and no function reading `map->store` or
 * `map->index` (views, walks, copies and saves of the store, finds,
 * batched finds, find-all) reads or writes outside the mapping, whatever
 * the file holds. `map` must be zero-filled (or
 * unmapped) and not NULL.
 * On success, `map->store` is a store over the file's pages that every
 * function reading a store accepts: views, walks, byte sizes, sorts and
 * searches of sub-lists, finds; `map->index` is the file's index
 * (zero-filled when the file holds none) for findIntListInIndex with
 * `map->store`, which borrows the file's pages (its `borrowed` is set).
 * The mapping is private and copy-on-write: a sort or search
 * that reorders elements changes this process's pages, never the file.
 * Never add to `map->store` or free it: its blocks are the file's pages,
 * nor write its counts: the checks above hold for the counts as mapped.
 * An update of `map->index` builds a new index in blocks of its own, which
 * unmapIntListStore releases; a free of the borrowed one does nothing. Both
 * stay valid until unmapIntListStore.
 * The file must not be changed in place while it is mapped: as with any
 * mapping, a truncation makes a read of the pages past the new end raise
 * SIGBUS (on Windows, the system refuses the truncation), and bytes written
 * in place may show through pages this process has not written, past the
 * checks made here. Saving never changes a file in place: it replaces it,
 * which leaves the mapping as it was. Returns kListOk. On failure returns
 * kListBadFile (also on big-endian hosts, which cannot take the file's
 * bytes as they are), kListIoError (errno says why) or kListNoMemory (no
 * room for the mapping), and `map` stays zero-filled. The index's words
 * are not read in full (a pass over its buckets would cost more than the
 * map itself): its header's counts must agree with each other in O(1), and
 * the finds' bounded loops and their check of each candidate make any
 * inconsistency of the words harmless (no hang, no read outside the pages,
 * no write, no false match): forged words can only make a find miss. */
TARNWICK_LISTS_API int32_t mapIntListStore(IntListStoreMap* map, const char* path);

/* As mapIntListStore, for doubles. */
TARNWICK_LISTS_API int32_t mapDoubleListStore(DoubleListStoreMap* map, const char* path);

/* Maps the file `path` as mapIntListStore does and checks the mapped bytes
 * as verifyIntListStoreFile checks a file, every checksum, the counts and
 * the index's entries and answers included, all through one open of
 * `path`: the bytes verified are the bytes mapped, even when `path` is
 * replaced or renamed by another process meanwhile (verifying and then
 * mapping by name would check one file and map another). Costs one read
 * of the whole file, O(file size), and a block of one offset per sub-list
 * while the index is checked, released before the call returns.
 * `map` must be zero-filled (or unmapped) and not NULL.
 * On success `map` is what mapIntListStore gives, for the same uses and
 * lifetimes, released with unmapIntListStore; a find through it reports
 * only real matches, as through a loaded index. Returns kListOk. On
 * failure returns kListBadFile (a damaged file, or a big-endian host),
 * kListIoError (errno says why) or kListNoMemory; nothing stays mapped and
 * `map` stays zero-filled. As with any mapping, the file must not be
 * written in place or truncated while it is mapped. */
TARNWICK_LISTS_API int32_t mapVerifiedIntListStore(IntListStoreMap* map, const char* path);

/* As mapVerifiedIntListStore, for doubles. */
TARNWICK_LISTS_API int32_t mapVerifiedDoubleListStore(DoubleListStoreMap* map, const char* path);

/* Releases the mapping of `map`, and the blocks of `map->index` if an
 * update gave it blocks of its own, and leaves the record zero-filled.
 * Every view of `map->store` is invalid afterwards. A NULL or zero-filled `map`
 * is left alone. */
TARNWICK_LISTS_API void unmapIntListStore(IntListStoreMap* map);

/* As unmapIntListStore, for doubles. */
TARNWICK_LISTS_API void unmapDoubleListStore(DoubleListStoreMap* map);

/* Checks the file `path` as loadIntListStore does, every checksum included,
 * without loading it: the file is read through a read-only mapping, and
 * the only block allocated holds one offset per sub-list, for the index's
 * entries (big-endian hosts, whose checks need the host's byte order, load
 * the file and release it). `path` must not be NULL.
 * Returns kListOk when loadIntListStore would accept the file, else
 * kListBadFile, kListIoError (errno says why) or kListNoMemory. */
TARNWICK_LISTS_API int32_t verifyIntListStoreFile(const char* path);

/* As verifyIntListStoreFile, for files of doubles. */
TARNWICK_LISTS_API int32_t verifyDoubleListStoreFile(const char* path);

/* Copies an index that was built elsewhere (in another process, and sent
 * here with its store's sub-lists) into blocks of `index`'s own, checked
 * exactly as loadIntListStore checks a file's index: its sizes against
 * `store` (it must have seen every sub-list, and `store` must hold some),
 * then the words of the copy (every entry naming a sub-list where it
 * begins, the chains whole) and its answers to probes of the store. Only
 * the fields an index file keeps are read from `source`: seed,
 * bucketCount, entryCount, memberCount, seen, seenElements, and the parts
 * of `buckets`, `members` and `marks` in use (bucketCount * 64,
 * memberCount * 16 and (seen + 63) / 64 * 4 bytes, in the host's byte
 * order, at any alignment), none of which is written or kept. `index`
 * must be zero-filled; none of the pointers may be NULL.
 * Returns kListOk, and `index` owns its blocks (released with
 * freeIntListIndex) and answers as the source did, as a loaded one does.
 * Returns kListBadFile when the checks refuse it (an index of another
 * index version, built with another hash, refuses almost surely: compare
 * listIndexVersion() first) and kListNoMemory on allocation failure;
 * `index` is then as it was and nothing is allocated. */
TARNWICK_LISTS_API int32_t copyIntListIndex(IntListIndex* index, const IntListIndex* source,
                                            const IntListStore* store);

/* As copyIntListIndex, for doubles. */
TARNWICK_LISTS_API int32_t copyDoubleListIndex(DoubleListIndex* index,
                                               const DoubleListIndex* source,
                                               const DoubleListStore* store);

/* The version of the index's layout and hash that files carry and
 * copyIntListIndex accepts: an index sent with a different one is to be
 * left out, and rebuilt by the first update. */
TARNWICK_LISTS_API uint32_t listIndexVersion(void);

#ifdef __cplusplus
}
#endif

#endif
