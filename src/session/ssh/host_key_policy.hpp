#pragma once
// Whether to trust a server's host key: pinned fingerprints when there are
// any, otherwise the known_hosts file, with a first-time question for a key
// not stored yet. The question itself is asked by the session; this part
// only says what to do.

#include "session/session_end.hpp"
#include "session/ssh/host_key.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelp {

struct HostKeyPolicy {
    std::string host;
    std::uint16_t port = 22;
    std::vector<std::string> host_keys;               // pinned fingerprints
    std::optional<std::filesystem::path> known_hosts; // none: nothing stored
    bool accept_new_host_keys = false;
};

struct HostKeyDecision {
    struct Trust {};
    struct Learn {};            // store the key, then trust it
    struct Ask { bool learn; }; // ask; on yes store it (when `learn`) and trust it
    struct Refuse { SessionEnd end; };
    std::variant<Trust, Learn, Ask, Refuse> value;
};

HostKeyDecision judge_host_key(const HostKeyPolicy& policy, const PublicKey& key);

// Stores the key in known_hosts; a failure is ignored, the key stays trusted.
void learn_host_key(const HostKeyPolicy& policy, const PublicKey& key);

} // namespace kelp
