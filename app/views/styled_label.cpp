/*
 * Breaks plain text into lines and uses that one result for size hints, cut checks and painting.
 * Each of these asks _lines for a width; it answers from a two-entry cache or has _layOut break
 * the text anew, then prepares the glyphs for drawing. The cache is keyed by everything that
 * affects the breaks, so setters need not clear it. Colour is not part of the key, as it is
 * applied only while painting.
 */
#include "app/views/styled_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>
#include <utility>

namespace qox::app {

StyledLabel::StyledLabel(TextStyle style, QWidget* parent)
    : StyledLabel(QString(), std::move(style), parent) {}

StyledLabel::StyledLabel(const QString& text, TextStyle style, QWidget* parent)
    : QLabel(text, parent), _style(std::move(style)) {
  // Without this QLabel guesses the format, and text that looks like markup would be interpreted
  // instead of shown.
  setTextFormat(Qt::PlainText);
  setFont(_style.font());
  setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
}

void StyledLabel::setTextStyle(TextStyle style) {
  if (style == _style) return;
  // The style must be stored before setFont: the font change reaches changeEvent, which would put
  // the old style's font back.
  _style = std::move(style);
  setFont(_style.font());
  updateGeometry();
  update();
}

void StyledLabel::setMaxLines(int lines) {
  // A negative limit becomes 0, meaning no limit. The limit matters only with word wrap, since
  // unwrapped text is a single line anyway.
  _maxLines = std::max(0, lines);
  updateGeometry();
  update();
}

double StyledLabel::_lineHeight() const {
  if (_style.heightFactor) return _style.lineHeight();
  return QFontMetricsF(font()).lineSpacing();
}

// The reference points into the cache and a later miss may overwrite it, so finish with the lines
// before calling _lines again. Two entries let the unbounded layout of sizeHint and the one at the
// real width live side by side.
const std::vector<StyledLabel::Line>& StyledLabel::_lines(double width, bool* elided) const {
  const QString content = text();
  const QFont current = font();
  for (const Laid& laid : _laid) {
    // _layOut returns at least one line, so an entry with none is a slot not yet filled. Without
    // that check, an empty text at width 0 could match a fresh slot.
    if (laid.width == width && laid.wordWrap == wordWrap() && laid.maxLines == _maxLines &&
        laid.text == content && laid.font == current && !laid.lines.empty()) {
      if (elided) *elided = laid.elided;
      return laid.lines;
    }
  }
  Laid& laid = _laid[_nextLaid];
  _nextLaid = (_nextLaid + 1) % _laid.size();
  laid = Laid{content, current, width, wordWrap(), _maxLines, {}, false};
  laid.lines = _layOut(width, &laid.elided);
  for (Line& line : laid.lines) {
    line.glyphs.setText(line.text);
    line.glyphs.setTextFormat(Qt::PlainText);
    // Prepared with the same font paintEvent sets on the painter; a different font there would
    // make the static text lay itself out again.
    line.glyphs.prepare(QTransform(), current);
  }
  if (elided) *elided = laid.elided;
  return laid.lines;
}

// Takes paragraphs in order until the text or the line limit runs out. With a limit of 2, "a", "b"
// and "c" on separate lines become "a" and "b c"; the second line gets an ellipsis only if "b c"
// is too wide.
std::vector<StyledLabel::Line> StyledLabel::_layOut(double width, bool* elided) const {
  std::vector<Line> lines;
  if (elided) *elided = false;
  const QFontMetricsF metrics(font());
  const QString content = text();
  const bool bounded = width >= 0;
  // A last line: the text as it is, or cut to the width with an ellipsis.
  auto lastLine = [&](const QString& text) {
    const double natural = metrics.horizontalAdvance(text);
    if (bounded && natural > width) {
      if (elided) *elided = true;
      const QString cut = metrics.elidedText(text, Qt::ElideRight, width);
      lines.push_back({cut, metrics.horizontalAdvance(cut), {}});
    } else {
      lines.push_back({text, natural, {}});
    }
  };
  if (!wordWrap()) {
    lastLine(content);
    return lines;
  }
  // Each line break starts a new paragraph; an empty one is an empty line.
  const QStringList paragraphs = content.split(QLatin1Char('\n'));
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    const QString& paragraph = paragraphs[p];
    if (_maxLines > 0 && static_cast<int>(lines.size()) == _maxLines - 1) {
      // The last line allowed takes the rest of the text, cut to the width.
      lastLine(paragraphs.mid(p).join(QLatin1Char(' ')).simplified());
      return lines;
    }
    if (paragraph.isEmpty()) {
      lines.push_back({QString(), 0, {}});
      continue;
    }
    QTextLayout layout(paragraph, font());
    QTextOption option;
    // A word too wide for a whole line is broken inside, which cutTexts later reports.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // QTextLine needs a finite width, so a very large one stands for "unbounded".
      line.setLineWidth(bounded ? width : 1e6);
      // Reached when a paragraph runs on into the last allowed line. The line just created marks
      // where the unplaced text starts; from there the rest of this paragraph and all later ones
      // are joined and cut.
      if (_maxLines > 0 && static_cast<int>(lines.size()) == _maxLines - 1) {
        QStringList rest{paragraph.mid(line.textStart())};
        rest += paragraphs.mid(p + 1);
        lastLine(rest.join(QLatin1Char(' ')).simplified());
        layout.endLayout();
        return lines;
      }
      const QString part = paragraph.mid(line.textStart(), line.textLength());
      lines.push_back({part.trimmed(), line.naturalTextWidth(), {}});
    }
    layout.endLayout();
  }
  if (lines.empty()) lines.push_back({QString(), 0, {}});
  return lines;
}

