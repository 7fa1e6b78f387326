#include "file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "text.h"

namespace bc::agent {
namespace {

using protocol::files::FileItem;
using protocol::files::Properties;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int release() { return std::exchange(fd, -1); }
};

Error errno_error(int err, const std::string& path) {
    switch (err) {
        case ENOENT:
            return {404, "No such file or folder: " + path};
        case EACCES:
        case EPERM:
            return {403, "Permission denied: " + path};
        case ENOTDIR:
            return {400, "Not a folder: " + path};
        case EXDEV:
            return {403, "The path leads outside the shared folder: " + path};
        case ELOOP:
            return {400, "The path is a link, or runs through too many links: " + path};
        case EEXIST:
            return {409, "Already exists: " + path};
        case ENOTEMPTY:
            return {409, "The folder is not empty: " + path};
        case EISDIR:
            return {409, "Is a folder: " + path};
        case ENAMETOOLONG:
            return {400, "The name is too long: " + path};
        case EROFS:
            return {403, "Read-only file system: " + path};
        case ENOSPC:
            return {507, "No space left on the device: " + path};
        case EDQUOT:
            return {507, "Disk quota exceeded: " + path};
        case EBUSY:
            return {409, "In use: " + path};
        default:
            return {500, std::string(std::strerror(err)) + ": " + path};
    }
}

int openat2_call(int dirfd, const char* path, int flags, unsigned long long resolve) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = resolve;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string permissions(mode_t mode) {
    std::string p = "----------";
    if (S_ISDIR(mode))
        p[0] = 'd';
    else if (S_ISLNK(mode))
        p[0] = 'l';
    else if (S_ISCHR(mode))
        p[0] = 'c';
    else if (S_ISBLK(mode))
        p[0] = 'b';
    else if (S_ISFIFO(mode))
        p[0] = 'p';
    else if (S_ISSOCK(mode))
        p[0] = 's';
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400 >> i)) p[static_cast<std::size_t>(i + 1)] = rwx[i];
    if (mode & S_ISUID) p[3] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID) p[6] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX) p[9] = (mode & S_IXOTH) ? 't' : 'T';
    return p;
}

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) return pw.pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid) {
    std::vector<char> buffer(16384);
    group gr{}, *found = nullptr;
    if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found) return gr.gr_name;
    return std::to_string(gid);
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string last_component(const std::string& normal) {
    return normal == "/" ? "/" : normal.substr(normal.rfind('/') + 1);
}

bool less_name(const FileItem& a, const FileItem& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    const auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string la = lower(a.name), lb = lower(b.name);
    return la != lb ? la < lb : a.name < b.name;
}

// Removes the folder open as `fd` (its content; the caller removes the folder).
int remove_content(int fd, int depth) {
    if (depth > 256) return ELOOP;
    const int dup_fd = ::dup(fd);
    if (dup_fd < 0) return errno;
    DIR* dir = fdopendir(dup_fd);
    if (!dir) {
        const int err = errno;
        ::close(dup_fd);
        return err;
    }
    int failure = 0;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) failure = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd sub(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) {
                failure = errno;
                continue;
            }
            if (const int err = remove_content(sub.fd, depth + 1); err != 0) {
                failure = err;
                continue;
            }
            if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) failure = errno;
        } else if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            failure = errno;
        }
    }
    return failure;
}

std::string temporary_name(const std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    std::string base = name.size() > 180 ? name.substr(0, 180) : name;
    return "." + base + ".bc-" + suffix;
}

}  // namespace

struct FileSystem::Parent {
    Fd fd;
    std::string name;   // the last component
    struct stat st {};  // of the parent folder
};

FileSystem::FileSystem(int root_fd, std::string root, bool sandboxed)
    : root_fd_(root_fd), root_(std::move(root)), sandboxed_(sandboxed) {}

FileSystem::~FileSystem() { ::close(root_fd_); }

