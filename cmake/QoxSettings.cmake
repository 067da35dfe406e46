# Build-time settings. The program reads none of these at run time: each is baked into a
# generated header. Areas that own further settings declare them in their own CMakeLists.
set(QOX_BUILD_NUMBER "2072" CACHE STRING "Build number reported to the service and the helper")
set(QOX_VERSION "1.3.25" CACHE STRING "Application version")
set(QOX_SITE_HOST "qox-service.invalid" CACHE STRING "Host (optionally :port) of the service's public web site")
# The release-signing Ed25519 public key (key id "guf-ywwnzs-6378-91") as 43 characters of
# unpadded base64url; the app and the helper check releases with this one key. The default is a
# placeholder whose private half nobody holds: a build for a real service sets the real key.
set(QOX_RELEASE_KEY "G6ROKVZqYxEAvgQocZyPlYHfPSIurSDj6755XDQLCxU" CACHE STRING
  "Release-signing Ed25519 public key, 43 characters of unpadded base64url")
if(NOT QOX_RELEASE_KEY MATCHES "^[A-Za-z0-9_-]+$")
  message(FATAL_ERROR "QOX_RELEASE_KEY must be unpadded base64url")
endif()

set(QOX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QOX_GENERATED_DIR}/qox)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${QOX_GENERATED_DIR}/qox/build_settings.h @ONLY)
