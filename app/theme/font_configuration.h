#pragma once

namespace qox::app {

// Makes the system's font configuration the toolkit's before the toolkit reads any font. Linux:
// fontconfig's own start also parses the description of every optional rule it ships (the
// folder conf.avail), which only its listing tool shows, for about two fifths of its start; this
// loads the same configuration (fonts.conf, the rules it includes, the user's own file and
// FONTCONFIG_FILE or FONTCONFIG_PATH where set) without them. Where that configuration cannot be
// loaded, or a sysroot or fontconfig's debugging is asked for, fontconfig starts as it would.
// Windows: nothing to do. Called once, before the first font is read, by installQoxTheme.
void useSystemFontConfiguration();

}  // namespace qox::app
