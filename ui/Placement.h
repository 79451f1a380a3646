#pragma once

#include <QPoint>
#include <QSize>

namespace corlune {

/// Top-left corner that centres a window of outer size `window` on a screen of size `screen`:
/// each coordinate is (screen − window) / 2 in integer division, raised to 0 when negative,
/// so a window larger than the screen keeps its title bar reachable.
QPoint centredTopLeft(QSize screen, QSize window);

} // namespace corlune
