/*
 * Turns one journal line into a JSON object for a report, with the level written as a word;
 * ordered_json keeps the keys in the order they are assigned.
 */
#include "core/diag/journal_entry.h"

#include "core/runtime/time_format.h"

namespace qox::core {

std::string_view eventLevelName(EventLevel level) {
  switch (level) {
    case EventLevel::info:
      return "info";
    case EventLevel::warn:
      return "warn";
    case EventLevel::error:
      return "error";
  }
  // Reached only by a value outside the three enumerators, which then reads as "info".
  return "info";
}

nlohmann::ordered_json JournalEntry::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["t"] = toIsoUtc(t);
  json["level"] = std::string(eventLevelName(level));
  json["msg"] = msg.toStdString();
  return json;
}

}  // namespace qox::core
