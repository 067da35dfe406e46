#pragma once

#include <QRectF>
#include <QWidget>

class QPainter;

namespace qox::app {

// The Telegram logo from the bundled asset "assets/telegram-logo.svg", fitted (contain) into a
// square of size x size logical pixels. Other views draw it inline with paint().
class TelegramMark : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kAsset = ":/assets/telegram-logo.svg";

  explicit TelegramMark(double size, QWidget* parent = nullptr);

  double markSize() const { return _size; }
  QSize sizeHint() const override;

  // Draws the logo fitted into the box.
  static void paint(QPainter& painter, const QRectF& box);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _size;
};

}  // namespace qox::app
