/*
 * Wraps a plain text editor that grows with its text and keeps to a length limit. An edit is first
 * checked by _onContentsChange(), which cuts what exceeds the limit out of the new text;
 * textChanged then updates the counter and the height. Both signals are needed: only
 * contentsChange tells where the new text went in. A change of width also refits the height, since
 * the text wraps differently.
 */
#include "app/features/report/report_comment_field.h"

#include <QFontMetricsF>
#include <QPalette>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/theme/qox_theme.h"
#include "app/views/styled_label.h"

namespace qox::app {
namespace {

constexpr int kMinLines = 3;
constexpr int kMaxLines = 6;
constexpr int kPadding = 12;

// Qt style sheets accept alpha from 0 to 255, the same scale as QColor::alpha().
QString rgba(const QColor& color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

}  // namespace

ReportCommentField::ReportCommentField(QWidget* parent)
    : QWidget(parent), _editor(new QPlainTextEdit(this)) {
  const QoxTheme& theme = qoxTheme();
  const QoxColorScheme& c = theme.colorScheme;
  _editor->setObjectName(QStringLiteral("report-comment"));
  _editor->setFont(qoxTextStyle(15).font());
  _editor->setTabChangesFocus(true);
  _editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Without the document's own margin, kPadding is the whole space above and below the text, as
  // _fitHeight() assumes.
  _editor->document()->setDocumentMargin(0);
  QPalette palette = _editor->palette();
  palette.setColor(QPalette::PlaceholderText, c.onSurfaceMuted());
  palette.setColor(QPalette::Text, c.onSurface);
  _editor->setPalette(palette);
  // The arg() calls fill the lowest numbers left: the first %1 to %3, the next %4, the last %5 and
  // %6. The padding is 11 px because the 1 px border makes up the rest of kPadding.
  _editor->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                     " border-radius: 14px; padding: %4px; }"
                     "QPlainTextEdit:focus { border: 1px solid %5; }"
                     "QPlainTextEdit:disabled { color: %6; }")
          .arg(rgba(c.surfaceContainerHighest), rgba(c.onSurface), rgba(c.outline))
          .arg(kPadding - 1)
          .arg(rgba(c.primary), rgba(c.onSurfaceDisabled())));

  _counter = new StyledLabel(qoxTextStyle(12, {.color = c.onSurfaceMuted()}), this);
  _counter->setObjectName(QStringLiteral("report-comment-counter"));
  _counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(_editor);
  column->addWidget(_counter);

  connect(_editor->document(), &QTextDocument::contentsChange, this,
          [this](int position, int removed, int added) {
            _onContentsChange(position, removed, added);
          });
  connect(_editor, &QPlainTextEdit::textChanged, this, [this] {
    _counter->setText(counterText());
    _fitHeight();
  });
  // No signal has fired yet, so the first counter and height are set by hand.
  _counter->setText(counterText());
  _fitHeight();
}

void ReportCommentField::setHint(const QString& hint) {
  _editor->setPlaceholderText(hint);
  _editor->setAccessibleName(hint);
}

void ReportCommentField::setReadOnly(bool readOnly) { _editor->setReadOnly(readOnly); }

QString ReportCommentField::counterText() const {
  return QStringLiteral("%1/%2").arg(_editor->toPlainText().size()).arg(kMaxLength);
}

// With 995 units in the field, pasting 10 at position 100 gives 1005, an excess of 5; the
// insertion ends at 110, so the cut starts at 105 and removes 105 to 110.
void ReportCommentField::_onContentsChange(int position, int, int added) {
  if (_trimming) return;
  const QString all = _editor->toPlainText();
  const qsizetype excess = all.size() - kMaxLength;
  if (excess <= 0 || added <= 0) return;
  // What does not fit goes from the end of the new text, so the rest stays where it was.
  const int insertedEnd = position + added;
  int cut = static_cast<int>(std::max<qsizetype>(position, insertedEnd - excess));
  // Never keep a high surrogate without its partner.
  if (cut > 0 && cut <= all.size() && all.at(cut - 1).isHighSurrogate()) --cut;
  // removeSelectedText() changes the document and so emits contentsChange again; the flag makes
  // that nested call return at once.
  _trimming = true;
  QTextCursor cursor(_editor->document());
  cursor.setPosition(cut);
  cursor.setPosition(insertedEnd, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  _trimming = false;
  QTextCursor caret = _editor->textCursor();
  caret.setPosition(cut);
  _editor->setTextCursor(caret);
}

void ReportCommentField::_fitHeight() {
  const QFontMetricsF metrics(_editor->font());
  const double lineHeight = metrics.lineSpacing();
  // The lines the text takes at the editor's width (laid out here: the editor lays out lazily).
  const double width = std::max(1, _editor->viewport()->width() - 2);
  const QString text = _editor->toPlainText();
  const double textHeight =
      text.isEmpty() ? lineHeight
                     : metrics
                           .boundingRect(QRectF(0, 0, width, 1e7),
                                         Qt::TextWordWrap | Qt::TextWrapAnywhere, text)
                           .height();
  // The 0.01 absorbs rounding: 4.005 lines count as 4, not 5. An empty field counts as one line
  // and is raised to kMinLines.
  const int lines =
      std::clamp(static_cast<int>(std::ceil(textHeight / lineHeight - 0.01)), kMinLines, kMaxLines);
  const int height = static_cast<int>(std::ceil(lines * lineHeight)) + 2 * kPadding;
  // Setting the height only when it differs keeps the resize it causes from running this again
  // without end.
  if (_editor->height() != height || _editor->minimumHeight() != height) {
    _editor->setFixedHeight(height);
  }
}

void ReportCommentField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fitHeight();
}

}  // namespace qox::app
