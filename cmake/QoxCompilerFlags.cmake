# Warnings, hardening and sanitizers shared by every target of the project.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-Wall -Wextra -Wpedantic)
# __FILE__ names a source by its path inside the checkout (GoogleTest puts it into every test):
# the compiled code then does not depend on where the checkout lies, and a clean clone in another
# folder takes those compiles from the compiler cache too.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(QOX_WERROR)
  add_compile_options(-Werror)
endif()

add_compile_options(-fstack-protector-strong)
# glibc only fortifies optimised code and warns otherwise; the sanitizers replace it.
if(NOT QOX_SANITIZE)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
if(WIN32)
  # mingw's stack protector and fortified functions live in libssp, which the driver links only
  # when the link line carries the flag too.
  add_link_options(-fstack-protector-strong)
  # The Win32 headers as every backend expects them: wide-character calls, no min/max macros,
  # Windows 10 and later.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
else()
  add_link_options(-Wl,-z,relro,-z,now)
endif()

# Nothing leaves a shared library unless it is marked for export (QOX_APP_EXPORT, in
# core/runtime/app_export.h): the app library binds its own calls when it is linked, and its
# dynamic symbol table holds only the few names the runner calls.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# lld links the many test programs in a fraction of the time of the default linker.
include(CheckLinkerFlag)
if(NOT WIN32)
  check_linker_flag(CXX -fuse-ld=lld QOX_HAVE_LLD)
  if(QOX_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
    # Debian's lld 16 (package lld-16), where it is installed, links g++'s output in the place of
    # lld 14: it packs the relative relocations (DT_RELR, which glibc reads since 2.36), the
    # app library's 7,600 of them in 3 KiB instead of 180 KiB that the loader reads at each start.
    find_program(QOX_LLD16_PROGRAM ld.lld PATHS /usr/lib/llvm-16/bin NO_DEFAULT_PATH)
    if(QOX_LLD16_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      get_filename_component(_qox_lld16_dir "${QOX_LLD16_PROGRAM}" DIRECTORY)
      set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld "-B${_qox_lld16_dir}")
      check_linker_flag(CXX -Wl,-z,pack-relative-relocs QOX_HAVE_RELR)
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(QOX_HAVE_RELR)
        add_link_options("-B${_qox_lld16_dir}" -Wl,-z,pack-relative-relocs)
      endif()
    endif()
    # Each function in a section of its own, for the app library's link order (app/CMakeLists.txt).
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-ffunction-sections>)
  endif()
else()
  # Debian's mingw-w64 driver has GNU ld's path built in and passes over -fuse-ld; a specs file
  # for the driver that names lld instead (its PE linker, in MinGW mode by the driver's
  # "-m i386pep") takes its place, with the link-time optimiser's plugin, which lld does not
  # load, left out. GNU ld took 36 s for a widget test program, lld 0.5 s; a third of the
  # Windows build's time was links.
  find_program(QOX_LLD_PROGRAM ld.lld)
  if(QOX_LLD_PROGRAM)
    set(_qox_lld_specs "${CMAKE_BINARY_DIR}/lld-linker.specs")
    file(WRITE "${_qox_lld_specs}" "*linker:\n${QOX_LLD_PROGRAM}\n\n")
    add_link_options(-fno-use-linker-plugin "-specs=${_qox_lld_specs}")
  endif()
endif()

if(QOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang 14 fails to emit coroutines instrumented by its function-type check ("cannot represent a
  # difference across sections"); g++ has no such check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# The app's own code, its libraries and the runner, is optimised for size in optimised builds. It
# is interface code that runs once or rarely; what it costs at start is mostly the pages it spans,
# each a page fault at its first touch (docs/start-and-memory.md). The helper and the core it
# shares with the app keep -O2.
function(qox_optimise_for_size target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
endfunction()
