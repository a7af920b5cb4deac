#pragma once
// What the tests of the SSH screens share: an SSH configuration, a session
// double to hold, and a temporary folder of their own.

#include "harness.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelp::testing {

inline Config ssh_config() {
    Config config = local_config();
    config.local.reset();
    config.ssh = Ssh{};
    config.ssh->server = "srv";
    return config;
}

inline Setup saved_setup() {
    Setup setup;
    setup.username = "ann";
    return setup;
}

// A running session whose writes are recorded.
inline std::shared_ptr<SessionRecord> give_session(AppState& app) {
    auto record = std::make_shared<SessionRecord>();
    auto [sink, events] = event_channel(std::make_shared<const RepaintCallback>([] {}));
    app.session.emplace(std::move(events), std::make_unique<RecordingHandle>(record));
    return record;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelp-ui-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The centre of button `index` of the status card's row, laid out as the
// card lays it out: 16-point text, centred at the bottom of the card.
inline Point status_button(const AppState& app, const std::vector<StatusEntry>& entries, std::size_t index) {
    ImGuiWindow* card = ImGui::FindWindowByName("kelp_status");
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* font = app.fonts.at(16);
    std::vector<float> widths;
    float row = 0;
    for (const auto& e : entries) {
        widths.push_back(font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, e.text.c_str()).x + 2 * style.FramePadding.x);
        row += widths.back();
    }
    row += style.ItemSpacing.x * static_cast<float>(entries.size() - 1);
    const float content = card->Size.x - 48;
    float x = card->Pos.x + 24 + std::max((content - row) / 2, 0.0f);
    for (std::size_t i = 0; i < index; ++i) x += widths[i] + style.ItemSpacing.x;
    const float height = font->FontSize + 2 * style.FramePadding.y;
    return {x + widths[index] / 2, card->Pos.y + card->Size.y - 24 - height / 2};
}

} // namespace kelp::testing
