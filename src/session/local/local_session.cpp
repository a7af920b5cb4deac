#include "session/local/local_session.hpp"

#include "config/data_dir.hpp"
#include "session/local/program_lookup.hpp"
#include "session/local/pty.hpp"
#include "session/local/pty_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace kelp {
namespace fs = std::filesystem;
namespace {

// One read of the terminal at most; each read becomes one Output event.
constexpr std::size_t read_chunk = 8192;

std::optional<std::string> password_entry_shell() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_shell == nullptr || *found->pw_shell == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_shell);
}

bool names_executable_file(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// The SHELL variable when it names an executable file, else the password
// database's shell.
std::string user_shell() {
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && names_executable_file(shell)) return shell;
    return password_entry_shell().value_or("/bin/sh");
}

// This process's environment as it is now, with TERM and SHELL set.
std::vector<std::string> child_environment(const std::string& term) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("TERM=") || text.starts_with("SHELL=")) continue;
        env.emplace_back(text);
    }
    env.push_back("TERM=" + term);
    env.push_back("SHELL=" + user_shell());
    return env;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The program starts in the home directory; a relative path found by the
// lookup is made absolute first, so that the file found is the file run.
fs::path absolute_program(const fs::path& found) {
    if (found.is_absolute()) return found;
    std::error_code error;
    fs::path absolute = fs::absolute(found, error);
    return error ? found : absolute;
}

void pty_reader_thread(EventSink sink, UniqueFd reader) {
    std::vector<std::uint8_t> buffer(read_chunk);
    while (true) {
        // While the window has a backlog to take, the program waits on its
        // full terminal instead of this process growing without bound.
        sink.sender.wait_for_room();
        const ssize_t n = ::read(reader.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Data or the hang-up; the read that follows tells which.
            pollfd waiting{reader.get(), POLLIN, 0};
            if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return;
            continue;
        }
        // EIO once the program and everything holding its terminal are gone.
        if (n <= 0) return;
        std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + n);
        if (!sink.send(SessionEvent::Output{std::move(bytes)})) return;
    }
}

void wait_child_thread(EventSink sink, ChildProcess child, std::shared_ptr<PtyInputQueue> input) {
    child.wait();
    input->program_gone();
    sink.send(SessionEnd::Exited{});
}

Session failed(std::string text, SharedRepaint repaint) {
    return ended_session(SessionEnd::Failed{std::move(text)}, std::move(repaint));
}

} // namespace

LocalSessionHandle::LocalSessionHandle(std::unique_ptr<PtyInput> input, std::unique_ptr<PtyMaster> master,
                                       std::unique_ptr<ChildKiller> killer)
    : input_(std::move(input)), master_(std::move(master)), killer_(std::move(killer)) {}

LocalSessionHandle::~LocalSessionHandle() {
    hang_up();
    {
        std::lock_guard lock(input_mutex_);
        input_.reset();
    }
    {
        std::lock_guard lock(master_mutex_);
        master_.reset();
    }
    std::lock_guard lock(killer_mutex_);
    killer_.reset();
}

void LocalSessionHandle::write(std::span<const std::uint8_t> bytes) const {
    std::lock_guard lock(input_mutex_);
    if (input_) input_->write(bytes);
}

void LocalSessionHandle::resize(std::uint16_t cols, std::uint16_t rows) const {
    std::lock_guard lock(master_mutex_);
    if (master_) master_->resize(cols, rows);
}

void LocalSessionHandle::hang_up() const {
    std::lock_guard lock(killer_mutex_);
    if (killer_) killer_->hang_up();
}

Session spawn_local_session(const LocalProgram& program, SharedRepaint repaint) {
    const auto found = find_program(program.program, current_lookup_places());
    if (!found) return ended_session(SessionEnd::NotFound{}, std::move(repaint));

    ChildCommand command;
    command.program = absolute_program(*found).string();
    command.args = program.args;
    command.env = child_environment(program.term);
    command.working_dir = home_dir().value_or("/").string();
    // A C string would silently end at the NUL: refuse rather than run
    // something other than what was configured.
    for (const auto& arg : command.args) {
        if (holds_nul(arg)) return failed("an argument of " + command.program + " holds a NUL byte", std::move(repaint));
    }
    if (holds_nul(program.term)) return failed("the terminal type holds a NUL byte", std::move(repaint));

    auto pty = open_pty(program.cols, program.rows);
    if (!pty) return failed(std::move(pty.error()), std::move(repaint));
    // The reader and the writer wait in poll, not in a read or write: a write
    // asleep on a program that does not read stays asleep after the program
    // and all that held its terminal are gone, with the thread and the
    // terminal kept for the life of the process. The flag is shared by the
    // duplicates made below, the writer's among them.
    if (const int flags = ::fcntl(pty->master.get(), F_GETFL);
        flags < 0 || ::fcntl(pty->master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return failed("cant make the pseudo-terminal non-blocking: " + std::system_category().message(errno),
                      std::move(repaint));
    }

    auto child = spawn_child(command, pty->slave.get());
    if (!child) return failed(std::move(child.error()), std::move(repaint));
    pty->slave.reset();

    auto reader = duplicate_master(pty->master);
    if (!reader) {
        child->kill();
        return failed(std::move(reader.error()), std::move(repaint));
    }
    auto writer = duplicate_master(pty->master);
    if (!writer) {
        child->kill();
        return failed(std::move(writer.error()), std::move(repaint));
    }
    auto killer = std::make_unique<ChildKiller>(child->killer());

    auto [sink, events] = event_channel(repaint);
    // The threads are never joined: each ends on its own and takes its copy
    // of the sink with it. If one cannot be made, the program is killed
    // (its owner does that when released unwaited) and the session fails.
    std::unique_ptr<PtyInput> input;
    try {
        input = std::make_unique<PtyInput>(std::make_unique<PtyWriter>(std::move(*writer)));
    } catch (const std::system_error& error) {
        child->kill();
        return failed(std::string("cant start the terminal writer: ") + error.what(), std::move(repaint));
    }
    try {
        std::thread(pty_reader_thread, sink, std::move(*reader)).detach();
    } catch (const std::system_error& error) {
        child->kill();
        return failed(std::string("cant start the terminal reader: ") + error.what(), std::move(repaint));
    }
    try {
        std::thread(wait_child_thread, std::move(sink), std::move(*child), input->queue()).detach();
    } catch (const std::system_error& error) {
        return failed(std::string("cant start the program's waiter: ") + error.what(), std::move(repaint));
    }

    return Session{std::move(events),
                   std::make_unique<LocalSessionHandle>(std::move(input),
                                                        std::make_unique<PtyMaster>(std::move(pty->master)),
                                                        std::move(killer))};
}

} // namespace kelp
