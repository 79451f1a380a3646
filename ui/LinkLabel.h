#pragma once

#include <QLabel>

// A label that reports a left click, released over it, the way a push button does, and shows
// its text as plain text.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    // The caption is an address from the settings: shown as typed, never taken for markup.
    explicit LinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
