#include "report/font_fallback.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_map>

namespace bc::report {
namespace {

// Debian's paths of the fonts tried before asking fontconfig, broadest first.
const char* const REGULAR_FONTS[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};
const char* const BOLD_FONTS[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
};

constexpr size_t MAX_CANDIDATES = 4;

bool is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool has_truetype_extension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".ttf" || ext == ".ttc";
}

class Registry {
  public:
    static Registry& instance() {
        static Registry* registry = new Registry;  // lives as long as the process
        return *registry;
    }

    std::vector<FontFile> candidates(char32_t cp, bool bold) {
        std::lock_guard lock(mutex_);
        const auto key = std::make_pair(cp, bold);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        std::vector<FontFile> found;
        add_known(found, cp, bold ? BOLD_FONTS : REGULAR_FONTS);
        add_known(found, cp, bold ? REGULAR_FONTS : BOLD_FONTS);
        add_from_fontconfig(found, cp, bold);
        cache_.emplace(key, found);
        return found;
    }

  private:
    Registry() { initialised_ = FcInit() == FcTrue; }

    template <size_t N>
    void add_known(std::vector<FontFile>& found, char32_t cp, const char* const (&paths)[N]) {
        for (const char* path : paths) {
            FontFile font{path, 0};
            if (found.size() < MAX_CANDIDATES && has_char_locked(font, cp) &&
                std::find(found.begin(), found.end(), font) == found.end()) {
                found.push_back(font);
            }
        }
    }

    bool has_char_locked(const FontFile& font, char32_t cp) {
        const auto key = std::make_pair(font.path, font.index);
        auto it = charsets_.find(key);
        if (it == charsets_.end()) {
            FcCharSet* charset = nullptr;
            if (initialised_ && is_file(font.path)) {
                int count = 0;
                FcPattern* pattern =
                    FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(font.path.c_str()), font.index,
                                    nullptr, &count);
                FcCharSet* found = nullptr;
                if (pattern &&
                    FcPatternGetCharSet(pattern, FC_CHARSET, 0, &found) == FcResultMatch) {
                    charset = FcCharSetCopy(found);
                }
                if (pattern) FcPatternDestroy(pattern);
            }
            it = charsets_.emplace(key, charset).first;
        }
        return it->second && FcCharSetHasChar(it->second, cp) == FcTrue;
    }

    void add_from_fontconfig(std::vector<FontFile>& found, char32_t cp, bool bold) {
        if (!initialised_ || found.size() >= MAX_CANDIDATES) return;
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar(wanted, cp);
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcCharSetDestroy(wanted);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
        if (!fonts) return;

        // Three passes: sans-serif faces of the wanted weight (the report's
        // look), then any face of that weight, then any.
        for (int pass = 0; pass < 3 && found.size() < MAX_CANDIDATES; ++pass) {
            for (int i = 0; i < fonts->nfont && found.size() < MAX_CANDIDATES; ++i) {
                FcPattern* font = fonts->fonts[i];
                FcChar8* file = nullptr;
                FcChar8* format = nullptr;
                FcCharSet* charset = nullptr;
                int index = 0;
                int weight = FC_WEIGHT_REGULAR;
                FcBool variable = FcFalse;
                if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
                if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
                if (FcCharSetHasChar(charset, cp) != FcTrue) continue;
                // Only glyf outlines: the writer cannot embed CFF fonts.
                if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                    std::string(reinterpret_cast<const char*>(format)) != "TrueType")
                    continue;
                FcPatternGetBool(font, FC_VARIABLE, 0, &variable);
                if (variable) continue;
                FcPatternGetInteger(font, FC_INDEX, 0, &index);
                FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
                const bool is_bold = weight >= FC_WEIGHT_DEMIBOLD;
                if (pass < 2 && is_bold != bold) continue;
                FontFile candidate{reinterpret_cast<const char*>(file), index & 0xFFFF};
                if (pass == 0 && candidate.path.find("Serif") != std::string::npos) continue;
                if (!has_truetype_extension(candidate.path)) continue;
                if (std::find(found.begin(), found.end(), candidate) != found.end()) continue;
                found.push_back(candidate);
            }
        }
        FcFontSetDestroy(fonts);
    }

    std::mutex mutex_;
    bool initialised_ = false;
    std::map<std::pair<std::string, int>, FcCharSet*> charsets_;
    std::map<std::pair<char32_t, bool>, std::vector<FontFile>> cache_;
};

}  // namespace

std::vector<FontFile> fallback_fonts_for(char32_t code_point, bool bold) {
    return Registry::instance().candidates(code_point, bold);
}

}  // namespace bc::report
