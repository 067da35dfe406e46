#pragma once

#include <QString>

#include <functional>

#include "app/views/painted_control.h"

namespace qox::app {

// The round back control of a page header: the back arrow, 44 px square, named and tipped with
// the platform's "Back".
class ReportBackButton : public PaintedControl {
  Q_OBJECT

 public:
  ReportBackButton(std::function<void()> back, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString accessibleLabel() const override { return _label; }
  QSize sizeHint() const override { return QSize(44, 44); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void activate() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> _back;
  QString _label;
};

}  // namespace qox::app
