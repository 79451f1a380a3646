#include "KeyFilter.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace corlune {

bool isAcceptedGpsCharacter(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\b' || u == u'.' || (u >= u'0' && u <= u'9');
}

bool typesCharacter(const QKeyEvent& event) {
    if (event.text().isEmpty())
        return false;
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return false;
    default:
        return true;
    }
}

bool dropsGpsFieldEvent(const QEvent& event) {
    if (event.type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(event);
        if (!typesCharacter(key))
            return false;
        const QString text = key.text();
        return !std::all_of(text.begin(), text.end(), isAcceptedGpsCharacter);
    }
    if (event.type() == QEvent::InputMethod) {
        const QString commit = static_cast<const QInputMethodEvent&>(event).commitString();
        return !std::all_of(commit.begin(), commit.end(), isAcceptedGpsCharacter);
    }
    return false;
}

std::optional<QClipboard::Mode> pasteRequest(const QEvent& event) {
    if (event.type() == QEvent::KeyPress &&
        static_cast<const QKeyEvent&>(event).matches(QKeySequence::Paste))
        return QClipboard::Clipboard;
    if (event.type() == QEvent::MouseButtonRelease &&
        static_cast<const QMouseEvent&>(event).button() == Qt::MiddleButton &&
        QGuiApplication::clipboard()->supportsSelection())
        return QClipboard::Selection;
    return std::nullopt;
}

} // namespace corlune
