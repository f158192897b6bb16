// SPDX-License-Identifier: MIT
// A save killed at any moment leaves the old file or the new one, whole: a
// child process saves a large store over an existing file and is killed
// with SIGKILL after a random delay, from before it starts writing to after
// it is done; each time, the file then loads as one of the two stores.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/list_file.h"
#include "lists/list_store.h"

namespace {

namespace fs = std::filesystem;

// A store of `lists` sub-lists of `each` elements, element k of sub-list i
// being i * k + salt.
struct BigStore {
  IntListStore store{};
  BigStore(int32_t lists, int32_t each, int32_t salt) {
    std::vector<int32_t> row(static_cast<size_t>(each));
    for (int32_t i = 0; i < lists; ++i) {
      for (int32_t k = 0; k < each; ++k) row[static_cast<size_t>(k)] = i * k + salt;
      const IntList list{row.data(), each};
      EXPECT_EQ(addIntLists(&store, &list, 1), kListOk);
    }
  }
  BigStore(const BigStore&) = delete;
  BigStore& operator=(const BigStore&) = delete;
  ~BigStore() { freeIntListStore(&store); }
};

bool sameStore(const IntListStore& a, const IntListStore& b) {
  if (a.listCount != b.listCount ||
      std::memcmp(a.counts, b.counts, sizeof(int32_t) * static_cast<size_t>(a.listCount)) != 0) {
    return false;
  }
  const int32_t bytes = intStoreByteSize(&a);
  return bytes == intStoreByteSize(&b) &&
         std::memcmp(a.data, b.data, static_cast<size_t>(bytes)) == 0;
}

TEST(FileCrashTest, ASaveKilledAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
  std::random_device seed;
  const fs::path folder =
      fs::temp_directory_path() / ("tarnwick-crash-test-" + std::to_string(seed()));
  fs::create_directories(folder);
  const std::string path = (folder / "store.tls").string();
  const BigStore stores[2] = {{1000, 4000, 1}, {1200, 3000, 2}};
  ASSERT_EQ(saveIntListStore(&stores[0].store, nullptr, path.c_str()), kListOk);

  // The window to kill in: a little longer than a save takes here.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(saveIntListStore(&stores[0].store, nullptr, path.c_str()), kListOk);
  const auto took = std::chrono::steady_clock::now() - start;
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(took * 5 / 4);

  std::mt19937 random(seed());
  int held = 0;  // the store the file holds
  int killedMidway = 0;
  for (int round = 0; round < 24; ++round) {
    const int next = 1 - held;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      _exit(saveIntListStore(&stores[next].store, nullptr, path.c_str()) == kListOk ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (window.count() + 1)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
    }

    IntListStore loaded{};
    ASSERT_EQ(loadIntListStore(&loaded, nullptr, path.c_str()), kListOk) << "round " << round;
    const bool isOld = sameStore(loaded, stores[held].store);
    const bool isNew = sameStore(loaded, stores[next].store);
    freeIntListStore(&loaded);
    EXPECT_TRUE(isOld || isNew) << "round " << round;
    if (finished) {
      EXPECT_TRUE(isNew) << "a save that returned left the old file";
    }
    if (!finished && isOld) ++killedMidway;
    if (isNew) held = next;
    // A killed save may leave its temporary file; nothing else is there.
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name == "store.tls") continue;
      EXPECT_EQ(name.rfind("store.tls.tmp-", 0), 0u) << name;
      fs::remove(entry.path());
    }
  }
  RecordProperty("killed_before_the_rename", killedMidway);
  fs::remove_all(folder);
}

}  // namespace
