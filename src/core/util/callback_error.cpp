#include "util/callback_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "util/console.h"
#include "util/printable.h"
#include "util/stack_trace.h"

namespace bc {
namespace {

std::mutex g_handler_mutex;
CallbackErrorHandler g_handler;

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return (status == 0 && out) ? std::string(out.get()) : std::string(name);
}

std::string current_exception_type() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown");
}

}  // namespace

void print_callback_error(const std::string& type, const std::string& message,
                          const std::string& trace) {
    // The message of an error may quote outside text (a reply, a file).
    console_line_with_trace("[QT ERROR] " + type + ": " + printable(message), trace);
}

void set_callback_error_handler(CallbackErrorHandler handler) {
    std::lock_guard lock(g_handler_mutex);
    g_handler = std::move(handler);
}

void report_current_exception() {
    const std::string type = current_exception_type();
    std::string message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "(no message)";
    }
    const std::string trace = current_stack_trace(2);
    CallbackErrorHandler handler;
    {
        std::lock_guard lock(g_handler_mutex);
        handler = g_handler;
    }
    if (handler)
        handler(type, message, trace);
    else
        print_callback_error(type, message, trace);
}

}  // namespace bc
