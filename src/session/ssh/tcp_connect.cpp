/*
 * Races a name lookup and connect against a timer and returns whichever ends first. Failures of
 * the lookup or connect come back as text in the result instead of as exceptions.
 */
#include "session/ssh/tcp_connect.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kelp {

namespace {

constexpr std::string_view timed_out = "timed out";

asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>>
resolve_and_connect(const std::string& host, std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    asio::error_code error;
    asio::ip::tcp::resolver resolver(executor);
    // The port goes in as digits, so no service name is looked up.
    const auto endpoints = co_await resolver.async_resolve(
        host, std::to_string(port), asio::ip::resolver_base::numeric_service,
        asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(error.message());
    asio::ip::tcp::socket socket(executor);
    // Tries the endpoints in order; when none accepts, error holds what the last attempt gave.
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(error.message());
    co_return std::move(socket);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>>
tcp_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    // The || operator cancels the loser, but only a coroutine that ends without an exception can
    // win. If a refused connect threw, the caller would still sit out the whole timeout.
    auto result = co_await (resolve_and_connect(host, port) || sleep_for(timeout));
    // Index 0 is the connect, whether it worked or failed; index 1 is the timer.
    if (result.index() == 1) co_return std::unexpected(std::string(timed_out));
    co_return std::move(std::get<0>(result));
}

} // namespace kelp
