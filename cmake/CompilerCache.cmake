# Compiles through ccache when it is installed; the build needs it nowhere.
# A launcher the caller chose (-DCMAKE_CXX_COMPILER_LAUNCHER=...) stays.
# The sloppiness lets ccache cache the sources that take a precompiled
# header: without it every such compile is a miss.
find_program(TAVIMBO_CCACHE ccache)
if(TAVIMBO_CCACHE)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${TAVIMBO_CCACHE})
    endif()
  endforeach()
endif()
