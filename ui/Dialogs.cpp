#include "Dialogs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace corlune {
namespace {

// QMessageBox centres itself over its parent; these boxes belong in the middle of the screen.
class ScreenCentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->geometry().center());
            move(frame.topLeft());
        }
    }
};

void runSingleButtonBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                        const QString& okText, const QString& message) {
    ScreenCentredMessageBox box(icon, caption, message, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(okText, QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

QString withFullStop(const QString& message) {
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}

void showWarning(QWidget* parent, const QString& message) {
    runSingleButtonBox(parent, QMessageBox::Warning, QStringLiteral("Warning"),
                       QStringLiteral("OK"), message);
}

void showFailureReport(QWidget* parent, const QString& message) {
    runSingleButtonBox(parent, QMessageBox::Critical, QCoreApplication::applicationName(),
                       QStringLiteral("OK"), withFullStop(message));
}

} // namespace corlune
