// Takes the pixels of one rectangle of the screen, as the screen shows them
// (with a compositing manager, what it has drawn), every INTERVAL ms until it
// is ended, and writes each picture that differs from the one before as a
// PPM file numbered in order into FOLDER. With ONCE instead of an interval
// it writes one picture to FOLDER taken as a file name.
//
// PERIVO_SAMPLER_MASK="X,Y,W,H;..." names rectangles of the picture (its own
// coordinates) that are written black: pixels a test does not judge.
//
// Each picture is taken with the X server grabbed, so it is one moment of
// the screen: no client (the program under test, its window manager, the
// compositor) changes anything while it is read.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Mask {
    int x, y, w, h;
};

std::vector<Mask> masks_from_environment() {
    std::vector<Mask> masks;
    const char* text = std::getenv("PERIVO_SAMPLER_MASK");
    while (text && *text) {
        Mask m{};
        int used = 0;
        if (std::sscanf(text, "%d,%d,%d,%d%n", &m.x, &m.y, &m.w, &m.h, &used) != 4) break;
        masks.push_back(m);
        text += used;
        if (*text == ';') ++text;
    }
    return masks;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The rectangle's pixels as packed RGB, or empty when it could not be read.
std::vector<unsigned char> take(Display* display, Window root, int x, int y, unsigned w, unsigned h) {
    XGrabServer(display);
    XImage* image = XGetImage(display, root, x, y, w, h, AllPlanes, ZPixmap);
    XUngrabServer(display);
    XFlush(display);
    std::vector<unsigned char> rgb;
    if (!image) return rgb;
    rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    for (unsigned row = 0; row < h; ++row) {
        for (unsigned col = 0; col < w; ++col) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
            rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
            rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
            rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    static const std::vector<Mask> masks = masks_from_environment();
    for (const Mask& m : masks) {
        for (int row = std::max(m.y, 0); row < std::min(m.y + m.h, static_cast<int>(h)); ++row) {
            for (int col = std::max(m.x, 0); col < std::min(m.x + m.w, static_cast<int>(w)); ++col) {
                const std::size_t at = (static_cast<std::size_t>(row) * w + static_cast<std::size_t>(col)) * 3;
                rgb[at] = rgb[at + 1] = rgb[at + 2] = 0;
            }
        }
    }
    return rgb;
}

bool write_ppm(const std::string& path, unsigned w, unsigned h, const std::vector<unsigned char>& rgb) {
    const std::string partial = path + ".part";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%u %u\n255\n", w, h);
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    if (std::fclose(out) != 0 || !written) return false;
    // Renamed whole, so a reader never sees half a picture.
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT INTERVAL-MS|once FOLDER|FILE\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int w = std::atoi(argv[3]);
    const int h = std::atoi(argv[4]);
    const std::string interval = argv[5];
    const std::string target = argv[6];
    if (w <= 0 || h <= 0) {
        std::fprintf(stderr, "the rectangle is empty\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);
    const auto width = static_cast<unsigned>(w);
    const auto height = static_cast<unsigned>(h);

    if (interval == "once") {
        const auto rgb = take(display, root, x, y, width, height);
        const bool written = !rgb.empty() && write_ppm(target, width, height, rgb);
        XCloseDisplay(display);
        return written ? 0 : 1;
    }
    const long period_ms = std::atol(interval.c_str());
    if (period_ms <= 0) {
        std::fprintf(stderr, "the interval must be a number of milliseconds\n");
        XCloseDisplay(display);
        return 2;
    }
    std::vector<unsigned char> last;
    for (unsigned long count = 0;;) {
        auto rgb = take(display, root, x, y, width, height);
        if (!rgb.empty() && rgb != last) {
            char name[48];
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::snprintf(name, sizeof name, "/%06lu-%lld.ppm", count++,
                          static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
            if (!write_ppm(target + name, width, height, rgb)) {
                std::fprintf(stderr, "cannot write into %s\n", target.c_str());
                XCloseDisplay(display);
                return 1;
            }
            last = std::move(rgb);
        }
        timespec pause{period_ms / 1000, (period_ms % 1000) * 1'000'000};
        nanosleep(&pause, nullptr);
    }
}
