/*
 * Reports a one-line text as cut when its measured advance exceeds the width; an exact fit counts
 * as whole.
 */
#include "app/views/drawn_text.h"

#include <QFontMetricsF>

namespace qox::app {

QStringList cutOnOneLine(const QString& text, const QFont& font, double width) {
  if (text.isEmpty() || QFontMetricsF(font).horizontalAdvance(text) <= width) return {};
  return {text};
}

}  // namespace qox::app
