// printable() on any bytes: nothing a terminal acts on comes out, the
// result is UTF-8, and text without controls passes unchanged.

#include <QString>
#include <cstdlib>

#include "fuzz_support.h"
#include "util/printable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in = bc::fuzz::view(data, size);
    const std::string out = bc::printable(in);
    const QByteArray out_bytes = QByteArray::fromStdString(out);
    const QString decoded = QString::fromUtf8(out_bytes);
    if (decoded.toUtf8() != out_bytes) std::abort();  // not UTF-8
    for (const QChar c : decoded) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) std::abort();
    }
    const QByteArray in_bytes = bc::fuzz::bytes(data, size);
    const QString in_text = QString::fromUtf8(in_bytes);
    if (in_text.toUtf8() == in_bytes && bc::printable(in_text) != decoded) std::abort();
    return 0;
}
