/*
 * Keeps worker threads inside one io_context: the work guard, taken before they start, stops run()
 * from returning while nothing is queued, and the destructor drops it, stops the context and
 * joins.
 */
#include "app/runtime.hpp"

namespace kelp {

AsyncRuntime::AsyncRuntime() : work_(asio::make_work_guard(context_)) {}

std::expected<std::unique_ptr<AsyncRuntime>, std::error_code> AsyncRuntime::start() {
    std::unique_ptr<AsyncRuntime> runtime;
    try {
        runtime.reset(new AsyncRuntime());
        for (int i = 0; i < worker_threads; ++i) {
            runtime->workers_.emplace_back([context = &runtime->context_] { context->run(); });
        }
    } catch (const std::system_error& error) {
        // The destructor joins whatever workers did start.
        return std::unexpected(error.code());
    }
    // Reached with both workers started; a failed start gives an error instead.
    return runtime;
}

AsyncRuntime::~AsyncRuntime() {
    work_.reset();
    context_.stop();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

} // namespace kelp
