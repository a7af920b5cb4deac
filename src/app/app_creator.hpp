#pragma once
// What main hands the window runner: the creator of the application object.

#include "app/runner.hpp"
#include "schema/config.hpp"

#include <asio/any_io_executor.hpp>

#include <memory>

namespace kelp {

// Builds the application object, once, on the main thread, inside the new
// window's GUI context.
std::unique_ptr<FrameApp> make_application(CreationContext& context, Config config,
                                           asio::any_io_executor runtime, bool kiosk);

// Owns the configuration, the runtime handle and the kiosk flag until the
// runner calls it.
AppCreator app_creator(Config config, asio::any_io_executor runtime, bool kiosk);

} // namespace kelp
