#pragma once
// Our own pseudo-terminal layer: opening a pair, starting a program on its
// slave side, and owners for the master's ends and for the child process.

#include "files/unique_fd.hpp"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kelp {

struct PtyPair {
    UniqueFd master;
    UniqueFd slave;
};

// Both ends are close-on-exec, so no other child ever inherits them.
// The error text begins "failed to openpty: ".
std::expected<PtyPair, std::string> open_pty(std::uint16_t cols, std::uint16_t rows);

// A second descriptor of the master side, for a reader or a writer of its own.
std::expected<UniqueFd, std::string> duplicate_master(const UniqueFd& master);

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls may run.
struct ChildCommand {
    std::string program;           // the file to run, also argument 0
    std::vector<std::string> args; // the arguments after argument 0
    std::vector<std::string> env;  // NAME=value entries
    std::string working_dir;
};

// State shared by the child's owner (which reaps it) and its killer: once the
// child is reaped its pid may belong to someone else and must not be signalled.
struct ChildState {
    std::mutex mutex;
    pid_t pid = -1;
    bool reaped = false;
};

// Sends the hang-up signal to the child while it is not reaped.
class ChildKiller {
public:
    explicit ChildKiller(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
    void hang_up() const;

private:
    std::shared_ptr<ChildState> state_;
};

// Owner of a started child. Released without having been waited for, it
// kills and reaps the child, so no zombie is left.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid);
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const noexcept;
    // Blocks until the child ended, then reaps it. Its status is of no use.
    void wait();
    // SIGHUP, then up to five checks 50 ms apart for its end, then SIGKILL;
    // reaps it in any case.
    void kill();
    ChildKiller killer() const { return ChildKiller(state_); }

private:
    bool try_reap();
    std::shared_ptr<ChildState> state_;
};

// Starts the command as a session leader with the slave side as controlling
// terminal and as standard input, output and error. No shell is involved.
std::expected<ChildProcess, std::string> spawn_child(const ChildCommand& command, int slave_fd);

// The writing end of the master side, a non-blocking descriptor. Released,
// it ends the program's input the way a closed terminal does: a line feed,
// then the end-of-file character when the terminal has one and room for it.
class PtyWriter {
public:
    explicit PtyWriter(UniqueFd fd) : fd_(std::move(fd)) {}
    PtyWriter(const PtyWriter&) = delete;
    PtyWriter& operator=(const PtyWriter&) = delete;
    ~PtyWriter();
    // Writes every byte unless an error comes first. It waits for room, and
    // gives up once the other side of the terminal is closed by all that
    // held it.
    bool write_all(std::span<const std::uint8_t> bytes) const;

private:
    UniqueFd fd_;
};

// The master side, kept to change the terminal's size.
class PtyMaster {
public:
    explicit PtyMaster(UniqueFd fd) : fd_(std::move(fd)) {}
    bool resize(std::uint16_t cols, std::uint16_t rows) const;

private:
    UniqueFd fd_;
};

} // namespace kelp
