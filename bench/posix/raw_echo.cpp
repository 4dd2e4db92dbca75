#include "bench/raw_echo.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vantu::bench {
namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kReadBytes = 4096;
// A request larger than this is no benchmark request: its connection goes.
constexpr std::uint32_t kLargestMessage = 1 << 16;

// Sole owner of a descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

std::string Framed(const std::string& message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string frame(kLengthBytes, '\0');
    std::memcpy(frame.data(), &length, kLengthBytes);
    return frame + message;
}

// The first whole message in the bytes, taken out of them; nullopt when
// none is whole yet, or *bad when the length is past the bound.
std::optional<std::string> TakeMessage(std::string* bytes, bool* bad) {
    if (bytes->size() < kLengthBytes) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, bytes->data(), kLengthBytes);
    if (length > kLargestMessage) {
        *bad = true;
        return std::nullopt;
    }
    if (bytes->size() < kLengthBytes + length) {
        return std::nullopt;
    }
    std::string message = bytes->substr(kLengthBytes, length);
    bytes->erase(0, kLengthBytes + length);
    return message;
}

sockaddr_un AddressOf(const std::string& path, bool* fits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    *fits = path.size() < sizeof(address.sun_path);
    if (*fits) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    }
    return address;
}

// A connection the UI thread may still answer after the receiver has let it
// go; its descriptor closes when the last of them does.
struct Connection {
    Fd fd;
    std::string unread;  // the receiver thread's alone
};

// A request handed to the UI thread; no connection means stop.
struct Handed {
    std::shared_ptr<Connection> connection;
};

// The UI thread's queue.
//
// Threading: Push on any thread, Pop on the UI thread.
class HandOff {
public:
    void Push(Handed handed) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(handed));
        }
        changed_.notify_one();
    }
    Handed Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty(); });
        Handed handed = std::move(queue_.front());
        queue_.pop_front();
        return handed;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Handed> queue_;  // guarded by mutex_
};

// Accepts connections and reads them until woken, handing each whole
// request on.
//
// Threading: Run on the receiver thread; Wake on any thread.
class Receiver {
public:
    Receiver(Fd listener, Fd wake, HandOff* handOff)
        : listener_(std::move(listener)), wake_(std::move(wake)), handOff_(handOff) {}

    void Wake() {
        const std::uint64_t one = 1;
        (void)::write(wake_.get(), &one, sizeof(one));
    }

    void Run() {
        std::vector<pollfd> watched;
        std::vector<std::shared_ptr<Connection>> order;
        char buffer[kReadBytes];
        for (;;) {
            watched.assign({{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}});
            order.clear();
            for (const auto& [fd, connection] : connections_) {
                watched.push_back({fd, POLLIN, 0});
                order.push_back(connection);
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (watched[0].revents != 0) {
                return;
            }
            if (watched[1].revents & POLLIN) {
                Fd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (accepted.valid()) {
                    const int fd = accepted.get();
                    connections_[fd] = std::make_shared<Connection>(Connection{std::move(accepted), {}});
                }
            }
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (watched[i + 2].revents == 0) {
                    continue;
                }
                Connection& connection = *order[i];
                const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof(buffer), 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                bool bad = n <= 0;
                if (n > 0) {
                    connection.unread.append(buffer, static_cast<std::size_t>(n));
                    while (TakeMessage(&connection.unread, &bad)) {
                        handOff_->Push({order[i]});
                    }
                }
                if (bad) {
                    connections_.erase(connection.fd.get());
                }
            }
        }
    }

private:
    const Fd listener_;
    const Fd wake_;
    HandOff* const handOff_;
    std::map<int, std::shared_ptr<Connection>> connections_;
};

}  // namespace

bool ServeRawEcho(const std::string& folder, const std::string& reply) {
    const std::string path = folder + "/raw-" + std::to_string(::getpid()) + ".sock";
    bool fits = false;
    const sockaddr_un address = AddressOf(path, &fits);
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (!fits || !listener.valid() || !wake.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        std::fprintf(stderr, "roundtrip_bench: the raw server cannot listen at %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    HandOff handOff;
    Receiver receiver(std::move(listener), std::move(wake), &handOff);
    std::thread receiving([&receiver] { receiver.Run(); });
    std::thread reader([&handOff] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
        }
        handOff.Push({nullptr});
    });
    std::cout << "ready " << kRawAddressPrefix << path << std::endl;

    const std::string frame = Framed(reply);
    for (Handed handed = handOff.Pop(); handed.connection != nullptr; handed = handOff.Pop()) {
        // The reply is far smaller than a socket's buffer; a peer that has
        // let it fill gets nothing, as the IPC library drops it.
        (void)::send(handed.connection->fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    receiver.Wake();
    receiving.join();
    reader.join();
    (void)::unlink(path.c_str());
    return true;
}

struct RawClient::Connections {
    std::map<std::string, Fd> byAddress;
};

RawClient::RawClient() : connections_(std::make_unique<Connections>()) {}

RawClient::~RawClient() = default;

std::optional<std::string> RawClient::Request(const std::string& address, const std::string& request,
                                              std::chrono::milliseconds timeout) {
    auto found = connections_->byAddress.find(address);
    if (found == connections_->byAddress.end()) {
        bool fits = false;
        const sockaddr_un socketAddress = AddressOf(address, &fits);
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const timeval wait{static_cast<time_t>(timeout.count() / 1000),
                           static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        if (!fits || !fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0 ||
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress)) != 0) {
            return std::nullopt;
        }
        found = connections_->byAddress.emplace(address, std::move(fd)).first;
    }
    const int fd = found->second.get();
    const std::string frame = Framed(request);
    std::string unread;
    bool bad = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size());
    char buffer[kReadBytes];
    while (!bad) {
        // Each read waits at most the timeout: a server that trickles bytes
        // could stretch it, which this benchmark's own server does not.
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        unread.append(buffer, static_cast<std::size_t>(n));
        if (std::optional<std::string> reply = TakeMessage(&unread, &bad)) {
            return reply;
        }
    }
    connections_->byAddress.erase(found);
    return std::nullopt;
}

}  // namespace vantu::bench
