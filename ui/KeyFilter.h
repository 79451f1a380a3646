#pragma once

#include <QClipboard>
#include <QString>

#include <optional>

class QEvent;
class QKeyEvent;

namespace corlune {

/// The characters a GPS field takes from the keyboard: Backspace, "." and the ASCII digits.
/// Full-width digits, signs, blanks, letters, Enter and Escape are refused.
bool isAcceptedGpsCharacter(QChar c);

/// True when `event` types a character into a line edit, as opposed to moving the caret (arrows,
/// Home, End), deleting forward (Delete), leaving the field (Tab) or running an editing shortcut
/// (anything held with Ctrl, Alt or Meta, such as copy, paste or undo).
bool typesCharacter(const QKeyEvent& event);

/// Decides one event of a GPS field: true when the field must not see it. Typed characters that
/// are not accepted are dropped, and so is text committed by an input method that holds any of
/// them, so an IME cannot slip full-width or Chinese text past the filter.
bool dropsGpsFieldEvent(const QEvent& event);

/// Whether `event` asks a line edit to paste, and from where: the paste shortcuts (Ctrl+V,
/// Shift+Insert, the Paste key) from the clipboard, the middle button's release from the X
/// selection where the system has one. A GPS field reads such a paste itself (readPastedPosition)
/// instead of taking the text as it is.
std::optional<QClipboard::Mode> pasteRequest(const QEvent& event);

} // namespace corlune
