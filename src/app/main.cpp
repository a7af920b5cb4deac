#include "app/app_creator.hpp"
#include "app/runner.hpp"

#include <asio/io_context.hpp>

#include <cstdio>
#include <string>

int main() {
    asio::io_context runtime;
    kelp::Config config;
    config.app.name = "kelpdrift";
    config.app.id = "org.kelpdrift.Kelpdrift";
    kelp::WindowOptions options{.title = config.app.name, .app_id = config.app.id, .width = 1044.8f, .height = 652.1f};
    auto result = kelp::run_window(options, kelp::app_creator(config, runtime.get_executor(), false));
    if (!result) {
        std::fputs(("Error: " + result.error() + "\n").c_str(), stderr);
        return 1;
    }
    return 0;
}
