#include "TrackFileDrop.h"

#include "Dialogs.h"
#include "EngineTransform.h"
#include "FeedPageScript.h"
#include "NumberText.h"
#include "WebBrowserHost.h"

#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QStringList>

#include <exception>

namespace corlune {

namespace {

const QString kKinds = QStringLiteral("GPX、KML、GeoJSON、CSV 或 NMEA 日志");

// WGS-84 positions of a file to BD-09, offline and with the service's model, as the live
// device's fixes; what the engine refuses is the reader's bad record.
const formats::PointTransform& toBd09() {
    static const formats::PointTransform transform = *engineTransform({"wgs84", "bd09", "service"});
    return transform;
}

// A file's name as the window shows it: escaped and cut as the readers show outside text, so that
// a line break or a direction override in a name cannot reshape the message.
QString shownName(const QString& name) {
    return QString::fromStdString(formats::escaped(name.toStdString(), 120));
}

// What a file read as CSV is instead of text, and what to do about it.
QString notTextReason(const formats::NotText& why) {
    switch (why.kind) {
    case formats::NotText::Kind::ExcelWorkbook:
        return QStringLiteral("这是 Excel 工作簿：请在 Excel 中另存为 CSV（UTF-8）后再拖入。");
    case formats::NotText::Kind::ZipArchive:
        return QStringLiteral("这是 ZIP 压缩包，不是文本：请先解压。");
    case formats::NotText::Kind::Utf16:
        return QStringLiteral("这是 UTF-16 编码的文本：请另存为 CSV（UTF-8）后再拖入。");
    case formats::NotText::Kind::Binary:
        break;
    }
    const std::string byte(1, static_cast<char>(why.byte));
    return QStringLiteral("这是二进制数据，不是文本（偏移 %1 处的字节 %2）。")
        .arg(why.offset)
        .arg(QString::fromStdString(formats::escaped(byte)));
}

} // namespace

std::expected<QString, QString> droppedFilePath(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    if (urls.size() != 1)
        return std::unexpected(QStringLiteral("一次只能拖入一个文件（%1）。").arg(kKinds));
    if (!urls.front().isLocalFile())
        return std::unexpected(
            QStringLiteral("只能拖入本机上的文件：%1").arg(urls.front().toDisplayString()));
    const QString path = urls.front().toLocalFile();
    if (QFileInfo(path).isDir())
        return std::unexpected(
            QStringLiteral("拖入的是文件夹：%1\n请拖入一个%2文件。").arg(path, kKinds));
    return path;
}

TrackFileDrop::TrackFileDrop(Window window, QObject* parent)
    : QObject(parent)
    , window_(std::move(window)) {}

TrackFileDrop::~TrackFileDrop() {
    QObject::disconnect(pageLoaded_);
}

bool TrackFileDrop::open(const QString& path) {
    if (job_.busy())
        return false;
    window_.say(QStringLiteral("正在读取轨迹文件：%1").arg(QFileInfo(path).fileName()));
    return job_.start(
        [path] {
            Read read;
            try {
                read.drawn = formats::readTrackFile(path.toStdString(), toBd09());
                // Read again as it is, for a save of its track: converting BD-09 back would not
                // give the file's own positions.
                if (read.drawn) {
                    auto asRead = formats::readTrackFile(path.toStdString(),
                                                         [](std::span<formats::Point>, auto&) {});
                    if (asRead)
                        read.asRead = std::move(*asRead);
                }
            } catch (const std::exception& e) {
                read.drawn = std::unexpected(
                    formats::TrackFileError{formats::TrackFileError::Kind::Unreadable,
                                            path.toStdString() + ": " + e.what(), std::nullopt});
            }
            return read;
        },
        [this, path](const Read& read) { deliver(path, read); });
}

void TrackFileDrop::deliver(const QString& path, const Read& read) {
    reportingFailures(window_.dialogParent, [&] {
        const Result& result = read.drawn;
        reading_ = read.asRead;
        const QString name = QFileInfo(path).fileName();
        if (!result) {
            window_.say(QString());
            const formats::TrackFileError& error = result.error();
            if (error.kind == formats::TrackFileError::Kind::NotSupported && error.notText)
                showWarning(window_.dialogParent,
                            QStringLiteral("不支持的文件：%1\n%2\n可拖入的是%3文件。")
                                .arg(shownName(name), notTextReason(*error.notText), kKinds));
            else if (error.kind == formats::TrackFileError::Kind::NotSupported)
                showWarning(window_.dialogParent,
                            QStringLiteral("不支持的文件：%1\n可拖入的是%2文件。")
                                .arg(shownName(name), kKinds));
            else
                showFailureReport(window_.dialogParent,
                                  QString::fromStdString(result.error().message));
            emit refused();
            return;
        }
        Drawing drawing{name, {}, QPointF(result->points.front().x, result->points.front().y), {}};
        for (const formats::TrackShape& shape : result->shapes) {
            FileShape drawn;
            drawn.kind = shape.kind == formats::ShapeKind::Point  ? FileShape::Kind::Point
                         : shape.kind == formats::ShapeKind::Line ? FileShape::Kind::Line
                                                                  : FileShape::Kind::Polygon;
            drawn.name = QString::fromStdString(shape.name);
            for (const auto& ring : shape.rings) {
                auto& out = drawn.rings.emplace_back();
                out.reserve(ring.size());
                for (const formats::Point& p : ring)
                    out.emplace_back(p.x, p.y);
            }
            drawing.shapes.push_back(std::move(drawn));
        }
        QStringList warnings;
        for (const std::string& w : result->warnings)
            warnings << QString::fromStdString(w);
        drawing.warnings = warnings.join(QStringLiteral("；"));
        showOnPage(drawing, false);
    });
}

void TrackFileDrop::showOnPage(const Drawing& drawing, bool opened) {
    WebBrowserHost* host = window_.host;
    // The engine may answer after the window has begun to go.
    auto drawn = [self = QPointer(this), drawing, opened](const QVariant& answer) {
        if (self)
            self->pageAnswered(answer, drawing, opened);
    };
    if (!opened && host->view()) {
        host->runPageScript(trackFileScript(drawing.name, drawing.shapes), drawn);
        return;
    }
    // The page is opened at the track's start, with the device named in the locate field.
    const auto navigated = host->navigate(window_.pageAddress(drawing.start));
    if (!navigated) {
        showFailureReport(window_.dialogParent, navigated.error());
        return;
    }
    QObject::disconnect(pageLoaded_);
    pageLoaded_ =
        connect(host, &WebBrowserHost::pageLoaded, this, [this, host, drawing, drawn](bool ok) {
            // A load the new one cut short ends too, unsuccessfully.
            if (!ok)
                return;
            QObject::disconnect(pageLoaded_);
            host->runPageScript(trackFileScript(drawing.name, drawing.shapes), drawn);
        });
}

void TrackFileDrop::pageAnswered(const QVariant& answer, const Drawing& drawing, bool opened) {
    bool ok = false;
    const int count = answer.toInt(&ok);
    if (ok && count >= 0) {
        QString line = QStringLiteral("已显示轨迹文件：%1，%2 个点").arg(drawing.name).arg(count);
        if (!drawing.warnings.isEmpty())
            line += QStringLiteral("；文件中未转换的位置：%1").arg(drawing.warnings);
        window_.say(line);
        if (reading_)
            shown_ = Shown{drawing.name, std::move(*reading_)};
        reading_.reset();
        emit shown(count);
    } else if (!opened) {
        // No page that can draw it (none yet, or one that cannot show its position).
        showOnPage(drawing, true);
    }
}

} // namespace corlune
