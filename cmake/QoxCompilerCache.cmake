# Compiles through ccache when it is installed, unless a launcher was chosen already (on the
# command line or through the CMAKE_<LANG>_COMPILER_LAUNCHER environment variables). Paths under
# the checkout are hashed relative to it (CCACHE_BASEDIR), so a clean clone in another folder
# hits what an earlier build stored. The cache itself lives outside the checkout: ccache's own
# default (~/.cache/ccache) or CCACHE_DIR. With debug information ccache would also hash the
# working folder (the build folder inside the clone); CCACHE_NOHASHDIR leaves it out, so a clone
# elsewhere still hits (its debug information then names the folder of the build that stored it).
find_program(QOX_CCACHE ccache)
if(QOX_CCACHE)
  foreach(lang C CXX)
    if(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${QOX_CCACHE})
    endif()
  endforeach()
endif()
