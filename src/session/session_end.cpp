/*
 * Turns session ends and handler errors into diagnostic texts that name the variant and put its
 * free text in quotes. The descriptions nest: a handler error that carries a session end prints
 * that end, which in turn may print a key change.
 */
#include "session/session_end.hpp"

#include <string>

namespace kelp {
namespace {

// Merges the lambdas into one overload set for std::visit, which needs a match for each
// alternative, so a new variant without a lambda here does not compile.
template <class... F>
struct Overloaded : F... { using F::operator()...; };

// Escapes quotes and backslashes so that the end of the text stays recognisable: a"b becomes
// "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

std::string describe_key_change(const KeyChange& c) {
    return "KeyChange { file: " + quoted(c.file.string()) + ", line: " + std::to_string(c.line) +
           ", old: " + quoted(c.old) + ", new: " + quoted(c.new_) + ", new_key: " +
           quoted(c.new_key) + " }";
}

std::string describe_session_end(const SessionEnd& end) {
    // std::visit needs the same return type from each lambda, hence the explicit std::string where
    // a literal is returned.
    return std::visit(
        Overloaded{
            [](const SessionEnd::Exited&) -> std::string { return "Exited"; },
            [](const SessionEnd::Lost&) -> std::string { return "Lost"; },
            [](const SessionEnd::Unreachable& u) { return "Unreachable(" + quoted(u.text) + ")"; },
            [](const SessionEnd::AuthFailed&) -> std::string { return "AuthFailed"; },
            [](const SessionEnd::HostKeyDeclined&) -> std::string { return "HostKeyDeclined"; },
            [](const SessionEnd::HostKeyChanged& k) {
                return "HostKeyChanged(" + describe_key_change(k.change) + ")";
            },
            [](const SessionEnd::HostKeyMismatch& m) {
                return "HostKeyMismatch { new: " + quoted(m.new_) + " }";
            },
            [](const SessionEnd::NotFound&) -> std::string { return "NotFound"; },
            [](const SessionEnd::Failed& f) { return "Failed(" + quoted(f.text) + ")"; },
        },
        end.value);
}

std::string describe_handler_error(const HandlerError& error) {
    return std::visit(
        Overloaded{
            [](const HandlerError::Transport& t) {
                // The numeric code is left out; only the library's text is printed.
                return "Transport(" + quoted(t.text) + ")";
            },
            [](const HandlerError::HostKey& h) {
                return "HostKey(" + describe_session_end(h.end) + ")";
            },
        },
        error.value);
}

std::string describe_handler_error_ref(const HandlerError* error) {
    return error ? describe_handler_error(*error) : std::string("HandlerError(none)");
}

} // namespace kelp
