#pragma once
// How a session ended, reported once per session.

#include <cstddef>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

namespace kelp {

// A host key that differs from the one known_hosts holds for the server.
struct KeyChange {
    std::filesystem::path file; // the known_hosts file with the stored key
    std::size_t line = 0;       // line of the stored key, comment lines not counted
    std::string old;            // fingerprint of the stored key, "?" when unreadable
    std::string new_;           // fingerprint of the server's key
    std::string new_key;        // the server's key as an OpenSSH one-line public key

    bool operator==(const KeyChange&) const = default;
};

struct SessionEnd {
    struct Exited { bool operator==(const Exited&) const = default; };
    struct Lost { bool operator==(const Lost&) const = default; };
    struct Unreachable {
        std::string text;
        bool operator==(const Unreachable&) const = default;
    };
    struct AuthFailed { bool operator==(const AuthFailed&) const = default; };
    struct HostKeyDeclined { bool operator==(const HostKeyDeclined&) const = default; };
    struct HostKeyChanged {
        KeyChange change;
        bool operator==(const HostKeyChanged&) const = default;
    };
    struct HostKeyMismatch {
        std::string new_; // the server's fingerprint
        bool operator==(const HostKeyMismatch&) const = default;
    };
    struct NotFound { bool operator==(const NotFound&) const = default; };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };

    // The order is also each variant's index.
    using Variant = std::variant<Exited, Lost, Unreachable, AuthFailed, HostKeyDeclined,
                                 HostKeyChanged, HostKeyMismatch, NotFound, Failed>;
    Variant value;

    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, SessionEnd> &&
                 std::is_constructible_v<decltype(value), T>)
    SessionEnd(T v) : value(std::move(v)) {} // NOLINT: implicit from any variant
    bool operator==(const SessionEnd&) const = default;

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }
};

// The SSH client handler's error: a transport failure of the SSH library, or
// the host-key check's decision of how the session ends.
struct HandlerError {
    struct Transport {
        int code = 0;     // the SSH library's error code
        std::string text; // the SSH library's description
        bool operator==(const Transport&) const = default;
    };
    struct HostKey {
        SessionEnd end;
        bool operator==(const HostKey&) const = default;
    };
    std::variant<Transport, HostKey> value;

    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, HandlerError> &&
                 std::is_constructible_v<decltype(value), T>)
    HandlerError(T v) : value(std::move(v)) {} // NOLINT: implicit from any variant
    bool operator==(const HandlerError&) const = default;
};

// Plain diagnostic texts for the SSH library's log lines; never shown to users.
std::string describe_session_end(const SessionEnd& end);
std::string describe_key_change(const KeyChange& change);
std::string describe_handler_error(const HandlerError& error);
std::string describe_handler_error_ref(const HandlerError* error);

} // namespace kelp
