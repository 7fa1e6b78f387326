#pragma once
// The current call stack as text, one frame a line, for the console lines
// that are followed by a stack trace.

#include <string>

namespace bc {

std::string current_stack_trace(int skip_frames = 1);

}  // namespace bc
