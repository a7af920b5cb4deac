#pragma once
// A TCP connect under a time-out, on the calling coroutine's executor.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace kelp {

// Resolves `host` and tries its addresses in turn. The error is "timed out"
// or the system's description of the failure.
asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>>
tcp_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace kelp
