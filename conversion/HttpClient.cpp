#include "HttpClient.h"

#include "TransferOutcome.h"

#include <charconv>
#include <mutex>
#include <new>

namespace corlune {
namespace {

void initialiseLibcurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct UrlCleanup {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlCleanup>;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::string_view fieldValue(std::string_view line) {
    std::string_view value = withoutLineEnd(line.substr(line.find(':') + 1));
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

int statusCodeOf(std::string_view statusLine) {
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos)
        return 0;
    const std::string_view rest = statusLine.substr(space + 1);
    int status = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), status);
    return status;
}

bool refusesRequest(const TransferOutcome& outcome) {
    return outcome.status < 200 || outcome.status > 299 || outcome.redirects;
}

// Everything one transfer records through libcurl's callbacks.
struct Transfer {
    const std::string& host;
    CookieJar& cookies;
    TransferOutcome outcome;
    std::string body;
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    TransferOutcome& outcome = transfer.outcome;
    const std::string_view line(data, size * count);
    outcome.headerBytes += line.size();
    if (outcome.headerBytes > maxReplyHeaderBytes) {
        outcome.headerTooLarge = true;
        return 0;
    }
    try {
        if (line.starts_with("HTTP/")) {
            // Each header block (an informational one, then the final one) starts afresh.
            outcome.statusLine = std::string(withoutLineEnd(line));
            outcome.status = statusCodeOf(outcome.statusLine);
            outcome.headerComplete = false;
            outcome.redirects = false;
        } else if (withoutLineEnd(line).empty()) {
            outcome.headerComplete = true;
            // A refused request needs no body: stop here and close. A 101 switches to a protocol
            // that was never asked for; no HTTP reply follows it.
            if ((outcome.status >= 200 && refusesRequest(outcome)) || outcome.status == 101)
                return 0;
        } else if (startsWithNoCase(line, "Location:")) {
            outcome.redirects = !fieldValue(line).empty();
        } else if (startsWithNoCase(line, "Set-Cookie:") && !outcome.headerComplete) {
            // After the header's end only a chunked body's trailer comes: no cookies from there.
            transfer.cookies.store(transfer.host, fieldValue(line));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return line.size();
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    const size_t n = size * count;
    // libcurl does not stop a chunked body at CURLOPT_MAXFILESIZE; the limit is kept here.
    if (transfer.body.size() + n > maxReplyBodyBytes) {
        transfer.outcome.bodyTooLarge = true;
        return 0;
    }
    try {
        transfer.body.append(data, n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

int onProgress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

HeaderList headerList(const std::string& host, std::span<const HttpField> fields,
                      const std::optional<std::string>& cookie) {
    HeaderList list;
    const auto add = [&list](std::string_view name, std::string_view value) {
        // "Name;" is libcurl's way to send a field with an empty value; "Name:" would drop it.
        std::string line(name);
        line.append(value.empty() ? ";" : ": ").append(value);
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (!longer)
            throw std::bad_alloc();
        static_cast<void>(list.release());
        list.reset(longer);
    };
    add("Host", host);
    for (const HttpField& field : fields)
        add(field.name, field.value);
    if (cookie)
        add("Cookie", *cookie);
    return list;
}

// Only the scheme, host and port go through libcurl's URL parser, which would rewrite the
// percent-encoding of a path or query; the request target is sent exactly as given.
Url hostUrl(const HttpEndpoint& endpoint) {
    Url url(curl_url());
    if (!url)
        throw std::bad_alloc();
    const std::string port = std::to_string(endpoint.port);
    const bool ok =
        curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) == CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_HOST, endpoint.host.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK;
    if (!ok)
        url.reset();
    return url;
}

// An origin-form target of visible ASCII: nothing in it can end the request line early.
bool isOriginFormTarget(std::string_view target) {
    if (!target.starts_with('/'))
        return false;
    for (const char c : target) {
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

} // namespace

HttpClient::HttpClient(HttpTimeouts timeouts, HttpConnection connection)
    : timeouts_(timeouts) {
    initialiseLibcurlOnce();
    easy_.reset(curl_easy_init());
    if (!easy_)
        throw std::bad_alloc();
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // An empty proxy and "no proxy for any host" keep http_proxy and friends out of it.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    if (connection == HttpConnection::ClosedAfterEach) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
    // libcurl's threaded resolver would otherwise wait for a lookup that outlives the time
    // limit (glibc tries each name server for 5 s) before the transfer may end.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &abandoned_);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBodyBytes);
}

HttpClient::~HttpClient() = default;

std::expected<std::string, std::string> HttpClient::get(const HttpEndpoint& endpoint,
                                                        std::string_view target,
                                                        std::span<const HttpField> fields,
                                                        std::string_view secret) {
    const Url url = hostUrl(endpoint);
    if (!url)
        return std::unexpected(socketErrorMessage(11001)); // no such host can be named
    if (!isOriginFormTarget(target))
        return std::unexpected(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)));
    const std::string requestTarget(target);
    const HeaderList header =
        headerList(endpoint.host, fields, cookies_.cookieFieldFor(endpoint.host));

    CURL* easy = easy_.get();
    Transfer transfer{endpoint.host, cookies_, {}, {}};
    curl_easy_setopt(easy, CURLOPT_CURLU, url.get());
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, requestTarget.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header.get());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    transfer.outcome.code = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &transfer.outcome.osErrno);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);

    if (auto verdict = judgeTransfer(transfer.outcome, secret); !verdict)
        return std::unexpected(std::move(verdict.error()));
    return std::move(transfer.body);
}

} // namespace corlune
