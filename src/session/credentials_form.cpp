#include "session/credentials_form.hpp"

namespace kelp {

namespace {

class FormScan {
public:
    explicit FormScan(std::string_view text) : text_(text) {}

    bool whole() {
        // The byte-order mark that some editors put first, which the
        // reader skips.
        if (starts("\xEF\xBB\xBF")) at_ += 3;
        while (!done()) {
            blanks();
            if (!done() && !at_line_end()) {
                if (!key()) return false;
                blanks();
                if (!take('=')) return false;
                blanks();
                if (!string()) return false;
            }
            if (!line_end()) return false;
        }
        return true;
    }

private:
    bool done() const { return at_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool starts(std::string_view what) const { return text_.substr(at_).starts_with(what); }
    bool take(char c) {
        if (peek() != c || done()) return false;
        ++at_;
        return true;
    }
    bool at_line_end() const { return peek() == '#' || peek() == '\r' || peek() == '\n'; }

    void blanks() {
        while (peek() == ' ' || peek() == '\t') ++at_;
    }

    // A comment, then the end of the line (a CR only before its LF) or of
    // the text.
    bool line_end() {
        blanks();
        if (peek() == '#') {
            while (!done() && peek() != '\n') ++at_;
        }
        if (peek() == '\r' && peek(1) == '\n') ++at_;
        return done() || take('\n');
    }

    // A dot after a bare key, or any other character that TOML gives a
    // meaning there, ends it short of the "=" that must follow.
    bool key() {
        if (peek() == '"' || peek() == '\'') return one_line_string();
        const std::size_t start = at_;
        while (!done() && std::string_view(" \t=#.\"'[]{},\r\n").find(peek()) == std::string_view::npos) ++at_;
        return at_ > start;
    }

    bool string() {
        if (starts("\"\"\"") || starts("'''")) return multi_line_string();
        if (peek() == '"' || peek() == '\'') return one_line_string();
        return false;
    }

    // A basic string's backslash takes the character after it, but never
    // its line's end.
    bool one_line_string() {
        const char quote = text_[at_++];
        while (!done() && peek() != quote && peek() != '\n') {
            at_ += quote == '"' && peek() == '\\' && peek(1) != '\n' ? 2 : 1;
        }
        return take(quote);
    }

    // Up to two more quotes after the closing three belong to the text.
    bool multi_line_string() {
        const char quote = peek();
        const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
        at_ += 3;
        while (!done() && !starts(triple)) at_ += quote == '"' && peek() == '\\' ? 2 : 1;
        if (done()) return false;
        at_ += 3;
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++at_;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

bool in_credentials_form(std::string_view document) { return FormScan(document).whole(); }

} // namespace kelp
