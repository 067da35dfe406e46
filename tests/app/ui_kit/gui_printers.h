/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they stand in the global
 * namespace beside Qt's types; a failed comparison then reads as #ff102030 or 0,0 390x720.
 */
#pragma once

// Lets GoogleTest print Qt's painting values as text.
#include <QColor>
#include <QRect>
#include <QSize>

#include <ostream>

#include "tests/support/qt_printers.h"

inline void PrintTo(const QColor& color, std::ostream* out) {
  *out << color.name(QColor::HexArgb).toStdString();
}
inline void PrintTo(const QSize& size, std::ostream* out) {
  *out << size.width() << "x" << size.height();
}
inline void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
