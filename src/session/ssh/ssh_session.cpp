/*
 * Runs one SSH session as a coroutine on its own strand and gives the application a handle to feed
 * and stop it. spawn_ssh_session creates the input queue and the control block, which the handle
 * and the task share, and starts ssh_task. That task awaits run_ssh_session, which connects,
 * shakes hands, logs in and relays in that order, then turns the outcome into a single closing
 * event. Input travels from the handle through the queue; stopping travels through the aborted
 * flag and the cancellation signal.
 */
#include "session/ssh/ssh_session.hpp"

#include "session/ssh/ssh_steps.hpp"
#include "session/ssh/tcp_connect.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <exception>

namespace kelp {

namespace {

constexpr std::string_view no_answer_text = "server didnt answer";

class SshSessionHandle final : public SessionHandle {
public:
    SshSessionHandle(std::shared_ptr<SshInputQueue> input, std::shared_ptr<SshTaskControl> control,
                     asio::strand<asio::any_io_executor> strand)
        : input_(std::move(input)), control_(std::move(control)), strand_(std::move(strand)) {}
    SshSessionHandle(const SshSessionHandle&) = delete;
    SshSessionHandle& operator=(const SshSessionHandle&) = delete;
    ~SshSessionHandle() override { shutdown(); }

    void write(std::span<const std::uint8_t> bytes) const override {
        input_->push_data(bytes);
    }
    void resize(std::uint16_t cols, std::uint16_t rows) const override {
        // A resize shares the queue with the written bytes and so keeps its place among them:
        // bytes written after it start a new entry instead of joining the data before it.
        input_->push(SshInput{SshInput::Resize{cols, rows}});
    }

private:
    // Aborting first stops the task at its next wait, before closing the
    // input could make it run on to an end of its own.
    void shutdown() {
        // Set at once on the calling thread, so SshContext::send drops events even before the
        // posted cancellation has run.
        control_->aborted.store(true);
        // A cancellation signal is not thread-safe, so it is emitted on the task's strand. The
        // lambda holds its own reference to the control block, because the handle drops its
        // reference below.
        asio::post(strand_, [control = control_] {
            control->signal.emit(asio::cancellation_type::terminal);
        });
        input_->close_sender();
        input_.reset();
        control_.reset();
    }

