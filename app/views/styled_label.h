#pragma once

#include <QFont>
#include <QLabel>
#include <QStaticText>
#include <QString>

#include <array>
#include <vector>

#include "app/theme/text_style.h"
#include "app/views/drawn_text.h"

namespace qox::app {

// Plain text in one of the app's text styles: its font, colour, letter spacing and line height
// (each line box is the style's line height tall, the glyphs centred in it). With word wrap the
// text breaks into lines at the width it is given; without, it stays on one line. With a line
// limit the last line shown ends in an ellipsis when text is left over. Alignment is QLabel's.
// Being a QLabel, it is read as static text with its text as its name. The lines are laid out
// once for a text, style and width; a repaint of an unchanged label only draws them.
class StyledLabel : public QLabel, public DrawnText {
  Q_OBJECT

 public:
  explicit StyledLabel(TextStyle style, QWidget* parent = nullptr);
  StyledLabel(const QString& text, TextStyle style, QWidget* parent = nullptr);

  const TextStyle& textStyle() const { return _style; }
  void setTextStyle(TextStyle style);
  // 0 for no limit.
  void setMaxLines(int lines);
  int maxLines() const { return _maxLines; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wordWrap(); }
  int heightForWidth(int width) const override;

  // Whether the text had to be cut at the current width.
  bool isElided() const;
  // The text, when it is cut at the current width, its lines are taller than the label, or a
  // word of it is wider than the label (and so broken in the middle).
  QStringList cutTexts() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Line {
    QString text;
    double width = 0;
    QStaticText glyphs;
  };
  struct Laid {
    QString text;
    QFont font;
    double width = 0;
    bool wordWrap = false;
    int maxLines = 0;
    std::vector<Line> lines;
    bool elided = false;
  };
  // The lines the text takes at the width (unbounded when negative), from the last two
  // layouts when one of them was made for the same text, style and width.
  const std::vector<Line>& _lines(double width, bool* elided = nullptr) const;
  std::vector<Line> _layOut(double width, bool* elided) const;
  double _lineHeight() const;

  TextStyle _style;
  int _maxLines = 0;
  mutable std::array<Laid, 2> _laid;
  mutable std::size_t _nextLaid = 0;
};

}  // namespace qox::app
