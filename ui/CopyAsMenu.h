#pragma once

#include "Datum.h"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QPoint;

namespace corlune {

/// The text "longitude,latitude" of the position in the two texts, converted from one system to
/// another by the service model, six decimals each. Fails with a short message when a text is not
/// a number (read by the same grammar as "=>"), or with the engine's message.
std::expected<std::string, std::string> copyAsText(std::string_view longitudeText,
                                                   std::string_view latitudeText,
                                                   geodesy::Datum from, geodesy::Datum to);

/// The right-click menu of a longitude field and a latitude field that hold a position in one
/// system: the standard editing entries, then one "复制为 …" entry per other system, which puts
/// copyAsText on the clipboard. When the copy fails, `report` gets the message and the clipboard
/// is left alone. Given `paste`, the menu's standard paste entry calls it with the field instead
/// of pasting raw text, so a field that reads its pastes itself does so from the menu too.
class CopyAsMenu : public QObject {
    Q_OBJECT
public:
    CopyAsMenu(QLineEdit* longitude, QLineEdit* latitude, geodesy::Datum system,
               std::vector<geodesy::Datum> targets, std::function<void(const QString&)> report,
               QObject* parent, std::function<void(QLineEdit*)> paste = {});

    /// The entry's text for a target system, e.g. "复制为 BD-09".
    static QString entryText(geodesy::Datum target);

    /// Whether this is the menu of `field`.
    bool covers(const QLineEdit* field) const { return field == longitude_ || field == latitude_; }
    /// An entry of the caller's own.
    struct Entry {
        QString text;
        std::function<void()> action;
        bool enabled = true;
        /// Whether `action` runs only once the menu has gone instead of as it is chosen: for an
        /// action that opens a dialog, whose event loop deletes the menu and its entry.
        bool afterMenu = false;
    };
    /// A group of the caller's own entries, made each time the menu opens from the two fields'
    /// texts as they stood then (a live device may change them before an entry is chosen).
    using Entries =
        std::function<std::vector<Entry>(const QString& longitude, const QString& latitude)>;
    /// Shows `entries` below the copies and the groups added before, each nonempty group after a
    /// separator.
    void addEntries(Entries entries) { groups_.push_back(std::move(entries)); }

private:
    void showMenu(QLineEdit* field, const QPoint& at);
    void copyAs(geodesy::Datum target);

    QLineEdit* longitude_;
    QLineEdit* latitude_;
    geodesy::Datum system_;
    std::vector<geodesy::Datum> targets_;
    std::function<void(const QString&)> report_;
    std::function<void(QLineEdit*)> paste_;
    std::vector<Entries> groups_;
};

} // namespace corlune