Outcome<std::shared_ptr<FileSystem>> FileSystem::open(const std::string& root) {
    const std::string folder = root.empty() ? "/" : root;
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_error(errno, folder);
    return std::shared_ptr<FileSystem>(new FileSystem(fd, folder, !root.empty() && root != "/"));
}

Outcome<std::string> FileSystem::normalise(const std::string& path) {
    if (path.find('\0') != std::string::npos) return bad_request("The path contains a NUL byte");
    if (path.empty()) return bad_request("The path is empty");
    if (path.size() > 4096) return bad_request("The path is longer than 4096 bytes");
    if (path.front() != '/') return bad_request("The path must be absolute: " + path);
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string part = path.substr(i, end - i);
        i = end;
        if (part.empty() || part == ".") continue;
        if (part == "..") return bad_request("The path must not contain \"..\": " + path);
        out += "/" + part;
    }
    return out.empty() ? std::string("/") : out;
}

Outcome<int> FileSystem::open_at(const std::string& normal, int flags) const {
    const std::string rel = normal == "/" ? "." : normal.substr(1);
    const unsigned long long resolve =
        sandboxed_ ? (RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS) : RESOLVE_NO_MAGICLINKS;
    const int fd = openat2_call(root_fd_, rel.c_str(), flags, resolve);
    if (fd < 0) return errno_error(errno, normal);
    return fd;
}

Outcome<FileSystem::Parent> FileSystem::open_parent(const std::string& normal) const {
    if (normal == "/") return Error{400, "The shared root folder itself cannot be changed"};
    const std::size_t slash = normal.rfind('/');
    const std::string folder = slash == 0 ? "/" : normal.substr(0, slash);
    auto fd = open_at(folder, O_PATH | O_DIRECTORY);
    if (!fd) return fd.error();
    Parent parent;
    parent.fd.fd = fd.value();
    parent.name = normal.substr(slash + 1);
    if (fstat(parent.fd.fd, &parent.st) != 0) return errno_error(errno, folder);
    return parent;
}

Outcome<protocol::files::ListReply> FileSystem::list(const std::string& path) const {
    auto normal = normalise(path);
    if (!normal) return normal.error();
    auto fd = open_at(normal.value(), O_RDONLY | O_DIRECTORY);
    if (!fd) return fd.error();
    Fd folder(fd.value());
    DIR* dir = fdopendir(::dup(folder.fd));
    if (!dir) return errno_error(errno, normal.value());
    protocol::files::ListReply reply;
    reply.path = normal.value();
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (reply.items.size() >= kMaxListing) break;
        struct stat st {};
        if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        FileItem item;
        item.name = name;
        item.path = join(normal.value(), name);
        item.permissions = permissions(st.st_mode);
        item.modified = local_time(st.st_mtime);
        item.is_dir = S_ISDIR(st.st_mode);
        item.size = item.is_dir ? 0 : static_cast<long long>(st.st_size);
        if (S_ISLNK(st.st_mode)) {
            // What the link leads to, looked up inside the root.
            auto target = open_at(item.path, O_PATH);
            if (target) {
                Fd t(target.value());
                struct stat ts {};
                if (fstat(t.fd, &ts) == 0) {
                    item.is_dir = S_ISDIR(ts.st_mode);
                    item.size = item.is_dir ? 0 : static_cast<long long>(ts.st_size);
                }
            }
        }
        reply.items.push_back(std::move(item));
    }
    closedir(dir);
    std::sort(reply.items.begin(), reply.items.end(), less_name);
    return reply;
}

