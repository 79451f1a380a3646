/*
 * Turns what one HTTP transfer left behind into success or into the single message the user sees.
 * judgeTransfer checks three things in order: a complete header that refuses the request, an
 * oversize header, and then the libcurl result code. Network failures map onto the numbered
 * messages built by socketErrorMessage, with the OS errno picking the number. withSecretMasked
 * keeps the access key out of any status line that is shown.
 */
#include "TransferOutcome.h"

#include "NumberText.h"
#include "RequestTarget.h"

#include <cerrno>

namespace corlune {
namespace {

// These are the numbers the messages print. socketErrorText gives each of them its text, and any
// other number has an empty one.
constexpr int hostNotFound = 11001;
constexpr int connectionTimedOut = 10060;
constexpr int connectionRefused = 10061;
constexpr int connectionReset = 10054;
constexpr int noRouteToHost = 10065;
constexpr int networkDown = 10050;
constexpr int networkUnreachable = 10051;

const char* socketErrorText(int number) {
    switch (number) {
    case hostNotFound:
        return "Host not found.";
    case connectionTimedOut:
        return "Connection timed out.";
    case connectionRefused:
        return "Connection refused.";
    case connectionReset:
        return "Connection reset by peer.";
    case noRouteToHost:
        return "No route to host.";
    case networkDown:
        return "Network is down.";
    case networkUnreachable:
        return "Network is unreachable.";
    default:
        return "";
    }
}

// The connect failed; the system's error says whether for want of a route or a listener.
int connectFailureNumber(long osErrno) {
    switch (osErrno) {
    case EHOSTUNREACH:
        return noRouteToHost;
    case ENETUNREACH:
        return networkUnreachable;
    case ENETDOWN:
        return networkDown;
    case ETIMEDOUT:
        return connectionTimedOut;
    default:
        // Any other errno, including 0 when none was recorded, is reported as refused.
        return connectionRefused;
    }
}

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

const std::string closedGracefully = "Connection Closed Gracefully.";

} // namespace

std::string socketErrorMessage(int number) {
    // socketErrorMessage(10061) gives "Socket Error # 10061", then CR LF, then "Connection
    // refused.".
    return "Socket Error # " + std::to_string(number) + "\r\n" + socketErrorText(number);
}

std::string withSecretMasked(std::string text, std::string_view secret) {
    if (secret.empty())
        return text;
    // The key is masked both as written and percent-encoded, since the request carried it encoded.
    // Each search resumes 3 bytes on, past the "***" just inserted.
    for (const std::string& form : {std::string(secret), percentEncode(secret)})
        for (std::size_t at = text.find(form); at != std::string::npos;
             at = text.find(form, at + 3))
            text.replace(at, form.size(), "***");
    return text;
}

std::expected<void, std::string> judgeTransfer(const TransferOutcome& outcome,
                                               std::string_view secret) {
    // A complete header that refuses the request decides, whatever became of the body.
    if (outcome.headerComplete && (!isSuccessStatus(outcome.status) || outcome.redirects))
        return std::unexpected(
            formats::escaped(withSecretMasked(outcome.statusLine, secret), maxShownStatusLine));

    // libcurl gives up on a single header line of over 100 KiB as if memory had run out.
    if (outcome.headerTooLarge || (!outcome.headerComplete && outcome.code == CURLE_OUT_OF_MEMORY))
        return std::unexpected(std::string("Reply header too large."));

    // Reached only when no complete header refused the request and the header did not overflow.
    switch (outcome.code) {
    case CURLE_OK:
        // The server may close in the middle of the header and the transfer still ends well.
        if (!outcome.headerComplete)
            return std::unexpected(closedGracefully);
        return {};
    case CURLE_COULDNT_RESOLVE_HOST:
        return std::unexpected(socketErrorMessage(hostNotFound));
    case CURLE_OPERATION_TIMEDOUT:
        return std::unexpected(socketErrorMessage(connectionTimedOut));
    case CURLE_COULDNT_CONNECT:
        return std::unexpected(socketErrorMessage(connectFailureNumber(outcome.osErrno)));
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        // A reset or broken pipe is reported as reset by peer. Any other receive or send error
        // falls through to libcurl's own text.
        if (outcome.osErrno == ECONNRESET || outcome.osErrno == EPIPE)
            return std::unexpected(socketErrorMessage(connectionReset));
        if (outcome.osErrno == ETIMEDOUT)
            return std::unexpected(socketErrorMessage(connectionTimedOut));
        break;
    // The server closed before sending anything, or before the body was whole.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return std::unexpected(closedGracefully);
    case CURLE_WRITE_ERROR:
        // Only the body size cap gives a write error its own message. Any other write error gets
        // libcurl's text.
        if (outcome.bodyTooLarge)
            return std::unexpected(std::string("Reply body exceeds 1 MiB."));
        break;
    default:
        break;
    }
    // This fallback is the only case where the message is libcurl's wording rather than one of the
    // fixed texts.
    return std::unexpected(std::string(curl_easy_strerror(outcome.code)));
}

} // namespace corlune
