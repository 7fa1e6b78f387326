#pragma once
// The one road by which a live sample reaches the window (the live worker
// posts it there; tests may feed samples through it without an agent).

#include "util/system_figures.h"

namespace bc::ui {

class BrindlecoveAdmin;

// Appends the sample under the next sample number (the CPU and memory values
// to their rings, the number to time_history), counts it and redraws the
// charts and cards. UI thread only.
void append_live_sample(BrindlecoveAdmin& window, const LiveSample& sample);

}  // namespace bc::ui
