#pragma once
// Owners for the SSH library's handles. Each frees its handle exactly once.

#include <libssh/libssh.h>

#include <memory>

namespace kelp {

struct SshSessionFree {
    void operator()(ssh_session session) const { ssh_free(session); }
};
struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct SshStringFree {
    void operator()(char* text) const { ssh_string_free_char(text); }
};

using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;
using SshCharPtr = std::unique_ptr<char, SshStringFree>;

// The session leaves the event's poll set before the event is freed, so the
// session can be freed on its own afterwards.
class SshEventOwner {
public:
    SshEventOwner() = default;
    SshEventOwner(const SshEventOwner&) = delete;
    SshEventOwner& operator=(const SshEventOwner&) = delete;
    ~SshEventOwner() { reset(); }

    bool attach(ssh_session session) {
        reset();
        event_ = ssh_event_new();
        if (event_ == nullptr) return false;
        if (ssh_event_add_session(event_, session) != SSH_OK) {
            reset();
            return false;
        }
        session_ = session;
        return true;
    }
    ssh_event get() const { return event_; }

private:
    void reset() {
        if (event_ == nullptr) return;
        if (session_ != nullptr) ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
        event_ = nullptr;
        session_ = nullptr;
    }

    ssh_event event_ = nullptr;
    ssh_session session_ = nullptr;
};

} // namespace kelp
