#pragma once
// Worker threads for agent calls: each job runs on a thread of its own from
// one shared pool (so a slow agent never holds up another), and results come
// back to the UI thread by post_to_ui().
//
// A job holds shared_ptrs to what it uses, never raw pointers into widgets.

#include <functional>

namespace bc {

void start_worker(std::function<void()> job);

// Work that only computes (parsing a reply, decoding a picture): a pool of
// about one thread per core, shared by every client, so a room of clients
// never starts a thread each for it. Jobs here never wait on an agent.
void start_compute(std::function<void()> job);

// Waits up to msecs for running jobs of both pools to end (at shutdown);
// true when idle.
bool wait_for_workers(int msecs);

}  // namespace bc
