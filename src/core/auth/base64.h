#pragma once
// RFC 4648 Base64 in both alphabets, with strict decoding: a character
// outside the alphabet or a wrong padding makes the decode fail instead of
// being skipped.

#include <QByteArray>
#include <optional>

namespace bc {

// URL-safe alphabet ("-" and "_"), with "=" padding.
QByteArray base64url_encode(const QByteArray& data);
// URL-safe alphabet without padding.
QByteArray base64url_encode_unpadded(const QByteArray& data);
// URL-safe alphabet; padding required (as Fernet tokens and keys carry it).
std::optional<QByteArray> base64url_decode(const QByteArray& text);
// Standard alphabet ("+" and "/"); padding required.
std::optional<QByteArray> base64_decode(const QByteArray& text);

}  // namespace bc
