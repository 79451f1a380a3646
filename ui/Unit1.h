#pragma once

#include "Settings.h"

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class TForm1;
}

// The main window. Its controls come from Unit1.ui; each handler reads the controls, calls one
// function of the conversion or map-view code and writes the controls back or opens a dialog.
// No handler lets an exception out: what fails is shown by the failure report.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(const corlune::AppSettings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    const corlune::AppSettings& settings() const { return settings_; }

private slots:
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void Timer1Timer();
    void Label9Click();
    void Label11Click();

private:
    // Key filters of the two GPS fields: true drops the event.
    bool Edit4KeyPress(QEvent* event);
    bool Edit5KeyPress(QEvent* event);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TForm1> ui;
    QTimer Timer1;
    corlune::AppSettings settings_;
    bool placed_ = false;
};

// The one main window of the running program.
extern TForm1* Form1;
