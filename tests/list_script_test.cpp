// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

// Each run of the script needs a process whose driver records start empty:
// a forked child. Windows has no fork; there the program's own tests
// (list_test_prints_the_expected_lines and the write-error test) run it.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/list_test.h"
#include "support/test_alloc.h"

namespace {

#ifndef _WIN32
struct ScriptRun {
  bool exited = false;  // false when the child died of a signal
  int status = -1;
  std::string out;
  std::string err;
  bool failureHit = false;
};

std::string readAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Runs the script in a child process, whose driver records start empty,
// with its k-th allocation request failing (none when k is 0).
ScriptRun runScript(int32_t k) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* info = std::tmpfile();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    testalloc::failRequest(k);
    const int status = runListTest();
    std::fprintf(info, "%d", testalloc::failureHit() ? 1 : 0);
    std::exit(status);
  }
  ScriptRun run;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.exited = WIFEXITED(wstatus);
  run.status = run.exited ? WEXITSTATUS(wstatus) : -1;
  run.out = readAll(out);
  run.err = readAll(err);
  run.failureHit = readAll(info) == "1";
  return run;
}

// One line naming the failed step, as the script reports it.
bool isOneFailureLine(const std::string& err) {
  const std::string head = "list_test: ";
  const std::string tail = " failed: out of memory\n";
  return err.size() > head.size() + tail.size() && err.starts_with(head) && err.ends_with(tail) &&
         err.find('\n') == err.size() - 1;
}

std::string expectedOutput() {
  std::ifstream file(TARNWICK_EXPECTED_OUTPUT, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ListScriptTest, PrintsTheExpectedLinesAndNothingElse) {
  const ScriptRun run = runScript(0);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expectedOutput());
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(run.failureHit);
}

TEST(ListScriptTest, EveryFailedAllocationStopsTheScriptWithOneLineOnStandardError) {
  const std::string expected = expectedOutput();
  int32_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    const ScriptRun run = runScript(k);
    ASSERT_TRUE(run.exited) << "the script crashed";
    if (!run.failureHit) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, expected);
      break;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(isOneFailureLine(run.err)) << run.err;
    // What was printed before the failure is a whole-line start of the output.
    EXPECT_EQ(expected.compare(0, run.out.size(), run.out), 0) << run.out;
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    ASSERT_LT(k, 1000);
  }
  // Appends, adds and key copies: the script allocates at dozens of points.
  EXPECT_GT(k, 40);
}
#else
TEST(ListScriptTest, RunsWhereAChildProcessCanBeForked) {
  GTEST_SKIP() << "no fork here: the program's own tests run the script";
}
#endif

}  // namespace
