/*
 * Keeps a process-wide list of live registrations and answers where a keyed view stands in its
 * window. Constructing with a key adds to the list, destroying removes, and a lookup walks it from
 * the newest end.
 */
#include "app/views/measured_views.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qox::app {

namespace {

// Every live registration, oldest first. Views live on the UI thread only.
std::vector<const MeasuredView*>& registrations() {
  static std::vector<const MeasuredView*> all;
  return all;
}

}  // namespace

MeasuredView::MeasuredView(QString key, QWidget& widget, Box box)
    : _key(std::move(key)), _widget(&widget), _box(std::move(box)) {
  registrations().push_back(this);
}

MeasuredView::~MeasuredView() { _unregister(); }

MeasuredView::MeasuredView(MeasuredView&& other) noexcept { *this = std::move(other); }

MeasuredView& MeasuredView::operator=(MeasuredView&& other) noexcept {
  if (this == &other) return *this;
  _unregister();
  auto& all = registrations();
  const auto at = std::find(all.begin(), all.end(), &other);
  // The new object takes over the old one's slot, so a move keeps the registration's age and with
  // it which view answers for a shared key. A source that is not listed leaves this one unlisted
  // too.
  if (at != all.end()) *at = this;
  _key = std::move(other._key);
  _widget = std::move(other._widget);
  _box = std::move(other._box);
  other._key.clear();
  other._widget.clear();
  other._box = {};
  return *this;
}

void MeasuredView::_unregister() { std::erase(registrations(), this); }

std::optional<QRectF> MeasuredView::windowRect() const {
  QWidget* widget = _widget.data();
  if (!widget || !widget->isVisible() || widget->size().isEmpty()) return std::nullopt;
  // The callback runs only once the widget is known to be visible and sized.
  const QRectF box = _box ? _box() : QRectF(widget->rect());
  QWidget* window = widget->window();
  const QPointF offset = widget->mapTo(window, QPoint(0, 0));
  return box.translated(offset);
}

std::optional<QRectF> globalRectOf(const QString& key) {
  const auto& all = registrations();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if ((*it)->key() == key) return (*it)->windowRect();
  }
  return std::nullopt;
}

}  // namespace qox::app
