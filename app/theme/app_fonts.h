#pragma once

#include <QStringList>

namespace qox::app {

struct AppFonts {
  // The families the bundled faces registered ("Manrope", "DejaVu Sans").
  QStringList families;
  // The resource paths of faces that could not be registered.
  QStringList failed;
};

// Registers the app's bundled faces (Manrope Medium, SemiBold and Bold; DejaVu Sans) and makes
// the family "QoxCurrency" stand for DejaVu Sans, whose glyphs fill in where Manrope has none
// (★ ☆ ◎). Runs once per process (a QGuiApplication must exist); later calls answer the first
// call's outcome.
const AppFonts& registerAppFonts();

}  // namespace qox::app