    std::shared_ptr<SshInputQueue> input_;
    std::shared_ptr<SshTaskControl> control_;
    asio::strand<asio::any_io_executor> strand_;
};

// Later writes are dropped once the task has let go of its receiver.
struct InputReceiver {
    explicit InputReceiver(std::shared_ptr<SshInputQueue> queue) : queue(std::move(queue)) {}
    InputReceiver(const InputReceiver&) = delete;
    InputReceiver& operator=(const InputReceiver&) = delete;
    ~InputReceiver() { queue->close_receiver(); }
    std::shared_ptr<SshInputQueue> queue;
};

// `password` is the one in the context's parameters: it is needed only to
// log in, and is wiped as soon as the server has answered.
asio::awaitable<SshOutcome> run_ssh_session(const SshContext& context, Secret& password) {
    const SshParams& params = context.params;
    auto socket = co_await tcp_connect(params.host, params.port, params.connect_timeout);
    // A failed connect is returned as a finished SessionEnd, not as an error, so ssh_task reports
    // it as it is and does not probe the server again.
    if (!socket) co_return SessionEnd::Unreachable{socket.error()};
    asio::error_code ignored;
    socket->set_option(asio::ip::tcp::no_delay(true), ignored);

    SshConnection connection(std::move(*socket));
    if (auto configured = connection.configure(params); !configured) {
        co_return std::unexpected(configured.error());
    }
    auto prompt_open = std::make_shared<std::atomic<bool>>(false);
    SshClient client{context.sink,
                     HostKeyPolicy{params.host, params.port, params.host_keys, params.known_hosts,
                                   params.accept_new_host_keys},
                     prompt_open, context.control};
    {
        using namespace asio::experimental::awaitable_operators;
        // The first side to finish cancels the other. A handshake that fails still finishes, with
        // its error as the value, so index 0 covers both success and failure and index 1 means the
        // deadline ran out.
        auto raced = co_await (ssh_handshake(connection, client) ||
                               handshake_deadline(params.connect_timeout, prompt_open));
        if (raced.index() == 1) co_return SessionEnd::Unreachable{std::string(no_answer_text)};
        if (auto& done = std::get<0>(raced); !done) co_return std::unexpected(done.error());
    }

    // The handshake's own deadline ends here; a stall in any later step is
    // caught by the keepalive count, which the library leaves to us.
    connection.start_keepalive(params.keepalive_interval, params.keepalive_max);
    auto logged_in = co_await ssh_authenticate(connection, context);
    // Comes before the result is looked at, so a failed or refused login wipes the password too.
    password.clear();
    if (!logged_in) co_return std::unexpected(logged_in.error());
    // A false value means the exchange with the server worked but the login was not accepted;
    // transport trouble has already left through the error above.
    if (!*logged_in) co_return SessionEnd::AuthFailed{};
    connection.logged_in();
    co_return co_await ssh_run_channel(connection, context);
}

asio::awaitable<void> ssh_task(SshParams params, EventSink sink, std::shared_ptr<SshInputQueue> queue,
                               std::shared_ptr<SshTaskControl> control) {
    // Declared first and therefore destroyed last: the context refers to this queue, and the queue
    // is closed however the coroutine ends.
    const InputReceiver receiver(std::move(queue));
    const SshContext context{params, sink, *receiver.queue, *control};
    std::optional<SshOutcome> outcome;
    try {
        outcome = co_await run_ssh_session(context, params.password);
    } catch (const std::system_error& error) {
        // Cancelling a pending wait makes it throw, so a stop by the handle normally arrives here;
        // the task then ends without an event.
        if (control->aborted.load()) co_return;
        outcome = std::unexpected(HandlerError::Transport{SSH_FATAL, error.code().message()});
    }
    SessionEnd end = SessionEnd::Exited{};
    if (outcome->has_value()) {
        end = std::move(**outcome);
    } else if (auto* host_key = std::get_if<HandlerError::HostKey>(&outcome->error().value)) {
        end = std::move(host_key->end);
    } else {
        // A broken transport does not tell whether the server is still there, so a new connection
        // attempt decides between Lost and Unreachable.
        auto& transport = std::get<HandlerError::Transport>(outcome->error().value);
        end = co_await probe_reachable(params, std::move(transport.text));
    }
    context.send(std::move(end));
}

} // namespace

// Opens a fresh TCP connection and drops it again; only its success matters. The wait is the
// shorter of the two limits: a connect timeout of 10 s with a longest of 2000 ms waits 2 s. The
// original error text is used only when the attempt fails.
asio::awaitable<SessionEnd> probe_reachable(const SshParams& params, std::string text,
                                            std::chrono::milliseconds longest) {
    const auto timeout = std::min<std::chrono::milliseconds>(params.connect_timeout, longest);
    auto socket = co_await tcp_connect(params.host, params.port, timeout);
    if (socket) co_return SessionEnd::Lost{};
    co_return SessionEnd::Unreachable{std::move(text)};
}

Session spawn_ssh_session(const asio::any_io_executor& executor, SshParams params,
                          SharedRepaint repaint) {
    auto [sink, receiver] = event_channel(std::move(repaint));
    auto strand = asio::make_strand(executor);
    auto queue = std::make_shared<SshInputQueue>(strand);
    auto control = std::make_shared<SshTaskControl>();
    // The task gets its own references to the queue and the control block, so both outlive the
    // handle if it is released first. Binding the slot here is what lets the handle's signal reach
    // whatever wait the task is in.
    asio::co_spawn(strand, ssh_task(std::move(params), std::move(sink), queue, control),
                   asio::bind_cancellation_slot(control->signal.slot(), [](std::exception_ptr) {}));
    return Session{std::move(receiver), std::make_unique<SshSessionHandle>(queue, control, strand)};
}

} // namespace kelp
