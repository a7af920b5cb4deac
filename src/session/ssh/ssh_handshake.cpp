/*
 * Runs the key exchange on a connected socket and settles whether the server's host key is
 * acceptable before any login step. ssh_handshake finishes the exchange, reads the key and hands
 * it to check_server_key, which may suspend in prompt_host_key until the user answers.
 * handshake_deadline is a separate coroutine to race against that work; the two share the
 * prompt_open flag, which is raised while a question is open.
 */
#include "session/ssh/ssh_steps.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace kelp {

namespace {

// The server's host key as the library received it during the key exchange.
std::expected<PublicKey, HandlerError> server_key(const SshConnection& connection) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(connection.get(), &raw) != SSH_OK || raw == nullptr) {
        return std::unexpected(connection.error());
    }
    // Owns the key from here on, so every later return frees it; the exported text is held the
    // same way.
    const SshKeyPtr key(raw);
    char* raw_text = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &raw_text) != SSH_OK || raw_text == nullptr) {
        return std::unexpected(connection.error());
    }
    const SshCharPtr text(raw_text);
    auto blob = decode_key_blob(text.get());
    if (!blob) return std::unexpected(HandlerError::Transport{SSH_FATAL, "unreadable host key"});
    auto parsed = parse_public_key(std::move(*blob));
    if (!parsed) return std::unexpected(HandlerError::Transport{SSH_FATAL, parsed.error()});
    return std::move(*parsed);
}

// Clears the flag however the wait for the answer ends.
struct PromptOpen {
    explicit PromptOpen(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
    PromptOpen(const PromptOpen&) = delete;
    PromptOpen& operator=(const PromptOpen&) = delete;
    ~PromptOpen() { flag_.store(false); }
    std::atomic<bool>& flag_;
};

} // namespace

asio::awaitable<bool> prompt_host_key(SshClient& client, std::string fingerprint) {
    auto [sender, receiver] = oneshot_channel<bool>();
    // The answer arrives on the GUI thread; the bell is safe to ring from there.
    auto bell = std::make_shared<Bell>(co_await asio::this_coro::executor, 1);
    // The callback holds the bell weakly, so an answer that comes after this coroutine's frame is
    // gone rings nothing. The bell has room for one ring, so an answer that comes before the wait
    // below is kept.
    receiver.on_ready([weak = std::weak_ptr<Bell>(bell)] {
        if (auto ring = weak.lock()) (void)ring->try_send(asio::error_code{}, true);
    });
    const PromptOpen open(*client.prompt_open);
    if (!client.control.aborted.load()) {
        (void)client.sink.send(HostKeyPrompt{std::move(fingerprint), std::move(sender)});
    } else {
        auto dropped = std::move(sender);
    }
    co_await bell->async_receive(asio::use_awaitable);
    const auto answer = receiver.poll();
    // Only an explicit yes gives true: no result, an empty result and a no all count as declined.
    co_return answer.has_value() && answer->has_value() && **answer;
}

asio::awaitable<std::expected<void, HandlerError>> SshClient::check_server_key(const PublicKey& key) {
    const HostKeyDecision decision = judge_host_key(policy, key);
    using D = HostKeyDecision;
    if (const auto* refuse = std::get_if<D::Refuse>(&decision.value)) {
        co_return std::unexpected(HandlerError::HostKey{refuse->end});
    }
    // Learn stores the key without a question; Ask stores it only after a yes, and only if its
    // learn flag is set.
    if (std::holds_alternative<D::Learn>(decision.value)) learn_host_key(policy, key);
    if (const auto* ask = std::get_if<D::Ask>(&decision.value)) {
        const bool learn = ask->learn;
        if (!co_await prompt_host_key(*this, fingerprint(key.blob))) {
            co_return std::unexpected(HandlerError::HostKey{SessionEnd::HostKeyDeclined{}});
        }
        if (learn) learn_host_key(policy, key);
    }
    co_return std::expected<void, HandlerError>{};
}

asio::awaitable<std::expected<void, HandlerError>> ssh_handshake(SshConnection& connection,
                                                                 SshClient& client) {
    // The session is non-blocking, so SSH_AGAIN means the exchange is unfinished, not failed.
    const int rc = co_await connection.drive([&] { return ssh_connect(connection.get()); }, SSH_AGAIN);
    if (rc != SSH_OK) co_return std::unexpected(connection.error());
    // Checked before anything else is sent: no password goes to an untrusted server.
    auto key = server_key(connection);
    if (!key) co_return std::unexpected(key.error());
    co_return co_await client.check_server_key(*key);
}

// With a period of 10 s and a question open from second 3 to second 14, the check at 10 s starts
// another period and the one at 20 s returns, so the handshake has until 20 s.
asio::awaitable<void> handshake_deadline(std::chrono::seconds period,
                                         std::shared_ptr<std::atomic<bool>> prompt_open) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        // Only looked at when a period ends: the time the question is open
        // extends the deadline by whole periods.
        if (!prompt_open->load()) co_return;
    }
}

} // namespace kelp
