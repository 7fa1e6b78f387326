#include "broadcast/screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace bc::broadcast {

struct ScreenCapture::Impl {
    QString display;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    bool shm_available = false;
    bool used_shm = false;

    // The shared segment, sized for the last screen.
    xcb_shm_seg_t segment = 0;
    int shm_id = -1;
    unsigned char* shm_data = nullptr;
    size_t shm_size = 0;

    std::vector<unsigned char> copy;  // GetImage's pixels when there is no shared memory

    ~Impl() { disconnect(); }

    void release_segment() {
        if (shm_data) {
            if (connection) xcb_shm_detach(connection, segment);
            shmdt(shm_data);
            shm_data = nullptr;
        }
        shm_size = 0;
    }

    void disconnect() {
        release_segment();
        if (connection) xcb_disconnect(connection);
        connection = nullptr;
    }

    Result<void> connect() {
        if (connection) return {};
        const QByteArray name = display.toLocal8Bit();
        if (display.isEmpty() && !std::getenv("DISPLAY"))
            return Failure{QStringLiteral("No X display to capture (DISPLAY is not set)")};
        int screen_number = 0;
        xcb_connection_t* c =
            xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screen_number);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return Failure{QStringLiteral("Cannot open the X display %1")
                               .arg(display.isEmpty()
                                        ? QString::fromLocal8Bit(std::getenv("DISPLAY"))
                                        : display)};
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(c);
            return Failure{QStringLiteral("The X display has no screen %1").arg(screen_number)};
        }
        // Every ZPixmap of a 24- or 32-bit screen must be 32 bits a pixel,
        // the layout the encoder reads.
        bool layout_ok = false;
        for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem;
             xcb_format_next(&f)) {
            if (f.data->depth == it.data->root_depth) layout_ok = f.data->bits_per_pixel == 32;
        }
        if (!layout_ok) {
            xcb_disconnect(c);
            return Failure{QStringLiteral("Unsupported screen depth %1").arg(it.data->root_depth)};
        }
        connection = c;
        root = it.data->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        shm_available = ext && ext->present;
        return {};
    }

    // A segment of at least `size` bytes attached on both sides.
    bool ensure_segment(size_t size) {
        if (shm_data && shm_size >= size) return true;
        release_segment();
        shm_id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shm_id < 0) return false;
        void* data = shmat(shm_id, nullptr, 0);
        if (data == reinterpret_cast<void*>(-1)) {
            shmctl(shm_id, IPC_RMID, nullptr);
            return false;
        }
        segment = xcb_generate_id(connection);
        xcb_generic_error_t* error = xcb_request_check(
            connection,
            xcb_shm_attach_checked(connection, segment, static_cast<uint32_t>(shm_id), 0));
        // Marked for removal now: the segment goes once both sides detach,
        // also if this process ends without tidying up.
        shmctl(shm_id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(data);
            return false;
        }
        shm_data = static_cast<unsigned char*>(data);
        shm_size = size;
        return true;
    }

    Result<image::BgrxView> grab() {
        if (Result<void> ok = connect(); !ok) return Failure{ok.error()};
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr);
        if (!geometry) {
            disconnect();
            return Failure{QStringLiteral("Lost the X display")};
        }
        const int width = geometry->width;
        const int height = geometry->height;
        const int depth = geometry->depth;
        std::free(geometry);
        if (depth != 24 && depth != 32)
            return Failure{QStringLiteral("Unsupported screen depth %1").arg(depth)};
        const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;

        used_shm = false;
        if (shm_available && ensure_segment(size)) {
            xcb_generic_error_t* error = nullptr;
            xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
                connection,
                xcb_shm_get_image(connection, root, 0, 0, static_cast<uint16_t>(width),
                                  static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                  segment, 0),
                &error);
            if (reply) {
                std::free(reply);
                used_shm = true;
                return image::BgrxView{shm_data, width, height, width * 4};
            }
            std::free(error);
            shm_available = false;  // refused once: plain requests from now on
            release_segment();
        }
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            &error);
        if (!reply) {
            const int code = error ? error->error_code : 0;
            std::free(error);
            if (xcb_connection_has_error(connection)) disconnect();
            return Failure{
                QStringLiteral("The X server refused the screen image (error %1)").arg(code)};
        }
        const int length = xcb_get_image_data_length(reply);
        if (length < 0 || static_cast<size_t>(length) < size) {
            std::free(reply);
            return Failure{QStringLiteral("The X server sent a short screen image")};
        }
        const unsigned char* data = xcb_get_image_data(reply);
        copy.assign(data, data + size);
        std::free(reply);
        return image::BgrxView{copy.data(), width, height, width * 4};
    }
};

ScreenCapture::ScreenCapture(QString display) : impl_(std::make_unique<Impl>()) {
    impl_->display = std::move(display);
}

ScreenCapture::~ScreenCapture() = default;

Result<image::BgrxView> ScreenCapture::grab() { return impl_->grab(); }

bool ScreenCapture::shared_memory() const { return impl_->used_shm; }

}  // namespace bc::broadcast
