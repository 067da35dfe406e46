/*
 * Builds a fixed dark palette out of five colours. The active and inactive groups get the same
 * values, so these roles look alike whether or not the window has focus, while the disabled group
 * keeps the surfaces and mutes the text.
 */
#include "app/shell/qox_theme.h"

#include <QColor>

namespace qox::app {

QPalette qoxTheme() {
  const QColor background(0x10, 0x12, 0x16);
  const QColor surface(0x1b, 0x1e, 0x24);
  const QColor text(0xec, 0xee, 0xf2);
  const QColor muted(0x8a, 0x90, 0x9c);
  const QColor accent(0x4f, 0xc3, 0x8a);

  QPalette palette;
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, background);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Base, surface);
    // Takes the other dark tone than Base, so alternating rows can be told apart.
    palette.setColor(group, QPalette::AlternateBase, background);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::Button, surface);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::Highlight, accent);
    // The accent is light, so text on it takes the dark background tone.
    palette.setColor(group, QPalette::HighlightedText, background);
    palette.setColor(group, QPalette::PlaceholderText, muted);
    palette.setColor(group, QPalette::ToolTipBase, surface);
    palette.setColor(group, QPalette::ToolTipText, text);
    palette.setColor(group, QPalette::Link, accent);
  }
  palette.setColor(QPalette::Disabled, QPalette::Window, background);
  palette.setColor(QPalette::Disabled, QPalette::Base, surface);
  palette.setColor(QPalette::Disabled, QPalette::Button, surface);
  // Colours are kept per group, so the loop above does not reach disabled text.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, muted);
  }
  return palette;
}

}  // namespace qox::app
