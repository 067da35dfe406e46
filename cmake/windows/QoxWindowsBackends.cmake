# The Windows backends on their own: the Win32 code of the helper, the engine's pipe client and
# per-user file, the secure store and the runner, each with the neutral logic over it, built with
# mingw-w64 and tested under Wine. Debian has no mingw build of Qt or OpenSSL, so what needs
# either (the release signature and installer digest, the app, the widgets) is left out here
# and stays tested on Linux.
if(NOT WIN32)
  message(FATAL_ERROR "QOX_WINDOWS_BACKENDS is the Windows cross build: use the windows preset")
endif()

include(QoxSettings)

# -O2 as in the Linux ci preset: at -O3 g++ 12 warns falsely (-Wrestrict) inside the standard
# library's string code.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# nlohmann-json is header-only: its headers alone, without the rest of the host's /usr/include.
set(QOX_WINDOWS_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${QOX_WINDOWS_THIRD_PARTY})
if(NOT EXISTS ${QOX_WINDOWS_THIRD_PARTY}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${QOX_WINDOWS_THIRD_PARTY}/nlohmann SYMBOLIC)
endif()

# Our libraries and tests compile in batches, as on Linux (the same rule for names a file keeps
# to itself holds); GoogleTest compiles file by file.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)

# Flags of every target of ours (GoogleTest keeps its own).
add_library(qox_windows_flags INTERFACE)
# __FILE__ relative to the checkout, as in the Linux build (see QoxCompilerFlags.cmake).
target_compile_options(qox_windows_flags INTERFACE -Wall -Wextra -Wpedantic -Werror
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
target_compile_definitions(qox_windows_flags INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_include_directories(qox_windows_flags INTERFACE
  ${CMAKE_SOURCE_DIR} ${QOX_GENERATED_DIR})
target_include_directories(qox_windows_flags SYSTEM INTERFACE ${QOX_WINDOWS_THIRD_PARTY})
# Self-contained programs: Wine needs no runtime DLLs of the cross compiler.
target_link_options(qox_windows_flags INTERFACE -static)

function(qox_windows_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC qox_windows_flags)
endfunction()

# The text helpers every part shares (no crypto), and the table of what sing-box accepts that
# the configuration check reads.
qox_windows_library(qox_windows_common common/base64url.cpp common/bytes.cpp common/utf8.cpp
  common/ip_literal.cpp common/singbox/singbox_options.cpp
  common/singbox/singbox_options_table.cpp)

# The helper's operating-system layer with the protocol, the caller checks, the confinement,
# the data folders and the engine runner over it. Left out: the update's release check and
# installer digest (OpenSSL), so the protocol's update operation comes from the test program.
qox_windows_library(qox_windows_helper
  helper/caller_identity.cpp helper/caller_identity_win.cpp
  helper/caller_path.cpp
  helper/config_check.cpp
  helper/confined_runner.cpp
  helper/connection_limits.cpp
  helper/data_dirs.cpp helper/data_dirs_win.cpp
  helper/dispatch.cpp
  helper/engine_process.cpp helper/engine_process_win.cpp
  helper/file_confinement.cpp helper/file_confinement_win.cpp
  helper/helper_log.cpp
  helper/helper_paths_win.cpp
  helper/helper_text.cpp
  helper/installer_copy_win.cpp
  helper/installer_launch.cpp helper/installer_launch_win.cpp
  helper/json_reader.cpp
  helper/lenient_json.cpp
  helper/loopback_address.cpp
  helper/memory_release_win.cpp
  helper/owned_handle_win.cpp
  helper/pipe_conn.cpp helper/pipe_conn_win.cpp
  helper/pipe_listener_win.cpp
  helper/process_runner.cpp
  helper/protected_file_win.cpp
  helper/refusal_limiter.cpp
  helper/refusal_log.cpp
  helper/request.cpp
  helper/response.cpp
  helper/serve.cpp
  helper/win_text_win.cpp
)
target_link_libraries(qox_windows_helper PUBLIC qox_windows_common advapi32 userenv)
# The protocol's update operation (installUpdate) comes from each program that serves requests:
# the server and the dispatch compile on their own, so that a program that only runs the engine
# (the runner's parent) does not take them with the rest of a batch.
set_source_files_properties(helper/serve.cpp helper/dispatch.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)

# The app's pipe client and per-user configuration file (the Qt transport above them stays out).
qox_windows_library(qox_windows_engine
  core/runtime/domain_error.cpp
  windows_engine/helper_pipe.cpp windows_engine/helper_pipe_win.cpp
  windows_engine/user_config_access_win.cpp
  windows_engine/user_config_file.cpp
)
target_link_libraries(qox_windows_engine PUBLIC advapi32)

# The secure store's system layer: the data-protection API, the private files, the roaming
# folder; and the folder of downloaded releases.
qox_windows_library(qox_windows_store
  core/store/data_protection_win.cpp
  core/store/private_files_win.cpp
  core/store/roaming_folder_win.cpp
  core/update/update_folder_win.cpp
)
target_link_libraries(qox_windows_store PUBLIC qox_windows_common crypt32 bcrypt shell32 ole32)

# The runner's single-instance lock, hand-over window, command line and shell calls, with the
# start decisions over them.
qox_windows_library(qox_windows_runner
  runner/command_line_win.cpp
  runner/console_win.cpp
  runner/copydata_receiver_win.cpp
  runner/instance_check.cpp
  runner/instance_lock_win.cpp
  runner/instance_message.cpp
  runner/message_box_win.cpp
  runner/running_instance_win.cpp
  runner/second_start.cpp
  runner/startup_link.cpp
  runner/title_bar_theme.cpp runner/title_bar_theme_win.cpp
  runner/tray_win32_shell_win.cpp
  runner/user_sid_win.cpp
)
target_link_libraries(qox_windows_runner PUBLIC dwmapi shell32 user32 advapi32)

# The Win32 code whose callers need Qt or OpenSSL (the app's platform settings, announcement and
# relaunch, the helper's service host): compiled with the same flags and warnings, never linked.
add_library(qox_windows_compiled_only OBJECT
  app/entry/free_memory_win.cpp
  app/state/animation_setting_win.cpp
  app/theme/text_scale_setting_win.cpp
  app/update/relaunch_win.cpp
  app/views/platform_announcement_win.cpp
  helper/service_host_win.cpp
)
target_link_libraries(qox_windows_compiled_only PRIVATE qox_windows_flags)

# Every Windows backend of the tree (*_win.cpp) is compiled by this build: one that is not
# stops the configuration, so none goes unchecked by the cross compiler.
function(qox_windows_sources_compiled)
  set(compiled)
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE
        OUTPUT_VARIABLE path)
      list(APPEND compiled ${path})
    endforeach()
  endforeach()
  file(GLOB_RECURSE backends RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/*_win.cpp)
  foreach(backend IN LISTS backends)
    if(backend MATCHES "^build/")
      continue()
    endif()
    if(NOT ${CMAKE_SOURCE_DIR}/${backend} IN_LIST compiled)
      message(FATAL_ERROR "${backend} is not compiled by the windows build: add it to a target "
        "in cmake/windows/QoxWindowsBackends.cmake")
    endif()
  endforeach()
endfunction()
qox_windows_sources_compiled(qox_windows_helper qox_windows_engine qox_windows_store
  qox_windows_runner qox_windows_compiled_only)

if(QOX_BUILD_TESTS)
  enable_testing()
  # GoogleTest from the sources Debian ships (libgtest-dev), built for Windows.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(CMAKE_UNITY_BUILD OFF)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(CMAKE_UNITY_BUILD ON)
  add_subdirectory(tests/windows)
endif()
if(QOX_BUILD_BENCH)
  add_subdirectory(bench/windows)
endif()
