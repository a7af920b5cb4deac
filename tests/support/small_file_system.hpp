#pragma once
// A small tmpfs mounted over a test's directory, to fill up at will. Mounting
// needs privileges (CI runs as root); where it is refused, mounted() says so.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace kelp::testing_support {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::filesystem::path at) : at_(std::move(at)) {
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    // Detached, so that a file still open cannot keep it.
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }

    // Takes every free block, so that the next write of any file fails.
    void fill() const {
        const std::string filler = (at_ / "filler").string();
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // The last partial block, byte by byte.
        while (::write(fd, "f", 1) == 1) {
        }
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

} // namespace kelp::testing_support
