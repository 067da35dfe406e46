/*
 * Builds one dark theme and applies it to the whole application. The colours are filled in first,
 * because the text styles copy the main text colour out of the scheme as they are made. After that
 * the theme is a shared constant, and the Qt palette and default font are derived from it on
 * request. Installation readies the fonts and the text scale before it asks the theme for its
 * font, since the scale is read at that moment and not stored in the styles.
 */
#include "app/theme/qox_theme.h"

#include <QApplication>

#include "app/theme/app_fonts.h"
#include "app/theme/font_configuration.h"
#include "app/theme/qox_style.h"
#include "app/theme/text_scale.h"

namespace qox::app {

namespace {

// Goes through fromRgba because QColor's own QRgb constructor ignores the alpha byte and makes the
// colour opaque.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// Works on a copy, so the scheme's colour that is passed in keeps its own alpha.
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// The toolkit's standard sizes of the display, headline and title roles.
constexpr double kDefaultRoleSizes[] = {57, 45, 36, 32, 28, 24, 22, 16, 14};

QoxTheme makeTheme() {
  QoxTheme theme;
  QoxColorScheme& c = theme.colorScheme;
  c.primary = argb(0xFFB3C89B);
  c.onPrimary = argb(0xFF192017);
  c.secondary = argb(0xFFC0D5A5);
  c.onSecondary = argb(0xFF192017);
  c.error = argb(0xFFE3BCA6);
  c.onError = argb(0xFF171D19);
  c.surface = argb(0xFF171D19);
  c.onSurface = argb(0xFFEDF1E4);
  c.surfaceContainerHighest = argb(0xFF222B24);
  c.outline = argb(0xFF354133);
  theme.scaffoldBackground = argb(0xFF171D19);
  theme.canvas = argb(0xFF171D19);
  theme.focus = argb(0xFFB3C89B);
  theme.fontFamily = QString::fromLatin1(kQoxFontFamily);
  theme.fontFamilyFallback = {QString::fromLatin1(kQoxFallbackFamily)};

  // Every role in Manrope and the main text colour; the sizes of the body and label roles are
  // set as they stand, without the size floor.
  auto role = [&](double size, FontWeight weight) {
    // Calls _variableStyle directly because qoxTextStyle would apply the floors: bodyMedium's 16
    // would become 17 and labelSmall's 13 would become 14.
    return _variableStyle(c.onSurface, weight, std::nullopt, std::nullopt, size);
  };
  // Fills indexes 0 to 8, displayLarge to titleSmall, so the size table must follow the order of
  // TextRole. The six roles from bodyLarge (index 9) on are set by name below; a new role needs an
  // entry in one of the two places.
  for (std::size_t i = 0; i < 9; ++i) {
    theme.textTheme[i] = role(kDefaultRoleSizes[i], FontWeight::w700);
  }
  auto set = [&](TextRole r, double size, FontWeight weight) {
    theme.textTheme[static_cast<std::size_t>(r)] = role(size, weight);
  };
  set(TextRole::bodyLarge, 17, FontWeight::w500);
  set(TextRole::bodyMedium, 16, FontWeight::w500);
  set(TextRole::bodySmall, 14, FontWeight::w500);
  set(TextRole::labelLarge, 16, FontWeight::w600);
  set(TextRole::labelMedium, 14, FontWeight::w600);
  set(TextRole::labelSmall, 13, FontWeight::w600);

  // This style does pass the size floor: the requested 15 renders at 16 px, while w600 is already
  // above the weight floor and stays.
  theme.buttonStyle.text = qoxTextStyle(15, {.weight = FontWeight::w600});
  theme.buttonStyle.padding = QMargins(18, 12, 18, 12);
  theme.buttonStyle.minimumSize = QSize(48, 48);
  return theme;
}

}  // namespace

QColor QoxColorScheme::onSurfaceMuted() const { return withAlpha(onSurface, 0.68); }

QColor QoxColorScheme::onSurfaceDisabled() const { return withAlpha(onSurface, 0.38); }

QColor QoxColorScheme::raisedPanel() const { return argb(0xFF1D2520); }

const QoxTheme& qoxTheme() {
  // A function-local static is built on the first call, and that initialisation is thread-safe;
  // the returned reference stays valid until the process exits.
  static const QoxTheme theme = makeTheme();
  return theme;
}

QPalette QoxTheme::palette() const {
  const QoxColorScheme& c = colorScheme;
  QPalette palette;
  // The groups get the same colours, so a window that loses focus does not change its look.
  // Disabled is included here so that roles without a disabled shade of their own are still set.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, scaffoldBackground);
    palette.setColor(group, QPalette::WindowText, c.onSurface);
    palette.setColor(group, QPalette::Base, c.surfaceContainerHighest);
    palette.setColor(group, QPalette::AlternateBase, c.surface);
    palette.setColor(group, QPalette::Text, c.onSurface);
    palette.setColor(group, QPalette::Button, c.surfaceContainerHighest);
    palette.setColor(group, QPalette::ButtonText, c.onSurface);
    palette.setColor(group, QPalette::BrightText, c.onSurface);
    palette.setColor(group, QPalette::Highlight, c.primary);
    palette.setColor(group, QPalette::HighlightedText, c.onPrimary);
    palette.setColor(group, QPalette::Link, c.secondary);
    palette.setColor(group, QPalette::LinkVisited, c.secondary);
    palette.setColor(group, QPalette::PlaceholderText, c.onSurfaceMuted());
    palette.setColor(group, QPalette::ToolTipBase, c.surfaceContainerHighest);
    palette.setColor(group, QPalette::ToolTipText, c.onSurface);
    // The shades Fusion draws frames and bevels with.
    palette.setColor(group, QPalette::Light, c.outline.lighter(130));
    palette.setColor(group, QPalette::Midlight, c.outline);
    palette.setColor(group, QPalette::Mid, c.outline);
    palette.setColor(group, QPalette::Dark, c.surface.darker(130));
    palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
  }
  // Must follow the loop above, which has just given these three roles the full text colour in the
  // Disabled group too.
  for (const auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, r, c.onSurfaceDisabled());
  }
  return palette;
}

// Made anew on each call at the current text scale: bodyMedium's 16 px is 12 pt at factor 1.0 and
// 18 pt at 1.5.
QFont QoxTheme::font() const { return text(TextRole::bodyMedium).font(); }

void installQoxTheme() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  useSystemFontConfiguration();
  registerAppFonts();
  // Has to come before theme.font() below, which multiplies by the factor in force; a later change
  // would not reach the font already handed to QApplication.
  TextScale::adoptSystemSetting();
  // Fusion with the app's own scroll bars.
  QApplication::setStyle(new QoxStyle);
  const QoxTheme& theme = qoxTheme();
  QApplication::setPalette(theme.palette());
  QApplication::setFont(theme.font());
}

}  // namespace qox::app
