/*
 * Packs the start-up values into two callables for the window runner, joined by one shared font
 * slot: the builder fills it, and the creator reads it when it makes the AppState.
 */
#include "app/app_creator.hpp"

#include "ui/app_state.hpp"

namespace kelp {

std::unique_ptr<FrameApp> make_application(CreationContext& context, Config config, asio::any_io_executor runtime,
                                           bool kiosk, std::optional<Fonts> fonts) {
    return std::make_unique<AppState>(context, std::move(config), std::move(runtime), kiosk, SessionStarters::real(),
                                      std::move(fonts));
}

AppCreator app_creator(Config config, asio::any_io_executor runtime, bool kiosk, BuiltFonts fonts) {
    // Good for one call: it moves the captured configuration and runtime out, hence mutable.
    return [config = std::move(config), runtime = std::move(runtime), kiosk,
            fonts = std::move(fonts)](CreationContext& context) mutable {
        return make_application(context, std::move(config), std::move(runtime), kiosk,
                                fonts ? *fonts : std::nullopt);
    };
}

FontBuilder font_builder(const Config& config, bool kiosk, BuiltFonts fonts) {
    // Copies the font size, so the builder does not depend on config staying alive.
    return [size = config.terminal.font_size, kiosk, fonts = std::move(fonts)](ImFontAtlas& atlas) {
        *fonts = install_fonts(atlas, size, kiosk);
        build_fonts(atlas);
    };
}

} // namespace kelp
