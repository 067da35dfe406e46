#pragma once

#include <QChar>
#include <QHash>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

#include "app/theme/on_screen_watch.h"
#include "app/views/accessible_control.h"
#include "app/views/measured_views.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/time.h"

namespace qox::app {

class AppContainer;
class StyledLabel;

// A session's length as HH:MM:SS: whole hours (not wrapped at a day, at least two digits),
// minutes and seconds of two digits each; fractions of a second are dropped, and a negative
// length reads as zero.
QString formatElapsed(core::Duration elapsed);

// The session clock's figures, right-aligned in a box at least 110 px wide. Every digit takes
// the width of the widest one, so the text keeps its width while the seconds change. Screen
// readers read it as "Connection time", with ". Paused" while the session is paused.
class SessionClockText : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 110;

  explicit SessionClockText(QWidget* parent = nullptr);

  const QString& text() const { return _text; }
  void setText(const QString& text);
  void setPaused(bool paused);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QString accessibleLabel() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A character of the clock laid out once, with its advance.
  struct Glyph {
    QStaticText text;
    double advance = 0;
  };
  const Glyph& _glyph(QChar c) const;
  // The width the text takes with every digit in a cell of the widest digit's width.
  double _textWidth() const;
  double _digitCell() const;

  QString _text;
  mutable QHash<QChar, Glyph> _glyphs;
  mutable double _cell = -1;
  bool _paused = false;
};

// The row under the ball with the current session's length: a small dimmed caption at the start
// ("TIME QOX", or "Paused" while the tunnel reconnects) and the clock at the end; when the row is
// too narrow for both, the clock moves to a second line. The home screen gives it the session's
// length (none: the clock stays empty) and whether it is paused. While it runs (a length, not
// paused) and is on screen, it reads the session clock each time the clock's second changes
// (one timer a second: the figures change when they should, not up to a quarter of a second
// late); paused, empty or off screen (hidden, minimised, unexposed) it holds no timer, and back
// on screen it reads the clock at once.
class SessionRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "session-row";
  static constexpr int kGap = 12;
  static constexpr int kLineGap = 4;

  SessionRow(AppContainer& ref, std::optional<core::Duration> elapsed, bool paused,
             QWidget* parent = nullptr);
  ~SessionRow() override;

  // New values from the home screen. A different length or pause state is shown at once and
  // the ticker follows it; the same values keep what the ticks have shown.
  void setValues(std::optional<core::Duration> elapsed, bool paused);

  std::optional<core::Duration> displayed() const { return _displayed; }
  bool running() const { return _elapsed.has_value() && !_paused; }
  bool ticking() const { return _ticker.active(); }
  // Whether the clock stands on a second line under the caption.
  bool clockWrapped() const { return _wrapped; }

  StyledLabel* caption() const { return _caption; }
  SessionClockText* clock() const { return _clock; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _syncTicker();
  // The one-shot timer to the session clock's next second. A tick that came a hair early (the
  // timer's clock against the wall clock the session clock reads) shows the same figures and
  // arms for the hair left.
  void _armTicker();
  void _tick();
  void _retext();
  void _layOut();
  bool _fitsOnOneLine(int width) const;

  AppContainer& _ref;
  std::optional<core::Duration> _elapsed;
  bool _paused = false;
  std::optional<core::Duration> _displayed;
  bool _wrapped = false;
  StyledLabel* _caption;
  SessionClockText* _clock;
  OnScreenWatch _onScreen;
  core::Timer _ticker;
  // Found by its key by the views that measure where it stands.
  MeasuredView _measured;
};

}  // namespace qox::app
