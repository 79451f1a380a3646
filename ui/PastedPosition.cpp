#include "PastedPosition.h"

#include <QStringList>

#include <cmath>
#include <optional>
#include <vector>

namespace corlune {

namespace {

enum class Kind { Number, Degree, Minute, Second, Hemisphere, Separator };

struct Lexeme {
    Kind kind;
    QString text;             // Number: as written
    std::optional<Axis> axis; // Hemisphere
    bool negative = false;    // Hemisphere S or W
};

struct Coordinate {
    double value = 0;
    QString text; // what the field gets
    std::optional<Axis> axis;
};

constexpr double kMaxLongitude = 180;
constexpr double kMaxLatitude = 90;

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// What the clipboard's text is made of; nothing when it holds anything else. Runs on the text in
// compatibility form, where full-width digits and commas are ASCII and ″ is two ′.
std::optional<std::vector<Lexeme>> lex(const QString& text) {
    std::vector<Lexeme> out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        const auto add = [&](Kind kind, qsizetype length) {
            out.push_back({kind, {}, {}, false});
            i += length;
        };
        const auto hemisphere = [&](Axis axis, bool negative, qsizetype length) {
            out.push_back({Kind::Hemisphere, {}, axis, negative});
            i += length;
        };
        const QStringView rest = QStringView(text).mid(i);
        if (c.isSpace()) {
            ++i; // blanks separate numbers but may also stand between a coordinate's parts
        } else if (c == u',' || c == u';' || c == u'、') {
            add(Kind::Separator, 1);
        } else if (isDigit(c) || ((c == u'-' || c == u'+') && i + 1 < n && isDigit(text[i + 1]))) {
            qsizetype j = i + 1;
            while (j < n && isDigit(text[j]))
                ++j;
            if (j + 1 < n && text[j] == u'.' && isDigit(text[j + 1])) {
                j += 2;
                while (j < n && isDigit(text[j]))
                    ++j;
            }
            out.push_back({Kind::Number, text.mid(i, j - i), {}, false});
            i = j;
        } else if (c == u'°' || c == u'度') {
            add(Kind::Degree, 1);
        } else if (rest.startsWith(u"′′") || rest.startsWith(u"''") || rest.startsWith(u"’’")) {
            add(Kind::Second, 2);
        } else if (c == u'"' || c == u'”' || c == u'秒') {
            add(Kind::Second, 1);
        } else if (c == u'\'' || c == u'′' || c == u'’' || c == u'分') {
            add(Kind::Minute, 1);
        } else if (rest.startsWith(u"北纬")) {
            hemisphere(Axis::Latitude, false, 2);
        } else if (rest.startsWith(u"南纬")) {
            hemisphere(Axis::Latitude, true, 2);
        } else if (rest.startsWith(u"东经")) {
            hemisphere(Axis::Longitude, false, 2);
        } else if (rest.startsWith(u"西经")) {
            hemisphere(Axis::Longitude, true, 2);
        } else if (c == u'N' || c == u'n' || c == u'北') {
            hemisphere(Axis::Latitude, false, 1);
        } else if (c == u'S' || c == u's' || c == u'南') {
            hemisphere(Axis::Latitude, true, 1);
        } else if (c == u'E' || c == u'e' || c == u'东') {
            hemisphere(Axis::Longitude, false, 1);
        } else if (c == u'W' || c == u'w' || c == u'西') {
            hemisphere(Axis::Longitude, true, 1);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Eight decimals, no trailing zeros: a millimetre, finer than any receiver's seconds.
QString decimalText(double value) {
    QString text = QString::number(value, 'f', 8);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// Reads [hemisphere] number [° [number ′ [number ″]]] [hemisphere] from `at` on.
std::optional<Coordinate> coordinate(const std::vector<Lexeme>& lexemes, std::size_t& at) {
    const auto is = [&](std::size_t i, Kind kind) {
        return i < lexemes.size() && lexemes[i].kind == kind;
    };
    const Lexeme* letter = nullptr;
    if (is(at, Kind::Hemisphere))
        letter = &lexemes[at++];
    if (!is(at, Kind::Number))
        return std::nullopt;
    std::vector<QString> parts{lexemes[at++].text};
    bool marked = false;
    if (is(at, Kind::Degree)) {
        marked = true;
        ++at;
        if (is(at, Kind::Number) && is(at + 1, Kind::Minute)) {
            parts.push_back(lexemes[at].text);
            at += 2;
            if (is(at, Kind::Number) && is(at + 1, Kind::Second)) {
                parts.push_back(lexemes[at].text);
                at += 2;
            }
        }
    }
    if (!letter && is(at, Kind::Hemisphere))
        letter = &lexemes[at++];

    const QString& degreesText = parts.front();
    const bool signedDegrees = degreesText.startsWith(u'-') || degreesText.startsWith(u'+');
    if (letter && signedDegrees)
        return std::nullopt; // "-22.67N": which is meant?
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Minutes and seconds have no sign and stay below 60; only the last part has decimals.
        if (!isDigit(parts[i].front()) || parts[i].toDouble() >= 60 ||
            parts[i - 1].contains(QLatin1Char('.')))
            return std::nullopt;
    }
    double magnitude = 0;
    double unit = 1;
    for (const QString& part : parts) {
        magnitude += std::abs(part.toDouble()) / unit;
        unit *= 60;
    }
    const bool negative = degreesText.startsWith(u'-') || (letter && letter->negative);
    Coordinate c;
    c.value = negative ? -magnitude : magnitude;
    if (letter)
        c.axis = letter->axis;
    if (marked)
        c.text = decimalText(c.value);
    else
        c.text = (negative && !degreesText.startsWith(u'-') ? QStringLiteral("-") : QString()) +
                 (degreesText.startsWith(u'+') ? degreesText.mid(1) : degreesText);
    return c;
}

QString shown(const QString& text) {
    QString s = text.simplified();
    if (s.size() > 40)
        s = s.left(39) + QStringLiteral("…");
    return s;
}

bool inRange(double longitude, double latitude) {
    return std::abs(longitude) <= kMaxLongitude && std::abs(latitude) <= kMaxLatitude;
}

} // namespace

std::expected<PasteReading, QString> readPastedPosition(const QString& text, Axis field) {
    const QString quoted = shown(text);
    const auto notAPosition = [] { return PasteReading{PastedText{}}; };
    // º, the ordinal mark often typed for a degree, would become an "o".
    QString normal = text;
    normal.replace(u'º', u'°');
    const auto lexemes = lex(normal.normalized(QString::NormalizationForm_KC));
    if (!lexemes)
        return notAPosition();

    std::vector<Coordinate> found;
    for (std::size_t at = 0; at < lexemes->size();) {
        if ((*lexemes)[at].kind == Kind::Separator) {
            if (at == 0 || (*lexemes)[at - 1].kind == Kind::Separator)
                return notAPosition(); // a separator before anything, or two in a row
            ++at;
            continue;
        }
        auto c = coordinate(*lexemes, at);
        if (!c)
            return notAPosition();
        found.push_back(std::move(*c));
    }
    if (found.empty() || found.size() > 2 || lexemes->back().kind == Kind::Separator)
        return notAPosition();

    if (found.size() == 1) {
        const Coordinate& c = found.front();
        if (c.axis && *c.axis != field)
            return std::unexpected(
                *c.axis == Axis::Latitude
                    ? QStringLiteral("未粘贴：“%1”是纬度，请粘贴到纬度框").arg(quoted)
                    : QStringLiteral("未粘贴：“%1”是经度，请粘贴到经度框").arg(quoted));
        return PastedValue{c.text};
    }

    const Coordinate& a = found[0];
    const Coordinate& b = found[1];
    bool latitudeFirst;
    if (a.axis || b.axis) {
        // The letters decide; one letter is enough, and two must name both axes.
        if (a.axis && b.axis && *a.axis == *b.axis)
            return std::unexpected(QStringLiteral("未粘贴：“%1”的两个数同为%2")
                                       .arg(quoted, *a.axis == Axis::Latitude
                                                        ? QStringLiteral("纬度")
                                                        : QStringLiteral("经度")));
        latitudeFirst = a.axis ? *a.axis == Axis::Latitude : *b.axis == Axis::Longitude;
    } else {
        latitudeFirst = !inRange(a.value, b.value) && inRange(b.value, a.value);
    }
    const Coordinate& longitude = latitudeFirst ? b : a;
    const Coordinate& latitude = latitudeFirst ? a : b;
    if (!inRange(longitude.value, latitude.value))
        return std::unexpected(
            QStringLiteral("未粘贴：“%1”不在经度 -180～180、纬度 -90～90 之内").arg(quoted));
    return PastedPair{longitude.text, latitude.text, latitudeFirst};
}

QString pastedPairNotice(const PastedPair& pair) {
    if (pair.latitudeFirst)
        return QStringLiteral("已粘贴：纬度在前，已按经度 %1、纬度 %2 填入")
            .arg(pair.longitude, pair.latitude);
    return QStringLiteral("已粘贴：经度 %1、纬度 %2").arg(pair.longitude, pair.latitude);
}

} // namespace corlune
