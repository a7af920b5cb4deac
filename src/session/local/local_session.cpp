#include "session/local/local_session.hpp"

namespace kelp {

Session spawn_local_session(const LocalProgram&, SharedRepaint repaint) {
    return ended_session(SessionEnd::Failed{"local programs cannot be started yet"}, std::move(repaint));
}

} // namespace kelp
