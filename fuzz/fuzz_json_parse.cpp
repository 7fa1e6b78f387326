// The bounded JSON reader on any text: it never throws, refuses what is too
// large or too deep, and what it accepts dumps and reads back the same.

#include <cstdlib>

#include "fuzz_support.h"
#include "protocol/json_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = bc::fuzz::view(data, size);
    // A small cap now and then, so the cap's edge is reached too.
    const std::size_t cap = (size > 0 && data[0] == '!') ? size / 2 : 1 << 20;
    const bc::ParsedJson p = bc::parse_json(text, cap);
    if (size > cap && p.status != bc::ParsedJson::Status::TooLarge) std::abort();
    if (!p.ok()) {
        if (p.message.empty() || p.message.size() > 300) std::abort();
        return 0;
    }
    const std::string dumped = p.value.dump();
    const bc::ParsedJson again = bc::parse_json(dumped, dumped.size());
    if (!again.ok() || again.value != p.value) std::abort();
    return 0;
}
