#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/runtime/time.h"

namespace qox::core {

enum class EventLevel { info, warn, error };

// "info", "warn" or "error": the level's form in JSON.
std::string_view eventLevelName(EventLevel level);

// One line of the journal.
struct JournalEntry {
  WallTime t;
  EventLevel level = EventLevel::info;
  QString msg;

  // {"t": UTC ISO 8601 with milliseconds (microseconds when not zero) and Z, "level", "msg"}.
  nlohmann::ordered_json toJson() const;

  bool operator==(const JournalEntry&) const = default;
};

}  // namespace qox::core
