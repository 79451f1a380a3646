#pragma once

#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

namespace corlune {

/// A point of the live track; `afterGap` for the first after the fixes stopped (the source was
/// lost, a replay started over, the receiver had no fix), where the page starts a new line.
struct FeedTrackPoint {
    QPointF at;
    bool afterGap = false;
};

/// One satellite of the page's sky plot and signal bars. `system`: "gps", "beidou", "glonass",
/// "galileo", "qzss", "navic" or "other".
struct FeedSatellite {
    QString system;
    int id = 0;
    std::optional<int> elevationDegrees;
    std::optional<int> azimuthDegrees;
    std::optional<int> snrDbHz;
    bool used = false;
    bool operator==(const FeedSatellite&) const = default;
};

/// A line of the page's console: its text and "good", "checksum" (its checksum is wrong) or
/// "unreadable".
struct FeedConsoleLine {
    QString text;
    QString verdict;
};

/// What the map page is told of one update of the live device (bdmap.html's feedUpdate).
/// Points are BD-09: x longitude, y latitude, in degrees.
struct FeedPageUpdate {
    std::optional<QPointF> point; ///< the latest fix's position; empty without a fix
    /// The track's points since the last update, oldest first; the first is the track's point
    /// number `firstPoint`, counted from the device's first. The page adds them only when it
    /// has every point before them, and answers the number after its own last point either way.
    std::vector<FeedTrackPoint> points;
    qint64 firstPoint = 0;
    bool hasFix = false;
    std::optional<QPointF> last; ///< the last position the device had
    QString summary;             ///< fix kind, satellites, HDOP, UTC time
    QString status;              ///< the source's state and faults; empty when all is well
    qint64 fixAtMs = 0;          ///< when this update came, ms since the Unix epoch
    qint64 lastFixAtMs = 0;      ///< when the last position came
    /// The sky, when it differs from the one sent before; empty: the page keeps what it has.
    std::optional<std::vector<FeedSatellite>> sky;
    /// The lines received since the last update, the first numbered `firstConsoleLine`.
    std::vector<FeedConsoleLine> console;
    qint64 firstConsoleLine = 0;
};

/// Script for the page's main world: hands the update to window.corluneFeed.update and answers
/// the number of the point after the page's last, or -1 when the page has no live-device part.
QString feedUpdateScript(const FeedPageUpdate& update);

/// Script that replaces the page's track by `points` (the newest last, numbered `next` - 1) and
/// answers `next`.
QString feedTrackScript(const std::vector<FeedTrackPoint>& points, qint64 next);

/// One shape of a dropped file, BD-09.
struct FileShape {
    enum class Kind { Point, Line, Polygon };
    Kind kind = Kind::Line;
    QString name; ///< a point's label; may be empty
    /// Point: one ring of one position; Line: one; Polygon: its outline, then each hole.
    std::vector<std::vector<QPointF>> rings;
};

/// Script that has the page draw a file's shapes (in the file's order): points as markers with
/// their names, each line apart with the track's start and end marked, polygons filled with
/// their holes open; fit the view to them and name the file on its line
/// (window.corluneFile.show). It answers how many positions the page drew, or -1 when the page
/// cannot draw them.
QString trackFileScript(const QString& fileName, const std::vector<FileShape>& shapes);

/// What the map page is told of the live device's accuracy (bdmap.html's accuracyUpdate). The
/// errors are numbered from 0 since the reference `referenceSerial` was set; the page adds them
/// only when they follow its own last, and answers { next: the number after its last, dropped:
/// [lng, lat] where the reference marker was dragged to since the last update, or null }.
struct AccuracyPageUpdate {
    quint64 referenceSerial = 0;
    std::optional<QPointF> reference; ///< BD-09; empty while none is set
    bool referenceLocked = false;     ///< given on the command line: the marker is not dragged
    QString line;                     ///< the figures line
    std::vector<QPointF> errors;      ///< east, north in metres
    qint64 firstError = 0;
    /// The page drops what it holds and takes these errors instead.
    bool whole = false;
    std::optional<double> cep50Metres;
    std::optional<double> cep95Metres;
};

/// Script for the page's main world: hands the update to window.corluneAccuracy.update, or
/// answers -1 when the page has no such part.
QString accuracyUpdateScript(const AccuracyPageUpdate& update);

} // namespace corlune
