# Compiles C and C++ through ccache when it is installed (scripts/install-deps.sh
# installs it). Include before the first target: the launcher is copied into
# each target as it is made.
#
# A clone in another folder (CI's fresh checkout) reuses the cache of this one:
#  - base_dir: absolute paths below the source folder are hashed relative to
#    the build folder, so they read the same in every clone;
#  - the prefix map drops the source folder from the paths in debug info and
#    __FILE__, so a cached object is right for any clone, and ccache hashes the
#    mapped working folder instead of the real one;
#  - sloppiness: ccache cannot see #defines or time macros through a
#    precompiled header, and the header files' times change with each checkout.
# The assembler stays out: ccache cannot see the files that .incbin embeds.
option(QUORVEL_CCACHE "Compile through ccache when it is installed" ON)
if(NOT QUORVEL_CCACHE OR CMAKE_CXX_COMPILER_LAUNCHER)
  return()
endif()
find_program(QUORVEL_CCACHE_PROGRAM ccache)
if(NOT QUORVEL_CCACHE_PROGRAM)
  return()
endif()

set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${QUORVEL_CCACHE_PROGRAM})
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
