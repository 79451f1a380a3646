#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corlune {

/// What one scan of the reply gives: the value (possibly empty) and, when the scan failed, the
/// message that replaces the status line. An empty value without a message is a real value.
struct FieldScan {
    std::string value;
    std::optional<std::string> statusMessage;
};

/// The reply is scanned as plain text, not as JSON: the key's first occurrence starts the tail;
/// the first ',' of the tail ends the piece (or, only when the tail holds no ',' at all, its first
/// '}'); the value is what follows the piece's first ':'. No nesting, strings or escapes are
/// understood. The value comes back as found, double quotes included.
FieldScan scanField(std::string_view key, std::string_view reply);

/// `text` without any occurrence of `character` (one character, UTF-8 encoded); the other
/// characters keep their order.
std::string removeChar(std::string_view character, std::string_view text);

/// scanField, then every double quote removed from the value.
FieldScan getFieldValue(std::string_view key, std::string_view reply);

} // namespace corlune
