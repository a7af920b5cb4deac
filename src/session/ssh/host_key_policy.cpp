#include "session/ssh/host_key_policy.hpp"

#include "session/ssh/known_hosts.hpp"

#include <algorithm>

namespace kelp {

namespace {

constexpr std::string_view certificates_refused = "host certificates arent supported";

KeyChange key_change(const HostKeyPolicy& policy, const std::filesystem::path& file,
                     std::size_t line, const PublicKey& key, const std::string& new_fingerprint) {
    // Read back afresh: the file may have changed since the first lookup.
    const auto old = stored_key_fingerprint(known_host_key_at_line(file, policy.host, policy.port, line));
    return KeyChange{file, line, fingerprint_or_question_mark(old), new_fingerprint,
                     openssh_line(key)};
}

} // namespace

HostKeyDecision judge_host_key(const HostKeyPolicy& policy, const PublicKey& key) {
    using D = HostKeyDecision;
    if (is_certificate(key)) {
        return {D::Refuse{SessionEnd::Failed{std::string(certificates_refused)}}};
    }
    const std::string print = fingerprint(key.blob);
    if (!policy.host_keys.empty()) {
        if (std::ranges::find(policy.host_keys, print) != policy.host_keys.end()) return {D::Trust{}};
        return {D::Refuse{SessionEnd::HostKeyMismatch{print}}};
    }
    if (!policy.known_hosts) return {D::Ask{false}};
    const std::filesystem::path& file = *policy.known_hosts;
    // The first stored key of the server's key type decides; keys of other
    // types are no match. Only that one is kept while the file is read.
    std::optional<KnownHost> decisive;
    const auto looked_up = lookup_known_hosts(file, policy.host, policy.port, [&](KnownHost&& entry) {
        if (!decisive && entry.key.type == key.type) decisive = std::move(entry);
    });
    if (!looked_up) {
        return {D::Refuse{SessionEnd::Failed{"cant read " + file.string() + ": " + looked_up.error()}}};
    }
    if (decisive) {
        if (decisive->key.blob == key.blob) return {D::Trust{}};
        return {D::Refuse{SessionEnd::HostKeyChanged{key_change(policy, file, decisive->line, key, print)}}};
    }
    if (policy.accept_new_host_keys) return {D::Learn{}};
    return {D::Ask{true}};
}

void learn_host_key(const HostKeyPolicy& policy, const PublicKey& key) {
    if (!policy.known_hosts) return;
    (void)append_known_host(*policy.known_hosts, policy.host, policy.port, key);
}

} // namespace kelp
