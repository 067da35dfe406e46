#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace qox::app {

// Where the user's preferences are kept between runs: one JSON text.
class PrefsStore {
 public:
  virtual ~PrefsStore();

  // The stored text, or nothing.
  virtual QCoro::Task<std::optional<QString>> read() = 0;
  // Stores the text; completes once the store has taken it.
  virtual QCoro::Task<> write(QString text) = 0;
};

}  // namespace qox::app
