#pragma once
// The local half of an upload: a file's bytes as the Base64 text that the
// agent's file-write request carries (api::files::write_base64).
//
// Base64File reads and encodes the file a piece at a time while the request
// is sent, so an upload holds a few hundred KiB of it whatever the file's
// size; read_base64 holds the whole text.

#include <QFile>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/body_source.h"

namespace bc::transfer {

// The file's bytes, read whole, in standard Base64 (padded, no line
// breaks); nullopt with the reason in *error when it cannot be read.
std::optional<std::string> read_base64(const QString& local_path, QString* error);

// The same text as read_base64, as a request body read while it is sent.
class Base64File : public net::BodySource {
  public:
    explicit Base64File(QString local_path);

    // Opens the file and takes its size; false with the reason in *error
    // when it cannot be read (the same reasons as read_base64's).
    bool open(QString* error);

    // Why the file could not be read on while it was being sent; empty
    // while it could. A file that becomes shorter on the way counts.
    const QString& error() const { return error_; }

    std::uint64_t size() const override;
    std::size_t read(char* out, std::size_t max) override;
    bool rewind() override;

    // Bytes of the file encoded at most per piece.
    static constexpr std::size_t kPiece = 384 * 1024;

  private:
    [[noreturn]] void fail(const QString& reason);

    QString path_;
    QFile file_;
    std::uint64_t file_size_ = 0;
    std::uint64_t file_left_ = 0;  // bytes of the file not yet encoded
    std::vector<char> raw_;        // one piece of the file
    std::string pending_;          // encoded text not yet taken
    std::size_t pending_at_ = 0;
    QString error_;
};

// Standard Base64 of `size` bytes into out, which holds 4 * ceil(size / 3)
// bytes; returns that count.
std::size_t encode_base64(const char* in, std::size_t size, char* out);

}  // namespace bc::transfer
