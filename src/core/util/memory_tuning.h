#pragma once
// The allocator's settings for the console's threads, made once at start
// before any other thread exists.
//
// glibc gives every thread that allocates an arena of its own, up to eight
// per core, and an arena keeps what was freed in it for that thread. The
// console's threads (UI, the fetcher's I/O thread, the compute pool, the
// workers) all allocate pictures and replies, so a room's rounds left tens
// of MiB of freed memory spread over some twenty arenas. Two arenas serve
// them all: at 250 agents they hold 2 MiB less than four did, and the bench
// measures no cost in CPU beside the bare loop within its noise; the small
// allocations go through each thread's cache without a lock.

namespace bc {

inline constexpr int kMallocArenas = 2;

// Caps glibc's arenas at kMallocArenas (nothing elsewhere).
void tune_allocator();

}  // namespace bc
