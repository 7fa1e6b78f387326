#pragma once
// The imaging module's interface: the functions of lanczos.h that need
// libvips, in a shared library of their own (libbrindlecove-imaging.so,
// installed beside the console). A program that does not link the module
// loads it on first use, so libvips and its many libraries stay out of the
// memory of a console that never shows a live view or broadcasts.
//
// The module exports one C function, brindlecove_imaging_functions(), which
// returns its table; a table of another version is refused. The module is
// built with the programs from the same sources and is never unloaded.

#include <QImage>
#include <QSize>
#include <string>
#include <string_view>

#include "image/lanczos.h"
#include "protocol/result.h"

namespace bc::image {

inline constexpr int kImagingVersion = 1;
inline constexpr const char* kImagingModuleName = "libbrindlecove-imaging.so";

struct ImagingFunctions {
    int version;
    Result<QImage> (*decode_and_fit)(std::string_view encoded, QSize bound);
    Result<QImage> (*shrink_to_fit)(const QImage& image, QSize bound);
    Result<std::string> (*encode_screen)(const BgrxView& screen, QSize bound, int quality,
                                         QSize* shown);
    Result<std::string> (*encode_image)(const QImage& image, QSize bound, int quality,
                                        QSize* shown);
};

}  // namespace bc::image

extern "C" const bc::image::ImagingFunctions* brindlecove_imaging_functions();
