#pragma once
// Runs a program to its end with its output captured, and a child process
// that is killed and reaped when its owner goes.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelp::testing_support {

struct Finished {
    int status = -1; // exit status; 128 + signal for a killed program
    std::string out;
    std::string err;
};

// The current environment with `changes` applied (an empty value unsets).
using Environment = std::map<std::string, std::string>;

Finished run_program(const std::string& path, const std::vector<std::string>& args,
                     const Environment& changes = {});

// A started child whose standard error goes to a file.
class Child {
public:
    // `pass_fd`, when not negative, is handed to the child as descriptor `as_fd`.
    Child(const std::string& path, const std::vector<std::string>& args, const Environment& changes,
          const std::string& stderr_file, int pass_fd = -1, int as_fd = -1);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the child has ended within `limit`, else nothing.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // Asks it to end (SIGTERM), and kills it when it does not, soon.
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace kelp::testing_support
