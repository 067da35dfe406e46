#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/views/accessible_control.h"
#include "app/views/painted_control.h"

class QScrollArea;
class QVBoxLayout;

namespace qox::app {

class IosFloatingSheet;
class StyledLabel;

// Where the app runs, as far as a sheet's look goes: phones show a handle and close by it;
// desktops show a close control beside the title.
enum class SheetPlatform { desktop, phone };

// The close control of a sheet: on desktop the glyph "×", never scaled by the user's text
// size, centred in a 44 x 44 px target; on phones an invisible 88 x 44 px strip over the top of
// the panel. Either is one button "Close" / "Закрыть" for screen readers (the glyph is not
// read); a tap closes the topmost route that holds the sheet.
class SheetCloseControl : public PaintedControl {
  Q_OBJECT

 public:
  static constexpr QSize kDesktopTarget{44, 44};
  static constexpr QSize kPhoneStrip{88, 44};

  SheetCloseControl(SheetPlatform platform, QWidget* parent = nullptr);

  QString accessibleLabel() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;
  void changeEvent(QEvent* event) override;

 private:
  SheetPlatform _platform;
};

// The panel of a sheet: the title row (the heading in a box at least 44 px tall and, on
// desktop, the close control at its end; on phones a handle bar above it and the close strip
// over the panel's top), and the body in a vertically scrolling area, at most bodyMaxHeight
// tall when that is set. Compact panels are a shade lighter than the page and sit tighter. The
// panel is one node named by the title for screen readers.
class SheetPanel : public QWidget, public AccessibleScope {
  Q_OBJECT

 public:
  SheetPanel(const QString& title, const std::vector<QWidget*>& body, bool compact,
             std::optional<double> bodyMaxHeight, SheetPlatform platform,
             QWidget* parent = nullptr);

  StyledLabel* titleLabel() const { return _title; }
  SheetCloseControl* closeControl() const { return _close; }
  QScrollArea* bodyArea() const { return _scroll; }
  bool compact() const { return _compact; }

  // The panel's height at the width when its body gets all it asks for (up to bodyMaxHeight).
  int naturalHeight(int width) const;
  // Lays the panel out in at most `limit` px of height: the body gives way first.
  int heightWithin(int width, int limit) const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return naturalHeight(width); }

  QString accessibleLabel() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The body's column asks for another height (a row shown or hidden): the panel follows.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int _chromeHeight(int width) const;
  int _bodyHeight(int width) const;
  void _place();

  QString _titleText;
  bool _compact;
  std::optional<double> _bodyMaxHeight;
  SheetPlatform _platform;
  StyledLabel* _title;
  SheetCloseControl* _close;
  QScrollArea* _scroll;
  QWidget* _bodyColumn;
  QVBoxLayout* _bodyLayout;
};

// The common frame of every bottom sheet: the sheet's panel (SheetPanel) floating in
// IosFloatingSheet, the whole at most 90 % of the window's height tall, which the body gives
// way to first. The panel carries the key when one is given ("ios-help-sheet").
class SheetFrame : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kHeightShare = 0.9;

  SheetFrame(const QString& title, std::vector<QWidget*> body, bool compact = false,
             const QString& key = QString(), std::optional<double> bodyMaxHeight = std::nullopt,
             SheetPlatform platform = SheetPlatform::desktop, QWidget* parent = nullptr);

  SheetPanel* panel() const { return _panel; }
  IosFloatingSheet* floating() const { return _floating; }
  // 0.9 of the window's height.
  int heightLimit() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  SheetPanel* _panel;
  IosFloatingSheet* _floating;
};

}  // namespace qox::app
