# Build-time settings. The program reads none of these at run time: each is baked into a
# generated header. Areas that own further settings declare them in their own CMakeLists.
set(QOX_BUILD_NUMBER "2072" CACHE STRING "Build number reported to the service and the helper")
set(QOX_VERSION "1.3.25" CACHE STRING "Application version")
set(QOX_HELPER_SOCKET "/run/qox/helper.sock" CACHE STRING "Where the app finds the helper's socket on Linux")

set(QOX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QOX_GENERATED_DIR}/qox)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${QOX_GENERATED_DIR}/qox/build_settings.h @ONLY)
