#pragma once
// A local program in a pseudo-terminal, behind the common session interface.

#include "session/session.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kelp {

// What the application hands over to start the local program: the [local]
// program and args, the [terminal] term, and the current size of the grid.
struct LocalProgram {
    std::string program;
    std::vector<std::string> args;
    std::string term;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
};

class PtyInput;
class PtyMaster;
class ChildKiller;

// The GUI thread's side of a running local program. Each member has its own
// lock, so the handle may be used from any thread; the locks never nest.
class LocalSessionHandle final : public SessionHandle {
public:
    LocalSessionHandle(std::unique_ptr<PtyInput> input, std::unique_ptr<PtyMaster> master,
                       std::unique_ptr<ChildKiller> killer);
    // Hangs the program up, then releases the input, the master and the
    // killer in that order.
    ~LocalSessionHandle() override;
    LocalSessionHandle(const LocalSessionHandle&) = delete;
    LocalSessionHandle& operator=(const LocalSessionHandle&) = delete;

    // Hands the bytes to the writing thread without waiting; they are
    // written in order while the program lives. Errors are ignored.
    void write(std::span<const std::uint8_t> bytes) const override;
    void resize(std::uint16_t cols, std::uint16_t rows) const override;
    // Sends SIGHUP to the program; a program already gone is ignored.
    void hang_up() const;

private:
    mutable std::mutex input_mutex_;
    std::unique_ptr<PtyInput> input_;
    mutable std::mutex master_mutex_;
    std::unique_ptr<PtyMaster> master_;
    mutable std::mutex killer_mutex_;
    std::unique_ptr<ChildKiller> killer_;
};

// Looks the program up, starts it in a pseudo-terminal of the given size and
// returns its session. Never fails: a program that is not found or does not
// start gives a session that has already ended (NotFound or Failed).
Session spawn_local_session(const LocalProgram& program, SharedRepaint repaint);

} // namespace kelp
