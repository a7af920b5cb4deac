#include "session/ssh/ssh_steps.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <libssh/callbacks.h>

#include <optional>

// GCC 12 takes Asio's aligned coroutine-frame allocation for a mismatch with
// its matching deallocation; both sides are Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelp {

namespace {

constexpr std::string_view refused_text = "the server refused to start the session";
constexpr std::string_view closed_text = "session closed";
// Reads of the socket in a row before input and keepalives get a turn.
constexpr int reads_per_turn = 32;

// What the channel has told us so far; filled by the library's callbacks.
struct ChannelState {
    const SshContext* context = nullptr;
    std::optional<std::uint32_t> exit_status;
    bool signalled = false;
    bool closed = false;
};

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int, void* user) {
    auto* state = static_cast<ChannelState*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    state->context->send(SessionEvent::Output{std::vector<std::uint8_t>(bytes, bytes + length)});
    return static_cast<int>(length);
}

void on_close(ssh_session, ssh_channel, void* user) { static_cast<ChannelState*>(user)->closed = true; }

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    static_cast<ChannelState*>(user)->exit_status = static_cast<std::uint32_t>(status);
}

void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
    static_cast<ChannelState*>(user)->signalled = true;
}

enum class Wake { Socket, Input };

asio::awaitable<Wake> wait_any(SshConnection& connection, SshInputQueue& input) {
    using namespace asio::experimental::awaitable_operators;
    const auto woke = co_await (connection.wait_ready() || input.wait());
    co_return static_cast<Wake>(woke.index());
}

// Wakes the task, on its strand, when the window takes output after a
// backlog (or goes). The ring is posted, so it comes after any check-then-
// wait under way on the strand and is never lost.
class RoomBell : public std::enable_shared_from_this<RoomBell> {
public:
    explicit RoomBell(asio::any_io_executor strand) : timer_(std::move(strand)) {}

    void ring() {
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }
    asio::awaitable<void> wait(const EventSender& sender) {
        while (sender.backlogged()) {
            timer_.expires_at(asio::steady_timer::time_point::max());
            asio::error_code rung;
            co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, rung));
        }
    }

private:
    asio::steady_timer timer_; // strand only
};

// The channel rings the bell for as long as this lives.
class RoomWaker {
public:
    RoomWaker(const EventSender& sender, const std::shared_ptr<RoomBell>& bell) : sender_(sender) {
        sender_.set_room_waker([weak = std::weak_ptr<RoomBell>(bell)] {
            if (auto bell = weak.lock()) bell->ring();
        });
    }
    ~RoomWaker() { sender_.set_room_waker({}); }
    RoomWaker(const RoomWaker&) = delete;
    RoomWaker& operator=(const RoomWaker&) = delete;

private:
    const EventSender& sender_;
};

bool connected(ssh_session session) { return ssh_is_connected(session) != 0; }

// The server asked for a request of ours to be refused, rather than the
// connection failing.
bool refused(const SshConnection& connection) {
    return !connection.gave_up() && ssh_get_error_code(connection.get()) == SSH_REQUEST_DENIED;
}

asio::awaitable<SshOutcome> classify_end(SshConnection& connection, const ChannelState& state,
                                         const SshContext& context) {
    if (state.exit_status == 0u && !state.signalled) {
        // Sent on a best-effort basis; the end is the same either way.
        ssh_disconnect(connection.get());
        co_return SessionEnd::Exited{};
    }
    std::string text = state.exit_status ? "exited with status " + std::to_string(*state.exit_status)
                                         : std::string(closed_text);
    co_return co_await probe_reachable(context.params, std::move(text));
}

// Sends input in order for as long as the server's window for it has room
// and the window takes output. Whatever does not fit waits for the next turn
// of the relay: while the server's window is closed the library would read
// and dispatch incoming packets itself to wait for it to reopen, delivering
// output however much is queued. Each write may still read once to flush,
// so the backlog is looked at before every write.
std::expected<void, HandlerError> send_pending(SshConnection& connection, ssh_channel channel,
                                               PendingInput& pending, const ChannelState& state,
                                               const EventSender& output) {
    while (!pending.empty() && !state.closed && !output.backlogged()) {
        if (const auto* resize = std::get_if<SshInput::Resize>(&pending.front().value)) {
            if (ssh_channel_change_pty_size(channel, resize->cols, resize->rows) == SSH_ERROR) {
                return std::unexpected(connection.error());
            }
            pending.pop();
            continue;
        }
        const auto unsent = pending.unsent();
        const std::size_t room = std::min<std::size_t>(unsent.size(), ssh_channel_window_size(channel));
        if (room == 0) break;
        const int put = ssh_channel_write(channel, unsent.data(), static_cast<std::uint32_t>(room));
        if (put == SSH_ERROR) return std::unexpected(connection.error());
        pending.sent(static_cast<std::size_t>(put));
        // Held up by a key re-exchange: the socket has to move first.
        if (static_cast<std::size_t>(put) < room) break;
    }
    return {};
}

} // namespace

