/*
 * Checks the reply scanner by playing its two scans against each other and against the reply
 * itself: scanField gives the raw value and getFieldValue the cleaned one. An input holding the
 * field separator is split into a key and a reply; any other input is scanned as a reply for two
 * fixed keys. scanViolation checks the values first, then the outcome: a value must come with its
 * key present, and a failure must give an empty value and one of three known status messages.
 */
#include "FuzzInput.h"
#include "Properties.h"
#include "ReplyScanner.h"

#include <array>

namespace corlune::fuzz {
namespace {

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Returns the first broken property in check order, so a reply breaking several is always reported
// by the earliest check.
std::optional<std::string> scanViolation(std::string_view key, std::string_view reply) {
    const FieldScan raw = scanField(key, reply);
    const FieldScan cleaned = getFieldValue(key, reply);
    const std::string where = " (key " + quoted(key) + ")";

    if (cleaned.value.find('"') != std::string::npos)
        return "value " + quoted(cleaned.value) + " holds a double quote" + where;
    // The cleaned value is looked for in the unquoted reply, because a quote sitting inside the
    // raw value would stop the cleaned value from matching the reply as given.
    if (removeChar("\"", reply).find(cleaned.value) == std::string::npos)
        return "value " + quoted(cleaned.value) + " is no substring of the unquoted reply" + where;
    if (reply.find(raw.value) == std::string_view::npos)
        return "raw value " + quoted(raw.value) + " is no substring of the reply" + where;
    if (cleaned.value != removeChar("\"", raw.value) || cleaned.statusMessage != raw.statusMessage)
        return "removing the quotes changed more than the quotes" + where;
    // The first ',' after the key ends the value, so none can be inside it.
    if (raw.value.find(',') != std::string::npos)
        return "value " + quoted(raw.value) + " runs past a ','" + where;

    // An empty key counts as absent, since finding an empty view in any text succeeds at position
    // 0.
    const bool keyPresent = !key.empty() && reply.find(key) != std::string_view::npos;
    if (!raw.statusMessage) {
        if (!keyPresent)
            return "a value came without the key in the reply" + where;
        return std::nullopt;
    }
    if (!raw.value.empty())
        return "a failed scan yielded " + quoted(raw.value) + where;
    const std::string& message = *raw.statusMessage;
    const std::string keyMissing =
        std::string("无关键字：").append(key).append(",无法获取定位等信息:");
    const std::string terminatorMissing =
        std::string("无结尾符（,/}）无法获取定位等信息:").append(reply);
    const std::string separatorMissing =
        std::string("无间隔符（:）无法获取定位等信息:").append(reply);
    // The key-missing message must appear exactly when the key is absent: comparing the two bools
    // flags both a present key given that message and an absent key given another.
    if (keyPresent == (message == keyMissing))
        return "key-missing message " +
               std::string(keyPresent ? "for a present" : "not given for an absent") + " key" +
               where;
    // Besides the key-missing case, only a missing terminator or a missing separator, each quoting
    // the whole reply, are known failures.
    if (message != keyMissing && message != terminatorMissing && message != separatorMissing)
        return "unknown status message " + quoted(message) + where;
    return std::nullopt;
}

} // namespace

std::optional<std::string> replyScannerViolation(std::string_view input) {
    if (input.find(fieldSeparator) != std::string_view::npos) {
        const std::vector<std::string_view> fields = splitFields(input, 2);
        return scanViolation(fields[0], fields[1]);
    }
    // The two keys the conversion asks for, each scanning the whole reply afresh.
    for (const std::string_view key : std::array<std::string_view, 2>{"\"x\"", "\"y\""}) {
        if (auto violation = scanViolation(key, input))
            return violation;
    }
    return std::nullopt;
}

} // namespace corlune::fuzz
