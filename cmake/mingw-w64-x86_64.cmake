# Cross-compiling the host for 64-bit Windows from Debian with MinGW-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread model's compilers (g++-mingw-w64-x86-64-posix) bring winpthreads, which the
# host's threads and mutexes are written against.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORBELIN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORBELIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORBELIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ORBELIN_MINGW_PREFIX}-windres)

# Libraries and headers come from the MinGW-w64 tree only; programs (the build's own tools) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORBELIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
