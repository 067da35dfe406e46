/*
 * Draws the whole scene from one set of fields and tells screen readers when they change.
 * setFields() is the one way in: it compares old and new fields, then resizes, announces and
 * repaints only as needed. paintEvent() derives the ring, ball and percentage from the stored
 * fields, so no drawing state can drift from them; just the ball's picture is cached. The riding
 * and docked balls exclude each other through the docking flag, so at most one is painted.
 */
#include "app/features/loading/startup_scene.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/orb/orb_layers.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_style.h"

namespace qox::app {

namespace {

// The percentage's face: semi-bold at a tenth of the scene, sized with the scene rather than
// the user's text size, so it always fits inside the ring.
QFont startupPercentFont(double side) {
  // The text has a floor of 12: a scene of 300 gives 30, while one of 100 gives 12 instead of 10.
  TextStyle style =
      _variableStyle(qoxTheme().colorScheme.onSurface, FontWeight::w600, std::nullopt, std::nullopt,
                     std::max(12.0, side * StartupScene::kPercentShare));
  return style.unscaledFont();
}

// The widest digit's advance: every digit of the percentage takes this much room, so the text
// keeps its width while the figures change.
double startupDigitCell(const QFontMetricsF& metrics) {
  double widest = 0;
  for (char digit = '0'; digit <= '9'; ++digit) {
    widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
  }
  return widest;
}

}  // namespace

const QColor& StartupScene::ringColor() {
  // fromRgba() keeps the alpha byte, 0xCC or 80 %; the QColor constructor that takes a QRgb would
  // ignore it.
  static const QColor color = QColor::fromRgba(0xCCB3C89B);
  return color;
}

StartupScene::StartupScene(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("startup-scene"));
  setAttribute(Qt::WA_TranslucentBackground);
  // The fields are unchanged here, but the widget does not have their size yet, so this call gives
  // it the default 300 px square.
  setFields(_fields);
  adoptAccessibleInterface(*this);
}

void StartupScene::setFields(StartupSceneFields fields) {
  // The comparisons must come before the move below, which overwrites the old fields.
  const bool relabel = fields.label != _fields.label;
  const bool revalue = fields.percent != _fields.percent;
  const bool resized = fields.size != _fields.size || size() != sizeHint();
  const bool changed = !(fields == _fields);
  // Stored before the events go out, because a screen reader that answers them by asking for the
  // label or value reads these fields.
  _fields = std::move(fields);
  if (resized) {
    setFixedSize(sizeHint());
    updateGeometry();
  }
  if (relabel) {
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
  }
  if (revalue) {
    QAccessibleValueChangeEvent valued(this, percentText());
    QAccessible::updateAccessibility(&valued);
  }
  if (changed || resized) update();
}

QSize StartupScene::sizeHint() const {
  // Rounded up so that a fractional side is not cut off: 267.5 gives 268. A negative size gives an
  // empty square.
  const int side = static_cast<int>(std::ceil(std::max(0.0, _fields.size)));
  return QSize(side, side);
}

QRectF StartupScene::ringRect() const {
  // For a size of 300 the ring is 180 wide and starts at 60.
  const double side = _fields.size * kRingShare;
  const double offset = (_fields.size - side) / 2;
  return QRectF(offset, offset, side, side);
}

StartupRingPainter StartupScene::ringPainter() const {
  return StartupRingPainter(_fields.progress, ringColor());
}

QString StartupScene::percentText() const {
  return QString::number(_fields.percent) + QLatin1Char('%');
}

std::optional<StartupScene::Ball> StartupScene::orbitingBall() const {
  if (!_fields.motion || _fields.docking) return std::nullopt;
  // Angle 0 points to 3 o'clock and y grows downwards, so taking off a quarter turn starts the
  // ball at the top and rising progress moves it clockwise. At size 300, progress 0 gives (0, -90)
  // and 0.25 gives (90, 0).
  const double angle = 2 * std::numbers::pi * _fields.progress - std::numbers::pi / 2;
  const double radius = _fields.size * kOrbitShare;
  return Ball{_fields.size * kBallShare,
              QPointF(radius * std::cos(angle), radius * std::sin(angle))};
}

std::optional<StartupScene::Ball> StartupScene::dockedBall() const {
  if (!_fields.docking) return std::nullopt;
  const double d = std::clamp(_fields.dock, 0.0, 1.0);
  // Starts at the top, which is also where the riding ball stands at progress 1, so the change of
  // ball causes no jump. At size 300 and dock 0.5 the offset is (0, -45).
  return Ball{_fields.size * kBallShare, QPointF(0, -_fields.size * kOrbitShare * (1 - d))};
}

void StartupScene::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ringPainter().paint(painter, ringRect());
  if (const auto ball = orbitingBall()) _paintBall(painter, *ball);
  if (const auto ball = dockedBall()) _paintBall(painter, *ball);
  if (percentShown()) _paintPercent(painter);
}

void StartupScene::_paintBall(QPainter& painter, const Ball& ball) {
  if (ball.size <= 0) return;
  const double ratio = devicePixelRatioF();
  // The picture is redrawn when the ball's size or the screen's pixel ratio changes, for example
  // when the window moves to another monitor.
  if (_ballImage.isNull() || _ballImageSize != ball.size ||
      _ballImage.devicePixelRatio() != ratio) {
    // The picture is in device pixels: a ball of 50 at ratio 1.25 needs 62.5, so 63. Setting the
    // ratio on the image lets the sphere be drawn in logical units.
    const int pixels = static_cast<int>(std::ceil(ball.size * ratio));
    _ballImage = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    _ballImage.setDevicePixelRatio(ratio);
    // A new QImage has undefined contents, so it must be cleared first.
    _ballImage.fill(Qt::transparent);
    QPainter image(&_ballImage);
    image.setRenderHint(QPainter::Antialiasing);
    OrbLayers::paintBaseSphere(image, ball.size);
    image.end();
    _ballImageSize = ball.size;
  }
  const QPointF centre(_fields.size / 2 + ball.offset.x(), _fields.size / 2 + ball.offset.y());
  painter.drawImage(centre - QPointF(ball.size / 2, ball.size / 2), _ballImage);
}

void StartupScene::_paintPercent(QPainter& painter) {
  const QFont font = startupPercentFont(_fields.size);
  const QFontMetricsF metrics(font);
  const double cell = startupDigitCell(metrics);
  const QString text = percentText();
  double width = 0;
  for (QChar c : text) width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
  double x = (_fields.size - width) / 2;
  // Centres the line by its ascent and descent: at size 300 with 28 and 8 the baseline is 160, and
  // the text spans 132 to 168.
  const double baseline = (_fields.size + metrics.ascent() - metrics.descent()) / 2;
  painter.save();
  painter.setOpacity(std::clamp(_fields.percentOpacity, 0.0, 1.0));
  painter.setFont(font);
  painter.setPen(qoxTheme().colorScheme.onSurface);
  for (QChar c : text) {
    const double advance = metrics.horizontalAdvance(c);
    const double box = c.isDigit() ? cell : advance;
    // A digit narrower than its cell is centred in it: an advance of 12 in a cell of 18 is shifted
    // by 3.
    painter.drawText(QPointF(x + (box - advance) / 2, baseline), QString(c));
    x += box;
  }
  painter.restore();
}

}  // namespace qox::app
