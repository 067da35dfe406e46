#pragma once

#include <QString>

#include "app/views/process_seam.h"

class QWidget;

namespace qox::app {

// Tells the user's screen reader a text at once, as a live region does. The platform's own
// raises a UI Automation notification on Windows; on Linux, where Qt has no announcement, the
// live region's name change is all a screen reader hears.
class Announcer {
 public:
  virtual ~Announcer() = default;
  virtual void announce(QWidget& source, const QString& text) = 0;

  // The process's announcer: the platform's unless another was put in place.
  static Announcer& current();

  // Puts another announcer in place for as long as the guard lives.
  using Override = ProcessSeam<Announcer>::Override;
};

}  // namespace qox::app
