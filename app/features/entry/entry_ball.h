#pragma once

#include <QRectF>

class QPainter;

namespace qox::app {

// The ball the entry hands from the key screen to the home screen, as both of them draw it: the
// home ball's shaded sphere with its faint rim and soft shadow, filling the box (a box that is
// not square draws a squashed or stretched ball).
void paintEntryBall(QPainter& painter, const QRectF& box);

}  // namespace qox::app
