#pragma once
// Stands in for the application object until it exists: an empty dark frame.

#include "app/runner.hpp"

namespace kelp {

class PlaceholderApp final : public FrameApp {
public:
    void update(FrameContext&) override {}
    void ui(FrameContext&) override {}
};

} // namespace kelp
