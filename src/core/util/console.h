#pragma once
// The console's output: one line per event on standard output.
//
// Every line the console prints goes through console_line(), which writes
// whole lines (flushed) so lines of different threads never interleave.
// Tests swap the sink to read what was printed.

#include <functional>
#include <string>
#include <string_view>

class QString;

namespace bc {

void console_line(std::string_view line);
void console_line(const char* line);
void console_line(const std::string& line);
void console_line(const QString& line);

// A line followed by the current call stack.
void console_line_with_trace(std::string_view line, const std::string& trace);

using ConsoleSink = std::function<void(const std::string& line)>;

// Replaces the sink (empty: standard output); returns the previous one.
ConsoleSink set_console_sink(ConsoleSink sink);

}  // namespace bc
