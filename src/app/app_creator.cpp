#include "app/app_creator.hpp"

#include "ui/app_state.hpp"

namespace kelp {

std::unique_ptr<FrameApp> make_application(CreationContext& context, Config config, asio::any_io_executor runtime,
                                           bool kiosk) {
    return std::make_unique<AppState>(context, std::move(config), std::move(runtime), kiosk);
}

AppCreator app_creator(Config config, asio::any_io_executor runtime, bool kiosk) {
    return [config = std::move(config), runtime = std::move(runtime), kiosk](CreationContext& context) mutable {
        return make_application(context, std::move(config), std::move(runtime), kiosk);
    };
}

} // namespace kelp
