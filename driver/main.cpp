// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/list_test.h"

// Arguments are ignored: the script is fixed. Output that cannot be written
// (a full disk, a closed standard output) is a failure of the program, told
// on standard error, not a success with nothing to show for it.
// The reason told is the one the C run-time gave: the final flush's, or,
// where the run-time writes standard output as it goes (Windows' does, to a
// device or a closed stream) and the flush has nothing left to write, the
// one the script's writes left in errno.
int main() {
  errno = 0;
  const int status = runListTest();
  const int writeError = errno;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return status;
  int error = EIO;
  if (!flushed && errno != 0) {
    error = errno;
  } else if (flushed && writeError != 0) {
    error = writeError;
  }
  std::fprintf(stderr, "list_test: write error: %s\n", std::strerror(error));
  return 1;
}
