#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corlune {

/// The largest reply body taken; a longer one fails the request.
inline constexpr std::size_t maxReplyBodyBytes = std::size_t{1} << 20;

/// The largest reply header taken; a reply's header is a few hundred bytes.
inline constexpr std::size_t maxReplyHeaderBytes = std::size_t{64} << 10;

/// What one transfer left behind, as the HTTP client saw it.
struct TransferOutcome {
    CURLcode code = CURLE_OK;
    long osErrno = 0;            // CURLINFO_OS_ERRNO: refines a failed connect or receive
    bool headerComplete = false; // the empty line that ends the reply's header arrived
    std::string statusLine;      // the reply's status line as received, without its line end
    int status = 0;              // its status code, 0 before one arrived
    bool redirects = false;      // the reply names a redirection target (Location)
    bool bodyTooLarge = false;   // the body grew past maxReplyBodyBytes
    std::size_t headerBytes = 0; // header lines received so far, all blocks together
    bool headerTooLarge = false; // the header grew past maxReplyHeaderBytes
};

/// "Socket Error # <number>" CR LF and the number's text (empty when it has none).
std::string socketErrorMessage(int number);

/// The longest status line a message shows; past it the line is cut.
inline constexpr std::size_t maxShownStatusLine = 160;

/// Success for a complete reply with a status from 200 to 299 and no redirection target;
/// otherwise the message for the user. The message names neither the address nor anything sent:
/// a refusing status line is shown with `secret` (the key the request carried, as it is and
/// percent-encoded) replaced by "***", then its control bytes and malformed UTF-8 escaped and
/// its length bounded, since a server may echo the request or send anything there.
std::expected<void, std::string> judgeTransfer(const TransferOutcome& outcome,
                                               std::string_view secret = {});

/// `text` with every occurrence of `secret`, as it is and percent-encoded, replaced by "***".
std::string withSecretMasked(std::string text, std::string_view secret);

} // namespace corlune
