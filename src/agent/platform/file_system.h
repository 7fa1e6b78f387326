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

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "http.h"
#include "outcome.h"
#include "protocol/files.h"

namespace bc::agent {

// A file being written (FileSystem::begin_write): the bytes go into a
// temporary file in the file's folder, which commit() renames over the
// name, so a reader never sees half a file and a link at the name is
// replaced, never followed. Dropped without a commit, the temporary file is
// removed and the name is left as it was.
class FileWriter {
  public:
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    Outcome<void> append(std::string_view bytes);
    // In place, for an upload whose content has to be rewritten as it came.
    Outcome<void> write_at(long long offset, std::string_view bytes);
    // Up to `max` bytes at `offset`; empty at the end.
    Outcome<std::string> read_at(long long offset, std::size_t max) const;
    // Empty again.
    Outcome<void> clear();
    long long size() const { return size_; }
    // The owner and mode of the file it replaces (or of the folder's owner),
    // then the rename over the name. Once only.
    Outcome<void> commit();

  private:
    friend class FileSystem;
    FileWriter() = default;
    Error failed(int err);

    int folder_ = -1;
    int fd_ = -1;
    std::string temporary_;  // its name in the folder
    std::string name_;       // the file's name in the folder
    std::string path_;       // the normalised remote path, for errors
    mode_t mode_ = 0644;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    long long size_ = 0;
};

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
    // A file written piece by piece (an upload as it arrives): the checks
    // of write_file() on the path, then a FileWriter.
    Outcome<std::unique_ptr<FileWriter>> begin_write(const std::string& path) const;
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
