/*
 * Checks the page files compiled into the program, the rule that picks their content type, and the
 * fixed description of the application and its panel window. Each embedded asset holds a Brotli
 * stream with its decoded size. read_embedded_asset looks a key up exactly and decodes it, and the
 * tests compare the result with the built files under the source tree's dist folder. The icon
 * checks compare the tray SVG and the 32 by 32 RGBA window icon with their files in icons.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/application_context.hpp"
#include "app/embedded_assets.hpp"

namespace perivo {
namespace {

// The source tree's root, given to the build as PERIVO_SOURCE_DIR, so that built files can be read
// for comparison.
const std::filesystem::path kSourceDir = PERIVO_SOURCE_DIR;

// Reads the whole file as raw bytes; a file that cannot be opened fails the test and yields an
// empty string.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PageFile {
    const char* key;
    const char* file;
};
// Each served key paired with the built file its decoded bytes must equal.
const PageFile kPageFiles[] = {
    {"/index.html", "dist/index.html"},
    {"/assets/index-BCMo6WQ9.js", "dist/assets/index-BCMo6WQ9.js"},
    {"/assets/index-B5uKNcXd.css", "dist/assets/index-B5uKNcXd.css"},
};

TEST(EmbeddedAssets, DecodeToExactlyTheBuiltPageFiles) {
    std::set<std::string_view> keys;
    for (const auto& asset : embedded::assets()) {
        keys.insert(asset.key);
        // Stored compressed, not merely copied.
        EXPECT_LT(asset.compressed.size(), asset.decoded_size) << asset.key;
    }
    // The table holds exactly these three keys, no more and no fewer.
    EXPECT_EQ(keys,
              (std::set<std::string_view>{"/index.html", "/assets/index-BCMo6WQ9.js", "/assets/index-B5uKNcXd.css"}));

    for (const auto& page_file : kPageFiles) {
        const auto expected = file_bytes(kSourceDir / page_file.file);
        ASSERT_FALSE(expected.empty()) << page_file.file;
        const auto got = read_embedded_asset(page_file.key);
        ASSERT_TRUE(got.has_value()) << page_file.key;
        EXPECT_EQ(*got, expected) << page_file.key;
    }
    // The empty key serves the start page, the same bytes as /index.html.
    const auto page = read_embedded_asset("");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, file_bytes(kSourceDir / "dist/index.html"));
    // The page refers to the script and stylesheet by the same keys the table holds, so what it
    // loads is found.
    EXPECT_NE(page->find("src=\"/assets/index-BCMo6WQ9.js\""), std::string::npos);
    EXPECT_NE(page->find("href=\"/assets/index-B5uKNcXd.css\""), std::string::npos);
}

TEST(EmbeddedAssets, KeysMatchByteForByteOnly) {
    using namespace std::string_view_literals;
    // Keys are not normalised: a case change, a missing or doubled slash, a trailing slash, a
    // leading space, a trailing NUL and a bare directory all miss. The sv literal keeps the NUL,
    // making that key 12 bytes.
    const std::string_view unknown[] = {
        "/nope",
        "index.html",
        "/INDEX.HTML",
        "/index.html/",
        "//index.html",
        " /index.html",
        "/index.html\0"sv,
        "/assets/",
        "/assets/index-bcmo6wq9.js",
        "/",
    };
    for (const auto key : unknown) {
        // The size is printed because a NUL does not show in the printed key.
        EXPECT_FALSE(read_embedded_asset(key).has_value()) << "key of " << key.size() << " bytes: " << key;
    }
}

TEST(EmbeddedAssets, DamagedOrMismeasuredStreamsDecodeToNothing) {
    const embedded::Asset* script = nullptr;
    for (const auto& asset : embedded::assets()) {
        if (asset.key == "/assets/index-BCMo6WQ9.js") script = &asset;
    }
    ASSERT_NE(script, nullptr);
    const std::string_view stream = script->compressed;
    const std::size_t size = script->decoded_size;
    // The intact stream with its exact size decodes, so each failure below comes from the one
    // change in its case.
    ASSERT_TRUE(embedded::decode_brotli(stream, size).has_value());

    struct Case {
        const char* what;
        std::string_view stream;
        std::size_t size;
    };
    const std::string garbage(64, '\xff');
    // The decoder needs the whole stream and the exact size. One byte of room too few or one too
    // many both fail, as do a cut stream, non-Brotli bytes and an empty stream.
    const Case cases[] = {
        {"truncated", stream.substr(0, stream.size() / 2), size},
        {"last byte missing", stream.substr(0, stream.size() - 1), size},
        {"one byte short of room", stream, size - 1},
        {"one byte more expected", stream, size + 1},
        {"not Brotli", garbage, size},
        {"empty", std::string_view(), 10},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(embedded::decode_brotli(c.stream, c.size).has_value()) << c.what;
    }
}

TEST(AssetContentType, FollowsTheExtension) {
    // The extension must be exactly .html, .js, .css or .png, in lower case, at the very end of
    // the path. The empty path is the start page. Anything else, such as .js.map or a .css
    // directory, is served as octet-stream.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"", "text/html; charset=utf-8"},
        {"/assets/index-BCMo6WQ9.js", "text/javascript; charset=utf-8"},
        {"/assets/index-B5uKNcXd.css", "text/css; charset=utf-8"},
        {"/icons/tray.png", "image/png"},
        {"/data.json", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/index.HTML", "application/octet-stream"},
        {"/style.css/", "application/octet-stream"},
        {"/assets.css/file", "application/octet-stream"},
        {"/archive.js.map", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(asset_content_type(path), type) << path;
    }
    // The table is built with the same rule, so what is stored is what is served.
    for (const auto& asset : embedded::assets()) {
        EXPECT_EQ(asset.content_type, asset_content_type(asset.key)) << asset.key;
    }
}

TEST(ApplicationContext, DescribesTheApplicationAndThePanelWindow) {
    const auto context = build_application_context();
    EXPECT_EQ(context.identity.product_name, "Perivo");
    EXPECT_EQ(context.identity.version, "0.1.0");
    EXPECT_EQ(context.identity.identifier, "dev.perivo.app");
    EXPECT_EQ(context.identity.short_name, "perivo");
    EXPECT_EQ(context.identity.description.size(), 53u);
    EXPECT_EQ(context.identity.description.find('\n'), std::string::npos);

    const auto& panel = context.panel_window;
    EXPECT_EQ(panel.label, "panel");
    EXPECT_EQ(panel.page, "index.html");
    EXPECT_EQ(panel.title, "Perivo");
    EXPECT_EQ(panel.width, 58);
    EXPECT_EQ(panel.height, 240);
    EXPECT_FALSE(panel.min_width.has_value());
    EXPECT_FALSE(panel.min_height.has_value());
    EXPECT_TRUE(panel.visible);
    EXPECT_FALSE(panel.resizable);
    EXPECT_FALSE(panel.decorated);
    EXPECT_TRUE(panel.transparent);
    EXPECT_TRUE(panel.always_on_top);
    EXPECT_TRUE(panel.visible_on_all_workspaces);
    EXPECT_TRUE(panel.skip_taskbar);
    EXPECT_FALSE(panel.focused);
    EXPECT_TRUE(panel.accept_first_mouse);
    EXPECT_FALSE(panel.shadow);
    EXPECT_FALSE(panel.dark);
    // The start page is served from the table under its absolute key.
    EXPECT_TRUE(read_embedded_asset("/" + panel.page).has_value());
}

TEST(ApplicationContext, ShellOperationsOnlyForPanelAndFlow) {
    const std::pair<std::string_view, bool> cases[] = {
        {"panel", true},   {"flow", true},   {"Panel", false}, {"FLOW", false},     {"", false},
        {"panel ", false}, {"flow2", false}, {"main", false},  {"settings", false},
    };
    // Only the exact labels panel and flow may use shell operations; case changes, a trailing
    // space or suffix, and other labels are refused.
    for (const auto& [label, allowed] : cases) {
        EXPECT_EQ(window_may_use_shell_operations(label), allowed) << "'" << label << "'";
    }
}

TEST(Icons, TrayIconIsTheDrawnSymbolicSvgAndTheWindowIconIs32By32Rgba) {
    const TrayIcon icon = tray_icon();
    // Hosts look the icon up by this name in a theme folder, as NAME.svg; the
    // suffix is what tells them to draw it in their panel's colour.
    EXPECT_EQ(icon.symbolic_name, "perivo-tray-symbolic");
    // The SVG matches the icon file byte for byte.
    EXPECT_EQ(icon.svg, file_bytes(kSourceDir / "icons" / (std::string(icon.symbolic_name) + ".svg")));
    EXPECT_EQ(icon.svg.substr(0, 5), "<svg ");

    const std::string_view rgba = build_application_context().default_window_icon_rgba;
    // 32 by 32 pixels of 4 bytes each makes 4096 bytes.
    ASSERT_EQ(rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(rgba, file_bytes(kSourceDir / "icons/32x32.rgba"));
    // Drawn, not blank: both opaque and clear pixels.
    std::size_t opaque = 0, clear = 0;
    // Starting at 3 and stepping by 4 visits each pixel's alpha byte.
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        const auto a = static_cast<unsigned char>(rgba[i]);
        opaque += a == 255;
        clear += a == 0;
    }
    EXPECT_GT(opaque, 0u);
    EXPECT_GT(clear, 0u);
}

}  // namespace
}  // namespace perivo
