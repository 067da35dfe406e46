# Writes QOX.desktop for the install prefix (run by cmake --install). Exec holds the quoted
# program path; a path with a character that the entry's quoting would have to escape (quote,
# backquote, dollar, backslash, percent, line break) is refused instead of written wrongly.
set(QOX_EXEC "${CMAKE_INSTALL_PREFIX}/QOX")
string(REGEX MATCH "[\"`$%\\\n]" QOX_EXEC_BAD "${QOX_EXEC}")
if(NOT QOX_EXEC_BAD STREQUAL "")
  message(FATAL_ERROR "QOX.desktop: the install prefix holds '${QOX_EXEC_BAD}', which a desktop "
    "entry cannot name plainly: ${CMAKE_INSTALL_PREFIX}")
endif()
configure_file("${QOX_DESKTOP_TEMPLATE}" "${QOX_DESKTOP_OUTPUT}" @ONLY)
