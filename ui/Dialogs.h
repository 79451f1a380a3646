#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

namespace corlune {

/// The report's text: `message` with a full stop appended, unless it is empty or its last
/// character's code is at or below that of "." (so "...refused." and "(x)" stay as they are).
QString withFullStop(const QString& message);

/// The warning dialog for missing input: caption "Warning", exclamation icon, one "OK" that
/// answers Enter and Esc, centred on the screen. Returns when the operator has closed it.
void showWarning(QWidget* parent, const QString& message);

/// The failure report: error icon, one OK, the application's title as caption.
void showFailureReport(QWidget* parent, const QString& message);

/// Runs `step`, showing what it throws as the failure report: the one guard of the window's
/// handlers, so that no exception leaves a slot.
template <class Step> void reportingFailures(QWidget* parent, Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const std::exception& e) {
        showFailureReport(parent, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace corlune
