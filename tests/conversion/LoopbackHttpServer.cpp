/*
 * Runs the loopback test server. The constructor binds and listens on a kernel-chosen loopback
 * port, then starts a thread whose accept loop serves each connection to its end before accepting
 * the next. Each request is recorded as an Exchange under the mutex, answered with the next queued
 * answer, else the standing one, else a 500 reply, and finished as that answer's ending says.
 * Every blocking wait also polls the eventfd, so the destructor's single write stops the thread
 * wherever it waits. RefusingPort reuses the same bind step but never listens.
 */
#include "LoopbackHttpServer.h"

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

// Binding port 0 lets the kernel pick a free port, and getsockname reads it back into port in host
// byte order. On failure the socket is closed before the throw.
int loopbackSocket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = loopbackSocket(port_);
    // A throwing constructor runs no destructor, so the listener is closed here by hand.
    if (::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The write leaves wake_ readable, so every later waitFor returns false and run ends. The
    // thread is joined before the descriptors it polls are closed.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    ::close(listener_);
}

void LoopbackHttpServer::enqueue(Answer answer) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

void LoopbackHttpServer::setStandingAnswer(Answer answer) {
    const std::lock_guard lock(mutex_);
    standing_ = std::move(answer);
}

std::vector<LoopbackHttpServer::Exchange> LoopbackHttpServer::exchanges() const {
    const std::lock_guard lock(mutex_);
    return exchanges_;
}

std::size_t LoopbackHttpServer::connectionCount() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t LoopbackHttpServer::requestCount() const {
    const std::lock_guard lock(mutex_);
    return exchanges_.size();
}

LoopbackHttpServer::Answer LoopbackHttpServer::nextAnswer() {
    const std::lock_guard lock(mutex_);
    // Queued answers are used once each, in order. The standing answer is copied, so it serves any
    // number of requests. The fallback 500 closes the connection.
    if (!queue_.empty()) {
        Answer answer = std::move(queue_.front());
        queue_.pop_front();
        return answer;
    }
    if (standing_)
        return *standing_;
    return reply("HTTP/1.1 500 No Answer Scripted\r\nContent-Length: 0\r\n\r\n", Ending::Close);
}

bool LoopbackHttpServer::waitFor(int fd, short events) const {
    pollfd fds[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A readable wake_ wins even when fd is also ready. Errors or hangup on fd still return
        // true, and the following recv or send then meets them.
        if (n < 0 || (fds[1].revents & POLLIN))
            return false;
        return true;
    }
}

void LoopbackHttpServer::run() {
    while (waitFor(listener_, POLLIN)) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
    }
}

void LoopbackHttpServer::serve(int connection) {
    std::size_t number = 0;
    {
        const std::lock_guard lock(mutex_);
        // The connection's index in accept order, counted from 0, stored in each of its exchanges.
        number = connections_++;
    }
    char buffer[65536];
    std::string request; // may hold the start of the next request already
    bool first = true;
    for (;;) {
        // The request: a GET has no body, so it ends with the empty line.
        bool peerClosed = false;
        // Reads until a full header block is buffered. A recv of 0 or an error stops reading, but
        // the partial bytes are still recorded below.
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!waitFor(connection, POLLIN)) {
                ::close(connection);
                return;
            }
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                peerClosed = true;
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // On the first round an empty request is still recorded, so a connection that sends
        // nothing appears as one exchange.
        if (!first && request.empty()) {
            // The client closed a kept connection without asking again.
            ::close(connection);
            return;
        }
        first = false;
        std::size_t index = 0;
        {
            const std::lock_guard lock(mutex_);
            index = exchanges_.size();
            // Only the bytes through the empty line are recorded and erased. Extra bytes stay as
            // the start of the next request, so two GETs arriving in one recv yield two exchanges.
            const auto end = request.find("\r\n\r\n");
            exchanges_.push_back(Exchange{
                end == std::string::npos ? request : request.substr(0, end + 4), false, number});
            request.erase(0, end == std::string::npos ? request.size() : end + 4);
        }
        const auto record = [&](auto&& change) {
            const std::lock_guard lock(mutex_);
            change(exchanges_[index]);
        };

        const Answer answer = nextAnswer();
        std::size_t sent = 0;
        // An empty answer sends nothing. MSG_NOSIGNAL keeps a send to a closed peer from raising
        // SIGPIPE.
        while (!peerClosed && sent < answer.bytes.size()) {
            if (!waitFor(connection, POLLOUT))
                break;
            const ssize_t n = ::send(connection, answer.bytes.data() + sent,
                                     answer.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                peerClosed = true; // the client gave up, as it may on a long body
                break;
            }
            sent += static_cast<std::size_t>(n);
        }

        switch (answer.ending) {
        case Ending::Reset: {
            // l_onoff 1 with l_linger 0 makes the close below send a RST and drop any unsent data.
            const linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        }
        case Ending::Close:
            break;
        case Ending::WaitForClientClose:
            // Until the client closes, or sends its next request on this connection.
            while (!peerClosed && request.empty() && waitFor(connection, POLLIN)) {
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0)
                    peerClosed = true;
                else
                    request.append(buffer, static_cast<std::size_t>(n));
            }
            if (!peerClosed && !request.empty())
                continue;
            break;
        }
        // Set only when a recv or send saw the peer's close. Close or Reset endings without that
        // leave it false.
        if (peerClosed)
            record([](Exchange& e) { e.clientClosed = true; });
        ::close(connection);
        return;
    }
}

RefusingPort::RefusingPort() {
    socket_ = loopbackSocket(port_);
}

RefusingPort::~RefusingPort() {
    ::close(socket_);
}
