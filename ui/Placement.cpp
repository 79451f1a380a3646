#include "Placement.h"

#include <algorithm>

namespace corlune {

QPoint centredTopLeft(QSize screen, QSize window) {
    const int left = (screen.width() - window.width()) / 2;
    const int top = (screen.height() - window.height()) / 2;
    return {std::max(left, 0), std::max(top, 0)};
}

} // namespace corlune
