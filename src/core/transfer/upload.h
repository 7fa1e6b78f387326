#pragma once
// Uploads of local files into a client's file system, through the agent's
// file-write request: the whole file in standard Base64 in one JSON body.

#include <QString>
#include <optional>
#include <string>

#include "util/json_field.h"

namespace bc {
class ClientConnection;
}

namespace bc::transfer {

// The file's bytes, read whole, in standard Base64 (padded, no line
// breaks); nullopt with the reason in *error when it cannot be read.
std::optional<std::string> read_base64(const QString& local_path, QString* error);

// POST "/api/files/write" {"path", "content", "encoding": "base64"}; the
// agent's reply (a failed reply when it cannot be reached).
Json send_file(const ClientConnection& client, const QString& destination, std::string base64,
               double timeout);

// POST "/api/files/mkdir" {"path"}.
Json make_folder(const ClientConnection& client, const QString& destination, double timeout = 5.0);

}  // namespace bc::transfer
