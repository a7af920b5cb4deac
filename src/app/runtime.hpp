#pragma once
// The async runtime: one io_context run by exactly two worker threads, for
// sessions' network tasks and timers.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <expected>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace kelp {

class AsyncRuntime {
public:
    static constexpr int worker_threads = 2;

    static std::expected<std::unique_ptr<AsyncRuntime>, std::error_code> start();

    // Stops the workers and waits for them.
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }

private:
    AsyncRuntime();

    asio::io_context context_{worker_threads};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

} // namespace kelp
