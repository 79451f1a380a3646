#pragma once

#include "CookieJar.h"
#include "HttpEndpoint.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corlune {

/// How long a request may take: to connect, and as a whole (the connect included).
struct HttpTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds total{15000};
};

/// One field of a request header.
struct HttpField {
    std::string name;
    std::string value;
};

/// Whether a request's connection ends with it, or stays for the next request to the same host.
enum class HttpConnection {
    ClosedAfterEach, // the window: one lookup a request, and nothing is left open between them
    KeptOpen,        // a batch of requests, back to back; a connection the host closed is replaced
};

/// A plain-HTTP/1.1 GET client over one libcurl handle. Requests go straight to the host (never
/// through a proxy, whatever the environment says) and follow no redirection. By default each
/// request opens its own connection and closes it before returning, in success and in failure.
/// The cookies that replies set are kept in memory for the client's life and sent back to their
/// host.
class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {},
                        HttpConnection connection = HttpConnection::ClosedAfterEach);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// GET `target` (path and query, already encoded, sent as given) from `endpoint`. The header is
    /// exactly: "Host" with the host alone, then `fields` in their order, then "Cookie" when an
    /// earlier reply set cookies for that host; nothing else. Returns the body, as received, of a
    /// complete reply with status 200 to 299 that names no redirection target, and otherwise the
    /// failure's message (see judgeTransfer), in which `secret` (a key that the target carries)
    /// never appears. Bodies over maxReplyBodyBytes fail.
    std::expected<std::string, std::string> get(const HttpEndpoint& endpoint,
                                                std::string_view target,
                                                std::span<const HttpField> fields,
                                                std::string_view secret = {});

    /// Ends the request under way within about a second and fails every later one. The one call
    /// that may come from another thread than the request's: for an owner that goes away while a
    /// request runs elsewhere.
    void abandon() noexcept { abandoned_ = true; }

private:
    struct EasyCleanup {
        void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
    };
    std::unique_ptr<CURL, EasyCleanup> easy_;
    HttpTimeouts timeouts_;
    CookieJar cookies_;
    std::atomic<bool> abandoned_ = false;
};

} // namespace corlune
