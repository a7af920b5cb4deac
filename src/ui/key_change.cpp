/*
 * Replaces a server's stored host key with the one it now presents, then connects again.
 * trust_host_key takes the change held by the KeyChanged screen and works out host and port from
 * the server text; replace_known_host_key parses the new key before any rewrite starts, so a
 * malformed key leaves the file as it was. A failure is shown on the same screen, and success
 * leads back to the form's or the saved connection.
 */
#include "ui/key_change.hpp"

#include "session/ssh/known_hosts.hpp"
#include "schema/parsers.hpp"
#include "ui/app_state.hpp"

namespace kelp {

namespace {

std::expected<PublicKey, std::string> parse_openssh_key(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::unexpected("the key has no Base64 part");
    std::string_view encoded = line.substr(space + 1);
    // "ssh-ed25519 AAAA me" gives "AAAA" here; without a second space find returns npos and the
    // whole rest is kept.
    encoded = encoded.substr(0, encoded.find(' ')); // a comment may follow
    auto blob = decode_key_blob(encoded);
    if (!blob) return std::unexpected("the key is not valid Base64");
    auto key = parse_public_key(std::move(*blob));
    if (!key) return std::unexpected(key.error());
    // The blob names its own type, and the word in front must agree with it.
    if (key->type != line.substr(0, space)) return std::unexpected("the key's type does not match its data");
    return key;
}

} // namespace

std::expected<void, std::string> replace_known_host_key(const std::filesystem::path& file, std::string_view host,
                                                        std::uint16_t port, std::string_view new_key) {
    auto key = parse_openssh_key(new_key);
    if (!key) return std::unexpected(key.error());
    return rewrite_known_hosts(file, host, port, *key);
}

void AppState::trust_host_key() {
    const auto* changed = screen.get_if<Screen::KeyChanged>();
    if (!changed || !changed->change) return;
    // A copy, so that it does not depend on the screen, which is looked up afresh below.
    const KeyChange change = *changed->change;
    const bool from_login = changed->from_login;

    const std::string server = from_login ? form_server_text() : server_label();
    const std::uint16_t default_port = config.ssh ? config.ssh->port : 22;
    std::expected<void, std::string> done;
    if (auto address = parse_server(server, default_port); !address) {
        done = std::unexpected(address.error());
    } else {
        done = replace_known_host_key(change.file, address->host, address->port, change.new_key);
    }

    auto* still = screen.get_if<Screen::KeyChanged>();
    if (!still) return;
    if (!done) {
        still->error = done.error();
        still->accept_at.reset();
        return;
    }
    if (from_login) {
        connect();
    } else {
        connect_saved(Screen::Reconnecting{});
    }
}

} // namespace kelp
