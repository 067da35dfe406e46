#pragma once

#include <QString>

namespace qox::app {

// The current ISO 639 code for a deprecated one ("iw" -> "he", "in" -> "id", "ji" -> "yi",
// "jw" -> "jv", "mo" -> "ro"); any other code unchanged. The language rule and the
// localisation lookup both read system language codes through this mapping.
QString currentLanguageCode(const QString& code);

}  // namespace qox::app
