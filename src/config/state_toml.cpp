#include "config/state_toml.hpp"

#include "files/regular_file.hpp"

#include <vector>

namespace kelp {

namespace {

// Reads just enough TOML to know how deep a document goes: where strings and
// comments are (a dot in them is no key part), whether a dot belongs to a
// key or to a value (1.5, a time), and which brackets open an array or an
// inline table. A document that does not parse anyway may be judged either
// way; one that parses is measured as the parser builds it.
class NestingScan {
public:
    NestingScan(std::string_view text, std::size_t deepest) : text_(text), deepest_(deepest) {}

    bool within() {
        while (at_ < text_.size()) {
            if (!step()) return false;
        }
        return true;
    }

private:
    enum class Mode { Key, Value };
    enum class Frame { Array, InlineTable };
    struct Open {
        Frame frame;
        std::size_t depth; // an array's elements, or the table its keys lie in
    };

    char peek(std::size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    bool starts(std::string_view what) const { return text_.substr(at_).starts_with(what); }

    // Depth of the table the key being read lies in.
    std::size_t base() const { return open_.empty() ? header_ : open_.back().depth; }
    bool deeper(std::size_t depth) const { return depth > deepest_; }

    bool step() {
        const char c = peek();
        if (c == '#') {
            skip_comment();
            return true;
        }
        if (c == '"' || c == '\'') {
            skip_string();
            return true;
        }
        if (c == '\n') {
            ++at_;
            // A line ends a top-level key-value; inside brackets it is only
            // white space.
            if (open_.empty()) start_key();
            return true;
        }
        if (mode_ == Mode::Key) return key_char(c);
        return value_char(c);
    }

    void start_key() {
        mode_ = Mode::Key;
        segments_ = 0;
        in_header_ = false;
    }

    bool key_char(char c) {
        ++at_;
        switch (c) {
        case '[':
            // A table header, only at the top level; the old one no longer counts.
            if (open_.empty() && !in_header_) {
                in_header_ = true;
                header_ = 0;
                segments_ = 0;
            }
            return true;
        case ']':
            if (in_header_) header_ = segments_ + 1;
            in_header_ = false;
            return !deeper(header_);
        case '.':
            return !deeper(base() + (++segments_) + 1);
        case '=':
            mode_ = Mode::Value;
            value_depth_ = base() + segments_ + 1;
            return !deeper(value_depth_);
        case '}':
            // An empty inline table, or one that ends after a comma.
            return close(Frame::InlineTable);
        default:
            return true;
        }
    }

    bool value_char(char c) {
        ++at_;
        switch (c) {
        case '[':
            return open(Frame::Array);
        case '{':
            if (!open(Frame::InlineTable)) return false;
            mode_ = Mode::Key;
            segments_ = 0;
            return true;
        case ']':
            return close(Frame::Array);
        case '}':
            return close(Frame::InlineTable);
        case ',':
            if (!open_.empty() && open_.back().frame == Frame::InlineTable) {
                mode_ = Mode::Key;
                segments_ = 0;
            }
            return true;
        default:
            return true;
        }
    }

    bool open(Frame frame) {
        // Where the new array or inline table lies: as the value of a key,
        // or as an element of an array.
        const std::size_t own =
            open_.empty() || open_.back().frame == Frame::InlineTable ? value_depth_ : open_.back().depth;
        if (deeper(own + 1)) return false;
        // An array's elements lie a level down; an inline table's keys count
        // that level themselves, as keys do below a table header.
        open_.push_back({frame, frame == Frame::Array ? own + 1 : own});
        return true;
    }

    bool close(Frame frame) {
        if (open_.empty() || open_.back().frame != frame) return true; // the parser refuses it
        open_.pop_back();
        mode_ = Mode::Value;
        return true;
    }

    void skip_comment() {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    }

    // A string ends at its closing quote (a basic one not at an escaped one);
    // a single-line one also at the end of its line, where the parser
    // refuses it.
    void skip_string() {
        const char quote = peek();
        const bool basic = quote == '"';
        const std::string_view triple = basic ? "\"\"\"" : "'''";
        if (starts(triple)) {
            at_ += 3;
            while (at_ < text_.size() && !starts(triple)) at_ += basic && peek() == '\\' ? 2 : 1;
            at_ += 3;
            // Up to two more quotes belong to the text before the closing three.
            for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++at_;
            return;
        }
        ++at_;
        while (at_ < text_.size() && peek() != quote && peek() != '\n') at_ += basic && peek() == '\\' ? 2 : 1;
        if (peek() == quote) ++at_;
    }

    std::string_view text_;
    std::size_t deepest_;
    std::size_t at_ = 0;
    Mode mode_ = Mode::Key;
    bool in_header_ = false;
    std::size_t header_ = 0;      // levels of the last table header
    std::size_t segments_ = 0;    // dots so far in the key being read
    std::size_t value_depth_ = 0; // depth of the value being read
    std::vector<Open> open_;
};

} // namespace

std::optional<std::string> read_state_file(const std::filesystem::path& path, std::size_t largest) {
    return read_regular_file(path, largest);
}

bool toml_nesting_within(std::string_view text, std::size_t deepest) { return NestingScan(text, deepest).within(); }

std::optional<toml::table> parse_state_toml(std::string_view text) {
    if (!toml_nesting_within(text, deepest_state_nesting)) return std::nullopt;
    // The parser refuses text that is not UTF-8 and keys given twice.
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(parsed).table();
}

} // namespace kelp
