#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

// Dialogs run their own loop; a test that opens one must close it from inside that loop.
// Polls for the active modal box, hands it to `inspect` and presses `key` on it.
class ModalCloser : public QObject {
public:
    explicit ModalCloser(std::function<void(QMessageBox*)> inspect, Qt::Key key = Qt::Key_Return)
        : inspect_(std::move(inspect))
        , key_(key) {
        connect(&poll_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll_.stop();
            seen_ = true;
            if (inspect_)
                inspect_(box);
            QTest::keyClick(box, key_);
        });
        poll_.start(20);
    }

    bool seen() const { return seen_; }

private:
    std::function<void(QMessageBox*)> inspect_;
    Qt::Key key_;
    QTimer poll_;
    bool seen_ = false;
};
