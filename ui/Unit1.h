#pragma once

#include "CopyAsMenu.h"
#include "GeoconvCommand.h"
#include "GeoconvRunner.h"
#include "Settings.h"

#include <QClipboard>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <expected>
#include <memory>
#include <string>

class QLineEdit;
class QMimeData;

namespace Ui {
class TForm1;
}
namespace corlune {
namespace feed {
struct FeedAddress;
}
struct PageReading;
struct ReferencePoint;
class DeviceFeedPresenter;
class TrackFileDrop;
class TrackSaver;
} // namespace corlune

// The main window. Its controls come from Unit1.ui; each handler reads the controls, calls one
// function of the conversion or map-view code and writes the controls back or opens a dialog.
// No handler lets an exception out: what fails is shown by the failure report.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(const corlune::AppSettings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    const corlune::AppSettings& settings() const { return settings_; }

    /// Opens the files named on the command line (relative to the working folder) as a drop of
    /// them is opened: one track file drawn on the map, or the drop's warning.
    void openTrackFiles(const QStringList& paths);

    /// "保存轨迹…" of the locate fields' menu and Ctrl+S.
    corlune::TrackSaver& trackSaver() { return *trackSaver_; }
    /// The live device, when the settings or --feed name one.
    corlune::DeviceFeedPresenter* deviceFeed() const { return deviceFeed_.get(); }

private slots:
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void Timer1Timer();
    void Label9Click();
    void Label11Click();

private:
    // The constructor's steps, in the order it takes them.
    void setWindowFont(); // before the controls are made, so that they inherit it
    void setupMapPage();
    void setupLinks();
    void connectButtons();
    void setupGpsFields();
    void addCopyAsMenus();
    void startPositionTimer();
    void openDeviceFeed();
    void acceptTrackFiles();
    void focusFirstField();

private:
    // The map page's address for the device and position given.
    QUrl MakeFileUrl(const QString& deviceName, const QString& longitude,
                     const QString& latitude) const;
    // Copies a reading of the map page's published position into the position fields.
    void applyPositionReading(const corlune::PageReading& reading);

    // Key filters of the two GPS fields: true drops the event.
    bool Edit4KeyPress(QEvent* event);
    bool Edit5KeyPress(QEvent* event);
    // A paste into a GPS field: one number for the field, a pair for both, other text as it is
    // (readPastedPosition); a position that cannot be used is said on the status line instead.
    void pasteIntoGpsField(QLineEdit* field, QClipboard::Mode mode);

private:
    // Without an access key the service refuses every request: the formula converts instead.
    void ConvertOffline(const QString& longitude, const QString& latitude);
    // Starts the request to the conversion service for the position given, read and formatted
    // as "=>" shows it (see runGeoconvCommand); showConversion gets the outcome.
    void RequestBaiduCoords(const QString& longitude, const QString& latitude);
    // Writes what a conversion left: the status line, then the fields, then the failure report.
    void showConversion(const corlune::GeoconvOutcome& outcome);
    // What a drop of `data` and the command line's files have in common.
    void openDropped(const QMimeData& data);
    // A jt808:// device: the listener with the settings' keys, "查询位置" on the device field.
    void startTracker(const corlune::feed::FeedAddress& address);

    // The live device's state on the status line, and the saving of the tracks shown.
    void setUpFeedStatusAndTrackSaving();

protected:
    void showEvent(QShowEvent* event) override;
    // A file dropped on the window is drawn on the map as a track.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The right-click entries that set the live device's reference from the pair of fields in
    // `system`, and what setting it shows.
    std::vector<corlune::CopyAsMenu::Entry> referenceEntries(const QString& longitude,
                                                             const QString& latitude,
                                                             corlune::geodesy::Datum system);
    void setReference(const corlune::ReferencePoint& point);

private:
    std::unique_ptr<Ui::TForm1> ui;
    QTimer Timer1;
    GeoconvRunner
        IdHTTP1; // one request at a time, off this thread; cookies kept for the window's life
    corlune::AppSettings settings_;
    // The live device, when the settings or --feed name one.
    std::unique_ptr<corlune::DeviceFeedPresenter> deviceFeed_;
    std::unique_ptr<corlune::TrackFileDrop> trackFiles_;
    corlune::TrackSaver* trackSaver_ = nullptr; // a child of the window
    bool placed_ = false;
};

// The one main window of the running program.
extern TForm1* Form1;
