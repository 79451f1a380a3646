#pragma once
#include <QWidget>
// The floor's stand-in: an empty place for the map.
class WebBrowserHost : public QWidget {
public:
    using QWidget::QWidget;
};
