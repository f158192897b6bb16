// SPDX-License-Identifier: MIT
// The store files' system calls on POSIX systems (files/os.h).
#ifdef _WIN32
#error "files/os_posix.cpp is the POSIX layer: a Windows build compiles files/os_win.cpp"
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files/os.h"
#include "lists/list_alloc.h"

namespace tarnwick::os {

namespace {

// The text of the symbolic link `at`, which lstat gave as `size` bytes
// long, in a block of its own; null with errno set when it cannot be read
// (EINVAL: `at` is no longer a link). A link replaced meanwhile by a longer
// one is read again with more room.
char* readLinkText(const char* at, size_t size) {
  size_t room = size + 1;
  for (;;) {
    auto* text = static_cast<char*>(listRealloc(nullptr, room));
    if (text == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    const ssize_t got = readlink(at, text, room);
    if (got >= 0 && static_cast<size_t>(got) < room) {
      text[got] = '\0';
      return text;
    }
    const int error = errno;
    listFree(text);
    if (got < 0) {
      errno = error;
      return nullptr;
    }
    if (room > SIZE_MAX / 2) {
      errno = ENOMEM;
      return nullptr;
    }
    room *= 2;
  }
}

// Where the link `at` points: `text` itself when absolute, else `text` in
// the folder that holds the link. A block of its own, or null (ENOMEM).
char* linkTarget(const char* at, const char* text) {
  const char* slash = std::strrchr(at, '/');
  const size_t folder =
      text[0] != '/' && slash != nullptr ? static_cast<size_t>(slash - at) + 1 : 0;
  const size_t length = std::strlen(text);
  auto* next = static_cast<char*>(listRealloc(nullptr, folder + length + 1));
  if (next == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(next, at, folder);
  std::memcpy(next + folder, text, length + 1);
  return next;
}

}  // namespace

// Without O_NONBLOCK, opening a named pipe would wait for a writer, for
// ever if none comes, before sizeOf could refuse it; for a regular file
// the flag changes nothing.
int openForReading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

// A file system that keeps no permission bits refuses the fchmod; the save
// goes on, and the failure is no part of what the caller sees in errno.
int openNew(const char* temporary, const char* replacing) {
  struct stat st;
  const bool replaces = stat(replacing, &st) == 0 && S_ISREG(st.st_mode);
  const mode_t mode = replaces ? (st.st_mode & 0777) : 0666;
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0 && replaces) {
    const int error = errno;
    (void)fchmod(fd, mode);
    errno = error;
  }
  return fd;
}

char* finalTarget(const char* path) {
  const size_t length = std::strlen(path);
  auto* at = static_cast<char*>(listRealloc(nullptr, length + 1));
  if (at == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(at, path, length + 1);
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    // Anything but a link (or a path that cannot be looked at, which the
    // save's own steps then report) ends the chain.
    if (lstat(at, &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char* text = readLinkText(at, static_cast<size_t>(st.st_size));
    if (text == nullptr) {
      if (errno == EINVAL) return at;  // no longer a link: the path itself
      const int error = errno;
      listFree(at);
      errno = error;
      return nullptr;
    }
    char* next = linkTarget(at, text);
    listFree(text);
    listFree(at);
    if (next == nullptr) return nullptr;
    at = next;
  }
  listFree(at);
  errno = ELOOP;
  return nullptr;
}

bool isSeparator(char c) { return c == '/'; }

int openFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return open(".", O_RDONLY | O_CLOEXEC);
  if (slash == path) return open("/", O_RDONLY | O_CLOEXEC);
  const auto length = static_cast<size_t>(slash - path);
  auto* folder = static_cast<char*>(listRealloc(nullptr, length + 1));
  if (folder == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  const int fd = open(folder, O_RDONLY | O_CLOEXEC);
  listFree(folder);
  return fd;
}

size_t nameMaxOf(int folder) {
  const long most = fpathconf(folder, _PC_NAME_MAX);
  return most > 0 ? static_cast<size_t>(most) : 255;
}

// Some file systems cannot flush a folder and say so; the rename is then
// as durable as they make it.
bool syncFolder(int folder) { return fsync(folder) == 0 || errno == EINVAL; }
void closeFolder(int folder) { close(folder); }

int closeFile(int fd) { return close(fd); }
int removeFile(const char* path) { return unlink(path); }
int syncFile(int fd) { return fsync(fd); }

void startWriteBack(int fd, uint64_t at, uint64_t bytes) {
#if defined(__linux__)
  const int error = errno;
  (void)sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(bytes),
                        SYNC_FILE_RANGE_WRITE);
  errno = error;
#else
  (void)fd;
  (void)at;
  (void)bytes;
#endif
}

bool seekTo(int fd, uint64_t at) {
  return lseek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at);
}

bool sizeOf(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

long long readSome(int fd, void* to, size_t n) { return read(fd, to, n); }
long long writeSome(int fd, const void* from, size_t n) { return write(fd, from, n); }

bool replaceFile(const char* from, const char* path) { return std::rename(from, path) == 0; }

int32_t mapFile(const char* path, bool writable, uint64_t leastBytes, void** base, uint64_t* size) {
  const int fd = openForReading(path);
  if (fd < 0) return kListIoError;
  uint64_t bytes = 0;
  if (!sizeOf(fd, &bytes)) {
    const int error = errno;
    close(fd);
    errno = error;
    return kListIoError;
  }
  if (bytes < leastBytes) {
    close(fd);
    return kListBadFile;
  }
  if (bytes > SIZE_MAX) {
    close(fd);
    return kListNoMemory;
  }
  void* view = mmap(nullptr, static_cast<size_t>(bytes),
                    writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  close(fd);
  if (view == MAP_FAILED) {
    errno = error;
    return error == ENOMEM ? kListNoMemory : kListIoError;
  }
  *base = view;
  *size = bytes;
  return kListOk;
}

void unmapFile(void* base, uint64_t size) { munmap(base, static_cast<size_t>(size)); }

namespace {

// madvise takes whole pages from a page boundary on.
void advise(void* at, uint64_t bytes, int advice) {
  if (bytes == 0) return;
  const long page = sysconf(_SC_PAGESIZE);
  const auto size = static_cast<uintptr_t>(page > 0 ? page : 4096);
  const auto start = reinterpret_cast<uintptr_t>(at);
  const uintptr_t lead = start % size;
  (void)madvise(static_cast<unsigned char*>(at) - lead, static_cast<size_t>(bytes) + lead, advice);
}

}  // namespace

void adviseRandom(void* at, uint64_t bytes) { advise(at, bytes, MADV_RANDOM); }
void adviseWillNeed(void* at, uint64_t bytes) { advise(at, bytes, MADV_WILLNEED); }

}  // namespace tarnwick::os
