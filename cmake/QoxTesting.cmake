include(GoogleTest)

# qox_add_test(NAME <name> LABEL <unit|integration|ui> SOURCES ... [LIBS ...])
# One test program per area; every case is registered with CTest under the label.
function(qox_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE qox_test_support qox_test_main ${T_LIBS})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  )
endfunction()
