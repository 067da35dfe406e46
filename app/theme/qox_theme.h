#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>

#include "app/theme/text_style.h"

namespace qox::app {

// The colour scheme of the one (dark) theme.
struct QoxColorScheme {
  QColor primary;                  // main button background, focus highlight, focused field border
  QColor onPrimary;                // text on primary
  QColor secondary;                // text-button labels, text cursor
  QColor onSecondary;              // text on secondary
  QColor error;                    // error texts
  QColor onError;                  // text on error
  QColor surface;                  // page and canvas background
  QColor onSurface;                // main text colour
  QColor surfaceContainerHighest;  // raised surface: text-field fill, language chip
  QColor outline;                  // 1 px borders of chips and link buttons

  // The shades the screens derive from these.
  QColor onSurfaceMuted() const;     // dimmed texts (body of a dialog, hints)
  QColor onSurfaceDisabled() const;  // disabled labels
  QColor raisedPanel() const;        // a panel slightly lighter than the page
};

// The theme's text roles, in the toolkit's standard order.
enum class TextRole : std::size_t {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  headlineSmall,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelMedium,
  labelSmall,
};
inline constexpr std::size_t kTextRoleCount = 15;

// The one style of the text, outlined and filled buttons.
struct QoxButtonStyle {
  TextStyle text;
  // 18 px left and right, 12 px above and below.
  QMargins padding;
  QSize minimumSize;
};

// The application theme: the dark colour scheme, the text roles, the button style and the
// family, used whatever the system's light or dark setting is. Touches draw no ink splash
// anywhere (the widgets of this app paint none).
struct QoxTheme {
  QoxColorScheme colorScheme;
  QColor scaffoldBackground;
  QColor canvas;
  QColor focus;
  QString fontFamily;
  QStringList fontFamilyFallback;
  std::array<TextStyle, kTextRoleCount> textTheme;
  QoxButtonStyle buttonStyle;
  bool splash = false;

  const TextStyle& text(TextRole role) const { return textTheme[static_cast<std::size_t>(role)]; }
  // The colour roles as Qt widgets read them (Fusion style).
  QPalette palette() const;
  // The font of texts that set none (body medium).
  QFont font() const;
};

// The theme, made once.
const QoxTheme& qoxTheme();

// Makes the theme the application's (a QApplication must exist): registers the bundled fonts,
// takes the system's text scale, and sets the app's style (QoxStyle), the palette and the font.
// Runs once per process, before the first view is built; later calls change nothing.
void installQoxTheme();

}  // namespace qox::app
