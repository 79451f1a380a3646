#pragma once
#include <QLabel>
// The floor's stand-in: a label with nothing behind it.
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;
};
