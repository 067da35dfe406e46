#pragma once

#include <QAbstractButton>
#include <QString>

#include <memory>

#include "app/container/state.h"
#include "app/theme/text_style.h"
#include "app/views/focus_ring.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class BusyIndicator;

// The report screen's wide send button: filled in the primary colours, exactly 52 px high, or
// taller with 24 px by 14 px of padding when the user's text size makes 18-point text larger.
// While busy it cannot be pressed and shows a small turning ring before its label (only while
// motion is on: the ring is looping decoration); its colours stay those of an enabled button.
class ReportSendButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;

  ReportSendButton(core::Scheduler& scheduler, const State<bool>& motionOn,
                   QWidget* parent = nullptr);
  ~ReportSendButton() override;

  void setBusy(bool busy);
  bool busy() const { return _busy; }
  // Whether the ring is drawn now.
  bool ringShown() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  static bool _textGrown();
  double _ringSpace() const;

  const State<bool>& _motionOn;
  TextStyle _style;
  std::unique_ptr<BusyIndicator> _ring;
  core::Subscription _motion;
  FocusRing _focusRing;
  bool _busy = false;
  bool _hovered = false;
};

}  // namespace qox::app
