# The whole product cross-built for 64-bit Windows with Debian's mingw-w64 (POSIX thread model)
# against the Windows libraries scripts/windows-deps makes: this file finds that prefix and hands
# over to the toolchain file Qt installed there, which also finds only the prefix and the mingw
# sysroot. Programs the build or CTest runs start through wine64.
#
# The prefix: QOX_WINDOWS_DEPS (environment), else the cache folder scripts/windows-deps fills.
if(DEFINED ENV{QOX_WINDOWS_DEPS} AND NOT "$ENV{QOX_WINDOWS_DEPS}" STREQUAL "")
  set(_qox_deps "$ENV{QOX_WINDOWS_DEPS}")
else()
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/windows-deps.txt" _qox_deps_version REGEX "^version=")
  string(REPLACE "version=" "" _qox_deps_version "${_qox_deps_version}")
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_qox_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(_qox_cache "$ENV{HOME}/.cache")
  endif()
  set(_qox_deps "${_qox_cache}/qox/windows-deps-${_qox_deps_version}/qox-windows-deps")
endif()
if(NOT EXISTS "${_qox_deps}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "The Windows libraries are not at ${_qox_deps}: run scripts/windows-deps "
    "(or set QOX_WINDOWS_DEPS to the prefix it printed)")
endif()
set(QOX_WINDOWS_DEPS "${_qox_deps}")

# Qt's tools (moc, rcc, uic) come from the host's Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
include("${_qox_deps}/lib/cmake/Qt6/qt.toolchain.cmake")
list(APPEND CMAKE_PREFIX_PATH "${_qox_deps}")
set(OPENSSL_ROOT_DIR "${_qox_deps}")

# Debian installs the 64-bit loader outside the search path.
find_program(QOX_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/wine64 NO_CACHE)
if(QOX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QOX_WINE64})
endif()
