// Relays a large printable output from the local sshd through an SSH session
// into the event channel, drained by a consumer thread, and times OpenSSH's
// own client on the same command and cipher. The remote producer writes
// large blocks, so that the figures are the SSH path's and not the remote
// program's: base64 alone writes each 76-character line into the pty on its
// own and caps both clients at its own speed (its figures are printed too,
// for comparison). Also times many one-byte writes
// into a session whose server does not read. Needs root (it creates a user)
// and /usr/sbin/sshd.

#include "session/ssh/ssh_session.hpp"

#include "../tests/session/ssh/sshd_fixture.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace t = kelp::test;

constexpr std::uint64_t payload = 256ull << 20;        // bytes of Base64 to relay
constexpr std::uint64_t zeros = payload / 4 * 3;       // what Base64 grows to payload
constexpr int one_byte_writes = 100'000;

struct Wakeup {
    std::mutex mutex;
    std::condition_variable ready;
    std::uint64_t calls = 0;
};

kelp::SharedRepaint repaint(const std::shared_ptr<Wakeup>& wakeup) {
    return std::make_shared<const kelp::RepaintCallback>([wakeup] {
        {
            std::lock_guard lock(wakeup->mutex);
            ++wakeup->calls;
        }
        wakeup->ready.notify_one();
    });
}

struct Drained {
    std::uint64_t bytes = 0;
    std::optional<kelp::SessionEnd> end;
};

// Drains the session's events on a thread of its own, as the GUI would.
Drained drain(kelp::Session& session, const std::shared_ptr<Wakeup>& wakeup) {
    Drained drained;
    std::thread consumer([&] {
        for (;;) {
            std::uint64_t seen = 0;
            {
                std::lock_guard lock(wakeup->mutex);
                seen = wakeup->calls;
            }
            while (auto event = session.events.try_receive()) {
                if (auto* output = event->get_if<kelp::SessionEvent::Output>()) {
                    drained.bytes += output->bytes.size();
                } else if (auto* ended = event->get_if<kelp::SessionEvent::Ended>()) {
                    drained.end = ended->end;
                    return;
                } else if (auto* prompt = event->get_if<kelp::HostKeyPrompt>()) {
                    prompt->answer.send(true);
                }
            }
            std::unique_lock lock(wakeup->mutex);
            wakeup->ready.wait_for(lock, 100ms, [&] { return wakeup->calls != seen; });
        }
    });
    consumer.join();
    return drained;
}

kelp::SshParams params(const t::TestUser& user, std::uint16_t port, std::string command) {
    kelp::SshParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.username = user.name();
    p.password = kelp::Secret(user.password());
    p.command = std::move(command);
    p.connect_timeout = 10s;
    p.cols = 120;
    p.rows = 35;
    return p;
}

double mib_per_s(std::uint64_t bytes, Clock::duration time) {
    return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(time).count();
}

struct Producer {
    const char* name;
    const char* tail; // after "head -c N /dev/zero | base64"
};
// `cat` passes on whatever the pipe holds in one write.
constexpr Producer large_blocks{"large blocks", " | cat"};
constexpr Producer line_writes{"base64 lines", ""};

std::string command(const Producer& producer) {
    return "head -c " + std::to_string(zeros) + " /dev/zero | base64" + producer.tail;
}

double ours(asio::any_io_executor executor, const t::TestUser& user, std::uint16_t port, const Producer& producer) {
    auto wakeup = std::make_shared<Wakeup>();
    const auto start = Clock::now();
    kelp::Session session =
        kelp::spawn_ssh_session(executor, params(user, port, command(producer)), repaint(wakeup));
    const Drained drained = drain(session, wakeup);
    const auto time = Clock::now() - start;
    if (!drained.end || !drained.end->is<kelp::SessionEnd::Exited>()) {
        std::cerr << "session ended badly: "
                  << (drained.end ? kelp::describe_session_end(*drained.end) : "no end") << "\n";
    }
    return mib_per_s(drained.bytes, time);
}

double openssh(const t::TempDir& dir, const t::TestUser& user, std::uint16_t port, const std::string& cipher,
               const Producer& producer) {
    const auto askpass = dir.path() / "askpass";
    t::write_file(askpass, "#!/bin/sh\necho '" + user.password() + "'\n");
    t::fs::permissions(askpass, t::fs::perms::owner_all);
    const auto counted = dir.path() / "count";
    const std::string line = "SSH_ASKPASS=" + askpass.string() +
                             " SSH_ASKPASS_REQUIRE=force DISPLAY=none setsid -w ssh -tt -F /dev/null"
                             " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                             " -o PubkeyAuthentication=no -o LogLevel=ERROR -o Ciphers=" + cipher +
                             " -p " + std::to_string(port) + " " + user.name() + "@127.0.0.1 '" + command(producer) +
                             "' </dev/null | wc -c > " + counted.string();
    const auto start = Clock::now();
    t::run(line);
    const auto time = Clock::now() - start;
    return mib_per_s(std::stoull(t::read_file(counted)), time);
}

void one_byte_writes_time(asio::any_io_executor executor, const t::TestUser& user, std::uint16_t port) {
    auto wakeup = std::make_shared<Wakeup>();
    kelp::Session session = kelp::spawn_ssh_session(executor, params(user, port, "sleep 5"), repaint(wakeup));
    std::this_thread::sleep_for(1s);
    const std::uint8_t byte = 'x';
    const auto start = Clock::now();
    for (int i = 0; i < one_byte_writes; ++i) session.handle->write({&byte, 1});
    const auto time = Clock::now() - start;
    std::printf("%d one-byte writes: %.1f ms\n", one_byte_writes,
                std::chrono::duration<double, std::milli>(time).count());
}

} // namespace

int main() {
    if (::geteuid() != 0) {
        std::cerr << "ssh_throughput needs root: it creates a test user\n";
        return 0;
    }
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

    {
        t::TempDir dir;
        t::TestUser user(dir.path() / "home", "bench-Pw.1");
        for (const std::string cipher : {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com",
                                         "aes256-gcm@openssh.com"}) {
            t::Sshd sshd(dir, user, t::SshdOptions{{"Ciphers " + cipher}});
            for (const Producer& producer : {large_blocks, line_writes}) {
                const double our_rate = ours(io.get_executor(), user, sshd.port(), producer);
                const double their_rate = openssh(dir, user, sshd.port(), cipher, producer);
                std::printf("%-30s %-12s ours %7.1f MiB/s  ssh -tt %7.1f MiB/s  ratio %.2f\n", cipher.c_str(),
                            producer.name, our_rate, their_rate, our_rate / their_rate);
                std::fflush(stdout);
            }
        }
        t::Sshd sshd(dir, user);
        one_byte_writes_time(io.get_executor(), user, sshd.port());
    }
    guard.reset();
    io.stop();
    for (auto& thread : threads) thread.join();
    return 0;
}
