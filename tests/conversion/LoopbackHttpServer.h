#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// An HTTP server on 127.0.0.1 for tests, on its own thread (the client under test blocks the
// thread that calls it). Each request takes the next scripted answer: it reads the request up to
// the empty line, sends the scripted bytes as they are, and then ends the connection as the
// script says. A connection that is kept open takes the client's next request, as an HTTP/1.1
// server does. It records the raw bytes of every request.
class LoopbackHttpServer {
public:
    enum class Ending {
        WaitForClientClose, // keep the connection until the client closes it or asks again
        Close,              // close it (an orderly FIN)
        Reset,              // close it with SO_LINGER 0, so the client gets a RST
    };
    struct Answer {
        std::string bytes; // may be empty: then nothing is sent
        Ending ending = Ending::WaitForClientClose;
    };
    struct Exchange {
        std::string request;        // the bytes received up to the empty line
        bool clientClosed = false;  // the client closed its end once the answer was given
        std::size_t connection = 0; // which connection carried it, counted from 0
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string hostSetting() const { return "127.0.0.1:" + std::to_string(port_); }

    // Answers for the coming connections, in order.
    void enqueue(Answer answer);
    // What connections get once the queue is empty (else a 500 reply, then close).
    void setStandingAnswer(Answer answer);

    std::vector<Exchange> exchanges() const;
    std::size_t connectionCount() const;
    std::size_t requestCount() const;

    // Helpers for the usual answers.
    static Answer reply(std::string bytes, Ending ending = Ending::WaitForClientClose) {
        return {std::move(bytes), ending};
    }
    static Answer okJson(const std::string& body) {
        return reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    }

private:
    void run();
    void serve(int connection);
    bool waitFor(int fd, short events) const; // false when stopping or the socket failed
    Answer nextAnswer();

    int listener_ = -1;
    int wake_ = -1; // eventfd: written once to stop the thread
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::deque<Answer> queue_;
    std::optional<Answer> standing_;
    std::vector<Exchange> exchanges_;
    std::size_t connections_ = 0;
    std::thread thread_;
};

// A loopback port on which nothing listens: bound, so no one else takes it, but never listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};
