#pragma once
// A small page-layout writer over libharu for the reports: A4 portrait,
// lengths in millimetres measured from the page's top-left corner, margins
// of 10 mm, and an automatic page break for a cell that would end below
// 277 mm (20 mm above the bottom edge).
//
// Building blocks, as the report is laid out:
//   line(h, text)          a cell across the full width; the next element
//                          starts at the left margin below it
//   framed_cell(w, h, t)   a bordered cell, text not wrapped; the next one
//                          follows on its right; end_row(h) goes down
//   paragraph(h, text)     text wrapped over the full width, lines justified
//   gap(h)                 empty vertical space
// Text stands 1 mm in from a cell's left edge, vertically centred.
//
// Text is drawn in Helvetica (regular or bold) where Windows-1252 can hold
// it; runs of other characters are drawn with an embedded TrueType fallback
// font (report/font_fallback.h), so every name stays readable. Control
// characters are drawn as blanks; characters beyond U+FFFF as U+FFFD.

#include <QByteArray>
#include <QString>
#include <memory>
#include <string_view>

#include "protocol/result.h"

namespace bc::report {

struct Rgb {
    unsigned char r = 0, g = 0, b = 0;
};

class PdfCanvas {
  public:
    static constexpr double PAGE_WIDTH = 210;
    static constexpr double PAGE_HEIGHT = 297;
    static constexpr double MARGIN = 10;
    static constexpr double PAGE_BREAK_Y = 277;
    static constexpr double CELL_MARGIN = 1;

    enum class Align { Left, Center };

    PdfCanvas();
    ~PdfCanvas();
    PdfCanvas(const PdfCanvas&) = delete;
    PdfCanvas& operator=(const PdfCanvas&) = delete;

    void add_page();
    void set_font(bool bold, double size_pt);
    void set_text_color(Rgb color);
    void set_fill_color(Rgb color);

    double y() const;
    int pages() const;

    void gap(double height);
    void line(double height, std::string_view utf8, Align align = Align::Left, bool filled = false);
    void framed_cell(double width, double height, std::string_view utf8);
    void end_row(double height);
    void paragraph(double line_height, std::string_view utf8);

    // The finished document, or what went wrong while building it.
    Result<QByteArray> finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace bc::report
