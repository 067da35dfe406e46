#pragma once

#include <QWidget>

#include <memory>

namespace qox::app {

class AppContainer;
class BusyIndicator;

// A small circular progress indicator standing on its own, centred in its box: it turns while
// it is shown (and motion is on).
class ProgressMark : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 22;

  explicit ProgressMark(AppContainer& ref, QWidget* parent = nullptr);
  ~ProgressMark() override;

  const BusyIndicator& indicator() const { return *_indicator; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::unique_ptr<BusyIndicator> _indicator;
};

}  // namespace qox::app
