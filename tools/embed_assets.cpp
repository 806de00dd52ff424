// Build-time tool: compiles the page build output and the icons into the
// program as a generated C++ source.
//
//   embed_assets OUTPUT.cpp [--asset KEY FILE]... [--blob NAME FILE]...
//
// Each --asset is stored Brotli-compressed (quality 11) in the table of
// embedded::assets(), served at KEY. Each --blob becomes a function
// embedded::NAME() answering the file's bytes unchanged. The bytes are written
// as string literals, so the whole table is a constant: no start-up cost and
// no initialisation order to worry about. The output is written through a
// temporary file and a rename, so a failed run never leaves a half-written
// source that the build would take as up to date.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/content_type.hpp"

namespace {

struct Input {
    bool compressed = false;
    std::string name;  // the key of an asset, the function name of a blob
    std::string path;
    std::string bytes;
};

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool is_identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (unsigned char c : s) {
        if (!std::isalnum(c) && c != '_') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> compress(const std::string& input, bool text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) {
        size = input.size() + 1024;
    }
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                               input.size(), reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    // The program trusts these bytes at run time, so prove here that they decode back.
    std::string check(input.size(), '\0');
    std::size_t decoded = check.size();
    if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &decoded,
                                reinterpret_cast<uint8_t*>(check.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != input.size() || check != input) {
        return std::nullopt;
    }
    return out;
}

// Every byte as a three-digit octal escape: an octal escape never swallows
// the character after it (a hex escape would), and no byte needs special care.
std::string literal(const std::string& bytes) {
    static constexpr std::size_t per_line = 40;
    std::string out;
    out.reserve(bytes.size() * 4 + bytes.size() / per_line * 8 + 8);
    out += "    \"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % per_line == 0) {
            out += "\"\n    \"";
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += '\\';
        out += static_cast<char>('0' + ((b >> 6) & 7));
        out += static_cast<char>('0' + ((b >> 3) & 7));
        out += static_cast<char>('0' + (b & 7));
    }
    out += '"';
    return out;
}

// The keys go into the source as C++ string literals.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A backslash at the end of a line comment would continue it onto the next
// line and swallow the definition there.
std::string comment_safe(std::string s) {
    for (auto& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '\\') {
            c = '?';
        }
    }
    return s;
}

int usage() {
    std::cerr << "usage: embed_assets OUTPUT.cpp [--asset KEY FILE]... [--blob NAME FILE]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string output = argv[1];
    std::vector<Input> inputs;
    std::set<std::string> names;
    for (int i = 2; i < argc; i += 3) {
        if (i + 2 >= argc) {
            return usage();
        }
        const std::string flag = argv[i];
        Input in;
        in.name = argv[i + 1];
        in.path = argv[i + 2];
        if (flag == "--asset") {
            in.compressed = true;
            if (in.name.empty() || in.name[0] != '/') {
                std::cerr << "embed_assets: asset key must begin with '/': " << in.name << "\n";
                return 1;
            }
        } else if (flag == "--blob") {
            if (!is_identifier(in.name)) {
                std::cerr << "embed_assets: blob name must be a C++ identifier: " << in.name << "\n";
                return 1;
            }
        } else {
            return usage();
        }
        if (!names.insert(flag + in.name).second) {
            std::cerr << "embed_assets: given twice: " << in.name << "\n";
            return 1;
        }
        auto bytes = read_file(in.path);
        if (!bytes) {
            std::cerr << "embed_assets: cannot read " << in.path << "\n";
            return 1;
        }
        in.bytes = std::move(*bytes);
        inputs.push_back(std::move(in));
    }

    std::ostringstream src;
    src << "// Generated by tools/embed_assets at build time. Do not edit.\n"
           "#include \"app/embedded_assets.hpp\"\n\n"
           "namespace perivo::embedded {\n\nnamespace {\n\n";
    std::ostringstream table;
    std::ostringstream blobs;
    int n = 0;
    for (const auto& in : inputs) {
        const std::string var = "kData" + std::to_string(n++);
        std::string stored = in.bytes;
        const std::string_view type = perivo::content_type_for_path(in.name);
        if (in.compressed) {
            auto packed = compress(in.bytes, type.starts_with("text/"));
            if (!packed) {
                std::cerr << "embed_assets: Brotli compression failed for " << in.path << "\n";
                return 1;
            }
            stored = std::move(*packed);
            std::cout << "embed_assets: " << in.name << ": " << in.bytes.size() << " -> " << stored.size()
                      << " bytes\n";
            table << "    {" << quoted(in.name) << ", " << quoted(std::string(type)) << ", " << var << ", "
                  << in.bytes.size() << "u},\n";
        } else {
            blobs << "std::string_view " << in.name << "() { return " << var << "; }\n";
        }
        src << "// " << comment_safe(in.path) << "\nconstexpr std::string_view " << var << "{\n"
            << literal(stored) << ",\n    " << stored.size() << "u};\n\n";
    }
    if (table.str().empty()) {
        // A C++ array cannot be empty.
        src << "}  // namespace\n\nstd::span<const Asset> assets() { return {}; }\n\n";
    } else {
        src << "constexpr Asset kAssets[] = {\n"
            << table.str() << "};\n\n}  // namespace\n\n"
            << "std::span<const Asset> assets() { return kAssets; }\n\n";
    }
    src << blobs.str() << "\n}  // namespace perivo::embedded\n";

    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << src.str();
        out.close();
        if (!out) {
            std::cerr << "embed_assets: cannot write " << temporary << "\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << "embed_assets: cannot rename " << temporary << " to " << output << "\n";
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
