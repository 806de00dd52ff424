// The status-bar icon as desktops draw it, with GTK's own loaders: as it is
// (the fallback tray icon, hosts that ignore "-symbolic"), which must read on
// a dark and on a light panel, and recoloured by a host, which must leave no
// pixel of the icon's own colour behind. Needs no display.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_context.hpp"

namespace perivo {
namespace {

struct Rgb {
    double r, g, b;  // 0..255, sRGB
};

double relative_luminance(const Rgb& c) {
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Pixel {
    Rgb rgb;
    int alpha;
};

std::vector<Pixel> pixels_of(GdkPixbuf* pixbuf) {
    std::vector<Pixel> out;
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = data + y * stride + x * 4;
            out.push_back({{double(p[0]), double(p[1]), double(p[2])}, p[3]});
        }
    }
    return out;
}

// The SVG drawn as it is, size x size pixels, by the loader GTK uses.
std::vector<Pixel> draw(std::string_view svg, int size) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    EXPECT_NE(loader, nullptr) << (error ? error->message : "") << " (is librsvg2-common installed?)";
    if (!loader) {
        g_clear_error(&error);
        return {};
    }
    gdk_pixbuf_loader_set_size(loader, size, size);
    const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(),
                                                &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
    EXPECT_TRUE(loaded) << (error ? error->message : "");
    g_clear_error(&error);
    std::vector<Pixel> out;
    if (GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) out = pixels_of(pixbuf);
    g_object_unref(loader);
    return out;
}

// The lowest contrast of the glyph's colour, where it is drawn opaque and
// so shows the colour itself, composited on `panel`; edge pixels only blend
// it with the panel. Zero when fewer than `min_opaque` pixels are opaque:
// a glyph of nothing but faint edges does not read either.
double glyph_contrast(const std::vector<Pixel>& pixels, const Rgb& panel, std::size_t min_opaque) {
    std::size_t opaque = 0;
    double lowest = 21.0;
    for (const Pixel& p : pixels) {
        if (p.alpha != 255) continue;
        ++opaque;
        lowest = std::min(lowest, contrast(p.rgb, panel));
    }
    return opaque >= min_opaque ? lowest : 0.0;
}

constexpr Rgb kDarkPanel{0x20, 0x20, 0x20};
constexpr Rgb kLightPanel{0xf0, 0xf0, 0xf0};

std::string square_in(const char* fill) {
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">") +
           "<rect x=\"4\" y=\"4\" width=\"8\" height=\"8\" fill=\"" + fill + "\"/></svg>";
}

TEST(TrayIcon, ReadsAsDrawnOnDarkAndOnLightPanels) {
    const std::string_view svg = tray_icon().svg;
    // Panels draw status icons at 16 to 24 pixels, some larger.
    for (const int size : {16, 22, 24, 32, 48}) {
        const auto pixels = draw(svg, size);
        ASSERT_EQ(pixels.size(), std::size_t(size * size));
        // At least as many opaque pixels as one stroke across the icon.
        const std::size_t min_opaque = std::size_t(size);
        EXPECT_GE(glyph_contrast(pixels, kDarkPanel, min_opaque), 3.0) << size << " px on #202020";
        EXPECT_GE(glyph_contrast(pixels, kLightPanel, min_opaque), 3.0) << size << " px on #f0f0f0";
    }

    // The measure tells the colours apart: a black glyph vanishes on the dark
    // panel, a white one on the light panel, mid grey reads on both.
    struct Case {
        const char* fill;
        bool dark_ok, light_ok;
    };
    for (const Case& c : {Case{"#000000", false, true}, Case{"#ffffff", true, false}, Case{"#7a7a7a", true, true}}) {
        const auto pixels = draw(square_in(c.fill), 16);
        EXPECT_EQ(glyph_contrast(pixels, kDarkPanel, 16) >= 3.0, c.dark_ok) << c.fill;
        EXPECT_EQ(glyph_contrast(pixels, kLightPanel, 16) >= 3.0, c.light_ok) << c.fill;
    }
}

class IconFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/perivo-icon-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Every pixel of `svg` loaded under `name` as a host loads a symbolic
    // icon, recoloured with `ink`; empty when it is not taken as symbolic.
    std::vector<Pixel> recoloured(const std::string& name, std::string_view svg, const GdkRGBA& ink) {
        std::ofstream(dir_ / (name + ".svg"), std::ios::binary) << svg;
        GtkIconTheme* theme = gtk_icon_theme_new();
        gtk_icon_theme_append_search_path(theme, dir_.c_str());
        std::vector<Pixel> out;
        if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 22, GtkIconLookupFlags(0))) {
            GError* error = nullptr;
            gboolean was_symbolic = FALSE;
            if (gtk_icon_info_is_symbolic(info)) {
                if (GdkPixbuf* pixbuf =
                        gtk_icon_info_load_symbolic(info, &ink, nullptr, nullptr, nullptr, &was_symbolic, &error)) {
                    if (was_symbolic) out = pixels_of(pixbuf);
                    g_object_unref(pixbuf);
                }
            }
            EXPECT_EQ(error, nullptr) << error->message;
            g_clear_error(&error);
            g_object_unref(info);
        }
        g_object_unref(theme);
        return out;
    }

    std::filesystem::path dir_;
};

TEST_F(IconFolder, HostsRecolourEveryPixelOfTheIcon) {
    const GdkRGBA ink{1.0, 0.5, 0.0, 1.0};  // no grey: its own colour cannot pass for it
    auto off_ink = [](const std::vector<Pixel>& pixels) {
        std::size_t drawn = 0, off = 0;
        for (const Pixel& p : pixels) {
            // Below a quarter cover the 8-bit colour of an edge pixel is too
            // coarse to compare.
            if (p.alpha < 64) continue;
            ++drawn;
            off += std::abs(p.rgb.r - 255) > 2 || std::abs(p.rgb.g - 128) > 2 || std::abs(p.rgb.b - 0) > 2;
        }
        return std::pair{drawn, off};
    };

    const TrayIcon icon = tray_icon();
    const auto [drawn, off] = off_ink(recoloured(std::string(icon.symbolic_name), icon.svg, ink));
    EXPECT_GT(drawn, 22u) << "not loaded as a symbolic icon";
    EXPECT_EQ(off, 0u) << "pixels keep the icon's own colour";

    // A stroked line keeps its own colour: hosts recolour fills only.
    const std::string stroked =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
        "<path d=\"M2 8H14\" fill=\"none\" stroke=\"#7a7a7a\" stroke-width=\"3\"/></svg>";
    const auto [stroke_drawn, stroke_off] = off_ink(recoloured("line-symbolic", stroked, ink));
    EXPECT_GT(stroke_drawn, 0u);
    EXPECT_GT(stroke_off, 0u);
}

}  // namespace
}  // namespace perivo
