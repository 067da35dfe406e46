include(GoogleTest)

option(QOX_TEST_EACH_CASE
  "Register every test case with CTest on its own (one process per case); OFF registers each test program once and runs all of its cases in one process"
  ON)

# qox_add_test(NAME <name> LABEL <unit|integration|ui> SOURCES ... [LIBS ...] [ENVIRONMENT ...]
#              [APP_RUNTIME])
# One test program per area and label, registered with CTest under the label. The folders of an
# area each add their sources to the area's program by naming it again with the same label: the
# first call makes the program, later ones add sources and libraries (the label, ENVIRONMENT and
# APP_RUNTIME must be the same). Every program compiles its test code together, so the test
# framework, Qt, QCoro and nlohmann-json are instantiated once a program instead of once a folder;
# names local to a test file must then be unique within its program. Programs labelled "ui" start
# a widgets application (offscreen), the others a core one. By default every case is its own
# CTest test (to run or rerun one with -R); the ci and asan builds run each program once, with
# the same cases, which spares a program start for every case. ENVIRONMENT adds VAR=value pairs
# to the environment every case of the program runs in. APP_RUNTIME: the program takes the runtime
# classes from the app library (as the runner does), so it links the test basics without the
# static core.
function(qox_add_test)
  cmake_parse_arguments(T "APP_RUNTIME" "NAME;LABEL" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  set(environment QT_QPA_PLATFORM=offscreen ${T_ENVIRONMENT})
  set(kind "${T_LABEL};${T_APP_RUNTIME};${environment}")
  if(TARGET ${T_NAME})
    get_target_property(made ${T_NAME} QOX_TEST_KIND)
    if(NOT made STREQUAL kind)
      message(FATAL_ERROR "qox_add_test(${T_NAME}): already made as ${made}, named again as ${kind}")
    endif()
    target_sources(${T_NAME} PRIVATE ${T_SOURCES})
    if(T_LIBS)
      target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
    endif()
    return()
  endif()
  set(main qox_test_main)
  if(T_LABEL STREQUAL "ui")
    set(main qox_test_main_gui)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES QOX_TEST_KIND "${kind}")
  if(MINGW)
    # A program's test code in one translation unit makes more sections than a COFF object holds
    # by default (32767): the assembler writes the larger object format.
    target_compile_options(${T_NAME} PRIVATE -Wa,-mbig-obj)
  endif()
  set(support qox_test_support)
  if(T_APP_RUNTIME)
    set(support qox_test_basics)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${support} ${main} ${T_LIBS})
  if(QOX_TEST_EACH_CASE)
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${environment}"
    )
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
      LABELS ${T_LABEL} ENVIRONMENT "${environment}")
  endif()
endfunction()

# qox_test_programs(<target> <MACRO> <program> [<MACRO> <program> ...])
# Builds each program before <target> and hands <target>'s sources its file as the string
# MACRO: the path inside the build folder, which qox::testing::inBuild
# (tests/support/build_paths.h) completes at run time. No absolute path is compiled in, so a
# clean clone in another folder takes these compiles from the compiler cache.
function(qox_test_programs target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "qox_test_programs(${target}): give pairs of a macro and a program")
  endif()
  while(pairs)
    list(POP_FRONT pairs macro program)
    add_dependencies(${target} ${program})
    target_compile_definitions(${target} PRIVATE
      ${macro}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>")
  endwhile()
endfunction()
