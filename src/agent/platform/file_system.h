#pragma once
// The file endpoints' access to the real file system.
//
// Remote paths are absolute ("/home/ann/notes.txt"). With a root folder
// configured, "/" names that folder and no path, link or ".." can lead
// outside it (every lookup goes through openat2 with RESOLVE_IN_ROOT);
// without one, "/" is the machine's root.
//
// Rules for every path a request names:
// - it must be absolute, at most 4096 bytes, without NUL bytes and without
//   ".." components (refused with 400 and a text that says so);
// - reads (list, properties, download) follow links, inside the root;
// - writes never follow a link at the last component: a write replaces a
//   link by a file (a temporary file renamed over the name), mkdir and
//   rename refuse an existing name, delete removes the link itself, and a
//   recursive delete never descends through a link;
// - nothing outside the named path (and its temporary file) is touched.
//
// Running as root, new files and folders take the owner of the folder they
// are made in, and a replaced file keeps its owner and mode.

#include <memory>
#include <string>
#include <string_view>

#include "http.h"
#include "outcome.h"
#include "protocol/files.h"

namespace bc::agent {

class FileSystem {
  public:
    // `root` empty: the whole file system. Fails when the root cannot be
    // opened as a folder.
    static Outcome<std::shared_ptr<FileSystem>> open(const std::string& root);
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Folders first, then files, each by name.
    Outcome<protocol::files::ListReply> list(const std::string& path) const;
    Outcome<protocol::files::Properties> properties(const std::string& path) const;
    // A regular file opened for reading; its name goes to `name`.
    Outcome<std::shared_ptr<FileStream>> open_file(const std::string& path,
                                                   std::string* name = nullptr) const;
    Outcome<void> make_folder(const std::string& path) const;
    Outcome<void> write_file(const std::string& path, std::string_view bytes) const;
    Outcome<void> rename(const std::string& old_path, const std::string& new_path) const;
    Outcome<void> remove(const std::string& path) const;

    const std::string& root() const { return root_; }

    // The checked, normalised form of a request's path ("/a//b/" -> "/a/b").
    static Outcome<std::string> normalise(const std::string& path);

    static constexpr std::size_t kMaxListing = 20000;  // entries per listing

  private:
    FileSystem(int root_fd, std::string root, bool sandboxed);

    struct Parent;
    Outcome<int> open_at(const std::string& normal, int flags) const;
    Outcome<Parent> open_parent(const std::string& normal) const;

    int root_fd_;
    std::string root_;
    bool sandboxed_;
};

}  // namespace bc::agent
