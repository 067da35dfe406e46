#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace qox::app {

// A view that lays out or paints text of its own says which of it does not show whole at the
// size it has now: a text cut with an ellipsis, wrapped past the height it has, or running past
// its edges. An empty list: every text shows whole. Layout checks read it.
class DrawnText {
 public:
  virtual QStringList cutTexts() const = 0;

 protected:
  ~DrawnText() = default;
};

// The text when it is wider than the width it is drawn in on one line, else nothing: the
// common case of a painted control that cuts its label with an ellipsis.
QStringList cutOnOneLine(const QString& text, const QFont& font, double width);

}  // namespace qox::app
