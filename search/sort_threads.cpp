// SPDX-License-Identifier: MIT
#include "search/sort_threads.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "lists/list_alloc.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarnwick {
namespace {

// A lock, a condition and a thread, the platform's own.
#if defined(_WIN32)
struct Lock {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE changed;
  void open() {
    InitializeCriticalSection(&section);
    InitializeConditionVariable(&changed);
  }
  void close() { DeleteCriticalSection(&section); }
  void lock() { EnterCriticalSection(&section); }
  void unlock() { LeaveCriticalSection(&section); }
  void wait() { SleepConditionVariableCS(&changed, &section, INFINITE); }
  void wakeAll() { WakeAllConditionVariable(&changed); }
};
using Thread = HANDLE;
#else
struct Lock {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  // Failures to set up a default mutex or condition (which need no
  // memory on the platforms built for) leave the team to the calling
  // thread alone: see runTeam.
  bool open() {
    if (pthread_mutex_init(&mutex, nullptr) != 0) return false;
    if (pthread_cond_init(&changed, nullptr) != 0) {
      pthread_mutex_destroy(&mutex);
      return false;
    }
    return true;
  }
  void close() {
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mutex);
  }
  void lock() { pthread_mutex_lock(&mutex); }
  void unlock() { pthread_mutex_unlock(&mutex); }
  void wait() { pthread_cond_wait(&changed, &mutex); }
  void wakeAll() { pthread_cond_broadcast(&changed); }
};
using Thread = pthread_t;
#endif

}  // namespace

// The team, then one Seat per member but the calling thread, in one block.
struct SortTeam {
  Lock lock;
  TeamJob job;
  void* context;
  int32_t size;      // members, the calling thread's included
  bool ready;        // size is final: members may start
  int32_t arrived;   // members at the barrier
  uint32_t passing;  // barriers passed so far
};

namespace {

struct Seat {
  SortTeam* team;
  int32_t member;
  Thread thread;
};

// A started member: waits until the team is complete, then does its part.
void serve(Seat* seat) {
  SortTeam* const team = seat->team;
  team->lock.lock();
  while (!team->ready) team->lock.wait();
  const int32_t size = team->size;
  team->lock.unlock();
  team->job(team->context, seat->member, size, team);
}

#if defined(_WIN32)
DWORD WINAPI threadMain(LPVOID seat) {
  serve(static_cast<Seat*>(seat));
  return 0;
}

bool start(Seat* seat) {
  seat->thread = CreateThread(nullptr, 0, threadMain, seat, 0, nullptr);
  return seat->thread != nullptr;
}

void join(Seat* seat) {
  WaitForSingleObject(seat->thread, INFINITE);
  CloseHandle(seat->thread);
}
#else
void* threadMain(void* seat) {
  serve(static_cast<Seat*>(seat));
  return nullptr;
}

bool start(Seat* seat) { return pthread_create(&seat->thread, nullptr, threadMain, seat) == 0; }

void join(Seat* seat) { pthread_join(seat->thread, nullptr); }
#endif

// Opens the lock; false where the platform cannot.
bool openLock(Lock& lock) {
#if defined(_WIN32)
  lock.open();
  return true;
#else
  return lock.open();
#endif
}

}  // namespace

int32_t processorCount() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const DWORD count = info.dwNumberOfProcessors;
  return count >= 1 && count <= 0x7fffffff ? static_cast<int32_t>(count) : 1;
#else
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count >= 1 && count <= 0x7fffffff ? static_cast<int32_t>(count) : 1;
#endif
}

void preferLargePages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The whole large pages inside the block.
  constexpr size_t kLarge = size_t{2} << 20;
  auto* const start = static_cast<unsigned char*>(block);
  const size_t lead = (kLarge - reinterpret_cast<uintptr_t>(start) % kLarge) % kLarge;
  if (bytes <= lead) return;
  const size_t span = (bytes - lead) & ~(kLarge - 1);
  if (span > 0) madvise(start + lead, span, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void teamWait(SortTeam* team) {
  if (team->size == 1) return;
  team->lock.lock();
  const uint32_t passing = team->passing;
  if (++team->arrived == team->size) {
    team->arrived = 0;
    ++team->passing;
    team->lock.wakeAll();
  } else {
    while (team->passing == passing) team->lock.wait();
  }
  team->lock.unlock();
}

int32_t runTeam(int32_t wanted, TeamJob job, void* context) {
  const int32_t others = wanted > 1 ? wanted - 1 : 0;
  const size_t bytes = sizeof(SortTeam) + sizeof(Seat) * static_cast<size_t>(others);
  void* block = others > 0 ? listRealloc(nullptr, bytes) : nullptr;
  SortTeam alone{};
  SortTeam* team = &alone;
  Seat* seats = nullptr;
  if (block != nullptr) {
    team = ::new (block) SortTeam{};
    seats = reinterpret_cast<Seat*>(static_cast<unsigned char*>(block) + sizeof(SortTeam));
    if (!openLock(team->lock)) {
      listFree(block);
      block = nullptr;
      team = &alone;
    }
  }
  team->job = job;
  team->context = context;
  int32_t started = 0;
  if (block != nullptr) {
    for (; started < others; ++started) {
      Seat* const seat = ::new (static_cast<void*>(seats + started)) Seat{team, started + 1, {}};
      if (!start(seat)) break;
    }
    team->lock.lock();
    team->size = started + 1;
    team->ready = true;
    team->lock.wakeAll();
    team->lock.unlock();
  } else {
    team->size = 1;
    team->ready = true;
  }
  job(context, 0, started + 1, team);
  for (int32_t k = 0; k < started; ++k) join(seats + k);
  if (block != nullptr) {
    team->lock.close();
    listFree(block);
  }
  return started + 1;
}

}  // namespace tarnwick
