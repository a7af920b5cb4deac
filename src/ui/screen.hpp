#pragma once
// The one screen the application shows at a time.

#include "session/session_end.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace kelp {

using MonoTime = std::chrono::steady_clock::time_point;

struct Screen {
    // The login form.
    struct Login { bool operator==(const Login&) const = default; };
    // A connection started from the form is under way; the form stays, locked.
    struct Connecting { bool operator==(const Connecting&) const = default; };
    // A connection with the saved login is under way.
    struct Reconnecting { bool operator==(const Reconnecting&) const = default; };
    // A session has started; the terminal takes input.
    struct Running { bool operator==(const Running&) const = default; };
    // The server could not be reached after the session had run.
    struct Interrupted {
        MonoTime retry_at;
        bool operator==(const Interrupted&) const = default;
    };
    // The session broke while the server still answers.
    struct Lost {
        MonoTime reinit_at;
        bool operator==(const Lost&) const = default;
    };
    // The server's host key changed or does not match the pinned keys.
    struct KeyChanged {
        std::string new_;
        std::optional<KeyChange> change; // absent for a pinned-key mismatch
        std::optional<std::string> error;
        std::optional<MonoTime> accept_at;
        bool from_login = false;
        bool operator==(const KeyChanged&) const = default;
    };
    // The local program cannot be started or was not found.
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Login, Connecting, Reconnecting, Running, Interrupted, Lost, KeyChanged, Failed> value;

    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Screen> && std::is_constructible_v<decltype(value), T>)
    Screen(T v) : value(std::move(v)) {} // NOLINT: implicit from any variant
    bool operator==(const Screen&) const = default;

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }
};

} // namespace kelp
