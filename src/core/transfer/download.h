#pragma once
// A download to a local file that never leaves a wrong file behind.
//
// The body of a direct GET is streamed, chunk by chunk, into a temporary
// file beside the destination; that file takes the destination's place only
// when the whole body arrived with status 200. Any other status, a failed or
// stalled connection, or a local write error leaves the destination as it
// was and removes the temporary file. Never throws.
//
//   net::DirectRequest req = net::DirectRequest::to(client, "/api/files/download?path=%2Fa");
//   req.stall_timeout = 30;
//   DownloadResult r = download_to_file(req, "/home/me/a");
//   if (!r.ok) show(r.error);   // the agent's "error" text or the failure's

#include <QString>
#include <cstddef>
#include <functional>

#include "net/direct_request.h"

namespace bc::transfer {

struct DownloadResult {
    bool ok = false;
    int status = 0;    // the HTTP status; 0 when no reply came
    qint64 bytes = 0;  // body bytes written to the temporary file
    QString error;     // empty when ok
};

// Seen after each chunk is written: its size and the running total.
using DownloadProgress = std::function<void(std::size_t chunk, qint64 total)>;

// request.on_head and request.sink are the download's own; the other fields
// (url, headers, time-outs) are used as given.
DownloadResult download_to_file(net::DirectRequest request, const QString& destination,
                                const DownloadProgress& progress = {});

}  // namespace bc::transfer
