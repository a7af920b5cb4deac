#include "app/app_creator.hpp"

#include "app/placeholder_app.hpp"

namespace kelp {

std::unique_ptr<FrameApp> make_application(CreationContext&, Config, asio::any_io_executor, bool) {
    return std::make_unique<PlaceholderApp>();
}

AppCreator app_creator(Config config, asio::any_io_executor runtime, bool kiosk) {
    return [config = std::move(config), runtime = std::move(runtime), kiosk](CreationContext& context) mutable {
        return make_application(context, std::move(config), std::move(runtime), kiosk);
    };
}

} // namespace kelp
