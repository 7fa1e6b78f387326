#include "transfer/download.h"

#include <exception>
#include <string>

#include "fileio/safe_file.h"
#include "protocol/json_field.h"
#include "protocol/json_parse.h"

namespace bc::transfer {
namespace {

// An error reply is read for its "error" text only; more than this of it is
// not kept.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

QString agent_error_text(const std::string& body, int status) {
    const ParsedJson reply = parse_json(body, kMaxErrorBody);
    const std::string error = reply ? field(reply.value, "error", "") : std::string();
    if (!error.empty()) return QString::fromStdString(error);
    return QStringLiteral("HTTP error %1").arg(status);
}

DownloadResult run(net::DirectRequest& request, const QString& destination,
                   const DownloadProgress& progress) {
    DownloadResult result;
    AtomicFileWriter file(destination);
    bool writing = false;
    QString write_error;
    std::string error_body;

    request.method = net::DirectRequest::Method::Get;
    request.body.reset();
    request.on_head = [&](const net::DirectResponse& head) {
        result.status = head.status;
        if (head.status != 200) return true;  // the body is the agent's error reply
        if (Result<void> opened = file.open(); !opened) {
            write_error = opened.error();
            return false;
        }
        writing = true;
        return true;
    };
    request.sink = [&](std::string_view chunk) {
        if (!writing) {
            if (error_body.size() < kMaxErrorBody)
                error_body.append(chunk.substr(0, kMaxErrorBody - error_body.size()));
            return true;
        }
        const auto size = static_cast<qint64>(chunk.size());
        if (Result<void> written = file.write(chunk.data(), size); !written) {
            write_error = written.error();
            return false;
        }
        result.bytes += size;
        if (progress) progress(chunk.size(), result.bytes);
        return true;
    };

    const net::DirectResponse response = net::direct_request(request);
    if (!write_error.isEmpty()) {
        result.error = write_error;
    } else if (result.status != 0 && result.status != 200) {
        result.error = agent_error_text(error_body, result.status);
    } else if (!response.ok()) {
        result.error = QString::fromStdString(response.error);
    } else if (!writing) {
        result.error = QStringLiteral("No reply from the agent");
    } else if (Result<void> committed = file.commit(); !committed) {
        result.error = committed.error();
    } else {
        result.ok = true;
        return result;
    }
    file.cancel();
    return result;
}

}  // namespace

DownloadResult download_to_file(net::DirectRequest request, const QString& destination,
                                const DownloadProgress& progress) {
    try {
        return run(request, destination, progress);
    } catch (const std::exception& e) {
        DownloadResult failed;
        failed.error = QString::fromUtf8(e.what());
        return failed;
    }
}

}  // namespace bc::transfer
