#include "FeedPageScript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <string>

namespace corlune {

namespace {

QJsonValue pair(const std::optional<QPointF>& point) {
    if (!point)
        return QJsonValue::Null;
    return QJsonArray{point->x(), point->y()};
}

QJsonArray pairs(const std::vector<QPointF>& points) {
    QJsonArray list;
    for (const auto& p : points)
        list.append(QJsonArray{p.x(), p.y()});
    return list;
}

// [lng, lat], or [lng, lat, 1] for a point after a gap.
QJsonArray trackPairs(const std::vector<FeedTrackPoint>& points) {
    QJsonArray list;
    for (const auto& p : points)
        list.append(p.afterGap ? QJsonArray{p.at.x(), p.at.y(), 1}
                               : QJsonArray{p.at.x(), p.at.y()});
    return list;
}

QJsonValue orNull(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// [system, id, elevation, azimuth, C/N0, used], null where the receiver gives no value.
QJsonArray skyList(const std::vector<FeedSatellite>& sky) {
    QJsonArray list;
    for (const auto& s : sky)
        list.append(QJsonArray{s.system, s.id, orNull(s.elevationDegrees), orNull(s.azimuthDegrees),
                               orNull(s.snrDbHz), s.used});
    return list;
}

QJsonArray consoleList(const std::vector<FeedConsoleLine>& lines) {
    QJsonArray list;
    for (const auto& line : lines)
        list.append(QJsonArray{line.text, line.verdict});
    return list;
}

// The page's argument as JSON text: no text of the update is ever read as script.
QString call(const char* object, const char* function, const QJsonValue& argument) {
    const auto json = argument.isArray()
                          ? QJsonDocument(argument.toArray()).toJson(QJsonDocument::Compact)
                          : QJsonDocument(argument.toObject()).toJson(QJsonDocument::Compact);
    return QStringLiteral("(function(u){var f=window.%1;return f?f.%2(u):-1;})(%3)")
        .arg(QLatin1String(object), QLatin1String(function), QString::fromUtf8(json));
}

// Metres with three decimals. A value that is no number would be no JSON: it is written as 0.
void appendMillimetres(std::string& out, double metres) {
    const double mm = std::isfinite(metres) ? std::round(metres * 1000) : 0;
    const auto whole = static_cast<long long>(std::abs(mm));
    if (mm < 0)
        out += '-';
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, whole / 1000).ptr;
    out.append(digits, end);
    const auto rest = static_cast<int>(whole % 1000);
    out += '.';
    out += char('0' + rest / 100);
    out += char('0' + rest / 10 % 10);
    out += char('0' + rest % 10);
}

} // namespace

QString feedUpdateScript(const FeedPageUpdate& update) {
    QJsonObject o;
    o.insert(QStringLiteral("point"), pair(update.point));
    o.insert(QStringLiteral("points"), trackPairs(update.points));
    o.insert(QStringLiteral("firstPoint"), double(update.firstPoint));
    o.insert(QStringLiteral("hasFix"), update.hasFix);
    o.insert(QStringLiteral("last"), pair(update.last));
    o.insert(QStringLiteral("summary"), update.summary);
    o.insert(QStringLiteral("status"), update.status);
    o.insert(QStringLiteral("fixAtMs"), double(update.fixAtMs));
    o.insert(QStringLiteral("lastFixAtMs"), double(update.lastFixAtMs));
    if (update.sky)
        o.insert(QStringLiteral("sky"), skyList(*update.sky));
    if (!update.console.empty()) {
        o.insert(QStringLiteral("console"), consoleList(update.console));
        o.insert(QStringLiteral("firstConsoleLine"), double(update.firstConsoleLine));
    }
    return call("corluneFeed", "update", o);
}

QString feedTrackScript(const std::vector<FeedTrackPoint>& points, qint64 next) {
    QJsonObject o;
    o.insert(QStringLiteral("points"), trackPairs(points));
    o.insert(QStringLiteral("next"), double(next));
    return call("corluneFeed", "setTrack", o);
}

QString trackFileScript(const QString& fileName, const std::vector<FileShape>& shapes) {
    QJsonArray list;
    for (const FileShape& shape : shapes) {
        QJsonArray rings;
        for (const auto& ring : shape.rings)
            rings.append(pairs(ring));
        list.append(QJsonObject{{QStringLiteral("kind"),
                                 shape.kind == FileShape::Kind::Point  ? QStringLiteral("point")
                                 : shape.kind == FileShape::Kind::Line ? QStringLiteral("line")
                                                                       : QStringLiteral("polygon")},
                                {QStringLiteral("name"), shape.name},
                                {QStringLiteral("rings"), rings}});
    }
    QJsonObject o;
    o.insert(QStringLiteral("name"), fileName);
    o.insert(QStringLiteral("shapes"), list);
    return call("corluneFile", "show", o);
}

// The errors are written by hand, to the millimetre: a page opened anew is sent up to 100,000
// of them at once, which QJsonArray would take half a second to write on the window's thread.
QString accuracyUpdateScript(const AccuracyPageUpdate& update) {
    const auto metres = [](const std::optional<double>& value) {
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };
    QJsonObject o;
    o.insert(QStringLiteral("serial"), double(update.referenceSerial));
    o.insert(QStringLiteral("reference"), pair(update.reference));
    o.insert(QStringLiteral("locked"), update.referenceLocked);
    o.insert(QStringLiteral("line"), update.line);
    o.insert(QStringLiteral("firstError"), double(update.firstError));
    o.insert(QStringLiteral("whole"), update.whole);
    o.insert(QStringLiteral("cep50"), metres(update.cep50Metres));
    o.insert(QStringLiteral("cep95"), metres(update.cep95Metres));
    QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::string script = "(function(u){var f=window.corluneAccuracy;return f?f.update(u):-1;})(";
    script.reserve(script.size() + std::size_t(json.size()) + update.errors.size() * 18 + 16);
    script.append(json.constData(), std::size_t(json.size()) - 1); // all but its closing brace
    script += ",\"errors\":[";
    for (const QPointF& e : update.errors) {
        if (script.back() != '[')
            script += ',';
        script += '[';
        appendMillimetres(script, e.x());
        script += ',';
        appendMillimetres(script, e.y());
        script += ']';
    }
    script += "]})";
    return QString::fromUtf8(script.data(), qsizetype(script.size()));
}

} // namespace corlune
