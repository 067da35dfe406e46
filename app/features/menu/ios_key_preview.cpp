/*
 * Shows a key on one line with its middle masked, cut to the width at hand. cutKeyPreview does the
 * arithmetic through a measuring function, with no widget involved; _recut feeds it the real font
 * and width and stores the cut, which painting, scrolling and the accessible label then read. The
 * cut depends on text and width, so a change of either must go through _recut.
 */
#include "app/features/menu/ios_key_preview.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/qox_theme.h"

namespace qox::app {

namespace {

constexpr int kMaxKept = 32;
constexpr double kMaxSpread = 0.5;
const QString kMask = QStringLiteral("***");

// Works on code points, not UTF-16 units, so a character outside the basic plane is never split
// into half a surrogate pair.
QString joinCodePoints(const QList<uint>& points, qsizetype from, qsizetype count) {
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + from), count);
}

QString masked(const QList<uint>& points, int kept) {
  return joinCodePoints(points, 0, kept) + kMask +
         joinCodePoints(points, points.size() - kept, kept);
}

}  // namespace

KeyPreviewCut cutKeyPreview(const QString& key, double availableWidth, const TextWidth& width) {
  const QList<uint> points = key.toUcs4();
  const auto n = static_cast<int>(points.size());
  // With two code points, one kept at each end would already be the whole key, so the mask would
  // hide nothing.
  if (n < 3) return {key, 0, width(key, 0) <= availableWidth, 0};
  // For 11 code points this gives (11 - 3) / 2 = 4 at each end, hiding 3. For 100 it gives 48,
  // capped to 32. For 3 or 4 it gives 0, raised to 1, so one or two are hidden.
  int kept = std::clamp((n - 3) / 2, 1, kMaxKept);
  QString text = masked(points, kept);
  double measured = width(text, 0);
  // Drops one code point from both ends per round and measures again. It stops at one per end even
  // if that is still too wide; fits is then false and the view scrolls.
  while (kept > 1 && measured > availableWidth) {
    --kept;
    text = masked(points, kept);
    measured = width(text, 0);
  }
  KeyPreviewCut cut{text, kept, measured <= availableWidth, 0};
  if (cut.fits && std::isfinite(availableWidth)) {
    // The extra width at spacing 1 tells how much one unit of spacing adds. With 296 measured, 300
    // available and 11 added, the spacing is 4 / 11, about 0.36; with 20 to spare it would be 1.8
    // and is capped at 0.5.
    const double added = width(text, 1) - measured;
    if (added > 0) {
      cut.letterSpacing = std::clamp((availableWidth - measured) / added, 0.0, kMaxSpread);
    }
  }
  return cut;
}

IosKeyPreview::IosKeyPreview(const QString& text, TextStyle style, QWidget* parent)
    : QWidget(parent), _text(text), _style(std::move(style)) {
  setObjectName(QString::fromLatin1(kKey));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A first cut at the widget's initial width; resizeEvent cuts again once a layout has set the
  // real one.
  _recut();
  adoptAccessibleInterface(*this);
}

QFont IosKeyPreview::previewFont(const TextStyle& style) {
  TextStyle face = style;
  face.family = QStringLiteral("Menlo");
  face.fallback = QStringList{QStringLiteral("monospace")};
  face.weight = FontWeight::w500;
  face.wght = 500;
  face.letterSpacing = 0;
  QFont font = face.font();
  font.setStyleHint(QFont::Monospace);
  return font;
}

QFont IosKeyPreview::face() const { return previewFont(_style); }

void IosKeyPreview::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  _recut();
  updateGeometry();
}

double IosKeyPreview::_textWidth() const {
  QFont face = this->face();
  face.setLetterSpacing(QFont::AbsoluteSpacing, _cut.letterSpacing);
  return QFontMetricsF(face).horizontalAdvance(_cut.text);
}

void IosKeyPreview::_recut() {
  const QFont base = face();
  const TextWidth measure = [base](const QString& text, double spacing) {
    QFont face = base;
    face.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return QFontMetricsF(face).horizontalAdvance(text);
  };
  const QString before = _cut.text;
  _cut = cutKeyPreview(_text, width(), measure);
  const int overflow = std::max(0, static_cast<int>(std::ceil(_textWidth())) - width());
  // A wider view or a shorter text can leave the old offset past the end. The overflow is held at
  // zero or more because clamp needs its lower bound not to exceed the upper.
  _offset = std::clamp(_offset, 0, overflow);
  // The accessible name is the masked text, so a mere resize can change it too.
  if (_cut.text != before) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
  update();
}

QSize IosKeyPreview::sizeHint() const {
  const QFont face = this->face();
  const QList<uint> points = _text.toUcs4();
  const auto n = static_cast<int>(points.size());
  // Asks for the widest masked form, not the current cut; otherwise a preview once squeezed would
  // ask for its small width and not grow back.
  const QString widest = n < 3 ? _text : masked(points, std::clamp((n - 3) / 2, 1, kMaxKept));
  const QFontMetricsF metrics(face);
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(widest))),
               static_cast<int>(std::ceil(metrics.height())));
}

// A minimum width of zero lets a layout shrink the view below its hint, and the cut adapts.
QSize IosKeyPreview::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void IosKeyPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _recut();
}

void IosKeyPreview::wheelEvent(QWheelEvent* event) {
  const int overflow = std::max(0, static_cast<int>(std::ceil(_textWidth())) - width());
  if (overflow == 0) {
    // With nothing to scroll the event is left to the parent, so a surrounding scroll area still
    // moves.
    event->ignore();
    return;
  }
  const QPoint delta = event->angleDelta();
  // A usual wheel notch is 120 units, hence 30 px. Sideways movement takes precedence over
  // vertical, and a positive step moves back towards the start of the key.
  const int step = (delta.x() != 0 ? delta.x() : delta.y()) / 4;
  _offset = std::clamp(_offset - step, 0, overflow);
  update();
  event->accept();
}

void IosKeyPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont face = this->face();
  face.setLetterSpacing(QFont::AbsoluteSpacing, _cut.letterSpacing);
  painter.setFont(face);
  painter.setPen(_style.color.isValid() ? _style.color : qoxTheme().colorScheme.onSurface);
  // Under a right-to-left layout the painter would mirror AlignLeft to the right edge.
  painter.setLayoutDirection(Qt::LeftToRight);
  // The rectangle begins left of the view by the offset and is at least as wide as the text. With
  // a width of 200, a text of 260 and an offset of 60 it spans -60 to 201, so the end of the key
  // is reachable.
  const QRectF line(-_offset, 0, std::max<double>(width() + _offset, _textWidth() + 1), height());
  painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _cut.text);
}

}  // namespace qox::app
