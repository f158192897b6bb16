// SPDX-License-Identifier: MIT
// Internal: everything the store files ask of the operating system, behind
// one small interface with one implementation per system,
// files/os_posix.cpp and files/os_win.cpp, of which a build compiles the
// one for its target. files/list_file.cpp, which knows the format, calls
// nothing else of the system's; these functions know nothing of the
// format. Not installed, not exported.
//
// A file is a descriptor of the C library's (POSIX's own; on Windows the C
// run-time's), -1 for none. Every call the system refuses says why in
// errno (a Windows error becomes the nearest errno: ENOENT, EACCES, EEXIST,
// ENOSPC, ENOMEM, else EIO), and a call that fails leaves nothing open or
// allocated. Paths are the C library's: bytes as they are on POSIX
// systems, the ANSI code page on Windows. Nothing here keeps state; every
// function may be called from any thread.
#ifndef TARNWICK_FILES_OS_H
#define TARNWICK_FILES_OS_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "lists/element_list.h"

namespace tarnwick::os {

// Opens `path` for reading, or gives -1. Opening never waits: on POSIX a
// named pipe opens at once (and sizeOf then refuses it).
int openForReading(const char* path);

// Creates the file `temporary`, which must not exist (EEXIST when it does),
// open for writing, to be renamed over `replacing` once written. Where the
// system keeps permission bits, it gets those of the regular file
// `replacing`, exactly and past the umask, before a byte is written, or
// 0666 less the umask when `replacing` is no regular file; a file system
// that refuses to set them leaves it with those bits less the umask, never
// more than `replacing` had. Gives the descriptor or -1.
int openNew(const char* temporary, const char* replacing);

// The file a save through `path` replaces, in a block of its own that the
// caller releases with tarnwick::listFree. On POSIX a chain of symbolic
// links is followed to the file it names (a relative link names a file
// beside the link), so that the links stay; a path that does not exist, or
// a link to nothing, is itself the file to create. On Windows `path` itself,
// whose links the system replaces like files. Null with errno set: ENOMEM,
// ELOOP after 40 links, or why a link in the chain could not be read.
char* finalTarget(const char* path);

// Whether `c` separates a folder from the name after it in a path.
bool isSeparator(char c);

// The folder holding the file `path` (up to its last separator; the
// current folder when there is none), opened so that flushing it after a
// rename cannot fail for want of memory: a handle for nameMaxOf,
// syncFolder and closeFolder, or -1 with errno set. A system whose renames
// are durable by themselves opens nothing and gives another value, which
// the three functions take as well.
int openFolderOf(const char* path);

// The longest name, in bytes, that `folder`'s file system takes (255 when
// the system does not say).
size_t nameMaxOf(int folder);

// Flushes `folder`, so that a rename in it survives a crash; true too
// where the file system cannot flush a folder and says so (EINVAL).
bool syncFolder(int folder);

// Closes what openFolderOf opened.
void closeFolder(int folder);

// Closes `fd`: 0, or -1 with errno set (a write the system had kept back
// may fail only now).
int closeFile(int fd);

// Removes the file `path`: 0, or -1.
int removeFile(const char* path);

// Writes `fd`'s data through to the disk: 0, or -1.
int syncFile(int fd);

// Asks the system to start writing the `bytes` bytes of `fd` from `at` to
// the disk now, without waiting for them, so that the disk works while the
// caller goes on writing and a later syncFile has less left to wait for.
// A hint: it makes nothing durable, changes no byte and cannot fail; where
// the system has no such call (all but Linux) it does nothing.
void startWriteBack(int fd, uint64_t at, uint64_t bytes);

// Moves `fd`'s position to the byte `at`; false when the system refuses.
bool seekTo(int fd, uint64_t at);

// The size of the regular file `fd`; anything else is refused, with
// EISDIR for a folder (on Windows for anything but a file) and EINVAL
// otherwise.
bool sizeOf(int fd, uint64_t* size);

// One read or write of up to `n` bytes, `n` at most 2^30: the bytes moved
// (0 at the end of the file, for a read), or -1 with errno set (EINTR when
// a signal came first).
long long readSome(int fd, void* to, size_t n);
long long writeSome(int fd, const void* from, size_t n);

// Renames the file `from` over `path` at once: a reader sees the old file
// or the new one, never neither. False with errno set, `from` left as it
// was. On Windows the move is written through to the disk; elsewhere the
// folder's flush (syncFolder) makes it durable.
bool replaceFile(const char* from, const char* path);

// Maps the whole of the regular file `path` privately, read-only or, when
// `writable`, copy-on-write (writes change this process's pages, never the
// file), after one open of it. A file shorter than `leastBytes` (at least
// 1) is not mapped. Returns kListOk with `*base` and `*size` set; else
// kListBadFile (too short), kListNoMemory (no room in the address space,
// ENOMEM) or kListIoError (errno says why), with nothing mapped or open.
int32_t mapFile(const char* path, bool writable, uint64_t leastBytes, void** base, uint64_t* size);

// Releases a mapping that mapFile made: `base` and `size` as it gave them.
void unmapFile(void* base, uint64_t size);

// Hints for the `bytes` bytes from `at` in a mapping that mapFile made,
// widened to whole pages, on how they will be read: adviseRandom, in no
// order, so that a fault reads in its own page and not the pages around
// it; adviseWillNeed, soon, so that the system starts reading them in now.
// A later hint for a page replaces an earlier one. Hints change no byte
// and cannot fail; where the system takes none (Windows) they do nothing.
void adviseRandom(void* at, uint64_t bytes);
void adviseWillNeed(void* at, uint64_t bytes);

// The largest piece readAll and writeAll move in one call.
constexpr size_t kMostPerCall = size_t{1} << 30;

// Reads exactly `n` bytes into `to`, in as many reads as it takes, again
// after a signal: kListOk, kListBadFile when the file ends first, or
// kListIoError with errno set.
inline int32_t readAll(int fd, void* to, size_t n) {
  auto* p = static_cast<unsigned char*>(to);
  while (n > 0) {
    const long long got = readSome(fd, p, n < kMostPerCall ? n : kMostPerCall);
    if (got < 0) {
      if (errno == EINTR) continue;
      return kListIoError;
    }
    if (got == 0) return kListBadFile;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return kListOk;
}

// Writes all `n` bytes of `from`, in as many writes as it takes, again
// after a signal; false with errno set.
inline bool writeAll(int fd, const void* from, size_t n) {
  const auto* p = static_cast<const unsigned char*>(from);
  while (n > 0) {
    const long long put = writeSome(fd, p, n < kMostPerCall ? n : kMostPerCall);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace tarnwick::os

#endif
