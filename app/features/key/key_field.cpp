/*
 * Wraps a frameless line edit in a box that paints its own background and border. The edit owns
 * the text and the keyboard focus, while the box derives its border from that focus and from the
 * error flag. Nothing is cached for painting, so a change of either has to end in update(), which
 * setErrorShown() and the event filter see to.
 */
#include "app/features/key/key_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>

#include "app/theme/qox_theme.h"
#include "app/theme/text_style.h"

namespace qox::app {

namespace {

constexpr QChar kKeyFieldBullet(0x2022);
// The warm error tint of the border.
constexpr QRgb kKeyFieldErrorBorder = 0xFFD98F6B;

// The hidden text is shown as bullets, whatever the platform's style draws by default.
class KeyFieldBulletStyle final : public QProxyStyle {
 public:
  // The base style is named, so the edit does not depend on which style the platform would pick.
  KeyFieldBulletStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_LineEdit_PasswordCharacter) return kKeyFieldBullet.unicode();
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

KeyField::KeyField(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("key-field-box"));
  const QoxTheme& theme = qoxTheme();
  _edit = new QLineEdit(this);
  _edit->setObjectName(QStringLiteral("key-field"));
  auto* style = new KeyFieldBulletStyle;
  // QWidget::setStyle() does not take ownership, so the style is made a child of the edit and goes
  // with it.
  style->setParent(_edit);
  _edit->setStyle(style);
  _edit->setEchoMode(QLineEdit::Password);
  _edit->setMaxLength(kMaxLength);
  _edit->setFrame(false);
  _edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
  _edit->setContextMenuPolicy(Qt::NoContextMenu);
  _edit->setFont(qoxTextStyle(16).font());
  QPalette palette = _edit->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, theme.colorScheme.onSurface);
  palette.setColor(QPalette::PlaceholderText, theme.colorScheme.onSurfaceMuted());
  palette.setColor(QPalette::Highlight, theme.colorScheme.primary);
  palette.setColor(QPalette::HighlightedText, theme.colorScheme.onPrimary);
  _edit->setPalette(palette);
  // Focus events go to the edit and not to the box, so the filter is how the box learns to repaint
  // its border.
  _edit->installEventFilter(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 0, 18, 0);
  row->addWidget(_edit);
  // Focus given to the box from outside lands in the edit.
  setFocusProxy(_edit);
  setCompact(false);
}

void KeyField::setCompact(bool compact) { setFixedHeight(compact ? 52 : 54); }

void KeyField::setErrorShown(bool error) {
  if (error == _error) return;
  _error = error;
  update();
}

QColor KeyField::borderColor() const {
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  // The error comes before focus: a focused field with an error keeps the error tint.
  if (_error) return QColor::fromRgba(kKeyFieldErrorBorder);
  if (_edit->hasFocus()) return colors.primary;
  return colors.outline;
}

void KeyField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double stroke = _error || _edit->hasFocus() ? 1.5 : 1;
  // A pen is centred on its path, so the box is pulled in by half the stroke (0.75 px for 1.5) to
  // keep the outer edge from being clipped.
  const QRectF box = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  painter.fillPath(shape, qoxTheme().colorScheme.surfaceContainerHighest);
  painter.setPen(QPen(borderColor(), stroke));
  painter.drawPath(shape);
}

// Reached by clicks beside the edit, such as on the 18 px side margins.
void KeyField::mousePressEvent(QMouseEvent* event) {
  _edit->setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

bool KeyField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    update();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qox::app
