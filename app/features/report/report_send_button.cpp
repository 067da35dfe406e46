/*
 * Paints the send button by hand and works out its size from the label, the text scale and the
 * busy ring. setBusy disables the button and runs the ring, and ringShown combines that flag with
 * the motion setting. Measuring and painting both take the ring's room from _ringSpace, so they
 * must keep using the same paddings and flags or the label would no longer fit the height reserved
 * for it.
 */
#include "app/features/report/report_send_button.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/theme/qox_theme.h"
#include "app/theme/text_scale.h"
#include "app/views/busy_indicator.h"

namespace qox::app {
namespace {

constexpr double kRing = 18;
constexpr double kRingGap = 10;
constexpr int kGrownPadX = 24;
constexpr int kGrownPadY = 14;
constexpr int kLabelFlags = Qt::AlignCenter | Qt::TextWordWrap;

QColor faded(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

}  // namespace

// Keeps a reference to motionOn, which must therefore outlive the button. A change of it alters
// the ring's room, hence the new geometry as well as the repaint.
ReportSendButton::ReportSendButton(core::Scheduler& scheduler, const State<bool>& motionOn,
                                   QWidget* parent)
    : QAbstractButton(parent),
      _motionOn(motionOn),
      _style(qoxTextStyle(16, {.weight = FontWeight::w700})),
      _ring(std::make_unique<BusyIndicator>(scheduler, motionOn, *this)) {
  setObjectName(QStringLiteral("report-send"));
  setFont(_style.font());
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Layouts ask heightForWidth only when the size policy carries this flag.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _motion = motionOn.listen([this](const bool&) {
    updateGeometry();
    update();
  });
}

// Defined here because the unique_ptr can delete a BusyIndicator only where that type is complete.
ReportSendButton::~ReportSendButton() = default;

void ReportSendButton::setBusy(bool busy) {
  _busy = busy;
  setEnabled(!busy);
  setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
  _ring->setRunning(busy);
  update();
}

bool ReportSendButton::ringShown() const { return _busy && _motionOn.get(); }

bool ReportSendButton::_textGrown() { return TextScale::scale(18) > 18; }

double ReportSendButton::_ringSpace() const { return ringShown() ? kRing + kRingGap : 0; }

QSize ReportSendButton::sizeHint() const {
  const int width = static_cast<int>(
      std::ceil(QFontMetricsF(font()).horizontalAdvance(text()) + _ringSpace() + 2 * kGrownPadX));
  return QSize(width, heightForWidth(width));
}

QSize ReportSendButton::minimumSizeHint() const { return QSize(kHeight, kHeight); }

// The height bound of 1e6 lets the label wrap freely. At width 340 it has 340 - 48 = 292 px, or
// 264 with the ring; a wrapped height of 60 then gives 60 + 28 = 88 px.
int ReportSendButton::heightForWidth(int width) const {
  if (!_textGrown()) return kHeight;
  const QRectF label = QFontMetricsF(font()).boundingRect(
      QRectF(0, 0, std::max(1.0, width - 2.0 * kGrownPadX - _ringSpace()), 1e6), kLabelFlags,
      text());
  const double content = std::max(label.height(), ringShown() ? kRing : 0.0);
  return std::max(kHeight, static_cast<int>(std::ceil(content)) + 2 * kGrownPadY);
}

void ReportSendButton::paintEvent(QPaintEvent*) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // At the normal height of 52 the box is 50 high and the radius 25, a full pill; taller buttons
  // stop at 26.
  const double radius = std::min(box.height() / 2, 26.0);
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  // The same colours busy or not.
  painter.fillPath(shape, c.primary);
  // A press wins over hovering, and a busy button shows neither tint.
  if (!_busy && (isDown() || _hovered)) {
    painter.fillPath(shape, faded(c.onPrimary, isDown() ? 0.12 : 0.08));
  }
  _focusRing.paint(painter, rect(), radius);

  const QRectF content = QRectF(rect()).adjusted(kGrownPadX, 0, -kGrownPadX, 0);
  const double lead = _ringSpace();
  const double room = std::max(1.0, content.width() - lead);
  const double textWidth = std::min(
      room,
      QFontMetricsF(font()).boundingRect(QRectF(0, 0, room, 1e6), kLabelFlags, text()).width());
  // Ring and label are centred as one group. With the centre at 170, a ring space of 28 and a
  // label of 80, the ring starts at 116 and the label at 144.
  const double start = content.center().x() - (lead + textWidth) / 2;
  if (ringShown()) {
    _ring->paint(painter,
                 QRectF(start, content.center().y() - kRing / 2, kRing, kRing), c.onPrimary);
  }
  painter.setFont(font());
  painter.setPen(c.onPrimary);
  painter.drawText(QRectF(start + lead, content.top(), textWidth, content.height()), kLabelFlags,
                   text());
}

void ReportSendButton::focusInEvent(QFocusEvent* event) {
  _focusRing.focusIn(*event);
  QAbstractButton::focusInEvent(event);
}

void ReportSendButton::focusOutEvent(QFocusEvent* event) {
  _focusRing.focusOut();
  QAbstractButton::focusOutEvent(event);
}

void ReportSendButton::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ReportSendButton::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace qox::app
