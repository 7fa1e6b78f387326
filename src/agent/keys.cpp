#include "keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "log.h"
#include "protocol/key_fingerprint.h"

namespace bc::agent {
namespace {

Failure failed(const std::string& text) { return Failure{QString::fromStdString(text)}; }

std::string reason(int error) { return std::strerror(error); }

// Closes a descriptor when it goes out of scope.
class KeyFd {
  public:
    explicit KeyFd(int fd) : fd_(fd) {}
    ~KeyFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    KeyFd(const KeyFd&) = delete;
    KeyFd& operator=(const KeyFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

BioPtr memory_of(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string text_of(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string pem_of(X509* cert) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
    return text_of(out.get());
}

std::string fingerprint_of(const X509* cert) { return certificate_fingerprint(cert); }

// Opens the folder `path` without following a link at its place, making it
// with `mode` when it is missing (its parent must exist). A folder that
// another user owns is refused; the key folder loses every permission of
// the group and others, a folder of trusted consoles that others may write
// is refused.
Result<int> open_folder(const std::string& path, mode_t mode, bool make, bool owner_only) {
    if (make && ::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return failed("cannot make the folder " + shown(path) + ": " + reason(errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            return failed(shown(path) + " is a symbolic link or not a folder");
        return failed("cannot open the folder " + shown(path) + ": " + reason(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return failed(shown(path) + " is not a folder");
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(fd);
        return failed(shown(path) + " belongs to another user");
    }
    // Anyone who may write the trusted set could have planted a console in
    // it: such a folder is refused, not repaired.
    if (!owner_only && (st.st_mode & 022) != 0) {
        ::close(fd);
        return failed("others may write " + shown(path));
    }
    if (owner_only && (st.st_mode & 077) != 0) {
        if (::fchmod(fd, st.st_mode & 0700) != 0) {
            const int error = errno;
            ::close(fd);
            return failed("cannot take the others' permissions off " + shown(path) + ": " +
                          reason(error));
        }
    }
    return fd;
}

enum class Read { kText, kMissing };

struct ReadFile {
    Read state = Read::kMissing;
    std::string text;
};

// A file of the folder: a regular file only, never through a link, owned by
// root or this user, that no one else may write, and at most
// kMaxCertificateBytes. A FIFO planted there is refused without a wait.
Result<ReadFile> read_in(int folder, const std::string& folder_path, const std::string& name) {
    const std::string path = folder_path + "/" + name;
    const int fd =
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return ReadFile{};
        if (error == ELOOP) return failed(shown(path) + " is a symbolic link");
        return failed("cannot read " + shown(path) + ": " + reason(error));
    }
    const KeyFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return failed(shown(path) + " is not a regular file");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return failed(shown(path) + " belongs to another user");
    if ((st.st_mode & 022) != 0) return failed("others may write " + shown(path));
    if (static_cast<unsigned long long>(st.st_size) > kMaxCertificateBytes)
        return failed(shown(path) + " is larger than " + std::to_string(kMaxCertificateBytes) +
                      " bytes");
    ReadFile out{Read::kText, {}};
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("cannot read " + shown(path) + ": " + reason(errno));
        if (n == 0) break;
        out.text.append(buffer, static_cast<std::size_t>(n));
        if (out.text.size() > kMaxCertificateBytes)
            return failed(shown(path) + " is larger than " + std::to_string(kMaxCertificateBytes) +
                          " bytes");
    }
    return out;
}

// A new file of the folder, whole or not at all: created under a fresh
// temporary name (never an existing entry, never through a link), synced,
// then renamed over `name`, which may have held anything, a link included.
Result<void> write_in(int folder, const std::string& folder_path, const std::string& name,
                      const std::string& data, mode_t mode) {
    const std::string path = folder_path + "/" + name;
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) return failed("no random source");
    std::string temporary = "." + name + ".";
    static constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char byte : random) {
        temporary += kHex[byte >> 4];
        temporary += kHex[byte & 0x0f];
    }
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed("cannot write " + shown(path) + ": " + reason(errno));
    bool written = ::fchmod(fd, mode) == 0;  // whatever the umask took off
    for (std::size_t done = 0; written && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    written = written && ::fsync(fd) == 0;
    const int error = errno;
    written = ::close(fd) == 0 && written;
    if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int rename_error = written ? errno : error;
        ::unlinkat(folder, temporary.c_str(), 0);
        return failed("cannot write " + shown(path) + ": " + reason(rename_error));
    }
    ::fsync(folder);
    return {};
}

PkeyPtr make_key() { return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A self-signed certificate of the key. It never expires (RFC 5280's
// 99991231235959Z): the console pins it by its fingerprint, and a lab
// should not lose its agents to a date.
X509Ptr make_certificate(EVP_PKEY* key) {
    X509Ptr cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serial_set =
        number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const bool ok =
        serial_set && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr &&
        ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "99991231235959Z") == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("brindlecove-agent"), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
        add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        add_extension(cert.get(), NID_subject_key_identifier, "hash") &&
        add_extension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") &&
        X509_sign(cert.get(), key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

std::string key_pem(EVP_PKEY* key) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return text_of(out.get());
}

PkeyPtr read_key(const std::string& pem) {
    BioPtr in = memory_of(pem);
    return PkeyPtr(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

X509Ptr read_certificate(const std::string& pem) {
    BioPtr in = memory_of(pem);
    return X509Ptr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

std::string certificate_fingerprint(const std::string& pem) {
    const X509Ptr cert = read_certificate(pem);
    return cert ? fingerprint_of(cert.get()) : std::string();
}

Result<AgentKey> load_or_make_agent_key(const std::string& dir) {
    auto opened = open_folder(dir, 0700, true, true);
    if (!opened) return Failure{opened.error()};
    const KeyFd folder(opened.value());
    const std::string key_path = dir + "/" + kAgentKeyFile;

    auto key_file = read_in(folder.get(), dir, kAgentKeyFile);
    if (!key_file) return Failure{key_file.error()};
    AgentKey out;
    PkeyPtr key;
    if (key_file.value().state == Read::kMissing) {
        key = make_key();
        const std::string pem = key ? key_pem(key.get()) : std::string();
        if (pem.empty()) return failed("cannot make a key pair");
        if (auto written = write_in(folder.get(), dir, kAgentKeyFile, pem, 0600); !written)
            return Failure{written.error()};
        out.made = true;
    } else {
        key = read_key(key_file.value().text);
        if (!key) return failed(shown(key_path) + " holds no private key");
    }

    // The certificate is remade from the key when it is missing or is not
    // the key's own (a key written before a crash took the certificate).
    auto cert_file = read_in(folder.get(), dir, kAgentCertificateFile);
    if (!cert_file) return Failure{cert_file.error()};
    X509Ptr cert;
    if (cert_file.value().state == Read::kText) {
        cert = read_certificate(cert_file.value().text);
        if (cert && X509_check_private_key(cert.get(), key.get()) != 1) cert.reset();
    }
    if (!cert) {
        cert = make_certificate(key.get());
        if (!cert) return failed("cannot make the agent's certificate");
        if (auto written =
                write_in(folder.get(), dir, kAgentCertificateFile, pem_of(cert.get()), 0600);
            !written)
            return Failure{written.error()};
    }
    out.certificate_pem = pem_of(cert.get());
    out.key_pem = key_pem(key.get());
    out.fingerprint = fingerprint_of(cert.get());
    if (out.key_pem.empty()) return failed("cannot read the agent's key pair");
    return out;
}

Result<TrustedConsole> read_console_certificate(const std::string& pem) {
    if (pem.find("PRIVATE KEY") != std::string::npos)
        return failed(
            "it holds a private key: give the console's certificate alone "
            "(brindlecove-admin --export-console-key FILE writes it)");
    if (count_of(pem, "-----BEGIN ") != 1 || count_of(pem, "-----BEGIN CERTIFICATE-----") != 1)
        return failed("it is not one PEM certificate (\"-----BEGIN CERTIFICATE-----\")");
    const X509Ptr cert = read_certificate(pem);
    if (!cert) return failed("it is not a readable certificate");
    TrustedConsole out;
    out.certificate_pem = pem_of(cert.get());
    out.fingerprint = fingerprint_of(cert.get());
    if (out.certificate_pem.empty() || out.fingerprint.empty())
        return failed("it is not a readable certificate");
    return out;
}

TrustedConsoles load_trusted_consoles(const std::string& dir) {
    TrustedConsoles out;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return out;
    auto opened = open_folder(dir, 0755, false, false);
    if (!opened) {
        out.skipped.push_back(opened.error().toStdString());
        return out;
    }
    const KeyFd folder(opened.value());
    // The listing goes through a descriptor of its own, which closedir()
    // takes; the files are opened through the folder's.
    const int listing = ::dup(folder.get());
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) ::close(listing);
        out.skipped.push_back("cannot list " + shown(dir) + ": " + reason(errno));
        return out;
    }
    std::vector<std::string> names;
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;  // also our temporary files
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pem") != 0) continue;
        // Bounds the listing as well as the set: a folder of a million
        // names is not read to its end.
        if (++seen > kMaxTrustedConsoles) {
            out.skipped.push_back(shown(dir) + " holds more than " +
                                  std::to_string(kMaxTrustedConsoles) +
                                  " certificates: the others are not read");
            break;
        }
        names.push_back(name);
    }
    ::closedir(entries);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto file = read_in(folder.get(), dir, name);
        if (file && file.value().state == Read::kMissing) continue;  // gone meanwhile
        if (!file) {
            out.skipped.push_back(file.error().toStdString());
            continue;
        }
        auto cert = read_console_certificate(file.value().text);
        if (!cert) {
            out.skipped.push_back(shown(dir + "/" + name) + ": " + cert.error().toStdString());
            continue;
        }
        TrustedConsole console = std::move(cert).value();
        console.file = name;
        out.consoles.push_back(std::move(console));
    }
    return out;
}

Result<TrustedConsole> trust_console(const std::string& source, const std::string& dir) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed("cannot read " + shown(source) + ": " + reason(errno));
    std::string text;
    {
        const KeyFd file(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return failed(shown(source) + " is not a regular file");
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed("cannot read " + shown(source) + ": " + reason(errno));
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > kMaxCertificateBytes)
                return failed(shown(source) + " is larger than " +
                              std::to_string(kMaxCertificateBytes) + " bytes");
        }
    }
    auto cert = read_console_certificate(text);
    if (!cert) return failed(shown(source) + ": " + cert.error().toStdString());
    TrustedConsole console = std::move(cert).value();
    console.file = console.fingerprint.substr(protocol::kFingerprintPrefix.size()) + ".pem";

    auto opened = open_folder(dir, 0755, true, false);
    if (!opened) return Failure{opened.error()};
    const KeyFd folder(opened.value());
    if (auto written = write_in(folder.get(), dir, console.file, console.certificate_pem, 0644);
        !written)
        return Failure{written.error()};
    return console;
}

std::string certificate_fingerprint(const X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
    return protocol::key_fingerprint(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace bc::agent
