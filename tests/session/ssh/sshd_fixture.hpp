/*
 * Sets up a login and an SSH server for a test and takes both down again. A TempDir holds the
 * files, a TestUser adds the account with the system's user tools, and Sshd writes the config,
 * forks the server and polls its port until it accepts. To reach the processes that serve
 * connections, Sshd walks the process tree from the listener's pid and signals them through
 * pidfds. Sshd keeps only a reference to the TestUser and a path into the folder, so both must
 * outlive it.
 */
#pragma once
// A real OpenSSH server for the tests: its own config, host keys and PidFile
// in a temporary folder, listening on 127.0.0.1 on a free port, with a test
// user of its own that is removed again (the tests run as root).


#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelp::test {

namespace fs = std::filesystem;

// Runs a shell command line; returns its exit status.
inline int run(const std::string& command) {
    // A shell ended by a signal and a failed system() call both come back as -1.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty text, without an error.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the old content. The stream is closed on return, so a process started afterwards can
// read the text.
inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, which
        // then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "kelp-ssh-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
        // mkdtemp creates the folder with mode 0700. Mode 0755 lets other accounts, such as the
        // test user, pass through to what lies inside.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // With an error code, a failed removal leaves files behind instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Binding to port 0 makes the kernel pick a port, which getsockname then reads back. The socket is
// closed before the return, so the port is not reserved and another process may take it first;
// Sshd::start() copes by trying again with a new one.
inline std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The kernel completes a connect as soon as something listens, so true means a listener exists,
// not that it has begun to serve.
inline bool port_accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A process held by a pidfd: a signal reaches that process and never a later
// one that was given its number (pids wrap quickly on a busy test machine).
class HeldProcess {
public:
    // Takes ownership of the descriptor, which the destructor closes.
    explicit HeldProcess(int pidfd) : fd_(pidfd) {}
    // The source is left with -1, which the destructor skips, so the descriptor is closed once.
    HeldProcess(HeldProcess&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HeldProcess& operator=(HeldProcess&& other) noexcept {
        // The descriptor held before passes to the other object and is closed when that one is
        // destroyed.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~HeldProcess() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Called through syscall(): the C library's header of this age forgets
    // C linkage for these two.
    static int open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
    // The result is ignored: a process that has already exited simply gets no signal.
    void signal(int sig) const { ::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0); }

private:
    int fd_;
};

// A process's parent and start time (which tells two holders of one pid apart).
struct ProcessStat {
    pid_t parent = 0;
    unsigned long long started = 0;
};

inline std::optional<ProcessStat> process_stat(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name stands in parentheses and may itself contain blanks or parentheses, so the
    // search runs from the end. In "12 (a) b) S 1 ..." the last one is after the b, and two
    // characters further the state "S" begins.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    ProcessStat found;
    char state = 0;
    rest >> state >> found.parent;
    // Fields 5 to 21 come before the start time.
    std::string skipped;
    for (int field = 5; field <= 21; ++field) rest >> skipped;
    rest >> found.started;
    // A line that is too short or holds no number where one is expected ends here as no result.
    if (!rest) return std::nullopt;
    return found;
}

// Every process below `root` in the process tree, held.
inline std::vector<HeldProcess> descendants(pid_t root) {
    // One pass over /proc groups the processes by parent, with their start times; the walk below
    // then follows these lists down from the root. The root itself is not part of the result.
    std::map<pid_t, std::vector<std::pair<pid_t, unsigned long long>>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stoi(name));
        if (const auto stat = process_stat(pid)) children[stat->parent].emplace_back(pid, stat->started);
    }
    std::vector<HeldProcess> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t next = todo.back();
        todo.pop_back();
        for (const auto& [child, started] : children[next]) {
            // Queued before the attempt to hold it, so that its own children are visited even if
            // it has exited by now.
            todo.push_back(child);
            // The pidfd is opened first and the start time read again afterwards. The other way
            // round, the pid could pass to a new process between the check and the open. On a
            // mismatch the holder closes the descriptor at the end of this iteration.
            const int fd = HeldProcess::open(child);
            if (fd < 0) continue;
            HeldProcess held(fd);
            // Still the process that was listed, not a newcomer with its pid.
            const auto now = process_stat(child);
            if (now && now->started == started) found.push_back(std::move(held));
        }
    }
    return found;
}

// A login of its own, unique to this test process.
class TestUser {
public:
    // The home path goes unquoted into shell commands and the password between single quotes, so
    // the path must hold no blanks and the password no single quote.
    TestUser(const fs::path& home, std::string password) : password_(std::move(password)) {
        // Process 4242 at time 1700012345 gives "kdt4242x12345". The time part keeps names apart
        // when a pid comes round again.
        name_ = "kdt" + std::to_string(::getpid()) + "x" + std::to_string(::time(nullptr) % 100000);
        // useradd takes a lock on the user database; parallel tests retry.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (run("useradd -M -d " + home.string() + " -s /bin/sh " + name_ + " 2>/dev/null") == 0) {
                created_ = true;
                break;
            }
            // The pauses grow from 50 ms to 545 ms, which lets the attempts span about 30 seconds
            // in all.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + attempt * 5));
        }
        if (!created_) throw std::runtime_error("cant create the test user");
        // useradd was told with -M not to create the home, so it is made here and then handed to
        // the new user.
        fs::create_directories(home);
        run("chown " + name_ + " " + home.string());
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (run("echo '" + name_ + ":" + password_ + "' | chpasswd -c SHA512 2>/dev/null") == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + attempt * 5));
        }
        throw std::runtime_error("cant set the test user's password");
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;
    ~TestUser() {
        if (!created_) return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // With -f the account goes even if the user still counts as logged in.
            if (run("userdel -f " + name_ + " 2>/dev/null") == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + attempt * 5));
        }
    }
    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }

