#include "util/console.h"

#include <QString>
#include <cstdio>
#include <mutex>

namespace bc {
namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

ConsoleSink& sink_slot() {
    static ConsoleSink sink;
    return sink;
}

}  // namespace

void console_line(std::string_view line) {
    std::lock_guard lock(console_mutex());
    if (const ConsoleSink& sink = sink_slot()) {
        sink(std::string(line));
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void console_line(const char* line) { console_line(std::string_view(line)); }

void console_line(const std::string& line) { console_line(std::string_view(line)); }

void console_line(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    console_line(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

void console_line_with_trace(std::string_view line, const std::string& trace) {
    std::string text(line);
    if (!trace.empty()) {
        text += '\n';
        text += trace;
        if (text.back() == '\n') text.pop_back();
    }
    console_line(text);
}

ConsoleSink set_console_sink(ConsoleSink sink) {
    std::lock_guard lock(console_mutex());
    ConsoleSink previous = std::move(sink_slot());
    sink_slot() = std::move(sink);
    return previous;
}

}  // namespace bc
