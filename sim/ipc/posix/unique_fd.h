// Sole owner of a file descriptor; -1 means none.
#pragma once

#include <unistd.h>

#include <utility>

namespace vantuipc {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    // Releasing before resetting makes self-move harmless: fd_ is already -1 when reset runs, so
    // nothing is closed and the same descriptor is stored back.
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    // Gives up ownership without closing, so the caller must close the result or hand it to
    // another owner.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

static_assert(sizeof(UniqueFd) == sizeof(int), "stands where a raw descriptor would");

}  // namespace vantuipc
