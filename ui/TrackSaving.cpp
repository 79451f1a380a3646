#include "TrackSaving.h"

#include "Datum.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>

#include <exception>
#include <sstream>

namespace corlune {

namespace {

struct FormatInfo {
    SavedFormat format;
    const char* title; // UTF-8
    const char* suffix;
};

constexpr FormatInfo kFormats[] = {
    {SavedFormat::Gpx, "GPX 1.1", "gpx"},
    {SavedFormat::Csv, "CSV", "csv"},
    {SavedFormat::Kml, "KML", "kml"},
    {SavedFormat::GeoJson, "GeoJSON", "geojson"},
    {SavedFormat::RawNmea, "NMEA 原始记录（按收到的原样）", "nmea"},
};

const FormatInfo& infoOf(SavedFormat format) {
    for (const FormatInfo& info : kFormats)
        if (info.format == format)
            return info;
    return kFormats[0];
}

QString titleOf(SavedFormat format) {
    return QString::fromUtf8(infoOf(format).title);
}

formats::TrackExportFormat exportFormat(SavedFormat format) {
    switch (format) {
    case SavedFormat::Csv:
        return formats::TrackExportFormat::Csv;
    case SavedFormat::Kml:
        return formats::TrackExportFormat::Kml;
    case SavedFormat::GeoJson:
        return formats::TrackExportFormat::GeoJson;
    case SavedFormat::Gpx:
    case SavedFormat::RawNmea:
        break;
    }
    return formats::TrackExportFormat::Gpx;
}

// The positions to BD-09 with the service's model, as the map shows them.
std::expected<void, QString> toBd09(formats::RecordedTrack& track) {
    using namespace geodesy;
    for (auto& segment : track.segments) {
        for (formats::RecordedPoint& p : segment) {
            const auto converted =
                convert(Datum::Wgs84, Datum::Bd09, Model::Service, {p.longitude, p.latitude});
            if (!converted)
                return std::unexpected(QString::fromStdString(converted.error().message));
            p.longitude = converted->x;
            p.latitude = converted->y;
        }
    }
    return {};
}

} // namespace

formats::RecordedTrack trackOfFile(const formats::TrackFile& file, const std::string& name) {
    formats::RecordedTrack out;
    out.name = name;
    auto add = [&out](const std::vector<formats::Point>& ring) {
        auto& segment = out.segments.emplace_back();
        segment.reserve(ring.size());
        for (const formats::Point& p : ring) {
            formats::RecordedPoint point;
            point.longitude = p.x;
            point.latitude = p.y;
            segment.push_back(point);
        }
    };
    for (const formats::TrackShape& shape : file.shapes)
        if (shape.kind == formats::ShapeKind::Line && !shape.rings.empty())
            add(shape.rings.front());
    if (out.segments.empty())
        add(file.points);
    return out;
}

std::expected<void, QString> writeTrackFile(const TrackSaveChoice& choice,
                                            const formats::RecordedTrack& track,
                                            const QByteArray& raw) {
    QByteArray bytes;
    if (choice.format == SavedFormat::RawNmea) {
        bytes = raw;
    } else {
        formats::TrackExportOptions options;
        const formats::RecordedTrack* written = &track;
        formats::RecordedTrack converted;
        if (choice.bd09) {
            converted = track;
            if (const auto done = toBd09(converted); !done)
                return std::unexpected(QStringLiteral("无法转换为 BD-09：%1").arg(done.error()));
            written = &converted;
            options.otherDatum = "BD-09";
        }
        std::ostringstream out;
        formats::writeTrack(out, *written, exportFormat(choice.format), options);
        bytes = QByteArray::fromStdString(std::move(out).str());
    }
    QSaveFile file(choice.path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        return std::unexpected(file.errorString());
    return {};
}

std::optional<TrackSaveChoice> chooseTrackSave(QWidget* parent, const TrackSaveOffer& offer) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("trackSaveDialog"));
    dialog.setWindowTitle(QStringLiteral("保存轨迹"));
    auto* layout = new QFormLayout(&dialog);
    auto* source = new QComboBox(&dialog);
    source->setObjectName(QStringLiteral("trackSource"));
    if (offer.live)
        source->addItem(QStringLiteral("实时设备（%1 个定位）").arg(offer.liveFixes), true);
    if (offer.file)
        source->addItem(
            QStringLiteral("轨迹文件 %1（%2 个点）").arg(offer.fileName).arg(offer.filePoints),
            false);
    auto* format = new QComboBox(&dialog);
    format->setObjectName(QStringLiteral("trackFormat"));
    auto* datum = new QComboBox(&dialog);
    datum->setObjectName(QStringLiteral("trackDatum"));
    datum->addItem(QStringLiteral("WGS-84（GPS）"), false);
    datum->addItem(QStringLiteral("BD-09（百度）"), true);
    layout->addRow(QStringLiteral("轨迹："), source);
    layout->addRow(QStringLiteral("格式："), format);
    layout->addRow(QStringLiteral("坐标："), datum);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("保存…"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("trackSaveButton"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // The raw log is the live device's only; the datum means nothing to it.
    const auto fillFormats = [&] {
        const bool live = source->currentData().toBool();
        const auto kept = format->currentData();
        format->clear();
        for (const FormatInfo& info : kFormats)
            if (info.format != SavedFormat::RawNmea || (live && offer.liveRaw))
                format->addItem(QString::fromUtf8(info.title), int(info.format));
        if (const int at = format->findData(kept); at >= 0)
            format->setCurrentIndex(at);
    };
    const auto fitDatum = [&] {
        datum->setEnabled(SavedFormat(format->currentData().toInt()) != SavedFormat::RawNmea);
    };
    QObject::connect(source, &QComboBox::currentIndexChanged, &dialog, fillFormats);
    QObject::connect(format, &QComboBox::currentIndexChanged, &dialog, fitDatum);
    fillFormats();
    fitDatum();
    if (dialog.exec() != QDialog::Accepted || source->count() == 0)
        return std::nullopt;

    TrackSaveChoice choice;
    choice.live = source->currentData().toBool();
    choice.format = SavedFormat(format->currentData().toInt());
    choice.bd09 = datum->isEnabled() && datum->currentData().toBool();
    const FormatInfo& info = infoOf(choice.format);
    const QString suffix = QString::fromLatin1(info.suffix);
    const QString base = choice.live
                             ? QStringLiteral("corlune-%1")
                                   .arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"))
                             : QFileInfo(offer.fileName).completeBaseName();
    QFileDialog files(parent, QStringLiteral("保存轨迹"),
                      QDir::home().filePath(base + (choice.bd09 ? "-bd09." : ".") + suffix),
                      QStringLiteral("%1 (*.%2)").arg(QString::fromUtf8(info.title), suffix));
    files.setObjectName(QStringLiteral("trackSaveFileDialog"));
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setFileMode(QFileDialog::AnyFile);
    files.setDefaultSuffix(suffix);
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty())
        return std::nullopt;
    choice.path = files.selectedFiles().constFirst();
    return choice;
}

TrackSaver::TrackSaver(QWidget* window, Sources sources, std::function<void(const QString&)> say,
                       TrackSaveChooser chooser)
    : QObject(window)
    , window_(window)
    , sources_(std::move(sources))
    , say_(std::move(say))
    , chooser_(std::move(chooser)) {
    auto* shortcut = new QShortcut(QKeySequence::Save, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &TrackSaver::save);
}

void TrackSaver::done(const QString& line) {
    busy_ = false;
    say_(line);
    emit finished();
}

void TrackSaver::save() try {
    if (busy_) {
        say_(QStringLiteral("正在保存上一个轨迹，请稍候"));
        return;
    }
    const feed::FeedRecording* live = sources_.live ? sources_.live() : nullptr;
    const formats::TrackFile* file = sources_.file ? sources_.file() : nullptr;
    TrackSaveOffer offer;
    offer.live = live && (live->fixCount() > 0 || live->rawBytes() > 0);
    offer.liveFixes = live ? live->fixCount() : 0;
    offer.liveRaw =
        offer.live && sources_.liveIsNmea && sources_.liveIsNmea() && live->rawBytes() > 0;
    offer.file = file != nullptr;
    offer.fileName = sources_.fileName ? sources_.fileName() : QString();
    offer.filePoints = file ? file->points.size() : 0;
    if (!offer.live && !offer.file) {
        say_(QStringLiteral("没有可保存的轨迹：实时设备还没有定位，也没有显示轨迹文件"));
        return;
    }
    const auto choice = chooser_(window_, offer);
    if (!choice)
        return;
    if (choice->live && !offer.live) {
        say_(QStringLiteral("没有可保存的实时轨迹"));
        return;
    }
    if (!choice->live && !file) {
        say_(QStringLiteral("没有可保存的轨迹文件"));
        return;
    }
    const bool raw = choice->format == SavedFormat::RawNmea;
    if (raw && !(choice->live && offer.liveRaw)) {
        say_(QStringLiteral("只有实时设备的 NMEA 数据可以按原样保存"));
        return;
    }
    // Copied here, as the feed goes on adding to its recording meanwhile.
    auto track = choice->live ? live->track(QStringLiteral("实时设备").toStdString())
                              : trackOfFile(*file, offer.fileName.toStdString());
    QByteArray bytes = raw ? live->raw() : QByteArray();
    QString note;
    if (choice->live && !raw && live->droppedFixes() > 0)
        note = QStringLiteral("；只保留最近的 %1 个定位，更早的 %2 个已舍弃")
                   .arg(live->fixLimit())
                   .arg(live->droppedFixes());
    if (choice->live && raw && live->droppedBytes() > 0)
        note = QStringLiteral("；只保留最近的 %1 MiB，更早的 %2 字节已舍弃")
                   .arg(live->rawLimit() >> 20)
                   .arg(live->droppedBytes());
    const QString what =
        raw ? QStringLiteral("%1，%2 字节").arg(titleOf(choice->format)).arg(bytes.size())
            : QStringLiteral("%1，%2，%3 个点")
                  .arg(titleOf(choice->format),
                       choice->bd09 ? QStringLiteral("BD-09") : QStringLiteral("WGS-84"))
                  .arg(track.pointCount());
    busy_ = true;
    say_(QStringLiteral("正在保存轨迹：%1").arg(choice->path));
    if (worker_.joinable())
        worker_.join(); // it has delivered already
    worker_ = std::jthread([this, choice = *choice, track = std::move(track),
                            bytes = std::move(bytes), what, note] {
        QString line;
        try {
            const auto written = writeTrackFile(choice, track, bytes);
            line = written
                       ? QStringLiteral("已保存轨迹：%1（%2）%3").arg(choice.path, what, note)
                       : QStringLiteral("未能保存轨迹 %1：%2").arg(choice.path, written.error());
        } catch (const std::exception& e) {
            line = QStringLiteral("未能保存轨迹 %1：%2")
                       .arg(choice.path, QString::fromLocal8Bit(e.what()));
        }
        // Queued to this object: dropped with it when the window goes first.
        QMetaObject::invokeMethod(
            this, [this, line] { done(line); }, Qt::QueuedConnection);
    });
} catch (const std::exception& e) {
    say_(QStringLiteral("未能保存轨迹：%1").arg(QString::fromLocal8Bit(e.what())));
}

} // namespace corlune
