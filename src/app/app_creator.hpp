#pragma once
// What main hands the window runner: the creator of the application object.

#include "app/runner.hpp"
#include "schema/config.hpp"
#include "ui/fonts.hpp"

#include <asio/any_io_executor.hpp>

#include <memory>
#include <optional>

namespace kelp {

// The fonts that the builder of `font_builder` made, for the creator.
using BuiltFonts = std::shared_ptr<std::optional<Fonts>>;

// Builds the application object, once, on the main thread, inside the new
// window's GUI context: over the fonts already built in its atlas, when
// given, else with its own.
std::unique_ptr<FrameApp> make_application(CreationContext& context, Config config,
                                           asio::any_io_executor runtime, bool kiosk,
                                           std::optional<Fonts> fonts = std::nullopt);

// Owns the configuration, the runtime handle and the kiosk flag until the
// runner calls it; takes the fonts of `fonts` once built.
AppCreator app_creator(Config config, asio::any_io_executor runtime, bool kiosk, BuiltFonts fonts = nullptr);

// Adds the fonts of the configuration and mode to the runner's atlas, builds
// it and keeps the fonts in `fonts`.
FontBuilder font_builder(const Config& config, bool kiosk, BuiltFonts fonts);

} // namespace kelp
