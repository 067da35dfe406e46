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

# Flags of every target of ours (GoogleTest keeps its own).
add_library(qox_windows_flags INTERFACE)
target_compile_options(qox_windows_flags INTERFACE -Wall -Wextra -Wpedantic -Werror)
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

# The text helpers every part shares (no crypto).
qox_windows_library(qox_windows_common common/base64url.cpp common/bytes.cpp common/utf8.cpp)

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
  helper/owned_handle_win.cpp
  helper/pipe_conn_win.cpp
  helper/pipe_listener_win.cpp
  helper/process_runner.cpp
  helper/protected_file_win.cpp
  helper/refusal_log.cpp
  helper/request.cpp
  helper/response.cpp
  helper/serve.cpp
  helper/win_text_win.cpp
)
target_link_libraries(qox_windows_helper PUBLIC qox_windows_common advapi32 userenv)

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

if(QOX_BUILD_TESTS)
  enable_testing()
  # GoogleTest from the sources Debian ships (libgtest-dev), built for Windows.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/windows)
endif()
if(QOX_BUILD_BENCH)
  add_subdirectory(bench/windows)
endif()
