# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model:
# the win32 model has no std::mutex or std::thread).
#
# Boost and nlohmann-json are header-only; the cross compiler sees them through
# QUORVEL_CROSS_SYSROOT, a folder that scripts/build-windows.sh fills with
# links to exactly those two header trees. Exposing all of /usr/include would
# let Linux headers shadow the mingw ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# try_compile re-reads this file in a fresh project; hand the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_CROSS_SYSROOT)
if(NOT QUORVEL_CROSS_SYSROOT AND DEFINED ENV{QUORVEL_CROSS_SYSROOT})
  set(QUORVEL_CROSS_SYSROOT "$ENV{QUORVEL_CROSS_SYSROOT}")
endif()
if(NOT QUORVEL_CROSS_SYSROOT OR NOT EXISTS "${QUORVEL_CROSS_SYSROOT}/include/boost")
  message(FATAL_ERROR "QUORVEL_CROSS_SYSROOT is not set up; build through scripts/build-windows.sh")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple} "${QUORVEL_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR "${QUORVEL_CROSS_SYSROOT}/include")
# The import library would make the program need zlib1.dll at run time.
set(ZLIB_INCLUDE_DIR /usr/${triple}/include)
set(ZLIB_LIBRARY /usr/${triple}/lib/libz.a)
