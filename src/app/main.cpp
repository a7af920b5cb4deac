/*
 * Passes the command line, as views into argv, and the baked-in data to run_program, whose result
 * becomes the exit status.
 */
#include "app/baked.hpp"
#include "app/startup.hpp"

#include <string_view>
#include <vector>

// With argc at 0 the range starts and ends at argv, so args is empty.
int main(int argc, char** argv) {
    // The program's own path is skipped unread.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kelp::run_program(args, kelp::BakedData{
                                       .config = kelp::BAKED_CONFIG,
                                       .meta = kelp::BAKED_META,
                                       .icon = kelp::BAKED_ICON,
                                       .version = kelp::PROGRAM_VERSION,
                                       .usage = kelp::USAGE,
                                   });
}
