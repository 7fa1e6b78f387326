#include "util/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace bc {
namespace {

// "module(mangled+0x12) [0x...]" -> "module(demangled+0x12) [0x...]"
std::string demangle_frame(std::string_view frame) {
    const auto open = frame.find('(');
    const auto plus = frame.find('+', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || plus == std::string_view::npos || plus <= open + 1)
        return std::string(frame);
    const std::string mangled(frame.substr(open + 1, plus - open - 1));
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !name) return std::string(frame);
    return std::string(frame.substr(0, open + 1)) + name.get() + std::string(frame.substr(plus));
}

}  // namespace

std::string current_stack_trace(int skip_frames) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    std::string out = "Traceback (most recent call first):\n";
    if (!symbols) return out;
    for (int i = skip_frames; i < count; ++i) {
        out += "  ";
        out += demangle_frame(symbols.get()[i]);
        out += '\n';
    }
    return out;
}

}  // namespace bc
