#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// An HTTP server on 127.0.0.1 whose connections misbehave as a test scripts them: paced, endless,
// huge or cut off. Each connection runs the behaviour on the server's own thread (the client
// under test blocks its caller), one connection at a time, and streams what it sends, so a
// 100 MB body costs the test no memory.
class FaultServer {
public:
    class Connection {
    public:
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // The request up to its empty line. False when the client left first.
        bool readRequest();
        // All of `bytes`. False once the client has gone (it closed or reset) or the server stops.
        bool send(std::string_view bytes);
        // Waits, but returns false at once when the client goes away or the server stops.
        bool pause(std::chrono::milliseconds duration);
        // Ends the connection with a RST instead of a FIN when the behaviour returns.
        void resetOnClose() { reset_ = true; }

        const std::string& request() const { return request_; }
        std::uint64_t bytesSent() const { return sent_; }
        bool clientGone() const { return gone_; }

    private:
        friend class FaultServer;
        Connection(int fd, int wake)
            : fd_(fd)
            , wake_(wake) {}
        // Whether the client is still there after waiting for `events` or for `timeoutMs`.
        bool waitFor(short events, int timeoutMs);

        int fd_;
        int wake_;
        std::string request_;
        std::uint64_t sent_ = 0;
        bool gone_ = false;
        bool reset_ = false;
    };

    // `behaviour(connection, index)` runs for the index-th connection, counted from 0.
    using Behaviour = std::function<void(Connection&, std::size_t)>;

    explicit FaultServer(Behaviour behaviour);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string hostSetting() const { return "127.0.0.1:" + std::to_string(port_); }

    // What the server side of one connection saw, once its behaviour has returned.
    struct Finished {
        std::uint64_t bytesSent = 0;
        bool clientGone = false; // the client closed or reset before the behaviour was done
    };
    // Waits until `count` connections have finished (a guard against a hang, not a measure) and
    // gives the last of them; nothing when they did not finish within `limit`.
    std::optional<Finished> waitForFinished(std::size_t count,
                                            std::chrono::seconds limit = std::chrono::seconds(60));

private:
    void run();

    Behaviour behaviour_;
    int listener_ = -1;
    int wake_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t finishedCount_ = 0;
    Finished last_;
    std::thread thread_;
};
