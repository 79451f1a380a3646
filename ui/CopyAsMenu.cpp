/*
 * Builds the right-click menu for a longitude field and a latitude field that hold one position.
 * The constructor hands both fields' context-menu requests to showMenu. showMenu starts from the
 * field's standard menu, optionally rewires its paste entry, adds one copy entry per target
 * system, then the caller's groups. A copy entry calls copyAs, which converts through copyAsText
 * and either fills the clipboard or passes the message to report_. Exceptions thrown while
 * building the menu or copying also go to report_.
 */
#include "CopyAsMenu.h"

#include "OfflineCommand.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>

namespace corlune {

std::expected<std::string, std::string> copyAsText(std::string_view longitudeText,
                                                   std::string_view latitudeText,
                                                   geodesy::Datum from, geodesy::Datum to) {
    // convertTexts does both the reading and the conversion. A NotANumber error gets a fixed
    // message naming both fields; any other error passes on the engine's own text behind the same
    // prefix.
    const auto converted = convertTexts(longitudeText, latitudeText, from, to);
    if (!converted) {
        if (converted.error().kind == TextConversionError::Kind::NotANumber)
            return std::unexpected(std::string("未复制：经度和纬度须为两个数字"));
        return std::unexpected("未复制：" + converted.error().text);
    }
    // Joined with a comma and no space, in the form "longitude,latitude".
    return converted->longitude + "," + converted->latitude;
}

CopyAsMenu::CopyAsMenu(QLineEdit* longitude, QLineEdit* latitude, geodesy::Datum system,
                       std::vector<geodesy::Datum> targets,
                       std::function<void(const QString&)> report, QObject* parent,
                       std::function<void(QLineEdit*)> paste)
    : QObject(parent)
    , longitude_(longitude)
    , latitude_(latitude)
    , system_(system)
    , targets_(std::move(targets))
    , report_(std::move(report))
    , paste_(std::move(paste)) {
    // Both fields share one menu builder; the lambda passes the clicked field so the standard
    // entries act on it and the menu opens at its position.
    for (QLineEdit* field : {longitude_, latitude_}) {
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, this,
                [this, field](const QPoint& at) { showMenu(field, at); });
    }
}

QString CopyAsMenu::entryText(geodesy::Datum target) {
    const std::string_view label = geodesy::datumLabel(target);
    return QStringLiteral("复制为 ") + QString::fromLatin1(label.data(), qsizetype(label.size()));
}

// Shown without a loop of its own (popup, not exec), and deleted once hidden: an entry's action
// still runs first, as the menu hides before it triggers.
void CopyAsMenu::showMenu(QLineEdit* field, const QPoint& at) try {
    QMenu* menu = field->createStandardContextMenu();
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    if (paste_) {
        // The toolkit's paste entry is known by its own (possibly translated) words before the tab
        // that precedes the shortcut; it is wired to the field's raw paste.
        const QString pasteWords = QCoreApplication::translate("QLineEdit", "&Paste");
        for (QAction* action : menu->actions()) {
            if (action->text().section(QLatin1Char('\t'), 0, 0) != pasteWords)
                continue;
            // Drops the entry's connections to the field, which is where the raw paste comes from,
            // so only paste_ runs.
            action->disconnect(field);
            connect(action, &QAction::triggered, this, [this, field] { paste_(field); });
        }
    }
    menu->addSeparator();
    for (geodesy::Datum target : targets_)
        connect(menu->addAction(entryText(target)), &QAction::triggered, this,
                [this, target] { copyAs(target); });
    // Both texts are read once as the menu opens, and every group is built from these same values.
    const QString longitude = longitude_->text(), latitude = latitude_->text();
    for (const Entries& group : groups_) {
        std::vector<Entry> entries = group(longitude, latitude);
        if (!entries.empty())
            menu->addSeparator();
        for (Entry& entry : entries) {
            QAction* action = menu->addAction(entry.text);
            action->setEnabled(entry.enabled);
            // Queued so the action runs from the event loop after the trigger has returned, rather
            // than inside the menu's own handling of the click.
            if (entry.afterMenu)
                connect(action, &QAction::triggered, this, [this, run = std::move(entry.action)] {
                    QMetaObject::invokeMethod(this, run, Qt::QueuedConnection);
                });
            else
                connect(action, &QAction::triggered, this, std::move(entry.action));
        }
    }
    // The request gives `at` in the field's coordinates; popup needs global ones.
    menu->popup(field->mapToGlobal(at));
} catch (const std::exception& e) {
    report_(QString::fromUtf8(e.what()));
}

// The fields are read when the entry is chosen, not when the menu opened, and converted from
// system_. On failure the clipboard is left untouched.
void CopyAsMenu::copyAs(geodesy::Datum target) try {
    const auto text = copyAsText(longitude_->text().toStdString(), latitude_->text().toStdString(),
                                 system_, target);
    if (!text) {
        report_(QString::fromStdString(text.error()));
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
} catch (const std::exception& e) {
    report_(QString::fromUtf8(e.what()));
}

} // namespace corlune
