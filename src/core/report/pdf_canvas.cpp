#include "report/pdf_canvas.h"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>

#include <QList>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "report/font_fallback.h"

namespace bc::report {
namespace {

constexpr double K = 72.0 / 25.4;  // points per millimetre
constexpr double LINE_WIDTH_MM = 0.2;

// Windows-1252 bytes 0x80..0x9F and the characters they stand for.
constexpr std::array<char16_t, 32> CP1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of a character, or 0 when it has none.
unsigned char cp1252_byte(char32_t cp) {
    if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<unsigned char>(cp);
    for (size_t i = 0; i < CP1252_HIGH.size(); ++i)
        if (CP1252_HIGH[i] != 0 && CP1252_HIGH[i] == cp)
            return static_cast<unsigned char>(0x80 + i);
    return 0;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The ToUnicode map of a font that libharu's UTF-8 encoder drives: its
// codes are the characters' own UTF-16 values. (libharu writes a CID map in
// that place, which readers reject.)
std::string identity_to_unicode_cmap() {
    std::vector<std::string> ranges;
    char buffer[64];
    for (unsigned hi = 0; hi < 256; ++hi) {
        if (hi >= 0xD8 && hi <= 0xDF) continue;  // surrogates
        std::snprintf(buffer, sizeof buffer, "<%02X00> <%02XFF> <%02X00>\n", hi, hi, hi);
        ranges.emplace_back(buffer);
    }
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (size_t i = 0; i < ranges.size(); i += 100) {
        const size_t n = std::min<size_t>(100, ranges.size() - i);
        cmap += std::to_string(n) + " beginbfrange\n";
        for (size_t k = i; k < i + n; ++k) cmap += ranges[k];
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// One character as laid out: its face and its width at the current size.
struct Glyph {
    char32_t cp;
    int face;
    double width;  // mm
};

}  // namespace

struct PdfCanvas::Impl {
    struct Face {
        HPDF_Font font = nullptr;
        bool winansi = false;
        std::array<short, 256> byte_widths{};         // Helvetica, by byte
        std::unordered_map<char32_t, int> cp_widths;  // fallback fonts
    };

    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
    QString error;
    int page_count = 0;

    double x = MARGIN;
    double y = MARGIN;
    bool bold = false;
    double size_pt = 12;
    Rgb text_color{};
    Rgb fill_color{};

    // What the current page's content stream has in force.
    int page_face = -1;
    double page_size = -1;
    double page_word_space = 0;
    bool page_fill_known = false;
    Rgb page_fill{};

    std::vector<Face> faces;  // 0 Helvetica, 1 Helvetica-Bold, then fallback fonts
    std::map<std::pair<std::string, int>, int> face_of_file;   // -1: could not be loaded
    std::unordered_map<unsigned long long, int> face_of_char;  // (cp, bold) -> face
    bool utf_encoders = false;

    static void HPDF_STDCALL on_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (self->error.isEmpty()) {
            self->error = QStringLiteral("PDF writer error 0x%1 (detail %2)")
                              .arg(QString::number(error_no, 16), QString::number(detail_no));
        }
    }

    Impl() {
        doc = HPDF_New(&Impl::on_error, this);
        if (!doc) {
            error = QStringLiteral("cannot create a PDF document");
            return;
        }
        HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
        for (const char* name : {"Helvetica", "Helvetica-Bold"}) {
            Face face;
            face.font = HPDF_GetFont(doc, name, "WinAnsiEncoding");
            face.winansi = true;
            for (int b = 0; b < 256; ++b) {
                char32_t cp = static_cast<char32_t>(b);
                if (b >= 0x80 && b < 0xA0) cp = CP1252_HIGH[static_cast<size_t>(b - 0x80)];
                face.byte_widths[static_cast<size_t>(b)] =
                    face.font && cp ? static_cast<short>(HPDF_Font_GetUnicodeWidth(
                                          face.font, static_cast<HPDF_UNICODE>(cp)))
                                    : 0;
            }
            faces.push_back(std::move(face));
        }
    }

    ~Impl() {
        if (doc) HPDF_Free(doc);
    }

    bool failed() const { return !error.isEmpty(); }

    // --- Fonts ---

    int load_face(const FontFile& file) {
        const auto key = std::make_pair(file.path, file.index);
        if (auto it = face_of_file.find(key); it != face_of_file.end()) return it->second;
        if (!utf_encoders) {
            HPDF_UseUTFEncodings(doc);
            utf_encoders = true;
        }
        // A font that libharu cannot take is skipped, not a failure of the report.
        const QString saved_error = error;
        const char* name = nullptr;
        if (file.path.size() > 4 && (file.path.compare(file.path.size() - 4, 4, ".ttc") == 0 ||
                                     file.path.compare(file.path.size() - 4, 4, ".TTC") == 0)) {
            name = HPDF_LoadTTFontFromFile2(doc, file.path.c_str(),
                                            static_cast<HPDF_UINT>(file.index), HPDF_TRUE);
        } else {
            name = HPDF_LoadTTFontFromFile(doc, file.path.c_str(), HPDF_TRUE);
        }
        HPDF_Font font = name ? HPDF_GetFont(doc, name, "UTF-8") : nullptr;
        if (font) replace_to_unicode(font);
        int index = -1;
        if (font) {
            Face face;
            face.font = font;
            faces.push_back(std::move(face));
            index = static_cast<int>(faces.size()) - 1;
        } else {
            HPDF_ResetError(doc);
            error = saved_error;
        }
        face_of_file.emplace(key, index);
        return index;
    }

    void replace_to_unicode(HPDF_Font font) {
        static const std::string cmap = identity_to_unicode_cmap();
        HPDF_Dict stream = HPDF_DictStream_New(font->mmgr, doc->xref);
        if (!stream) return;
        stream->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
        if (HPDF_Stream_Write(stream->stream, reinterpret_cast<const HPDF_BYTE*>(cmap.data()),
                              static_cast<HPDF_UINT>(cmap.size())) == HPDF_OK) {
            HPDF_Dict_Add(font, "ToUnicode", stream);
        }
    }

    int face_for(char32_t cp, bool want_bold) {
        if (cp1252_byte(cp) != 0) return want_bold ? 1 : 0;
        const unsigned long long key =
            (static_cast<unsigned long long>(cp) << 1) | (want_bold ? 1 : 0);
        if (auto it = face_of_char.find(key); it != face_of_char.end()) return it->second;
        int chosen = -1;
        for (const FontFile& file : fallback_fonts_for(cp, want_bold)) {
            chosen = load_face(file);
            if (chosen >= 0) break;
        }
        if (chosen < 0 && cp != 0xFFFD) chosen = -2;  // no font has it
        face_of_char.emplace(key, chosen);
        return chosen;
    }

    double glyph_width_units(int face_index, char32_t cp) {
        Face& face = faces[static_cast<size_t>(face_index)];
        if (face.winansi) return face.byte_widths[cp1252_byte(cp)];
        auto it = face.cp_widths.find(cp);
        if (it == face.cp_widths.end()) {
            it = face.cp_widths
                     .emplace(cp,
                              HPDF_Font_GetUnicodeWidth(face.font, static_cast<HPDF_UNICODE>(cp)))
                     .first;
        }
        return it->second;
    }

    // The characters of a text with their faces and widths.
    std::vector<Glyph> prepare(std::string_view utf8, bool keep_newlines) {
        std::u32string cps;
        bool ascii = true;
        for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            cps.assign(utf8.begin(), utf8.end());
        } else {
            const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
                                     .normalized(QString::NormalizationForm_C);
            const QList<uint> ucs4 = text.toUcs4();
            cps.assign(ucs4.begin(), ucs4.end());
        }
        std::vector<Glyph> glyphs;
        glyphs.reserve(cps.size());
        const double scale = size_pt / 1000.0 / K;
        for (char32_t cp : cps) {
            if (cp == U'\n' && keep_newlines) {
                glyphs.push_back({cp, bold ? 1 : 0, 0});
                continue;
            }
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = U' ';
            if (cp > 0xFFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
            int face = face_for(cp, bold);
            if (face == -2) {
                // No installed font has it: the replacement character, or "?".
                cp = 0xFFFD;
                face = face_for(cp, bold);
            }
            if (face < 0) {
                cp = U'?';
                face = bold ? 1 : 0;
            }
            glyphs.push_back({cp, face, glyph_width_units(face, cp) * scale});
        }
        return glyphs;
    }

    static double width_of(const std::vector<Glyph>& glyphs, size_t from, size_t to) {
        double w = 0;
        for (size_t i = from; i < to; ++i) w += glyphs[i].width;
        return w;
    }

    // --- Pages and drawing ---

    void new_page() {
        page = HPDF_AddPage(doc);
        if (!page) return;
        ++page_count;
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(LINE_WIDTH_MM * K));
        page_face = -1;
        page_size = -1;
        page_word_space = 0;
        page_fill_known = false;
        x = MARGIN;
        y = MARGIN;
    }

    void use_fill(Rgb c) {
        if (page_fill_known && page_fill.r == c.r && page_fill.g == c.g && page_fill.b == c.b)
            return;
        HPDF_Page_SetRGBFill(page, static_cast<HPDF_REAL>(c.r / 255.0),
                             static_cast<HPDF_REAL>(c.g / 255.0),
                             static_cast<HPDF_REAL>(c.b / 255.0));
        page_fill = c;
        page_fill_known = true;
    }

    static HPDF_REAL px(double mm) { return static_cast<HPDF_REAL>(mm * K); }
    static HPDF_REAL py(double mm) { return static_cast<HPDF_REAL>((PAGE_HEIGHT - mm) * K); }

    // A cell of the layout: page break, rectangle, text, then the position.
    enum class Next { Right, Below, NextLine };
    void cell(double w, double h, const std::vector<Glyph>& glyphs, size_t from, size_t to,
              bool border, bool filled, Align align, Next next, double word_space = 0) {
        if (!page) return;
        if (y + h > PAGE_BREAK_Y) {
            const double keep_x = x;
            new_page();
            if (!page) return;
            x = keep_x;
        }
        if (w == 0) w = PAGE_WIDTH - MARGIN - x;
        if (filled || border) {
            if (filled) use_fill(fill_color);
            HPDF_Page_Rectangle(page, px(x), py(y + h), px(w), px(h));
            if (filled && border)
                HPDF_Page_FillStroke(page);
            else if (filled)
                HPDF_Page_Fill(page);
            else
                HPDF_Page_Stroke(page);
        }
        if (from < to) draw_text(w, h, glyphs, from, to, align, word_space);
        switch (next) {
            case Next::Right:
                x += w;
                break;
            case Next::Below:
                y += h;
                break;
            case Next::NextLine:
                y += h;
                x = MARGIN;
                break;
        }
    }

    void draw_text(double w, double h, const std::vector<Glyph>& glyphs, size_t from, size_t to,
                   Align align, double word_space) {
        double width = width_of(glyphs, from, to);
        for (size_t i = from; i < to; ++i)
            if (glyphs[i].cp == U' ') width += word_space;
        const double dx = align == Align::Center ? (w - width) / 2 : CELL_MARGIN;
        const double baseline = y + 0.5 * h + 0.3 * (size_pt / K);
        double pen = x + dx;

        HPDF_Page_BeginText(page);
        use_fill(text_color);
        std::string run;
        size_t i = from;
        while (i < to) {
            const int face = glyphs[i].face;
            run.clear();
            double run_width = 0;
            size_t j = i;
            for (; j < to && glyphs[j].face == face; ++j) {
                const char32_t cp = glyphs[j].cp;
                if (faces[static_cast<size_t>(face)].winansi) {
                    run += static_cast<char>(cp1252_byte(cp));
                } else {
                    append_utf8(run, cp);
                }
                run_width += glyphs[j].width + (cp == U' ' ? word_space : 0);
            }
            if (face != page_face || size_pt != page_size) {
                HPDF_Page_SetFontAndSize(page, faces[static_cast<size_t>(face)].font,
                                         static_cast<HPDF_REAL>(size_pt));
                page_face = face;
                page_size = size_pt;
            }
            // Word spacing applies to the single-byte blank, which only the
            // Helvetica runs hold.
            const double ws = faces[static_cast<size_t>(face)].winansi ? word_space : 0;
            if (ws != page_word_space) {
                HPDF_Page_SetWordSpace(page, static_cast<HPDF_REAL>(ws * K));
                page_word_space = ws;
            }
            HPDF_Page_TextOut(page, px(pen), py(baseline), run.c_str());
            pen += run_width;
            i = j;
        }
        HPDF_Page_EndText(page);
    }
};

PdfCanvas::PdfCanvas() : d_(std::make_unique<Impl>()) {}
PdfCanvas::~PdfCanvas() = default;

void PdfCanvas::add_page() {
    if (d_->doc) d_->new_page();
}

void PdfCanvas::set_font(bool bold, double size_pt) {
    d_->bold = bold;
    d_->size_pt = size_pt;
}

void PdfCanvas::set_text_color(Rgb color) { d_->text_color = color; }
void PdfCanvas::set_fill_color(Rgb color) { d_->fill_color = color; }

double PdfCanvas::y() const { return d_->y; }
int PdfCanvas::pages() const { return d_->page_count; }

void PdfCanvas::gap(double height) {
    d_->y += height;
    d_->x = MARGIN;
}

void PdfCanvas::line(double height, std::string_view utf8, Align align, bool filled) {
    if (!d_->page) return;
    const std::vector<Glyph> glyphs = d_->prepare(utf8, false);
    d_->cell(0, height, glyphs, 0, glyphs.size(), false, filled, align, Impl::Next::NextLine);
}

void PdfCanvas::framed_cell(double width, double height, std::string_view utf8) {
    if (!d_->page) return;
    const std::vector<Glyph> glyphs = d_->prepare(utf8, false);
    d_->cell(width, height, glyphs, 0, glyphs.size(), true, false, Align::Left, Impl::Next::Right);
}

void PdfCanvas::end_row(double height) { gap(height); }

void PdfCanvas::paragraph(double h, std::string_view utf8) {
    if (!d_->page) return;
    Impl& d = *d_;
    const std::vector<Glyph> s = d.prepare(utf8, true);
    const double w = PAGE_WIDTH - MARGIN - d.x;
    const double wmax = w - 2 * CELL_MARGIN;
    size_t nb = s.size();
    if (nb > 0 && s[nb - 1].cp == U'\n') --nb;

    // Lines break at blanks; a word longer than a line breaks between
    // characters; every line but the last of a block is justified.
    size_t i = 0, j = 0;
    long sep = -1;
    double l = 0, ls = 0;
    int ns = 0;
    const auto emit = [&](size_t from, size_t to, double word_space) {
        d.cell(w, h, s, from, to, false, false, Align::Left, Impl::Next::Below, word_space);
    };
    while (i < nb) {
        const char32_t c = s[i].cp;
        if (c == U'\n') {
            emit(j, i, 0);
            ++i;
            sep = -1;
            j = i;
            l = 0;
            ns = 0;
            continue;
        }
        if (c == U' ') {
            sep = static_cast<long>(i);
            ls = l;
            ++ns;
        }
        l += s[i].width;
        if (l > wmax) {
            if (sep == -1) {
                if (i == j) ++i;
                emit(j, i, 0);
            } else {
                const double ws = ns > 1 ? (wmax - ls) / (ns - 1) : 0;
                emit(j, static_cast<size_t>(sep), ws);
                i = static_cast<size_t>(sep) + 1;
            }
            sep = -1;
            j = i;
            l = 0;
            ns = 0;
        } else {
            ++i;
        }
    }
    emit(j, i, 0);
    d.x = MARGIN;
}

Result<QByteArray> PdfCanvas::finish() {
    Impl& d = *d_;
    if (d.failed()) return Failure{d.error};
    if (!d.doc) return Failure{QStringLiteral("cannot create a PDF document")};
    if (HPDF_SaveToStream(d.doc) != HPDF_OK || d.failed()) {
        return Failure{d.failed() ? d.error : QStringLiteral("cannot write the PDF document")};
    }
    QByteArray out;
    out.resize(static_cast<qsizetype>(HPDF_GetStreamSize(d.doc)));
    qsizetype filled = 0;
    while (filled < out.size()) {
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size() - filled);
        const HPDF_STATUS status =
            HPDF_ReadFromStream(d.doc, reinterpret_cast<HPDF_BYTE*>(out.data() + filled), &size);
        filled += size;
        if (status != HPDF_OK) break;  // HPDF_STREAM_EOF at the end
        if (size == 0) break;
    }
    if (filled != out.size()) return Failure{QStringLiteral("cannot read back the PDF document")};
    return out;
}

}  // namespace bc::report
