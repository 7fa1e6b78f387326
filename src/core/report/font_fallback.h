#pragma once
// TrueType fonts for the characters that the PDF standard fonts cannot
// draw (everything outside Windows-1252: Polish and Cyrillic names, Greek,
// Indic scripts ...). Found at run time: first the fonts of a few Debian
// packages at their known paths (fonts-dejavu-core, fonts-noto-core), then
// whatever fontconfig knows that has the character.

#include <string>
#include <vector>

namespace bc::report {

struct FontFile {
    std::string path;
    int index = 0;  // face in a collection (.ttc)
    bool operator==(const FontFile&) const = default;
};

// Font files with a glyph for `code_point`, best first: the face of the
// wanted weight before the other one. Only TrueType outlines (what the PDF
// writer embeds); empty when no installed font has the character. Cached,
// thread-safe.
std::vector<FontFile> fallback_fonts_for(char32_t code_point, bool bold);

}  // namespace bc::report