Outcome<protocol::files::Properties> FileSystem::properties(const std::string& path) const {
    auto normal = normalise(path);
    if (!normal) return normal.error();
    struct stat st {};
    std::string link_target;
    if (normal.value() == "/") {
        if (fstat(root_fd_, &st) != 0) return errno_error(errno, "/");
    } else {
        auto parent = open_parent(normal.value());
        if (!parent) return parent.error();
        if (fstatat(parent.value().fd.fd, parent.value().name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
            0) {
            return errno_error(errno, normal.value());
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlinkat(parent.value().fd.fd, parent.value().name.c_str(), target,
                                         sizeof target);
            if (n > 0) link_target.assign(target, static_cast<std::size_t>(n));
        }
    }
    Properties p;
    p.name = last_component(normal.value());
    p.path = normal.value();
    p.permissions = permissions(st.st_mode);
    p.modified = local_time(st.st_mtime);
    p.owner = user_name(st.st_uid);
    p.group = group_name(st.st_gid);
    p.size = static_cast<long long>(st.st_size);
    p.link_target = link_target;
    if (S_ISDIR(st.st_mode)) {
        p.type = "Folder";
        p.size = 0;
        auto fd = open_at(normal.value(), O_RDONLY | O_DIRECTORY);
        long long count = 0;
        if (fd) {
            if (DIR* dir = fdopendir(fd.value())) {
                while (dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..") ++count;
                }
                closedir(dir);
            } else {
                ::close(fd.value());
            }
        }
        p.size_formatted = std::to_string(count) + (count == 1 ? " item" : " items");
    } else {
        p.type = S_ISREG(st.st_mode) ? "File" : S_ISLNK(st.st_mode) ? "Link" : "Other";
        p.size_formatted = protocol::files::format_size(static_cast<double>(st.st_size));
    }
    return p;
}

Outcome<std::shared_ptr<FileStream>> FileSystem::open_file(const std::string& path,
                                                           std::string* name) const {
    auto normal = normalise(path);
    if (!normal) return normal.error();
    // Non-blocking, so a FIFO named here cannot hold the request; refused below.
    auto fd = open_at(normal.value(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fd.error();
    Fd file(fd.value());
    struct stat st {};
    if (fstat(file.fd, &st) != 0) return errno_error(errno, normal.value());
    if (S_ISDIR(st.st_mode)) return Error{400, "Is a folder, not a file: " + normal.value()};
    if (!S_ISREG(st.st_mode)) return Error{400, "Not a regular file: " + normal.value()};
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    if (name) *name = last_component(normal.value());
    return std::make_shared<FileStream>(file.release(), static_cast<long long>(st.st_size));
}

Outcome<void> FileSystem::make_folder(const std::string& path) const {
    auto normal = normalise(path);
    if (!normal) return normal.error();
    auto parent = open_parent(normal.value());
    if (!parent) return parent.error();
    const Parent& p = parent.value();
    const int folder = p.fd.fd;  // an O_PATH descriptor serves the *at() calls
    if (mkdirat(folder, p.name.c_str(), 0755) != 0) return errno_error(errno, normal.value());
    if (geteuid() == 0) {
        if (fchownat(folder, p.name.c_str(), p.st.st_uid, p.st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            // The folder exists; an owner that cannot be set is not worth failing the request.
        }
    }
    return {};
}

Outcome<void> FileSystem::write_file(const std::string& path, std::string_view bytes) const {
    auto writer = begin_write(path);
    if (!writer) return writer.error();
    if (auto done = writer.value()->append(bytes); !done) return done.error();
    return writer.value()->commit();
}

Outcome<std::unique_ptr<FileWriter>> FileSystem::begin_write(const std::string& path) const {
    auto normal = normalise(path);
    if (!normal) return normal.error();
    const std::string& n = normal.value();
    auto parent = open_parent(n);
    if (!parent) return parent.error();
    Parent& p = parent.value();
    const int folder = p.fd.fd;

    std::unique_ptr<FileWriter> writer(new FileWriter());
    writer->path_ = n;
    writer->name_ = p.name;
    writer->uid_ = p.st.st_uid;
    writer->gid_ = p.st.st_gid;
    struct stat existing {};
    if (fstatat(folder, p.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) return Error{409, "Is a folder: " + n};
        if (S_ISREG(existing.st_mode)) {
            writer->mode_ = existing.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
            writer->uid_ = existing.st_uid;
            writer->gid_ = existing.st_gid;
        }
    } else if (errno != ENOENT) {
        return errno_error(errno, n);
    }

    writer->temporary_ = temporary_name(p.name);
    const int fd = openat(folder, writer->temporary_.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error(errno, n);
    writer->fd_ = fd;
    writer->folder_ = p.fd.release();
    return writer;
}

FileWriter::~FileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        unlinkat(folder_, temporary_.c_str(), 0);
    }
    if (folder_ >= 0) ::close(folder_);
}

Error FileWriter::failed(int err) { return errno_error(err, path_); }

Outcome<void> FileWriter::write_at(long long offset, std::string_view bytes) {
    if (fd_ < 0) return Error{500, "The file is closed: " + path_};
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t w = ::pwrite(fd_, bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(offset + static_cast<long long>(written)));
        if (w < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        written += static_cast<std::size_t>(w);
    }
    size_ = std::max(size_, offset + static_cast<long long>(bytes.size()));
    return {};
}

Outcome<void> FileWriter::append(std::string_view bytes) { return write_at(size_, bytes); }

Outcome<std::string> FileWriter::read_at(long long offset, std::size_t max) const {
    std::string chunk(max, '\0');
    ssize_t n;
    do {
        n = ::pread(fd_, chunk.data(), max, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno_error(errno, path_);
    chunk.resize(static_cast<std::size_t>(n));
    return chunk;
}

Outcome<void> FileWriter::clear() {
    if (ftruncate(fd_, 0) != 0) return failed(errno);
    size_ = 0;
    return {};
}

Outcome<void> FileWriter::commit() {
    if (fd_ < 0) return Error{500, "The file is closed: " + path_};
    if (geteuid() == 0) {
        if (fchown(fd_, uid_, gid_) != 0) {
            // Keeps root as the owner; the content is written all the same.
        }
    }
    fchmod(fd_, mode_);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int err = errno;
        unlinkat(folder_, temporary_.c_str(), 0);
        return failed(err);
    }
    // A link at the name is replaced, never followed.
    if (renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
        const int err = errno;
        unlinkat(folder_, temporary_.c_str(), 0);
        return failed(err);
    }
    return {};
}

Outcome<void> FileSystem::rename(const std::string& old_path, const std::string& new_path) const {
    auto from = normalise(old_path);
    if (!from) return from.error();
    auto to = normalise(new_path);
    if (!to) return to.error();
    if (to.value().rfind(from.value() + "/", 0) == 0)
        return Error{400, "A folder cannot be moved into itself: " + to.value()};
    auto a = open_parent(from.value());
    if (!a) return a.error();
    auto b = open_parent(to.value());
    if (!b) return b.error();
    if (::renameat2(a.value().fd.fd, a.value().name.c_str(), b.value().fd.fd,
                    b.value().name.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EXDEV) return Error{400, "Cannot move between file systems: " + to.value()};
        if (err == EEXIST) return Error{409, "Already exists: " + to.value()};
        // ENOENT: the source is missing (its folder was found above).
        return errno_error(err, err == ENOENT ? from.value() : to.value());
    }
    return {};
}

Outcome<void> FileSystem::remove(const std::string& path) const {
    auto normal = normalise(path);
    if (!normal) return normal.error();
    const std::string& n = normal.value();
    auto parent = open_parent(n);
    if (!parent) return parent.error();
    const int folder = parent.value().fd.fd;
    const std::string& name = parent.value().name;
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(errno, n);
    if (S_ISDIR(st.st_mode)) {
        Fd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0) return errno_error(errno, n);
        if (const int err = remove_content(sub.fd, 0); err != 0) return errno_error(err, n);
        if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return errno_error(errno, n);
    } else if (unlinkat(folder, name.c_str(), 0) != 0) {
        return errno_error(errno, n);
    }
    return {};
}

}  // namespace bc::agent
