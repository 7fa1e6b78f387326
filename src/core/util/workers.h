#pragma once
// Worker threads for agent calls: each job runs on a thread of its own from
// one shared pool (so a slow agent never holds up another), and results come
// back to the UI thread by post_to_ui().
//
// A job holds shared_ptrs to what it uses, never raw pointers into widgets.

#include <functional>

namespace bc {

void start_worker(std::function<void()> job);

// Waits up to msecs for running jobs to end (at shutdown); true when idle.
bool wait_for_workers(int msecs);

}  // namespace bc