asio::awaitable<SshOutcome> ssh_run_channel(SshConnection& connection, const SshContext& context) {
    const SshParams& params = context.params;
    ssh_session session = connection.get();

    ChannelState state;
    state.context = &context;
    ssh_channel_callbacks_struct callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.userdata = &state;
    callbacks.channel_data_function = on_data;
    callbacks.channel_close_function = on_close;
    callbacks.channel_exit_status_function = on_exit_status;
    callbacks.channel_exit_signal_function = on_exit_signal;

    // Freed with the library session: freeing it alone after a disconnect
    // does not return.
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) co_return std::unexpected(connection.error());
    int rc = co_await connection.drive([&] { return ssh_channel_open_session(channel); }, SSH_AGAIN);
    if (rc != SSH_OK) co_return std::unexpected(connection.error());
    ssh_set_channel_callbacks(channel, &callbacks);

    // The library always asks for a reply to the pty request; a refusal is
    // ignored as the server would ignore an unwanted one.
    rc = co_await connection.drive(
        [&] { return ssh_channel_request_pty_size(channel, params.term.c_str(), params.cols, params.rows); },
        SSH_AGAIN);
    if (rc == SSH_ERROR && !refused(connection)) co_return std::unexpected(connection.error());

    auto request_program = [&] {
        return params.command ? ssh_channel_request_exec(channel, params.command->c_str())
                              : ssh_channel_request_shell(channel);
    };
    rc = request_program();
    if (rc == SSH_ERROR && !refused(connection)) co_return std::unexpected(connection.error());
    // Taken by the library: the reply may even have come with the same read.
    context.send(SessionEvent::Started{});
    if (rc == SSH_ERROR) co_return SessionEnd::Failed{std::string(refused_text)};
    bool awaiting_reply = rc == SSH_AGAIN;

    SshEventOwner pump;
    if (!pump.attach(session)) co_return std::unexpected(connection.error());
    const EventSender& output = context.sink.sender;
    const auto room = std::make_shared<RoomBell>(co_await asio::this_coro::executor);
    const RoomWaker waker(output, room);
    PendingInput pending;

    for (;;) {
        for (int read = 0; read < reads_per_turn && connected(session) && !output.backlogged(); ++read) {
            if (ssh_event_dopoll(pump.get(), 0) == SSH_ERROR || !connection.readable_now()) break;
        }
        context.check_abort();
        if (awaiting_reply) {
            rc = request_program();
            awaiting_reply = rc == SSH_AGAIN;
            // A connection that went away ends through the classification below.
            if (rc == SSH_ERROR && connected(session) && !state.closed) {
                if (refused(connection)) co_return SessionEnd::Failed{std::string(refused_text)};
                co_return std::unexpected(connection.error());
            }
        }
        if (state.closed || !connected(session)) co_return co_await classify_end(connection, state, context);

        auto taken = context.input.take_all();
        pending.append(std::move(taken.inputs));
        if (auto sent = send_pending(connection, channel, pending, state, output); !sent) {
            if (state.closed || !connected(session)) co_return co_await classify_end(connection, state, context);
            co_return std::unexpected(sent.error());
        }
        if (taken.sender_closed && pending.empty()) {
            ssh_disconnect(session);
            co_return SessionEnd::Exited{};
        }
        // Input waits too, and the server's answers wait behind the output
        // held back, so keepalives are not counted meanwhile.
        if (output.backlogged()) {
            co_await room->wait(output);
            continue;
        }
        if (!connection.still_trying()) {
            co_return co_await probe_reachable(params, std::string(closed_text));
        }

        if (connection.readable_now()) {
            // Let other sessions and an abort in before reading on.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            continue;
        }
        // A closed queue always has news: only the socket can move things on.
        if (taken.sender_closed) {
            (void)co_await connection.wait_ready();
        } else {
            (void)co_await wait_any(connection, context.input);
        }
    }
}

} // namespace kelp
