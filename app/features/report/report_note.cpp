/*
 * Shows a wrapping text inside a rounded outline, where setNote stores one error flag that colours
 * the label at once and the outline at the next paint.
 */
#include "app/features/report/report_note.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/theme/text_style.h"
#include "app/views/styled_label.h"

namespace qox::app {
namespace {

const QColor kErrorBorder = QColor::fromRgba(0xFFD0A48F);
const QColor kErrorText = QColor::fromRgba(0xFFE3BCA6);
const QColor kPlainBorder = QColor::fromRgba(0xFF354133);
const QColor kPlainText = QColor::fromRgba(0xFFEDF1E4);

}  // namespace

ReportNote::ReportNote(QWidget* parent)
    : QWidget(parent), _label(new StyledLabel(qoxTextStyle(14, {.lineHeight = 20}), this)) {
  setObjectName(QStringLiteral("report-note"));
  _label->setObjectName(QStringLiteral("report-note-text"));
  _label->setWordWrap(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->addWidget(_label);
}

void ReportNote::setNote(const QString& text, bool error) {
  // Stored before textColor() is asked below, which picks by this flag.
  _error = error;
  _label->setText(text);
  _label->setTextStyle(_label->textStyle().withColor(textColor()));
  update();
}

QString ReportNote::text() const { return _label->text(); }

QColor ReportNote::borderColor() const { return _error ? kErrorBorder : kPlainBorder; }

QColor ReportNote::textColor() const { return _error ? kErrorText : kPlainText; }

void ReportNote::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The 1 px pen is centred on the path, so the half-pixel inset keeps the whole stroke inside the
  // widget: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  painter.setPen(QPen(borderColor(), 1));
  painter.drawPath(shape);
}

}  // namespace qox::app
