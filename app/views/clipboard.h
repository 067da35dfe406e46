#pragma once

#include <QString>

#include "app/views/process_seam.h"

namespace qox::app {

// Where copied text goes: the system clipboard unless another was put in place.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void setText(const QString& text) = 0;

  static Clipboard& current();

  // Puts another clipboard in place for as long as the guard lives.
  using Override = ProcessSeam<Clipboard>::Override;
};

}  // namespace qox::app
