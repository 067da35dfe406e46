#pragma once

#include <QAbstractButton>
#include <QSizeF>
#include <QString>

#include <functional>

#include "app/theme/text_style.h"
#include "app/views/drawn_text.h"
#include "app/views/focus_ring.h"

namespace qox::app {

enum class ButtonKind { filled, outlined, text };

// The app's text, outlined and filled buttons, in the theme's one button style: the label in
// qoxTextStyle(15, w600), padding 18 px by 12 px, at least 48 x 48 px, a stadium shape, a focus
// ring in the focus colour, hover and press shades, no ink splash. Filled buttons take the
// primary colours (the error colours when destructive); outlined ones a 1 px outline and the
// main text colour; text buttons the secondary colour. Disabled buttons are dimmed. The label
// wraps when the width is short. Optional leading content (an icon, a mark, a spinner) stands
// before the label; with `balance` an empty space of its width follows the label, so the label
// stays centred.
class QoxButton : public QAbstractButton, public DrawnText {
  Q_OBJECT

 public:
  using PaintLeading = std::function<void(QPainter& painter, const QRectF& box)>;

  QoxButton(ButtonKind kind, const QString& label, QWidget* parent = nullptr);

  ButtonKind kind() const { return _kind; }
  void setDestructive(bool destructive);
  bool destructive() const { return _destructive; }
  // Content drawn in a box of the size before the label; an empty size removes it.
  void setLeading(QSizeF size, PaintLeading paint, bool balance = false);
  bool hasLeading() const { return !_leadingSize.isEmpty(); }
  void setMinimumHeightHint(int height);
  // A filled button that keeps its colours while disabled (a busy primary action).
  void setKeepsColorsWhenDisabled(bool keep);

  // The colours this button paints with now.
  QColor backgroundColor() const;
  QColor labelColor() const;
  bool focusRingShown() const { return _focusRing.shown(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // The label, when its lines are wider or taller than the room the button gives them.
  QStringList cutTexts() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int _labelWidth(int width) const;
  double _leadingSpace() const;

  ButtonKind _kind;
  TextStyle _style;
  bool _destructive = false;
  bool _keepsColors = false;
  bool _hovered = false;
  QSizeF _leadingSize;
  PaintLeading _paintLeading;
  bool _balance = false;
  int _minimumHeight = 48;
  FocusRing _focusRing;
};

}  // namespace qox::app
