#pragma once
// Wall-clock time as seconds since the Unix epoch with a fraction. Classes
// that depend on the time take a Clock so tests can set the time; an empty
// Clock means the system clock.

#include <functional>

namespace bc {

using Clock = std::function<double()>;

double system_time();

// The clock's time, or the system time for an empty clock.
inline double now(const Clock& clock) { return clock ? clock() : system_time(); }

}  // namespace bc
