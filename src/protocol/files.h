#pragma once
// The client's file system: listing, properties, folders, writing,
// renaming, deleting and downloading. The console's calls are in core
// (api/files.h).

#include <string>
#include <vector>

#include "protocol/reply.h"

namespace bc::protocol::files {

// A listing may hold 100,000 entries; the other replies are a status or one record.
inline constexpr Endpoint kList{"GET", "/api/files/list"};
inline constexpr Endpoint kProperties{"GET", "/api/files/properties", SMALL_REPLY_BYTES};
inline constexpr Endpoint kMkdir{"POST", "/api/files/mkdir", SMALL_REPLY_BYTES};
inline constexpr Endpoint kWrite{"POST", "/api/files/write", SMALL_REPLY_BYTES};
inline constexpr Endpoint kRename{"POST", "/api/files/rename", SMALL_REPLY_BYTES};
inline constexpr Endpoint kDelete{"POST", "/api/files/delete", SMALL_REPLY_BYTES};
inline constexpr Endpoint kDownload{"GET", "/api/files/download"};

inline constexpr double kTimeout = 5.0;  // s, every request of the Files tab

// --- Requests (built by the console, read by our agent) ---

// {"path"}: list, properties, download (as the query "path"), mkdir, delete.
struct PathRequest {
    std::string path;

    Json to_json() const;
    static Result<PathRequest> from_json(const Json& body);
};

// {"path", "content"[, "encoding": "base64"]}. Without "encoding" the
// content is the file's text as it is.
struct WriteRequest {
    std::string path;
    std::string content;
    bool base64 = false;  // "encoding" is "base64"

    Json to_json() const;
    // Refuses an "encoding" other than "base64" (or none).
    static Result<WriteRequest> from_json(const Json& body);
};

// {"old_path", "new_path"}
struct RenameRequest {
    std::string old_path;
    std::string new_path;

    Json to_json() const;
    static Result<RenameRequest> from_json(const Json& body);
};

// --- Replies (built by our agent, read by the console) ---

// One entry of a folder listing.
struct FileItem {
    std::string name;
    std::string path;  // the entry's full remote path
    bool is_dir = false;
    long long size = 0;       // bytes
    std::string modified;     // "YYYY-MM-DD HH:MM:SS", local time
    std::string permissions;  // "drwxr-xr-x"

    Json to_json() const;
    static FileItem from_json(const Json& item);  // tolerant: defaults for what is missing
};

// {"success": true, "path", "items": [...]}
struct ListReply {
    std::string path;
    std::vector<FileItem> items;

    Json to_json() const;
};

// A byte count as "{value with one decimal} {unit}", B to GB in steps of
// 1024 and TB for anything larger (1280 -> "1.2 KB"): the "size_formatted"
// of a properties record, and the console's size column.
std::string format_size(double bytes);

// The "properties" record.
struct Properties {
    std::string name;
    std::string path;
    std::string type;  // "Folder", "File", "Link", "Other"
    long long size = 0;
    std::string size_formatted;
    std::string permissions;
    std::string modified;
    std::string owner;
    std::string group;
    std::string link_target;  // links only

    Json to_json() const;
    static Properties from_json(const Json& record);  // tolerant
};

// {"success": true, "properties": {...}}
Json properties_reply(const Properties& properties);

// The reply of a write: {"success": true, "message", "size"}. The console
// reads only the status.
struct WriteReply {
    long long size = 0;  // the bytes written (decoded, for Base64)
    std::string message = "File written";

    Json to_json() const;
    static WriteReply from_json(const Json& reply);  // tolerant
};

// "items" of a listing reply: an array of file items, empty when missing
// or not an array.
Json read_items(const Json& reply);

// "properties" of a properties reply: an object, empty when missing.
Json read_properties(const Json& reply);

}  // namespace bc::protocol::files
