#pragma once

#include <QStringList>

namespace qox::app {

struct AppFonts {
  // The families the bundled faces registered ("Manrope", "QOX Symbols").
  QStringList families;
  // The resource paths of faces that could not be registered.
  QStringList failed;
};

// Registers the app's bundled faces (Manrope Medium, SemiBold and Bold; QOX Symbols, the glyphs
// of DejaVu Sans for the characters of the app's texts that Manrope has none for: ★ ☆ ◎) and
// makes the family "QoxCurrency" stand for QOX Symbols. The symbols' face bears a name of its
// own: it never stands in for the system's DejaVu Sans, whose other glyphs the system's fallback
// may need. Runs once per process (a QGuiApplication must exist); later calls answer the first
// call's outcome.
const AppFonts& registerAppFonts();

}  // namespace qox::app
