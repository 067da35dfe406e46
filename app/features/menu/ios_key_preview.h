#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "app/theme/text_style.h"
#include "app/views/accessible_control.h"

namespace qox::app {

// The width a text takes on one line, left to right, with the letter spacing added after each
// character.
using TextWidth = std::function<double(const QString& text, double letterSpacing)>;

// How a key is shown on one line: its first and last `kept` code points around "***" (the whole
// text when it has fewer than three), whether that fits the width, and the letter spacing that
// spreads it towards the full width.
struct KeyPreviewCut {
  QString text;
  int kept = 0;
  bool fits = true;
  double letterSpacing = 0;

  friend bool operator==(const KeyPreviewCut&, const KeyPreviewCut&) = default;
};

// Keeps as many code points at each end as fit: from (n - 3) / 2, clamped to 1..32, down to 1.
// Five or more code points keep at least three hidden. A width that is not finite means no limit.
KeyPreviewCut cutKeyPreview(const QString& key, double availableWidth, const TextWidth& width);

// A key shown masked in the middle on one line (cutKeyPreview at the view's width), left
// aligned, in a monospace face at weight w500. When even one code point at each end does not
// fit, the line scrolls sideways under the wheel. Screen readers read one node, the preview
// text, never the full key ("ios-access-key-preview").
class IosKeyPreview : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "ios-access-key-preview";

  IosKeyPreview(const QString& text, TextStyle style, QWidget* parent = nullptr);

  // The preview's face: the style with the monospace family, weight w500, no letter spacing,
  // at the user's text size.
  static QFont previewFont(const TextStyle& style);

  const QString& text() const { return _text; }
  void setText(const QString& text);
  // The cut at the current width.
  const KeyPreviewCut& cut() const { return _cut; }
  QFont face() const;
  int scrollOffset() const { return _offset; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QString accessibleLabel() const override { return _cut.text; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void _recut();
  double _textWidth() const;

  QString _text;
  TextStyle _style;
  KeyPreviewCut _cut;
  int _offset = 0;
};

}  // namespace qox::app
