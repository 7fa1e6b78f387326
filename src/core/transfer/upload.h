#pragma once
// The local half of an upload: a file's bytes as the Base64 text that the
// agent's file-write request carries (api::files::write_base64).

#include <QString>
#include <optional>
#include <string>

namespace bc::transfer {

// The file's bytes, read whole, in standard Base64 (padded, no line
// breaks); nullopt with the reason in *error when it cannot be read.
std::optional<std::string> read_base64(const QString& local_path, QString* error);

}  // namespace bc::transfer
