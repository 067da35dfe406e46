# Build-time settings. The program reads none of these at run time: each is baked into a
# generated header. Areas that own further settings declare them in their own CMakeLists.

# A development build against the local service stack (the `local` preset) takes the service's
# hosts, keys and root from the stack's state folder, which `qox-stack init` fills; its app
# accepts a helper that runs as the same user (the helper then has no more rights than the app)
# and its release downloads trust the stack's root besides the platform's. No other build does
# any of this: without QOX_LOCAL_STACK_DIR the app talks only to a helper run by root and
# downloads releases under the platform's trust alone.
set(QOX_LOCAL_STACK_DIR "" CACHE PATH
  "State folder of the local service stack this development build talks to (empty: none)")
set(QOX_LOCAL_STACK_BUILD_CXX false)
if(QOX_LOCAL_STACK_DIR)
  cmake_path(ABSOLUTE_PATH QOX_LOCAL_STACK_DIR NORMALIZE OUTPUT_VARIABLE _stack_dir)
  set(_stack_settings ${_stack_dir}/build-settings.cmake)
  if(EXISTS ${_stack_settings})
    include(${_stack_settings})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_stack_settings})
  else()
    # The first configure of a new stack: its build settings come once qox-stack has made the
    # stack's state (scripts/run, scripts/test-e2e and scripts/bench-local do that and configure
    # again). Until then the build names the placeholder service.
    message(STATUS "QOX_LOCAL_STACK_DIR: ${_stack_dir} holds no build settings yet; `qox-stack \
init ${_stack_dir}` makes them, and the next configure takes them")
  endif()
  set(QOX_LOCAL_STACK_BUILD_CXX true)
endif()
set(QOX_BUILD_NUMBER "2072" CACHE STRING "Build number reported to the service and the helper")
set(QOX_VERSION "1.3.25" CACHE STRING "Application version")
# project() names a QOX_VERSION of its own, which would hide the setting: the setting wins.
set(QOX_VERSION "$CACHE{QOX_VERSION}")
set(QOX_SITE_HOST "qox-service.invalid" CACHE STRING "Host (optionally :port) of the service's public web site")
# The release-signing Ed25519 public key (key id "guf-ywwnzs-6378-91") as 43 characters of
# unpadded base64url; the app and the helper check releases with this one key. The default is a
# placeholder whose private half nobody holds: a build for a real service sets the real key.
set(QOX_RELEASE_KEY "G6ROKVZqYxEAvgQocZyPlYHfPSIurSDj6755XDQLCxU" CACHE STRING
  "Release-signing Ed25519 public key, 43 characters of unpadded base64url")
if(NOT QOX_RELEASE_KEY MATCHES "^[A-Za-z0-9_-]+$")
  message(FATAL_ERROR "QOX_RELEASE_KEY must be unpadded base64url")
endif()
set(QOX_HELPER_SOCKET "/run/qox/helper.sock" CACHE STRING "Where the app finds the helper's socket on Linux")

set(QOX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QOX_GENERATED_DIR}/qox)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${QOX_GENERATED_DIR}/qox/build_settings.h @ONLY)
