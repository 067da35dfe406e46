# How the build runs its compilers and linker.
#
# Compiles go through ccache when it is installed, unless a launcher was chosen already (on the
# command line or through the CMAKE_<LANG>_COMPILER_LAUNCHER environment variables). Paths under
# the checkout are hashed relative to it (CCACHE_BASEDIR), so a clean clone in another folder
# hits what an earlier build stored. The cache itself lives outside the checkout: ccache's own
# default (~/.cache/ccache) or CCACHE_DIR. With debug information ccache would also hash the
# working folder (the build folder inside the clone); CCACHE_NOHASHDIR leaves it out, so a clone
# elsewhere still hits (its debug information then names the folder of the build that stored it).
#
# On Linux the compilers and the linker take the memory they ask malloc for in huge pages
# (glibc's glibc.malloc.hugetlb tunable, from glibc 2.35; Debian's kernels give huge pages to a
# process that asks): clang and lld then spend about a tenth less time, g++ a little less. An
# older glibc ignores the setting.
set(_qox_launch ${CMAKE_COMMAND} -E env)
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  set(_qox_tunables "glibc.malloc.hugetlb=1")
  if(NOT "$ENV{GLIBC_TUNABLES}" STREQUAL "")
    set(_qox_tunables "$ENV{GLIBC_TUNABLES}:${_qox_tunables}")
  endif()
  list(APPEND _qox_launch "GLIBC_TUNABLES=${_qox_tunables}")
endif()
find_program(QOX_CCACHE ccache)
foreach(lang C CXX)
  if(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER)
    if(QOX_CCACHE)
      set(CMAKE_${lang}_COMPILER_LAUNCHER
        ${_qox_launch} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${QOX_CCACHE})
    elseif(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${_qox_launch})
    endif()
  endif()
  if(NOT DEFINED CMAKE_${lang}_LINKER_LAUNCHER AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    set(CMAKE_${lang}_LINKER_LAUNCHER ${_qox_launch})
  endif()
endforeach()
