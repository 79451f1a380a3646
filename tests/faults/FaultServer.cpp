#include "FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

FaultServer::Connection::~Connection() {
    if (reset_) {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd_);
}

bool FaultServer::Connection::waitFor(short events, int timeoutMs) {
    pollfd fds[2] = {{fd_, static_cast<short>(events | POLLRDHUP), 0}, {wake_, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return false; // stopping
        // A client that gave up closes or resets; once its request is in, anything it sends
        // is the end of the connection.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLRDHUP)) {
            gone_ = true;
            return false;
        }
        return true;
    }
}

bool FaultServer::Connection::readRequest() {
    char buffer[8192];
    while (request_.find("\r\n\r\n") == std::string::npos) {
        if (!waitFor(POLLIN, -1))
            return false;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            gone_ = true;
            return false;
        }
        request_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool FaultServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (gone_ || !waitFor(POLLOUT, -1))
            return false;
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            gone_ = true;
            return false;
        }
        sent_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool FaultServer::Connection::pause(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return !gone_;
        // Only a hang-up or the stop wakes this early: the request has been read already.
        if (!waitFor(0, static_cast<int>(left.count())))
            return false;
    }
}

FaultServer::FaultServer(Behaviour behaviour)
    : behaviour_(std::move(behaviour)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        fail("bind");
    }
    port_ = ntohs(address.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        ::close(listener_);
        fail("eventfd");
    }
    thread_ = std::thread([this] { run(); });
}

FaultServer::~FaultServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    ::close(listener_);
}

void FaultServer::run() {
    std::size_t index = 0;
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Finished finished;
        {
            Connection connection(fd, wake_);
            behaviour_(connection, index++);
            finished = {connection.sent_, connection.gone_};
        }
        const std::lock_guard lock(mutex_);
        last_ = finished;
        ++finishedCount_;
        changed_.notify_all();
    }
}

std::optional<FaultServer::Finished> FaultServer::waitForFinished(std::size_t count,
                                                                  std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return finishedCount_ >= count; }))
        return std::nullopt;
    return last_;
}
