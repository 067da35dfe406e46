#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace qox::app {

// The key of the home screen's connect ball: where the entry animation drops its ball.
inline constexpr const char* entryHomeBallKey = "entry-home-ball";

// Views that others find by a fixed key to measure where they stand. A view registers a box of
// its own (in its coordinates) under a key for as long as the registration lives; the box is
// read when asked, so it may follow a moving part. When several live views carry one key, the
// latest registration answers.
class MeasuredView {
 public:
  using Box = std::function<QRectF()>;

  MeasuredView() = default;
  // The widget's whole rectangle unless a box is given.
  MeasuredView(QString key, QWidget& widget, Box box = {});
  ~MeasuredView();
  MeasuredView(MeasuredView&& other) noexcept;
  MeasuredView& operator=(MeasuredView&& other) noexcept;
  MeasuredView(const MeasuredView&) = delete;
  MeasuredView& operator=(const MeasuredView&) = delete;

  const QString& key() const { return _key; }
  // The box in the widget's window, or none while the widget is gone, not shown (itself or a
  // parent hidden, or its window not shown) or has no size.
  std::optional<QRectF> windowRect() const;

 private:
  void _unregister();

  QString _key;
  QPointer<QWidget> _widget;
  Box _box;
};

// The box of the view that carries the key, from its top-left to its bottom-right corner in
// window coordinates; none when no shown, laid-out view carries it.
std::optional<QRectF> globalRectOf(const QString& key);

}  // namespace qox::app
