#pragma once

// The dialogs of "保存轨迹…" driven as a user drives them: the choice of track, format and datum,
// then Qt's own file dialog.

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

// Runs each step on the next modal dialog to come up (a dialog runs its own loop, so the test
// acts from inside it), and says whether all ran.
class ModalSteps : public QObject {
public:
    explicit ModalSteps(std::vector<std::function<void(QWidget*)>> steps)
        : steps_(std::move(steps)) {
        connect(&poll_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == last_ || next_ >= steps_.size())
                return;
            last_ = modal;
            steps_[next_++](modal);
        });
        poll_.start(20);
    }
    bool done() const { return next_ == steps_.size(); }

private:
    std::vector<std::function<void(QWidget*)>> steps_;
    std::size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer poll_;
};

// The choice dialog: the track (its item whose text starts so), the format and the datum.
inline std::function<void(QWidget*)> choose(const QString& track, const QString& format,
                                            bool bd09) {
    return [=](QWidget* modal) {
        auto* source = modal->findChild<QComboBox*>("trackSource");
        auto* formats = modal->findChild<QComboBox*>("trackFormat");
        auto* datum = modal->findChild<QComboBox*>("trackDatum");
        QVERIFY(source && formats && datum);
        for (int i = 0; i < source->count(); ++i)
            if (source->itemText(i).startsWith(track))
                source->setCurrentIndex(i);
        formats->setCurrentIndex(formats->findText(format, Qt::MatchStartsWith));
        datum->setCurrentIndex(bd09 ? 1 : 0);
        QTest::mouseClick(modal->findChild<QPushButton*>("trackSaveButton"), Qt::LeftButton);
    };
}

// Qt's own file dialog: the name typed into its field, and Enter.
inline std::function<void(QWidget*)> fileName(const QString& path) {
    return [=](QWidget* modal) {
        QVERIFY(qobject_cast<QFileDialog*>(modal));
        auto* edit = modal->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit);
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}
