# What the Windows programs load besides their own code: the Qt, OpenSSL and zlib DLLs of the
# Windows libraries' prefix, the mingw runtime, and Qt's plugins. They lie where Windows looks
# first, beside each program: the run folder of the build (build/windows/bin, laid out as
# installed: QOX.exe and its DLLs, data\app.dll, helper\qox-helper.exe with sing-box.exe) gets a
# copy at build time, and `cmake --install` lays out the same folder. Test programs find the
# prefix's DLLs through WINEPATH instead (scripts/test-windows), and Qt then finds its plugins in
# the prefix itself.

# The mingw runtime DLLs, wherever this compiler keeps them.
set(QOX_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libssp-0.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The mingw runtime's ${dll} is not found (install libz-mingw-w64-dev "
      "for zlib1.dll)")
  endif()
  cmake_path(NORMAL_PATH path)
  list(APPEND QOX_MINGW_RUNTIME_DLLS "${path}")
endforeach()

# Beside QOX.exe: what QOX.exe and data\app.dll import, and the plugins Qt loads by name: the
# platforms (windows; offscreen for runs without a desktop), the OpenSSL TLS backend, SVG
# images (the app draws its SVG assets through that plugin; Qt6Svg.dll is the plugin's) and
# icons.
set(_deps "${QOX_WINDOWS_DEPS}")
set(QOX_APP_RUNTIME_DLLS
  ${_deps}/bin/Qt6Core.dll ${_deps}/bin/Qt6Gui.dll ${_deps}/bin/Qt6Widgets.dll
  ${_deps}/bin/Qt6Network.dll ${_deps}/bin/Qt6Svg.dll
  ${_deps}/bin/libcrypto-3-x64.dll ${_deps}/bin/libssl-3-x64.dll
  ${QOX_MINGW_RUNTIME_DLLS})
set(QOX_APP_PLUGINS
  platforms/qwindows.dll platforms/qoffscreen.dll
  tls/qopensslbackend.dll
  imageformats/qsvg.dll imageformats/qico.dll
  iconengines/qsvgicon.dll)
# Beside the helper, which links its runtime statically: OpenSSL's libcrypto.
set(QOX_HELPER_RUNTIME_DLLS ${_deps}/bin/libcrypto-3-x64.dll)

set(_qox_copies)
foreach(dll IN LISTS QOX_APP_RUNTIME_DLLS)
  cmake_path(GET dll FILENAME name)
  list(APPEND _qox_copies "${dll}|${QOX_RUN_DIR}/${name}")
endforeach()
foreach(plugin IN LISTS QOX_APP_PLUGINS)
  list(APPEND _qox_copies "${_deps}/plugins/${plugin}|${QOX_RUN_DIR}/${plugin}")
endforeach()
foreach(dll IN LISTS QOX_HELPER_RUNTIME_DLLS)
  cmake_path(GET dll FILENAME name)
  list(APPEND _qox_copies "${dll}|${QOX_RUN_DIR}/helper/${name}")
endforeach()
set(_qox_outputs)
foreach(copy IN LISTS _qox_copies)
  string(REPLACE "|" ";" pair "${copy}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${to}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${to}
    DEPENDS ${from} VERBATIM)
  list(APPEND _qox_outputs ${to})
endforeach()
add_custom_target(qox_windows_runtime ALL DEPENDS ${_qox_outputs})

install(FILES ${QOX_APP_RUNTIME_DLLS} DESTINATION .)
foreach(plugin IN LISTS QOX_APP_PLUGINS)
  cmake_path(GET plugin PARENT_PATH folder)
  install(FILES ${_deps}/plugins/${plugin} DESTINATION ${folder})
endforeach()
install(FILES ${QOX_HELPER_RUNTIME_DLLS} DESTINATION helper)
