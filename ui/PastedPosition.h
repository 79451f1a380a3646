#pragma once

#include <QString>

#include <expected>
#include <variant>

namespace corlune {

enum class Axis { Longitude, Latitude };

/// One value, for the field pasted into, replacing its selection as a paste does.
struct PastedValue {
    QString text;
};

/// Two values, one for each field.
struct PastedPair {
    QString longitude;
    QString latitude;
    bool latitudeFirst = false; // the text gave the latitude first
};

/// Text that is no position: pasted as it is, as into any field.
struct PastedText {};

using PasteReading = std::variant<PastedValue, PastedPair, PastedText>;

/// Reads what is pasted into a GPS field (the one of `field`): one coordinate or two, separated by
/// a comma, a semicolon, "、" or blanks (a spreadsheet's tab and line break too). A coordinate is
/// a decimal ("116.404", "-33.86"), degrees and minutes ("116°24.24'"), or degrees, minutes and
/// seconds ("116°24'14.4\"", with ′ ″ or 度 分 秒 as the marks), each with an optional hemisphere
/// letter before or after it (N S E W in either case, 北 南 东 西, 北纬 南纬 东经 西经); S and W
/// make it negative. Full-width digits and punctuation read as their ASCII forms.
///
/// A plain decimal keeps its text exactly (bar a leading "+"); any other form becomes a decimal of
/// at most eight places (about a millimetre). Two coordinates are longitude then latitude, unless
/// their letters say otherwise or only the other order lies within ±180 / ±90. Text in none of
/// these forms (an empty one too, or three numbers) is PastedText. Refused, with the status line's
/// words: a pair within range in neither order, two letters of one axis, and one coordinate whose
/// letter names the other field's axis.
std::expected<PasteReading, QString> readPastedPosition(const QString& text, Axis field);

/// What the status line says after a pair was pasted.
QString pastedPairNotice(const PastedPair& pair);

} // namespace corlune
