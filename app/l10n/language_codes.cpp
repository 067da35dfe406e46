/*
 * Replaces outdated language codes by a scan of a small fixed table.
 */
#include "app/l10n/language_codes.h"

namespace qox::app {

namespace {

struct Replacement {
  const char* deprecated;
  const char* current;
};

constexpr Replacement kReplacements[] = {
    {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
};

}  // namespace

// The match is exact, so "IW" stays unchanged. No replacement is itself listed as deprecated, so a
// second pass changes nothing.
QString currentLanguageCode(const QString& code) {
  for (const auto& replacement : kReplacements) {
    if (code == QLatin1String(replacement.deprecated)) {
      return QString::fromLatin1(replacement.current);
    }
  }
  return code;
}

}  // namespace qox::app
