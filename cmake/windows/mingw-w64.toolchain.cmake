# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model). The test programs
# run under Wine: CMake and CTest start every target program through wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs the 64-bit loader outside the search path.
find_program(QOX_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/wine64 NO_CACHE)
if(QOX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QOX_WINE64})
endif()
