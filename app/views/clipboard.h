#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/views/process_seam.h"

namespace qox::app {

// Where copied text goes: the system clipboard unless another was put in place. Setting text
// answers whether the clipboard holds it afterwards.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual QCoro::Task<bool> setText(QString text) = 0;

  static Clipboard& current();

  // Puts another clipboard in place for as long as the guard lives.
  using Override = ProcessSeam<Clipboard>::Override;
};

// The system clipboard. The toolkit's clipboard reports no failure, so the text is read back
// after it was set: another program holding the clipboard, or a platform without one, answers
// false.
class SystemClipboard final : public Clipboard {
 public:
  QCoro::Task<bool> setText(QString text) override;
};

}  // namespace qox::app
