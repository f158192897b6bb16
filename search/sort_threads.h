// SPDX-License-Identifier: MIT
// Internal: the threads of the threaded sorts, on the platform's own
// threads (POSIX threads, or Windows threads), not std::thread, so that the
// library still needs no C++ run-time and C programs link it as before.
#ifndef TARNWICK_SEARCH_SORT_THREADS_H
#define TARNWICK_SEARCH_SORT_THREADS_H

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// The processors the system has online, at least 1.
int32_t processorCount();

// Asks the system to back the pages of a large block with large pages
// where it can (Linux's transparent huge pages); a hint, which changes no
// byte of the block. A block written once, scattered, faults in a page at
// a time otherwise, which can cost more than the writes.
void preferLargePages(void* block, size_t bytes);

// A team of threads that work on one job together, the calling thread
// among them; members meet at a barrier between the steps of the job.
struct SortTeam;

// Every member of `team` waits here until all have come; then all go on.
// What a member wrote before it is seen by every member after it.
void teamWait(SortTeam* team);

// The work of one member: `member` from 0 (the calling thread) to
// members - 1.
using TeamJob = void (*)(void* context, int32_t member, int32_t members, SortTeam* team);

// Runs `job` on a team of up to `wanted` members (at least 1) and returns
// when every member has returned from it; returns the team's size. Member
// 0 is the calling thread. Threads that cannot be started (or whose
// records cannot be had) leave a smaller team, down to the calling thread
// alone: every member is told the team's real size, so the whole job is
// done either way.
int32_t runTeam(int32_t wanted, TeamJob job, void* context);

}  // namespace tarnwick

#endif
