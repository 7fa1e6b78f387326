#pragma once
// Shared pieces of the fuzz targets: the bytes of one input. The targets
// that read files of the configuration folder also take fuzz_home.h.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bc::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline std::string_view view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace bc::fuzz
