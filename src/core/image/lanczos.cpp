#include "image/lanczos.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "image/imaging_module.h"

// Defined by the imaging module; null here unless the program links it.
extern "C" const bc::image::ImagingFunctions* brindlecove_imaging_functions() __attribute__((weak));

namespace bc::image {
namespace {

struct Loaded {
    const ImagingFunctions* functions = nullptr;
    QString error;  // why there are none
};

// The module linked into the program, else the one beside the executable.
Loaded load() {
    using Entry = const ImagingFunctions* (*)();
    Entry entry = brindlecove_imaging_functions;
    if (!entry) {
        std::error_code failed;
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe", failed);
        if (failed) return {nullptr, QStringLiteral("the program's folder is unknown")};
        const std::string path = (program.parent_path() / kImagingModuleName).string();
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = ::dlerror();
            return {nullptr, QString::fromLocal8Bit(why ? why : path.c_str())};
        }
        entry = reinterpret_cast<Entry>(::dlsym(module, "brindlecove_imaging_functions"));
        if (!entry)
            return {nullptr, QStringLiteral("%1 has no table").arg(QString::fromStdString(path))};
    }
    const ImagingFunctions* functions = entry();
    if (!functions || functions->version != kImagingVersion)
        return {nullptr, QStringLiteral("the imaging module is of another version")};
    return {functions, QString()};
}

const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

Failure unavailable() {
    return Failure{QStringLiteral("Image library could not be started: %1").arg(loaded().error)};
}

}  // namespace

Result<QImage> decode_and_fit(std::string_view encoded, QSize bound) {
    const ImagingFunctions* f = loaded().functions;
    return f ? f->decode_and_fit(encoded, bound) : unavailable();
}

Result<QImage> shrink_to_fit(const QImage& image, QSize bound) {
    const ImagingFunctions* f = loaded().functions;
    return f ? f->shrink_to_fit(image, bound) : unavailable();
}

Result<std::string> encode_jpeg_fit(const BgrxView& screen, QSize bound, int quality,
                                    QSize* shown) {
    const ImagingFunctions* f = loaded().functions;
    return f ? f->encode_screen(screen, bound, quality, shown) : unavailable();
}

Result<std::string> encode_jpeg_fit(const QImage& image, QSize bound, int quality, QSize* shown) {
    const ImagingFunctions* f = loaded().functions;
    return f ? f->encode_image(image, bound, quality, shown) : unavailable();
}

}  // namespace bc::image
