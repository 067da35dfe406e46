include(GoogleTest)

# qox_add_test(NAME <name> LABEL <unit|integration|ui> SOURCES ... [LIBS ...])
# One test program per area; every case is registered with CTest under the label. Programs
# labelled "ui" start a widgets application (offscreen), the others a core one.
function(qox_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  set(main qox_test_main)
  if(T_LABEL STREQUAL "ui")
    set(main qox_test_main_gui)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE qox_test_support ${main} ${T_LIBS})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  )
endfunction()
