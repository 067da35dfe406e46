/*
 * Shows a message and has it read aloud at two moments: when it changes while visible, and when
 * the region is shown holding one.
 */
#include "app/views/live_region.h"

#include <QAccessible>
#include <QShowEvent>

#include <utility>

#include "app/views/announcer.h"

namespace qox::app {

LiveRegion::LiveRegion(TextStyle style, QWidget* parent) : StyledLabel(std::move(style), parent) {
  setWordWrap(true);
}

void LiveRegion::setMessage(const QString& message) {
  if (message == _message) return;
  _message = message;
  setText(message);
  setAccessibleName(message);
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
  if (isVisible()) _announce();
}

void LiveRegion::showEvent(QShowEvent* event) {
  StyledLabel::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimised window returns; the
  // message is not repeated then.
  if (!event->spontaneous()) _announce();
}

void LiveRegion::_announce() {
  if (_message.isEmpty()) return;
  Announcer::current().announce(*this, _message);
}

}  // namespace qox::app
