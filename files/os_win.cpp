// SPDX-License-Identifier: MIT
// The store files' system calls on Windows (files/os.h), through the C
// run-time's descriptors where they suffice and the Win32 calls where they
// do not (replacing a file, mapping one).
#ifndef _WIN32
#error "files/os_win.cpp is the Windows layer: other systems compile files/os_posix.cpp"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files/os.h"
#include "lists/list_alloc.h"

namespace tarnwick::os {

namespace {

// The errno of the last failed Windows call.
int errnoOfLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// MOVEFILE_WRITE_THROUGH makes the rename durable: no folder to flush.
constexpr int kNoFolder = -2;

}  // namespace

int openForReading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }

// Windows keeps no permission bits to carry over (a read-only file refuses
// the replacement, as it refuses any write).
int openNew(const char* temporary, const char* /*replacing*/) {
  return _open(temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// The path itself. Windows replaces a link to a file, as it replaces a
// file, and its links need rights most programs lack; following them is
// left to the system.
char* finalTarget(const char* path) {
  const size_t length = std::strlen(path);
  auto* copy = static_cast<char*>(listRealloc(nullptr, length + 1));
  if (copy == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(copy, path, length + 1);
  return copy;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

int openFolderOf(const char* /*path*/) { return kNoFolder; }
// The longest name NTFS and FAT take, in characters: at least as many bytes.
size_t nameMaxOf(int /*folder*/) { return 255; }
bool syncFolder(int /*folder*/) { return true; }
void closeFolder(int /*folder*/) {}

int closeFile(int fd) { return _close(fd); }
int removeFile(const char* path) { return _unlink(path); }
int syncFile(int fd) { return _commit(fd); }

// Windows writes a file's data back on its own schedule and has no call
// to start it for a range: a no-op.
void startWriteBack(int /*fd*/, uint64_t /*at*/, uint64_t /*bytes*/) {}

bool seekTo(int fd, uint64_t at) {
  return _lseeki64(fd, static_cast<__int64>(at), SEEK_SET) == static_cast<__int64>(at);
}

bool sizeOf(int fd, uint64_t* size) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) return false;
  if ((st.st_mode & _S_IFREG) == 0) {
    errno = EISDIR;
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

long long readSome(int fd, void* to, size_t n) { return _read(fd, to, static_cast<unsigned>(n)); }
long long writeSome(int fd, const void* from, size_t n) {
  return _write(fd, from, static_cast<unsigned>(n));
}

bool replaceFile(const char* from, const char* path) {
  if (MoveFileExA(from, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
  errno = errnoOfLastError();
  return false;
}

// Opened with every sharing mode, so that the file may be read, written
// and replaced by others while it is open here (Windows still refuses to
// replace it while it is mapped).
int32_t mapFile(const char* path, bool writable, uint64_t leastBytes, void** base, uint64_t* size) {
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errnoOfLastError();
    return kListIoError;
  }
  LARGE_INTEGER bytes;
  if (GetFileSizeEx(file, &bytes) == 0) {
    errno = errnoOfLastError();
    CloseHandle(file);
    return kListIoError;
  }
  if (static_cast<uint64_t>(bytes.QuadPart) < leastBytes) {
    CloseHandle(file);
    return kListBadFile;
  }
  HANDLE mapping =
      CreateFileMappingA(file, nullptr, writable ? PAGE_WRITECOPY : PAGE_READONLY, 0, 0, nullptr);
  void* view = nullptr;
  if (mapping != nullptr) {
    view = MapViewOfFile(mapping, writable ? FILE_MAP_COPY : FILE_MAP_READ, 0, 0, 0);
  }
  const int error = errnoOfLastError();
  if (mapping != nullptr) CloseHandle(mapping);
  CloseHandle(file);
  if (view == nullptr) {
    errno = error;
    return error == ENOMEM ? kListNoMemory : kListIoError;
  }
  *base = view;
  *size = static_cast<uint64_t>(bytes.QuadPart);
  return kListOk;
}

void unmapFile(void* base, uint64_t /*size*/) { UnmapViewOfFile(base); }

// Windows has no hint per range against reading around a fault, and its
// will-need counterpart (PrefetchVirtualMemory) is not on every Windows
// this library builds for: both are no-ops.
void adviseRandom(void* /*at*/, uint64_t /*bytes*/) {}
void adviseWillNeed(void* /*at*/, uint64_t /*bytes*/) {}

}  // namespace tarnwick::os
