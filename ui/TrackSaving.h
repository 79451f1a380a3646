#pragma once

#include "FeedRecording.h"
#include "TrackExport.h"
#include "TrackFile.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <thread>

class QWidget;

namespace corlune {

/// "保存轨迹…": the live device's track or the dropped file's, written as GPX 1.1, CSV, KML or
/// GeoJSON in WGS-84 (or BD-09 on request), or the live device's bytes as received.

enum class SavedFormat { Gpx, Csv, Kml, GeoJson, RawNmea };

/// What there is to save.
struct TrackSaveOffer {
    bool live = false; ///< the live device has given fixes or bytes
    std::size_t liveFixes = 0;
    bool liveRaw = false; ///< its bytes are NMEA as received (not gpsd's reports)
    bool file = false;    ///< a track file is shown
    QString fileName;
    std::size_t filePoints = 0;
};

struct TrackSaveChoice {
    bool live = true; ///< else the file's track
    SavedFormat format = SavedFormat::Gpx;
    bool bd09 = false;
    QString path;
};

/// Asks what to save and where; nothing when the user cancels.
using TrackSaveChooser =
    std::function<std::optional<TrackSaveChoice>(QWidget* parent, const TrackSaveOffer& offer)>;

/// The tool's own: a small dialog for the track, the format and the datum, then Qt's file
/// dialog (its own, not the desktop's, so that it looks and answers the same everywhere).
std::optional<TrackSaveChoice> chooseTrackSave(QWidget* parent, const TrackSaveOffer& offer);

/// A track file's lines as segments, or its points as one when it has no line (waypoints).
formats::RecordedTrack trackOfFile(const formats::TrackFile& file, const std::string& name);

/// Writes `track` (WGS-84) as `choice` says, converting to BD-09 when asked, or `raw` for the
/// raw log; the file is replaced only once it is written whole. Fails with the reason in words.
std::expected<void, QString> writeTrackFile(const TrackSaveChoice& choice,
                                            const formats::RecordedTrack& track,
                                            const QByteArray& raw);

/// The entry of the locate fields' menu and Ctrl+S: asks with `chooser`, writes on a thread of
/// its own (the largest track takes about a second to write and sync), and says on the status
/// line what was saved, or why not. One save at a time.
class TrackSaver : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<const feed::FeedRecording*()> live; ///< nullptr without a live device
        std::function<bool()> liveIsNmea;
        std::function<const formats::TrackFile*()> file; ///< nullptr before a file is shown
        std::function<QString()> fileName;
    };

    TrackSaver(QWidget* window, Sources sources, std::function<void(const QString&)> say,
               TrackSaveChooser chooser = chooseTrackSave);

    static QString entryText() { return QStringLiteral("保存轨迹…"); }

    void save();
    bool busy() const { return busy_; }

signals:
    /// The save has ended, written or not; what was said is on the status line.
    void finished();

private:
    void done(const QString& line);

    QWidget* window_;
    Sources sources_;
    std::function<void(const QString&)> say_;
    TrackSaveChooser chooser_;
    bool busy_ = false;
    std::jthread worker_; // last, so that it is joined before the rest goes
};

} // namespace corlune
