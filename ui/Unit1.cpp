/*
 * The main window's behaviour: the constructor runs its setup steps in a fixed order, then button,
 * timer, drop, key and menu handlers act on the controls. A live device, when the settings name
 * one, lives in deviceFeed_ and is shared by the copy-as menus, the status line, track saving and
 * the reference entries; every use first checks that it exists. Order matters in the constructor:
 * openDeviceFeed must run before setUpFeedStatusAndTrackSaving, which hooks the status line only
 * when a feed exists. addCopyAsMenus must also run before it, because that step finds the menus
 * among the window's children.
 */
#include "Unit1.h"

#include "CopyAsMenu.h"
#include "DecimalNumber.h"
#include "DeviceFeedPresenter.h"
#include "Dialogs.h"
#include "KeyFilter.h"
#include "MapPageAddress.h"
#include "OfflineCommand.h"
#include "PastedPosition.h"
#include "Placement.h"
#include "TrackFileDrop.h"
#include "TrackSaving.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSettings>

// Starts null; nothing in this file assigns it.
TForm1* Form1 = nullptr;

TForm1::TForm1(const corlune::AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , Timer1(this)
    , IdHTTP1(this)
    , settings_(settings) {
    setWindowFont();
    ui->setupUi(this);
    setupMapPage();
    setupLinks();
    connectButtons();
    setupGpsFields();
    addCopyAsMenus();
    startPositionTimer();
    // May leave deviceFeed_ null (no setting, an address that does not parse, a JT/T 808 config
    // that fails); each later step copes with that.
    openDeviceFeed();
    acceptTrackFiles();
    // Comes after openDeviceFeed and addCopyAsMenus: it wires the feed's status line and finds the
    // locate pair's menu among the window's children.
    setUpFeedStatusAndTrackSaving();
    focusFirstField();
}

// A .ui font holds whole points only; the window's text is 13 pixels high.
void TForm1::setWindowFont() {
    QFont font;
    // Families are tried in the order listed, so the first one installed is used.
    font.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(13);
    setFont(font);
}

void TForm1::setupMapPage() {
    // The map page learns where its map script is and the script's key from the view, never
    // from its address.
    ui->WebBrowser1->setMapPageConfig({corlune::mapPagePath(QCoreApplication::applicationDirPath()),
                                       settings_.mapScriptUrl, settings_.mapAccessKey});

    // The status line keeps the system's font, not the window's.
    ui->StatusBar1->setFont(QApplication::font(ui->StatusBar1));
}

void TForm1::setupLinks() {
    ui->Label9->setText(settings_.homePageUrl);
    ui->Label9->adjustSize();
    ui->Label11->setText(settings_.cloudPageUrl);
    ui->Label11->adjustSize();
}

void TForm1::connectButtons() {
    connect(ui->SpeedButton1, &QPushButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(ui->SpeedButton2, &QPushButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(ui->SpeedButton3, &QPushButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(ui->Label9, &LinkLabel::clicked, this, &TForm1::Label9Click);
    connect(ui->Label11, &LinkLabel::clicked, this, &TForm1::Label11Click);
}

// Input methods would commit text without key events; the filter sees every character.
void TForm1::setupGpsFields() {
    for (QLineEdit* gps : {ui->Edit4, ui->Edit5}) {
        gps->setAttribute(Qt::WA_InputMethodEnabled, false);
        gps->installEventFilter(this);
    }
}

// Each pair's right-click menu copies its position in the other systems.
void TForm1::addCopyAsMenus() {
    using corlune::geodesy::Datum;
    // Every menu reports on the status line, replacing whatever it showed.
    const auto report = [this](const QString& message) { ui->StatusBar1->showMessage(message); };
    // The GPS pair holds WGS-84 and offers BD-09 and GCJ-02; its last argument gives the menu a
    // paste into the clicked field from the main clipboard.
    auto* gpsMenu = new corlune::CopyAsMenu(
        ui->Edit4, ui->Edit5, Datum::Wgs84, {Datum::Bd09, Datum::Gcj02}, report, this,
        [this](QLineEdit* field) { pasteIntoGpsField(field, QClipboard::Clipboard); });
    corlune::CopyAsMenu* baiduMenu = nullptr;
    // Both the device-filled pair (Edit1/Edit2) and the locate pair (Edit6/Edit7) hold BD-09, but
    // only the first menu is kept for the reference entries.
    for (auto [lon, lat] : {std::pair{ui->Edit1, ui->Edit2}, std::pair{ui->Edit6, ui->Edit7}}) {
        auto* menu = new corlune::CopyAsMenu(lon, lat, Datum::Bd09, {Datum::Wgs84, Datum::Gcj02},
                                             report, this);
        if (lon == ui->Edit1)
            baiduMenu = menu;
    }
    // The fields a live device fills set the reference of its accuracy figures; the locate
    // fields follow the map, not the device.
    for (auto [menu, system] :
         {std::pair{gpsMenu, Datum::Wgs84}, std::pair{baiduMenu, Datum::Bd09}})
        menu->addEntries([this, system](const QString& lon, const QString& lat) {
            // system is captured by value, so each menu builds entries in its own datum when it
            // opens.
            return referenceEntries(lon, lat, system);
        });
}

void TForm1::startPositionTimer() {
    IdHTTP1.setObjectName(QStringLiteral("IdHTTP1"));
    Timer1.setObjectName(QStringLiteral("Timer1"));
    // One tick a second; each tick asks the map page for its position only while CheckBox1 is
    // checked.
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1.start();
}

void TForm1::openDeviceFeed() {
    // No device setting: deviceFeed_ stays null and the window works without a live device.
    if (settings_.deviceFeed.isEmpty())
        return;
    // A malformed address is shown on the status line and no feed is made.
    const auto address = corlune::feed::parseFeedAddress(settings_.deviceFeed);
    if (!address)
        ui->StatusBar1->showMessage(address.error());
    else if (address->kind == corlune::feed::FeedAddress::Kind::Jt808)
        startTracker(*address);
    else
        deviceFeed_ = std::make_unique<corlune::DeviceFeedPresenter>(
            *address,
            corlune::DeviceFeedPresenter::Fields{ui->Edit4, ui->Edit5, ui->Edit1, ui->Edit2},
            ui->WebBrowser1);
    // Also reached after startTracker, which leaves deviceFeed_ null when its config fails.
    if (!deviceFeed_)
        return;
    auto& accuracy = deviceFeed_->accuracy();
    connect(&accuracy, &corlune::AccuracyPresenter::referenceMessage, this,
            [this](const QString& message) { ui->StatusBar1->showMessage(message); });
    // A reference given in the settings is set with the command-line origin; a refusal is said on
    // the status line.
    if (settings_.reference)
        if (const auto set =
                accuracy.setReference(*settings_.reference, corlune::ReferenceOrigin::CommandLine);
            !set)
            ui->StatusBar1->showMessage(set.error());
}

void TForm1::acceptTrackFiles() {
    setAcceptDrops(true);
    // The last callback builds the map page address for a track's start, with the device field as
    // name; a start of (116.4, 39.9) becomes "116.400000" and "39.900000", x as longitude.
    trackFiles_ = std::make_unique<corlune::TrackFileDrop>(corlune::TrackFileDrop::Window{
        this, ui->WebBrowser1,
        [this](const QString& message) { ui->StatusBar1->showMessage(message); },
        [this](const QPointF& start) {
            return MakeFileUrl(ui->Edit3->text(), QString::number(start.x(), 'f', 6),
                               QString::number(start.y(), 'f', 6));
        }});
}

// Activation puts the caret here; the whole text is selected so that typing replaces it.
void TForm1::focusFirstField() {
    ui->Edit4->setFocus(Qt::TabFocusReason);
    ui->Edit4->selectAll();
}

TForm1::~TForm1() = default;

void TForm1::setUpFeedStatusAndTrackSaving() {
    const auto say = [this](const QString& message) { ui->StatusBar1->showMessage(message); };
    // The clearing callback wipes the status line only if it still shows that feed's message, so a
    // newer message from elsewhere survives.
    if (deviceFeed_)
        deviceFeed_->setStatusLine(say, [this](const QString& said) {
            if (ui->StatusBar1->currentMessage() == said)
                ui->StatusBar1->clearMessage();
        });
    corlune::TrackSaver::Sources sources;
    // Without a device there is no live recording to save.
    sources.live = [this]() -> const corlune::feed::FeedRecording* {
        return deviceFeed_ ? &deviceFeed_->feed().recording() : nullptr;
    };
    // Any feed kind other than gpsd counts as NMEA here.
    sources.liveIsNmea = [this] {
        return deviceFeed_ &&
               deviceFeed_->feed().address().kind != corlune::feed::FeedAddress::Kind::Gpsd;
    };
    // trackFiles_ is dereferenced when saving asks; acceptTrackFiles has made it by then.
    sources.file = [this] { return trackFiles_->shownFile(); };
    sources.fileName = [this] { return trackFiles_->shownFileName(); };
    trackSaver_ = new corlune::TrackSaver(this, std::move(sources), say);
    // Only the menu covering Edit6, the locate pair, gets the save entry, placed after the menu's
    // other entries.
    for (auto* menu : findChildren<corlune::CopyAsMenu*>())
        if (menu->covers(ui->Edit6))
            menu->addEntries([this](const QString&, const QString&) {
                return std::vector{
                    corlune::CopyAsMenu::Entry{.text = corlune::TrackSaver::entryText(),
                                               .action = [this] { trackSaver_->save(); },
                                               .afterMenu = true}};
            });
}

// ---- JT/T 808 terminals ----

// The listener's settings are read only now, when terminals are asked for: its key file is made
// then, not by a window that never listens.
void TForm1::startTracker(const corlune::feed::FeedAddress& address) {
    // An empty settingsFile falls back to the default settings path.
    QSettings file(settings_.settingsFile.isEmpty() ? corlune::settingsFilePath()
                                                    : settings_.settingsFile,
                   QSettings::IniFormat);
    auto config = corlune::feed::jt808ConfigFromSettings(file);
    // A bad config leaves deviceFeed_ null, so openDeviceFeed stops before wiring accuracy.
    if (!config) {
        ui->StatusBar1->showMessage(config.error());
        return;
    }
    deviceFeed_ = std::make_unique<corlune::DeviceFeedPresenter>(
        address, corlune::DeviceFeedPresenter::Fields{ui->Edit4, ui->Edit5, ui->Edit1, ui->Edit2},
        ui->WebBrowser1, nullptr, std::move(*config));
    connect(deviceFeed_.get(), &corlune::DeviceFeedPresenter::message, this,
            [this](const QString& text) { ui->StatusBar1->showMessage(text); });
    // "查询位置" asks the device where it is; its answer moves it like any report.
    ui->Edit3->setContextMenuPolicy(Qt::CustomContextMenu);
    // The standard edit menu is built afresh on each right-click, with the query appended.
    connect(ui->Edit3, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = ui->Edit3->createStandardContextMenu();
        // deleteLater defers deletion to the event loop, so the menu outlives the signals of the
        // click that closed it.
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->addSeparator();
        QAction* query = menu->addAction(QStringLiteral("查询位置"));
        query->setObjectName(QStringLiteral("queryPosition"));
        connect(query, &QAction::triggered, this, [this] {
            // Checked again because the action fires later than the menu was built.
            if (deviceFeed_)
                deviceFeed_->queryPosition();
        });
        menu->popup(ui->Edit3->mapToGlobal(at));
    });
}

// ---- end of JT/T 808 terminals ----

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show centres the window; later shows keep where it was moved.
    if (placed_)
        return;
    placed_ = true;
    // With no primary screen the window is left where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(corlune::centredTopLeft(screen->geometry().size(), frameGeometry().size()));
}

// Every drag of addresses is taken, so that a drop of the wrong kind can say why it is refused.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    // Drops without addresses are ignored rather than accepted.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    openDropped(*event->mimeData());
}

// Paths are made absolute against the working folder and wrapped as mime data, so the command line
// goes through the same checks and warnings as a drop.
void TForm1::openTrackFiles(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    QMimeData data;
    data.setUrls(urls);
    openDropped(data);
}

void TForm1::openDropped(const QMimeData& data) {
    // Exceptions from the lambda end in the failure report rather than leaving the handler.
    corlune::reportingFailures(this, [&] {
        const auto path = corlune::droppedFilePath(data);
        if (!path) {
            corlune::showWarning(this, path.error());
            return;
        }
        // open refuses while an earlier file is still being read; the status line asks the user to
        // wait and drop again.
        if (!trackFiles_->open(*path))
            ui->StatusBar1->showMessage(QStringLiteral("正在读取上一个轨迹文件，请稍候再拖入。"));
    });
}

void TForm1::SpeedButton1Click() {
    corlune::reportingFailures(this, [&] {
        const QString deviceName = ui->Edit3->text();
        const QString longitude = ui->Edit6->text();
        const QString latitude = ui->Edit7->text();
        // Both locate fields must be filled before the map page is opened.
        if (longitude.isEmpty() || latitude.isEmpty()) {
            corlune::showWarning(this, QStringLiteral("经纬度等值不能为空！"));
            return;
        }
        // A JT/T 808 listener is told which terminal the device field names before the page loads.
        if (deviceFeed_ && deviceFeed_->isTracker())
            deviceFeed_->chooseDevice(deviceName);
        const auto navigated =
            ui->WebBrowser1->navigate(MakeFileUrl(deviceName, longitude, latitude));
        if (!navigated)
            corlune::showFailureReport(this, navigated.error());
    });
}

QUrl TForm1::MakeFileUrl(const QString& deviceName, const QString& longitude,
                         const QString& latitude) const {
    return corlune::mapPageAddress(QCoreApplication::applicationDirPath(), deviceName, longitude,
                                   latitude);
}

void TForm1::SpeedButton2Click() {
    close();
}

void TForm1::SpeedButton3Click() {
    // A click while a request is running is ignored: one request at a time.
    if (IdHTTP1.busy())
        return;
    corlune::reportingFailures(this, [&] {
        const QString longitude = ui->Edit4->text();
        const QString latitude = ui->Edit5->text();
        if (longitude.isEmpty() || latitude.isEmpty()) {
            corlune::showWarning(this, QStringLiteral("请输入完整的经纬度！"));
            return;
        }
        // The access key alone decides between the offline formula and the service.
        if (corlune::usesOfflineFormula(settings_.accessKey.toStdString())) {
            ConvertOffline(longitude, latitude);
            return;
        }
        RequestBaiduCoords(longitude, latitude);
    });
}

void TForm1::ConvertOffline(const QString& longitude, const QString& latitude) {
    const auto converted = corlune::convertOffline(longitude.toStdString(), latitude.toStdString());
    if (!converted) {
        corlune::showFailureReport(this, QString::fromStdString(converted.error()));
        return;
    }
    // The result goes to the BD-09 pair, as the service's answer does, with a notice that the
    // formula was used.
    ui->Edit1->setText(QString::fromStdString(converted->longitude));
    ui->Edit2->setText(QString::fromStdString(converted->latitude));
    ui->StatusBar1->showMessage(QString::fromUtf8(corlune::kOfflineFormulaNotice));
}

void TForm1::RequestBaiduCoords(const QString& longitude, const QString& latitude) {
    IdHTTP1.start({settings_.geoconvHost.toStdString(), settings_.accessKey.toStdString()},
                  longitude.toStdString(), latitude.toStdString(),
                  [this](const corlune::GeoconvOutcome& outcome) { showConversion(outcome); });
}

void TForm1::showConversion(const corlune::GeoconvOutcome& outcome) {
    corlune::reportingFailures(this, [&] {
        // Each message replaces the previous one, so the last stays visible.
        for (const std::string& message : outcome.statusMessages)
            ui->StatusBar1->showMessage(QString::fromStdString(message));
        if (outcome.longitude)
            ui->Edit1->setText(QString::fromStdString(*outcome.longitude));
        if (outcome.latitude)
            ui->Edit2->setText(QString::fromStdString(*outcome.latitude));
        // The failure report comes last, after whatever coordinates did arrive were written.
        if (outcome.failure)
            corlune::showFailureReport(this, QString::fromStdString(*outcome.failure));
    });
}

// The page answers later; the tick itself only asks. Whatever fails ends the tick silently.
void TForm1::Timer1Timer() {
    // Unchecked: no request, so the locate fields stay as the user left them.
    if (!ui->CheckBox1->isChecked())
        return;
    try {
        ui->WebBrowser1->readPosition(
            [this](const corlune::PageReading& reading) { applyPositionReading(reading); });
    } catch (...) {
    }
}

// A field that already holds the text keeps its caret and selection.
void TForm1::applyPositionReading(const corlune::PageReading& reading) {
    // Checked again: the box may have been cleared between the request and the answer.
    if (!ui->CheckBox1->isChecked())
        return;
    const auto position = corlune::positionToCopy(reading);
    if (!position)
        return;
    // setText only on a change, since setting equal text would still reset the caret and
    // selection.
    if (ui->Edit6->text() != position->longitude)
        ui->Edit6->setText(position->longitude);
    if (ui->Edit7->text() != position->latitude)
        ui->Edit7->setText(position->latitude);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Each GPS field is routed to its own key handler; everything else takes the default path.
    if (watched == ui->Edit4)
        return Edit4KeyPress(event);
    if (watched == ui->Edit5)
        return Edit5KeyPress(event);
    return QWidget::eventFilter(watched, event);
}

bool TForm1::Edit4KeyPress(QEvent* event) {
    // A paste request is taken over whole; any other event is dropped or passed as
    // dropsGpsFieldEvent decides.
    if (const auto mode = corlune::pasteRequest(*event)) {
        pasteIntoGpsField(ui->Edit4, *mode);
        return true;
    }
    return corlune::dropsGpsFieldEvent(*event);
}

bool TForm1::Edit5KeyPress(QEvent* event) {
    if (const auto mode = corlune::pasteRequest(*event)) {
        pasteIntoGpsField(ui->Edit5, *mode);
        return true;
    }
    return corlune::dropsGpsFieldEvent(*event);
}

// Inserted as typing would be, so that undo and the fields' edited state follow the paste.
void TForm1::pasteIntoGpsField(QLineEdit* field, QClipboard::Mode mode) {
    using corlune::Axis;
    // The field fixes the axis a single number is read for: Edit4 longitude, Edit5 latitude.
    const auto reading =
        corlune::readPastedPosition(QGuiApplication::clipboard()->text(mode),
                                    field == ui->Edit4 ? Axis::Longitude : Axis::Latitude);
    if (!reading) {
        ui->StatusBar1->showMessage(reading.error());
        return;
    }
    // One text or value goes into the clicked field only: the parsed value's text, else the
    // clipboard as it is.
    if (std::holds_alternative<corlune::PastedText>(*reading) ||
        std::holds_alternative<corlune::PastedValue>(*reading)) {
        if (mode == QClipboard::Selection)
            field->deselect(); // the middle button pastes at the caret, as Qt's own paste does
        const auto* value = std::get_if<corlune::PastedValue>(&*reading);
        field->insert(value ? value->text : QGuiApplication::clipboard()->text(mode));
        return;
    }
    // A pair fills both fields, each selected first so the insert replaces its text.
    const auto& pair = std::get<corlune::PastedPair>(*reading);
    for (const auto& [target, text] :
         {std::pair{ui->Edit4, pair.longitude}, std::pair{ui->Edit5, pair.latitude}}) {
        target->selectAll();
        target->insert(text);
    }
    // The status line says which pair was pasted.
    ui->StatusBar1->showMessage(corlune::pastedPairNotice(pair));
}

// What the shell does with the address is its own affair; a failure changes nothing here.
void TForm1::Label9Click() {
    QDesktopServices::openUrl(QUrl(ui->Label9->text()));
}

void TForm1::Label11Click() {
    QDesktopServices::openUrl(QUrl(ui->Label11->text()));
}

// ---- The reference of the live device's accuracy ----

// Shown only with a live device. The pair is the one the fields held when the menu opened, so
// a device that moves them meanwhile does not change what is chosen.
std::vector<corlune::CopyAsMenu::Entry> TForm1::referenceEntries(const QString& longitude,
                                                                 const QString& latitude,
                                                                 corlune::geodesy::Datum system) {
    // Without a live device the menu shows no reference entries.
    if (!deviceFeed_)
        return {};
    // When the command line fixed the reference, both entries carry the note saying so.
    const bool locked = deviceFeed_->accuracy().accuracy().referenceLocked();
    const QString lockedWords = QStringLiteral("（已由命令行指定）");
    std::vector<corlune::CopyAsMenu::Entry> entries;
    entries.push_back(
        {QStringLiteral("设为参考点") + (locked ? lockedWords : QString()),
         [this, longitude, latitude, system] {
             // Text is read when the entry is chosen, from the pair captured at menu time; either
             // number failing leaves the reference unchanged.
             const auto lon = corlune::readDecimalNumber(longitude.trimmed().toStdString());
             const auto lat = corlune::readDecimalNumber(latitude.trimmed().toStdString());
             if (!lon || !lat) {
                 ui->StatusBar1->showMessage(QStringLiteral("未设参考点：经度和纬度须为两个数字"));
                 return;
             }
             // The point keeps the datum of the menu it was chosen from.
             setReference({system, {static_cast<double>(*lon), static_cast<double>(*lat)}});
         },
         !locked});
    // Only the WGS-84 menu offers the clipboard entry.
    if (system != corlune::geodesy::Datum::Wgs84)
        return entries;
    // A surveyed point, copied from wherever it is written down, while the device fills the
    // fields.
    entries.push_back(
        {QStringLiteral("粘贴为参考点") + (locked ? lockedWords : QString()),
         [this] {
             // Only a pair counts here; a single number or other text gives the message with its
             // example.
             const auto reading = corlune::readPastedPosition(QGuiApplication::clipboard()->text(),
                                                              corlune::Axis::Longitude);
             const auto* pair = reading ? std::get_if<corlune::PastedPair>(&*reading) : nullptr;
             const auto lon =
                 pair ? corlune::readDecimalNumber(pair->longitude.toStdString()) : std::nullopt;
             const auto lat =
                 pair ? corlune::readDecimalNumber(pair->latitude.toStdString()) : std::nullopt;
             if (!lon || !lat) {
                 ui->StatusBar1->showMessage(
                     QStringLiteral("未设参考点：剪贴板里没有一对经纬度（如 116.404,39.915）"));
                 return;
             }
             setReference({corlune::geodesy::Datum::Wgs84,
                           {static_cast<double>(*lon), static_cast<double>(*lat)}});
         },
         !locked});
    return entries;
}

void TForm1::setReference(const corlune::ReferencePoint& point) {
    // Set with the fields origin; only reached from entries that exist while a device does, so
    // deviceFeed_ is not null.
    const auto set = deviceFeed_->accuracy().setReference(point, corlune::ReferenceOrigin::Fields);
    ui->StatusBar1->showMessage(set ? corlune::AccuracyPresenter::referenceNotice(point)
                                    : set.error());
}
