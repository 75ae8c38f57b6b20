// A library to preload into the running dashboard or controller (LD_PRELOAD)
// that counts, without changing what the program does or prints, what a
// benchmark wants to know: the ticks of the main window's timer, the paint
// events the widgets get and the area they paint, and the images and areas
// the program hands to the X server. benchmarks/cpu_xvfb.sh and
// benchmarks/cpu_controller.sh read the counts
// from the file named by CLIMATE_PROBE_FILE, which is rewritten on every tick.
// With CLIMATE_PROBE_LOG=1 it also writes each tick, paint and image to stderr.

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<std::uint64_t> ticks {0};
std::atomic<std::uint64_t> paints {0};
std::atomic<std::uint64_t> paintedPixels {0};
std::atomic<std::uint64_t> imagesPut {0};
std::atomic<std::uint64_t> pixelsPut {0};
std::atomic<std::uint64_t> areasCopied {0};
std::atomic<std::uint64_t> pixelsCopied {0};
int outputFile = -1;
bool logging = false;

void writeCounts()
{
    if (outputFile < 0)
        return;
    char line[256];
    // Fixed width, so that every rewrite covers the whole of the previous one.
    const int size = std::snprintf(line, sizeof line,
        "ticks %15llu paints %15llu painted %18llu puts %15llu put %18llu copies %15llu "
        "copied %18llu\n",
        static_cast<unsigned long long>(ticks.load()),
        static_cast<unsigned long long>(paints.load()),
        static_cast<unsigned long long>(paintedPixels.load()),
        static_cast<unsigned long long>(imagesPut.load()),
        static_cast<unsigned long long>(pixelsPut.load()),
        static_cast<unsigned long long>(areasCopied.load()),
        static_cast<unsigned long long>(pixelsCopied.load()));
    if (size > 0 && ::pwrite(outputFile, line, std::size_t(size), 0) < 0)
        std::perror("tickprobe");
}

class Probe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            paints.fetch_add(1, std::memory_order_relaxed);
            std::uint64_t area = 0;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                area += std::uint64_t(rect.width()) * std::uint64_t(rect.height());
            paintedPixels.fetch_add(area, std::memory_order_relaxed);
            if (logging) {
                const QRect box = static_cast<QPaintEvent *>(event)->region().boundingRect();
                std::fprintf(stderr, "paint %s %d,%d %dx%d area %llu\n",
                    watched->metaObject()->className(), box.x(), box.y(), box.width(), box.height(),
                    static_cast<unsigned long long>(area));
            }
        } else if (event->type() == QEvent::LayoutRequest) {
            if (logging)
                std::fprintf(stderr, "layout %s %s\n", watched->metaObject()->className(),
                    qPrintable(watched->objectName()));
        } else if (event->type() == QEvent::Timer) {
            // The tick: the 100 ms timer that the main window owns, or in the
            // controller, which has no window, its only repeating 100 ms timer
            // (a member, so without a parent).
            const auto *timer = qobject_cast<const QTimer *>(watched);
            const bool windowless = !QCoreApplication::instance()->inherits("QGuiApplication");
            if (timer && timer->interval() == 100 && !timer->isSingleShot()
                && (timer->parent() ? timer->parent()->inherits("QMainWindow") : windowless)) {
                ticks.fetch_add(1, std::memory_order_relaxed);
                writeCounts();
                if (logging)
                    std::fprintf(stderr, "tick %llu\n", static_cast<unsigned long long>(ticks));
            }
        }
        return false;
    }
};

void installProbe()
{
    if (const char *path = std::getenv("CLIMATE_PROBE_FILE"))
        outputFile = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    logging = qEnvironmentVariableIntValue("CLIMATE_PROBE_LOG") == 1;
    auto *app = QCoreApplication::instance();
    app->installEventFilter(new Probe(app));
}

// The X libraries come with the platform plugin, which Qt loads on its own:
// they are not in the global scope, so they are looked up by name.
template<typename Function> Function next(const char *name, const char *library)
{
    void *symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol) {
        if (void *handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD))
            symbol = ::dlsym(handle, name);
    }
    if (!symbol) {
        std::fprintf(stderr, "tickprobe: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

// The X requests that carry pixels from the backing store to the window, as
// libxcb and libxcb-shm declare them; each is counted and passed on.
struct xcb_connection_t;
struct xcb_void_cookie_t
{
    unsigned int sequence;
};

extern "C" {

xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t *c, std::uint32_t drawable, std::uint32_t gc,
    std::uint16_t total_width, std::uint16_t total_height, std::uint16_t src_x, std::uint16_t src_y,
    std::uint16_t src_width, std::uint16_t src_height, std::int16_t dst_x, std::int16_t dst_y,
    std::uint8_t depth, std::uint8_t format, std::uint8_t send_event, std::uint32_t shmseg,
    std::uint32_t offset)
{
    using Function = decltype(&xcb_shm_put_image);
    static const auto real = next<Function>("xcb_shm_put_image", "libxcb-shm.so.0");
    imagesPut.fetch_add(1, std::memory_order_relaxed);
    pixelsPut.fetch_add(std::uint64_t(src_width) * src_height, std::memory_order_relaxed);
    if (logging)
        std::fprintf(stderr, "put %d,%d %dx%d\n", dst_x, dst_y, src_width, src_height);
    return real(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height,
        dst_x, dst_y, depth, format, send_event, shmseg, offset);
}

xcb_void_cookie_t xcb_put_image(xcb_connection_t *c, std::uint8_t format, std::uint32_t drawable,
    std::uint32_t gc, std::uint16_t width, std::uint16_t height, std::int16_t dst_x,
    std::int16_t dst_y, std::uint8_t left_pad, std::uint8_t depth, std::uint32_t data_len,
    const std::uint8_t *data)
{
    using Function = decltype(&xcb_put_image);
    static const auto real = next<Function>("xcb_put_image", "libxcb.so.1");
    imagesPut.fetch_add(1, std::memory_order_relaxed);
    pixelsPut.fetch_add(std::uint64_t(width) * height, std::memory_order_relaxed);
    return real(
        c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
}

xcb_void_cookie_t xcb_copy_area(xcb_connection_t *c, std::uint32_t src_drawable,
    std::uint32_t dst_drawable, std::uint32_t gc, std::int16_t src_x, std::int16_t src_y,
    std::int16_t dst_x, std::int16_t dst_y, std::uint16_t width, std::uint16_t height)
{
    using Function = decltype(&xcb_copy_area);
    static const auto real = next<Function>("xcb_copy_area", "libxcb.so.1");
    areasCopied.fetch_add(1, std::memory_order_relaxed);
    pixelsCopied.fetch_add(std::uint64_t(width) * height, std::memory_order_relaxed);
    return real(c, src_drawable, dst_drawable, gc, src_x, src_y, dst_x, dst_y, width, height);
}

} // extern "C"
