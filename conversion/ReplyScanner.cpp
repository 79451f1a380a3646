/*
 * Pulls one field's value out of a service reply by plain text search. A failed scan is reported
 * as the status-line message naming what was missing: the key, a ',' or '}' after it, or a ':'
 * before that. scanField finds the raw value, and getFieldValue strips its quotes through
 * removeChar.
 */
#include "ReplyScanner.h"

namespace corlune {
namespace {

std::string keyMissingMessage(std::string_view key) {
    return std::string("无关键字：").append(key).append(",无法获取定位等信息:");
}

std::string terminatorMissingMessage(std::string_view reply) {
    return std::string("无结尾符（,/}）无法获取定位等信息:").append(reply);
}

std::string separatorMissingMessage(std::string_view reply) {
    return std::string("无间隔符（:）无法获取定位等信息:").append(reply);
}

} // namespace

FieldScan scanField(std::string_view key, std::string_view reply) {
    // Every character searched for is ASCII, which never occurs inside a multi-byte UTF-8
    // sequence, so searching the bytes finds exactly the characters.
    const std::size_t keyAt = key.empty() ? std::string_view::npos : reply.find(key);
    if (keyAt == std::string_view::npos)
        return {{}, keyMissingMessage(key)};

    const std::string_view tail = reply.substr(keyAt);
    // For the reply {"x":"1.5","y":2} and key "x", the tail starts at x. Its first ',' ends the
    // piece x":"1.5", and the value after the first ':' is "1.5" with its quotes. For key "y" the
    // tail holds no ',', so the '}' ends the piece y":2.
    std::size_t terminatorAt = tail.find(',');
    if (terminatorAt == std::string_view::npos)
        terminatorAt = tail.find('}');
    if (terminatorAt == std::string_view::npos)
        return {{}, terminatorMissingMessage(reply)};

    const std::string_view piece = tail.substr(0, terminatorAt);
    const std::size_t separatorAt = piece.find(':');
    if (separatorAt == std::string_view::npos)
        return {{}, separatorMissingMessage(reply)};

    // Everything after the first ':' is kept, including any spaces or further colons.
    return {std::string(piece.substr(separatorAt + 1)), std::nullopt};
}

std::string removeChar(std::string_view character, std::string_view text) {
    if (character.empty())
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // Copies the runs between matches and resumes after each match's full length, so a match is
    // never reused. Removing the double quote from "1.5" with its quotes leaves 1.5.
    for (std::size_t at = text.find(character); at != std::string_view::npos;
         at = text.find(character, from)) {
        result.append(text.substr(from, at - from));
        from = at + character.size();
    }
    result.append(text.substr(from));
    return result;
}

FieldScan getFieldValue(std::string_view key, std::string_view reply) {
    FieldScan scan = scanField(key, reply);
    // The quotes are stripped even after a failed scan, whose value is empty anyway.
    scan.value = removeChar("\"", scan.value);
    return scan;
}

} // namespace corlune
