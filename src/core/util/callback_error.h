#pragma once
// The callback-error handler: where an exception that escapes a callback
// (a button, a timer, a call handed to the UI thread, a worker's job) is
// reported, so the console prints it and keeps running.
//
// Until a handler is installed, print_callback_error() reports.

#include <functional>
#include <string>

namespace bc {

// type name, message, stack trace
using CallbackErrorHandler = std::function<void(const std::string& type, const std::string& message,
                                                const std::string& trace)>;

// Prints "[QT ERROR] {type}: {message}" and the stack trace.
void print_callback_error(const std::string& type, const std::string& message,
                          const std::string& trace);

void set_callback_error_handler(CallbackErrorHandler handler);

// Reports the exception being handled; call only inside a catch block.
// Safe on any thread.
void report_current_exception();

}  // namespace bc
