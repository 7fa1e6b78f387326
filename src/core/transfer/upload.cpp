#include "transfer/upload.h"

#include <QByteArray>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace bc::transfer {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint64_t encoded_length(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// The reason a file cannot be uploaded before it is read, or an empty text.
QString unreadable_reason(const QString& local_path, QFile& file) {
    const QFileInfo info(local_path);
    if (info.exists() && !info.isFile()) return QStringLiteral("Not a regular file");
    // Read in large pieces: Qt's own buffer would only add a copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QString reason = file.errorString();
        return reason.isEmpty() ? QStringLiteral("Cannot open the file") : reason;
    }
    return {};
}

}  // namespace

std::size_t encode_base64(const char* in, std::size_t size, char* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    char* start = out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t triple =
            (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out[0] = kAlphabet[(triple >> 18) & 63];
        out[1] = kAlphabet[(triple >> 12) & 63];
        out[2] = kAlphabet[(triple >> 6) & 63];
        out[3] = kAlphabet[triple & 63];
        out += 4;
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const std::uint32_t triple =
            (std::uint32_t(bytes[i]) << 16) | (two ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        out[0] = kAlphabet[(triple >> 18) & 63];
        out[1] = kAlphabet[(triple >> 12) & 63];
        out[2] = two ? kAlphabet[(triple >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return std::size_t(out - start);
}

std::optional<std::string> read_base64(const QString& local_path, QString* error) {
    QFile file(local_path);
    if (const QString reason = unreadable_reason(local_path, file); !reason.isEmpty()) {
        if (error) *error = reason;
        return std::nullopt;
    }
    QByteArray encoded;
    {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            if (error) *error = file.errorString();
            return std::nullopt;
        }
        encoded = bytes.toBase64();
    }  // the raw bytes go before the text copy is made
    return encoded.toStdString();
}

Base64File::Base64File(QString local_path) : path_(std::move(local_path)), file_(path_) {}

bool Base64File::open(QString* error) {
    const QString reason = unreadable_reason(path_, file_);
    if (!reason.isEmpty()) {
        if (error) *error = reason;
        return false;
    }
    file_size_ = file_left_ = static_cast<std::uint64_t>(std::max<qint64>(0, file_.size()));
    return true;
}

std::uint64_t Base64File::size() const { return encoded_length(file_size_); }

void Base64File::fail(const QString& reason) {
    error_ = reason;
    throw std::runtime_error(reason.toStdString());
}

std::size_t Base64File::read(char* out, std::size_t max) {
    std::size_t given = 0;
    while (given < max) {
        if (pending_at_ < pending_.size()) {
            const std::size_t n = std::min(max - given, pending_.size() - pending_at_);
            std::memcpy(out + given, pending_.data() + pending_at_, n);
            pending_at_ += n;
            given += n;
            continue;
        }
        if (file_left_ == 0) break;
        // Whole groups of three (the file's last bytes excepted), encoded
        // straight into libcurl's buffer; a room too small for one group
        // takes a group through pending_.
        const std::size_t room = max - given;
        const std::uint64_t take = room >= 4
                                       ? std::min<std::uint64_t>({file_left_, kPiece, room / 4 * 3})
                                       : std::min<std::uint64_t>(file_left_, 3);
        raw_.resize(std::max<std::size_t>(raw_.size(), std::size_t(take)));
        const qint64 got = file_.read(raw_.data(), qint64(take));
        if (got < 0) fail(file_.errorString());
        if (std::uint64_t(got) != take)
            fail(QStringLiteral("The file became shorter while it was being uploaded"));
        file_left_ -= take;
        if (room >= 4) {
            given += encode_base64(raw_.data(), std::size_t(take), out + given);
        } else {
            pending_.resize(std::size_t(encoded_length(take)));
            encode_base64(raw_.data(), std::size_t(take), pending_.data());
            pending_at_ = 0;
        }
    }
    return given;
}

bool Base64File::rewind() {
    if (!file_.isOpen() || !file_.seek(0)) return false;
    file_left_ = file_size_;
    pending_.clear();
    pending_at_ = 0;
    error_.clear();
    return true;
}

}  // namespace bc::transfer
