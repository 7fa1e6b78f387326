#include "auth/base64.h"

namespace bc {
namespace {

std::optional<QByteArray> decode(const QByteArray& text, QByteArray::Base64Options alphabet) {
    // Qt tolerates missing padding even when aborting on errors; the
    // formats read here always carry it.
    if (text.size() % 4 != 0) return std::nullopt;
    auto result =
        QByteArray::fromBase64Encoding(text, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    return std::move(result.decoded);
}

}  // namespace

QByteArray base64url_encode(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding);
}

QByteArray base64url_encode_unpadded(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64url_decode(const QByteArray& text) {
    return decode(text, QByteArray::Base64UrlEncoding);
}

std::optional<QByteArray> base64_decode(const QByteArray& text) {
    return decode(text, QByteArray::Base64Encoding);
}

}  // namespace bc