private:
    std::string name_;
    std::string password_;
    bool created_ = false;
};

struct SshdOptions {
    std::vector<std::string> extra_config; // lines appended to sshd_config
    std::string key_type = "ed25519";
    std::uint16_t port = 0; // 0: a free one; else this one, as a server restarted in place
};

class Sshd {
public:
    explicit Sshd(const TempDir& dir, const TestUser& user, SshdOptions options = {})
        : dir_(dir.path()), user_(user), options_(std::move(options)) {
        ::mkdir("/run/sshd", 0755);
        // A key already in the folder is used again, so a second server started there with the
        // same key type shows clients the same host key.
        host_key_ = dir_ / ("host_" + options_.key_type);
 if (!fs::exists(host_key_) &&
            run("ssh-keygen -q -t " + options_.key_type + " -N '' -f " + host_key_.string()) != 0) {
            throw std::runtime_error("ssh-keygen failed");
        }
        start();
    }
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;
    ~Sshd() { stop(); }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const fs::path& host_key() const { return host_key_; }
    fs::path log() const { return dir_ / "sshd.log"; }
    // The public host key line ("type base64 comment").
    std::string public_key() const { return read_file(host_key_.string() + ".pub"); }

    // The listener stops; connections already open stay.
    void kill_listener() {
        if (pid_ <= 0) return;
        // Collected while the listener still lives: after its death the children get another
        // parent and can no longer be found from its pid. stop() needs this list to end them.
        children_at_stop_ = descendants(pid_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Stops (or resumes) every per-connection process.
    void signal_connections(int signal) {
        // After kill_listener() the pid is -1, which is no process's parent, so the list is empty
        // and nothing is signalled.
        for (const HeldProcess& child : descendants(pid_)) child.signal(signal);
    }

    void stop() {
        // Takes over the connections remembered by kill_listener(); those of a listener still
        // running are added below. With neither, this does nothing, so an explicit stop followed
        // by the destructor is fine.
        std::vector<HeldProcess> all = std::move(children_at_stop_);
        if (pid_ > 0) {
            // The tree is read before the listener is killed, for the same reason as in
            // kill_listener().
            for (HeldProcess& child : descendants(pid_)) all.push_back(std::move(child));
        }
        for (const HeldProcess& child : all) {
            child.signal(SIGCONT);
            child.signal(SIGKILL);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        children_at_stop_.clear();
    }

private:
    void start() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // A fixed port is tried again as it is, while a free one is picked anew for each
            // attempt, so a port lost to another process costs one attempt.
            port_ = options_.port != 0 ? options_.port : free_port();
            const fs::path config = dir_ / "sshd_config";
            std::string text = "Port " + std::to_string(port_) + "\n" +
                               "ListenAddress 127.0.0.1\n"
                               "HostKey " + host_key_.string() + "\n" +
                               "PidFile " + (dir_ / "sshd.pid").string() + "\n" +
                               "UsePAM yes\n"
                               "PasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication yes\n"
                               "PubkeyAuthentication no\n"
                               "AuthorizedKeysFile none\n"
                               "StrictModes no\n"
                               "PermitRootLogin no\n"
                               "UseDNS no\n"
                               "PrintMotd no\n"
                               "PrintLastLog no\n"
                               "MaxStartups 200\n"
                               "LogLevel VERBOSE\n"
                               "AllowUsers " + user_.name() + "\n";
            // For a keyword that takes a single value sshd keeps the first one it reads, so an
            // extra line can add a setting such as Ciphers but not override one given above.
            for (const auto& line : options_.extra_config) text += line + "\n";
            write_file(config, text);
            pid_ = ::fork();
            if (pid_ == 0) {
                // Dies with the test process, and holds none of its pipes.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                // The strings need names so that the pointers passed to execl stay valid. Option
                // -D keeps sshd in the foreground, so the forked pid is the listener itself and
                // can be waited for and searched for children.
                const std::string config_path = config.string();
                const std::string log_path = log().string();
                ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config_path.c_str(), "-E",
                        log_path.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // Up to 200 checks with 20 ms between them give each attempt about four seconds.
            for (int wait = 0; wait < 200; ++wait) {
                if (port_accepts(port_)) return;
                int status = 0;
                // An sshd that has exited, for instance because it could not bind its port, ends
                // the wait at once and leads to the next attempt.
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1; // reaped: the number may already be someone else's
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Clears away a server that runs but never accepted. One already reaped has left the
            // pid at -1, so there is nothing to kill.
            stop();
        }
        throw std::runtime_error("sshd did not start: " + read_file(log()));
    }

    fs::path dir_;
    const TestUser& user_;
    SshdOptions options_;
    fs::path host_key_;
    std::uint16_t port_ = 0;
    // Positive only while there is a child not yet reaped. It is set to -1 after each successful
    // wait, so that no later signal goes to a process that was given the same number.
    pid_t pid_ = -1;
    // Filled by kill_listener() and emptied by stop(); in between, the held pidfds keep these
    // processes reachable without their parent.
    std::vector<HeldProcess> children_at_stop_;
};

} // namespace kelp::test
