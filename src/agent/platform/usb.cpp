#include "usb.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "protocol/json_parse.h"
#include "text.h"

namespace bc::agent {
namespace {

// Device strings come from the device itself: keep them short and free
// of control characters.
std::string clean(const char* text, std::size_t max = 128) {
    std::string out;
    if (!text) return out;
    for (const char* c = text; *c && out.size() < max; ++c)
        out += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f ? ' ' : *c;
    return out;
}

std::string clean(const std::string& text) { return clean(text.c_str()); }

// A thread that stops when the source is destroyed.
class ThreadedSource : public UsbSource {
  public:
    ~ThreadedSource() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  protected:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class UdevSource : public ThreadedSource {
  public:
    ~UdevSource() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }

    bool start(Sink sink, std::string& error) override {
        udev_ = udev_new();
        if (!udev_) {
            error = "cannot open udev";
            return false;
        }
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            error = std::string("cannot watch USB devices: ") + std::strerror(errno);
            return false;
        }
        thread_ = std::thread([this, sink = std::move(sink)] { run(sink); });
        return true;
    }

  private:
    void run(const Sink& sink) {
        const int fd = udev_monitor_get_fd(monitor_);
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) continue;
            udev_device* dev = udev_monitor_receive_device(monitor_);
            if (!dev) continue;
            const char* action = udev_device_get_action(dev);
            if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
                UsbEvent e;
                e.action = action;
                const auto prop = [dev](const char* name) {
                    return clean(udev_device_get_property_value(dev, name));
                };
                e.vendor_id = prop("ID_VENDOR_ID");
                e.product_id = prop("ID_MODEL_ID");
                if (e.vendor_id.empty() || e.product_id.empty()) {
                    // PRODUCT is "vendor/product/bcd" in hexadecimal without zeros.
                    const std::string product = prop("PRODUCT");
                    const auto a = product.find('/');
                    const auto b = product.find('/', a + 1);
                    if (a != std::string::npos && b != std::string::npos) {
                        const auto pad = [](std::string s) {
                            return std::string(s.size() < 4 ? 4 - s.size() : 0, '0') + s;
                        };
                        e.vendor_id = pad(product.substr(0, a));
                        e.product_id = pad(product.substr(a + 1, b - a - 1));
                    }
                }
                e.vendor_name = prop("ID_VENDOR_FROM_DATABASE");
                if (e.vendor_name.empty()) e.vendor_name = prop("ID_VENDOR");
                e.product_name = prop("ID_MODEL_FROM_DATABASE");
                if (e.product_name.empty()) e.product_name = prop("ID_MODEL");
                e.serial = prop("ID_SERIAL_SHORT");
                e.device = clean(udev_device_get_syspath(dev), 512);
                sink(std::move(e));
            }
            udev_device_unref(dev);
        }
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

class FifoSource : public ThreadedSource {
  public:
    explicit FifoSource(std::string path) : path_(std::move(path)) {}

    bool start(Sink sink, std::string& error) override {
        if (mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) {
            error = "cannot make the FIFO " + path_ + ": " + std::strerror(errno);
            return false;
        }
        // Read and write, so the FIFO stays open between writers.
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            error = path_ + " is not a FIFO";
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return false;
        }
        thread_ = std::thread([this, sink = std::move(sink)] { run(sink); });
        return true;
    }

    ~FifoSource() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    void run(const Sink& sink) {
        std::string buffer;
        char chunk[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) continue;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t eol;
            while ((eol = buffer.find('\n')) != std::string::npos) {
                if (auto e = parse_usb_event_line(buffer.substr(0, eol))) sink(std::move(*e));
                buffer.erase(0, eol + 1);
            }
            if (buffer.size() > 65536) buffer.clear();  // a line that never ends
        }
    }

    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::optional<UsbEvent> parse_usb_event_line(const std::string& line) {
    const ParsedJson parsed = parse_json(line, line.size());
    if (!parsed || !parsed.value.is_object()) return std::nullopt;
    const Json& j = parsed.value;
    UsbEvent e;
    e.action = field(j, "action", "");
    if (e.action != "add" && e.action != "remove") return std::nullopt;
    e.vendor_id = clean(field(j, "vendor_id", ""));
    e.product_id = clean(field(j, "product_id", ""));
    e.vendor_name = clean(field(j, "vendor_name", ""));
    e.product_name = clean(field(j, "product_name", ""));
    e.serial = clean(field(j, "serial", ""));
    return e;
}

void UsbLog::record(UsbEvent event, std::chrono::system_clock::time_point at) {
    const std::lock_guard lock(mutex_);
    pending_.push_back(Entry{local_time(at), std::move(event)});
    while (pending_.size() > capacity_) pending_.pop_front();
}

std::vector<protocol::usb::UsbAlert> UsbLog::alerts() const {
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    std::vector<protocol::usb::UsbAlert> list;
    const std::lock_guard lock(mutex_);
    list.reserve(pending_.size());
    for (const Entry& e : pending_) {
        protocol::usb::UsbAlert alert;
        alert.timestamp = text(e.timestamp);
        alert.action = text(e.event.action);
        alert.vendor_name = text(e.event.vendor_name);
        alert.product_name = text(e.event.product_name);
        alert.vendor_id = text(e.event.vendor_id);
        alert.product_id = text(e.event.product_id);
        alert.serial = text(e.event.serial);
        alert.acknowledged = 0;
        list.push_back(std::move(alert));
    }
    return list;
}

std::size_t UsbLog::acknowledge() {
    const std::lock_guard lock(mutex_);
    const std::size_t n = pending_.size();
    pending_.clear();
    return n;
}

std::size_t UsbLog::size() const {
    const std::lock_guard lock(mutex_);
    return pending_.size();
}

std::unique_ptr<UsbSource> make_udev_source() { return std::make_unique<UdevSource>(); }

std::unique_ptr<UsbSource> make_fifo_source(std::string path) {
    return std::make_unique<FifoSource>(std::move(path));
}

}  // namespace bc::agent
