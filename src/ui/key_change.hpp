#pragma once
// Accepting a server's changed host key: its stored keys of the same
// algorithm leave known_hosts and the new key is learned in their place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelp {

// `new_key` is the OpenSSH one-line form ("type base64"). Lines of other
// hosts, keys of other algorithms and comment lines stay in their order.
// The error is a description of what failed.
std::expected<void, std::string> replace_known_host_key(const std::filesystem::path& file, std::string_view host,
                                                        std::uint16_t port, std::string_view new_key);

} // namespace kelp
