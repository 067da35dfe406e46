#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/runtime/time.h"

namespace qox::core {

// The text with every unpaired surrogate replaced by U+FFFD; the same string when it has none.
QString withoutLoneSurrogates(const QString& text);

// The text without the white space at either end: the Unicode White_Space characters and the
// byte-order mark U+FEFF.
QString trimReportText(const QString& text);

// The first `limit` UTF-16 units of the text, one fewer when the last kept unit would be the
// first half of a surrogate pair.
QString cutReportText(const QString& text, qsizetype limit);

// A report text as a JSON string (UTF-8, an unpaired surrogate written as U+FFFD), or null.
nlohmann::ordered_json reportJsonText(const QString& text);
nlohmann::ordered_json reportJsonText(const std::optional<QString>& text);
// A point in time as a report writes it (toIsoUtc), or null.
nlohmann::ordered_json reportJsonTime(const std::optional<WallTime>& time);

// The compact JSON text of a report document: no insignificant white space, every character
// above U+001F but the quotation mark and the backslash written as itself, and invalid UTF-8
// replaced instead of thrown.
std::string dumpReportJson(const nlohmann::ordered_json& json);

}  // namespace qox::core
