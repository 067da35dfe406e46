/*
 * Neither coroutine waits for anything, and a test can set the public text field to seed a read or
 * inspect it after a write.
 */
#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "app/prefs/prefs_store.h"

namespace qox::app::testing {

// A preferences store in memory.
class MemoryPrefsStore final : public PrefsStore {
 public:
  QCoro::Task<std::optional<QString>> read() override {
    std::optional<QString> copy = text;
    co_return copy;
  }
  QCoro::Task<> write(QString value) override {
    text = std::move(value);
    co_return;
  }

  std::optional<QString> text;
};

}  // namespace qox::app::testing
