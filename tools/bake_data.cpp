// Build-time generator of the data baked into an executable.
//
//   bake_data binary CONFIG              prints [app] binary, the executable's name
//   bake_data source CONFIG ICON OUT VERSION
//                                        writes OUT, a C++ source defining the baked data
//
// A configuration that does not read only draws a warning: the executable
// still builds and stops at start with the reader's message.

#include "config/read_config.hpp"

#include "config/toml.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view usage_text =
    "options:\n"
    "  --kiosk              kiosk mode: fullscreen, status bar, on screen keyboard\n"
    "  --meta               print what the package gets called and described as\n"
    "  --write-icon FILE    write the baked in icon png to FILE (fails if there is none)\n"
    "  --print-config       print the baked in config\n"
    "  --version\n"
    "  --help";

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct MetaValues {
    std::string name, id, binary{kelp::PROGRAM_NAME}, version, description, long_description, maintainer, license,
        homepage, depends, android_package;
};

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

MetaValues from_config(const kelp::Config& config) {
    MetaValues meta;
    meta.name = config.app.name;
    meta.id = config.app.id;
    meta.binary = config.app.binary;
    meta.version = config.app.version.value_or("");
    meta.description = config.app.description;
    meta.long_description = config.packaging.long_description.value_or("");
    meta.maintainer = config.packaging.maintainer.value_or("");
    meta.license = config.packaging.license.value_or("");
    meta.homepage = config.packaging.homepage.value_or("");
    meta.android_package = config.packaging.android_package.value_or("");
    if (config.local) meta.depends = join(config.local->depends);
    return meta;
}

// Whatever strings a broken configuration still offers.
MetaValues salvage(std::string_view text) {
    MetaValues meta;
    toml::parse_result parsed = toml::parse(text, std::string_view("config"));
    if (!parsed) return meta;
    const toml::table& root = parsed.table();
    auto text_at = [&](std::string_view path, std::string& out) {
        if (auto value = root.at_path(path).value<std::string>()) out = *value;
    };
    text_at("app.name", meta.name);
    text_at("app.id", meta.id);
    text_at("app.binary", meta.binary);
    text_at("app.version", meta.version);
    text_at("app.description", meta.description);
    text_at("packaging.long_description", meta.long_description);
    text_at("packaging.maintainer", meta.maintainer);
    text_at("packaging.license", meta.license);
    text_at("packaging.homepage", meta.homepage);
    text_at("packaging.android_package", meta.android_package);
    return meta;
}

MetaValues meta_values(const std::string& config_path, const std::string& text, bool warn) {
    auto config = kelp::read_config(text);
    if (config) return from_config(*config);
    if (warn) {
        std::fprintf(stderr, "warning: %s does not read: %s\n", config_path.c_str(),
                     config.error().describe().c_str());
    }
    return salvage(text);
}

// Width and height from the PNG header, "" when there is no PNG.
std::string icon_size(const std::string& png) {
    constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || png.compare(0, signature.size(), signature) != 0) return "";
    auto be32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(png[at + i]);
        return value;
    };
    return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

std::string meta_text(const MetaValues& meta, const std::string& icon) {
    std::string out;
    auto line = [&](std::string_view key, const std::string& value) {
        out += std::string(key) + "=" + value + "\n";
    };
    line("NAME", meta.name);
    line("ID", meta.id);
    line("BINARY", meta.binary);
    line("VERSION", meta.version);
    line("DESCRIPTION", meta.description);
    line("LONG_DESCRIPTION", meta.long_description);
    line("MAINTAINER", meta.maintainer);
    line("LICENSE", meta.license);
    line("HOMEPAGE", meta.homepage);
    line("DEPENDS", meta.depends);
    line("ICON_SIZE", icon_size(icon));
    line("ANDROID_PACKAGE", meta.android_package);
    return out;
}

void byte_array(std::ostream& out, std::string_view name, std::string_view bytes) {
    out << "alignas(8) constexpr unsigned char " << name << "[" << bytes.size() + 1 << "] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        out << " " << static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])) << ",";
    }
    out << " 0};\n";
}

int write_source(const std::string& config_path, const std::string& icon_path, const std::string& out_path,
                 const std::string& version) {
    const auto text = read_file(config_path);
    if (!text) {
        std::fprintf(stderr, "bake_data: cant read %s\n", config_path.c_str());
        return 1;
    }
    std::string icon;
    if (!icon_path.empty()) {
        auto png = read_file(icon_path);
        if (!png) {
            std::fprintf(stderr, "bake_data: cant read %s\n", icon_path.c_str());
            return 1;
        }
        icon = std::move(*png);
    }
    const std::string meta = meta_text(meta_values(config_path, *text, true), icon);

    std::ostringstream out;
    out << "// Generated by tools/bake_data from " << config_path << "; do not edit.\n"
        << "#include \"app/baked.hpp\"\n\nnamespace kelp {\nnamespace {\n";
    byte_array(out, "config_bytes", *text);
    byte_array(out, "meta_bytes", meta);
    byte_array(out, "icon_bytes", icon);
    byte_array(out, "version_bytes", version);
    byte_array(out, "usage_bytes", usage_text);
    auto view = [&](std::string_view name, std::size_t size) {
        return "std::string_view(reinterpret_cast<const char*>(" + std::string(name) + "), " + std::to_string(size) +
               ")";
    };
    out << "} // namespace\n\n"
        << "const std::string_view BAKED_CONFIG = " << view("config_bytes", text->size()) << ";\n"
        << "const std::string_view BAKED_META = " << view("meta_bytes", meta.size()) << ";\n"
        << "const std::span<const std::uint8_t> BAKED_ICON(icon_bytes, " << icon.size() << ");\n"
        << "const std::string_view PROGRAM_VERSION = " << view("version_bytes", version.size()) << ";\n"
        << "const std::string_view USAGE = " << view("usage_bytes", usage_text.size()) << ";\n"
        << "\n} // namespace kelp\n";

    // Rewritten only when it changes, so an unchanged result recompiles
    // nothing; touched either way, so the build sees it as up to date.
    const std::string generated = out.str();
    if (read_file(out_path) == generated) {
        std::error_code ignored;
        std::filesystem::last_write_time(out_path, std::filesystem::file_time_type::clock::now(), ignored);
        return 0;
    }
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file << generated;
    return file ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "binary") {
        const auto text = read_file(args[1]);
        const std::string binary = text ? meta_values(args[1], *text, false).binary : std::string(kelp::PROGRAM_NAME);
        std::fputs(binary.c_str(), stdout);
        return 0;
    }
    if (args.size() == 5 && args[0] == "source") return write_source(args[1], args[2], args[3], args[4]);
    std::fputs("usage: bake_data binary CONFIG | bake_data source CONFIG ICON OUT VERSION\n", stderr);
    return 2;
}
