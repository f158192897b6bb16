// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/list_test.h"

// Arguments are ignored: the script is fixed. Output that cannot be written
// (a full disk, a closed standard output) is a failure of the program, told
// on standard error, not a success with nothing to show for it.
int main() {
  const int status = runListTest();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return status;
  const int error = !flushed && errno != 0 ? errno : EIO;
  std::fprintf(stderr, "list_test: write error: %s\n", std::strerror(error));
  return 1;
}
