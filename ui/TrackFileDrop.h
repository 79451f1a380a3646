#pragma once

#include "BackgroundJob.h"
#include "FeedPageScript.h"
#include "TrackFile.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

class QMimeData;
class QWidget;
class WebBrowserHost;

namespace corlune {

/// The one local file a drop holds, or what the window says instead (several files, a folder,
/// something that is no local file).
std::expected<QString, QString> droppedFilePath(const QMimeData& data);

/// A dropped file's shapes on the map page: read on a thread of its own (a large file takes a
/// while), converted to BD-09 offline with the service model, then drawn each as itself (points,
/// lines, polygons with holes) with the track's start and end marked and the view fitted to it;
/// what the file holds unconverted is named on the status line. A file that is not a position file
/// gets a warning; one that cannot be read, the failure report with the reader's words.
class TrackFileDrop : public QObject {
    Q_OBJECT
public:
    struct Window {
        QWidget* dialogParent;
        WebBrowserHost* host;
        std::function<void(const QString&)> say;               // the status line
        std::function<QUrl(const QPointF& start)> pageAddress; // the map page, when none is open
    };

    explicit TrackFileDrop(Window window, QObject* parent = nullptr);
    /// A file still being read is waited for; its track is dropped.
    ~TrackFileDrop() override;
    TrackFileDrop(const TrackFileDrop&) = delete;
    TrackFileDrop& operator=(const TrackFileDrop&) = delete;

    /// Starts reading `path` and returns at once; false while an earlier file is being read.
    bool open(const QString& path);
    bool busy() const { return job_.busy(); }

    /// The file the page shows, as read (WGS-84), for saving its track; nullptr before one.
    const formats::TrackFile* shownFile() const { return shown_ ? &shown_->file : nullptr; }
    QString shownFileName() const { return shown_ ? shown_->name : QString(); }

signals:
    /// The page has drawn the file's track of `points` points.
    void shown(int points);
    /// The file gave no track; what was said is in the dialog.
    void refused();

private:
    using Result = std::expected<formats::TrackFile, formats::TrackFileError>;
    struct Read {
        Result drawn;                             // BD-09, for the page
        std::optional<formats::TrackFile> asRead; // WGS-84, for saving
    };
    void deliver(const QString& path, const Read& read);
    struct Drawing {
        QString name;
        std::vector<FileShape> shapes;
        QPointF start;
        QString warnings; // empty when all was converted
    };
    void showOnPage(const Drawing& drawing, bool opened);
    void pageAnswered(const QVariant& answer, const Drawing& drawing, bool opened);

    struct Shown {
        QString name;
        formats::TrackFile file;
    };
    Window window_;
    std::optional<formats::TrackFile> reading_; // of the file being drawn
    std::optional<Shown> shown_;
    QMetaObject::Connection pageLoaded_;
    BackgroundJob job_{this}; // last: joined before the rest goes
};

} // namespace corlune