QSize StyledLabel::sizeHint() const {
  const auto& lines = _lines(-1);
  double width = 0;
  for (const Line& line : lines) width = std::max(width, line.width);
  const QMargins m = contentsMargins();
  // The sum is rounded up, not each line: three lines of 18.4 px need 55.2 and ask for 56, not 57.
  return QSize(static_cast<int>(std::ceil(width)) + m.left() + m.right(),
               static_cast<int>(std::ceil(_lineHeight() * static_cast<double>(lines.size()))) +
                   m.top() + m.bottom());
}

QSize StyledLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  // A squeezed label ends in an ellipsis (or wraps), so it may narrow to nothing.
  return QSize(0, static_cast<int>(std::ceil(_lineHeight())) + m.top() + m.bottom());
}

int StyledLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  // Clamped at 0 because _lines takes a negative width as unbounded, which would give a label
  // narrower than its margins the height of unwrapped text.
  const auto& lines = _lines(std::max(0, width - m.left() - m.right()));
  return static_cast<int>(std::ceil(_lineHeight() * static_cast<double>(lines.size()))) + m.top() +
         m.bottom();
}

bool StyledLabel::isElided() const {
  bool elided = false;
  _lines(contentsRect().width(), &elided);
  return elided;
}

QStringList StyledLabel::cutTexts() const {
  if (text().isEmpty()) return {};
  bool elided = false;
  const QRect area = contentsRect();
  const auto& lines = _lines(area.width(), &elided);
  // With two lines of 20.2 px the total is 40.4, which still passes in a label 40 px high; in one
  // 39 px high it counts as cut.
  const double total = _lineHeight() * static_cast<double>(lines.size());
  // Half a pixel is rounding, not a cut.
  if (elided || total > area.height() + 0.5) return {text()};
  // A word wider than the label is broken in the middle. A word here runs from one place the
  // text may break at to the next (a space, but also after the slash of an address).
  if (wordWrap()) {
    const QFontMetricsF metrics(font());
    const QString all = text();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, all);
    qsizetype start = 0;
    while (start < all.size()) {
      // The finder returns -1 when no boundary is left; the rest of the text is then the last
      // word, which also ends the loop. Trimming keeps the space after a word out of its width.
      qsizetype end = breaks.toNextBoundary();
      if (end < 0) end = all.size();
      const QString word = all.mid(start, end - start).trimmed();
      if (metrics.horizontalAdvance(word) > area.width() + 0.5) return {text()};
      start = end;
    }
  }
  return {};
}

void StyledLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  painter.setPen(_style.color);
  const QRectF area = contentsRect();
  const auto& lines = _lines(area.width());
  const double lineHeight = _lineHeight();
  const double total = lineHeight * static_cast<double>(lines.size());
  // Turns leading alignment into left or right for the layout direction, so the tests below need
  // only the physical sides.
  const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  double y = area.top();
  if (align & Qt::AlignVCenter) y += (area.height() - total) / 2;
  if (align & Qt::AlignBottom) y += area.height() - total;
  const QFontMetricsF metrics(font());
  // Glyphs sit in the middle of their line box; a static text is placed by its top.
  const double top = (lineHeight - metrics.height()) / 2;
  for (const Line& line : lines) {
    double x = area.left();
    if (align & Qt::AlignHCenter) x += (area.width() - line.width) / 2;
    if (align & Qt::AlignRight) x += area.width() - line.width;
    if (!line.text.isEmpty()) painter.drawStaticText(QPointF(x, y + top), line.glyphs);
    y += lineHeight;
  }
}

void StyledLabel::changeEvent(QEvent* event) {
  // The style decides the font, whatever a parent's font says.
  if (event->type() == QEvent::FontChange && font() != _style.font()) setFont(_style.font());
  QLabel::changeEvent(event);
}

}  // namespace qox::app
