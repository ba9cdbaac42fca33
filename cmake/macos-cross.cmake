# Builds the macOS host on Linux with clang and lld against a macOS SDK folder that the caller
# provides (none comes with this tree):
#
#   cmake -S . -B build-macos -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross.cmake \
#         -DMACOS_SDK=/path/to/MacOSX14.2.sdk -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-macos -j4
#
# MACOS_SDK may come from the environment instead. The result is universal (arm64 and x86_64)
# for macOS 10.13 and later unless CMAKE_OSX_ARCHITECTURES or CMAKE_OSX_DEPLOYMENT_TARGET say
# otherwise. Needs clang, lld, llvm-lipo and llvm-libtool-darwin (Debian: clang, lld, llvm), and
# nlohmann-json's header (NLOHMANN_JSON_INCLUDE, /usr/include by default).
# Tests are off by default, since they cannot run here; -DBUILD_TESTING=ON links them for a Mac
# as well, given a macOS GoogleTest of the same architectures (-DGTest_DIR=<its lib/cmake/GTest>).
# hid/mac/README.md tells the rest.
set(CMAKE_SYSTEM_NAME Darwin)

# Try-compile projects read this file again without the caller's cache: pass the SDK on.
if(NOT MACOS_SDK AND DEFINED ENV{MACOS_SDK})
  set(MACOS_SDK "$ENV{MACOS_SDK}")
endif()
if(NOT MACOS_SDK OR NOT IS_DIRECTORY "${MACOS_SDK}/usr/include")
  message(FATAL_ERROR "macos-cross.cmake: set MACOS_SDK to a macOS SDK folder "
                      "(the one holding usr/include and System/Library/Frameworks)")
endif()
set(ENV{MACOS_SDK} "${MACOS_SDK}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MACOS_SDK)

set(CMAKE_OSX_SYSROOT "${MACOS_SDK}" CACHE PATH "The macOS SDK" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "10.13" CACHE STRING "Oldest macOS the host runs on")
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "Architectures of the macOS build")
set(BUILD_TESTING OFF CACHE BOOL "Tests of a cross build cannot run on the build machine")

# Debian's LLVM tools carry a version suffix; clang finds the Darwin linker and lipo by their
# plain names, so a folder of links gives them those names (-B puts it first in clang's search).
function(macos_cross_tool var)
  find_program(${var} NAMES ${ARGN} NAMES_PER_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "macos-cross.cmake: none of ${ARGN} found")
  endif()
endfunction()
macos_cross_tool(MACOS_CROSS_CLANG clang)
macos_cross_tool(MACOS_CROSS_CLANGXX clang++)
macos_cross_tool(MACOS_CROSS_LD64 ld64.lld ld64.lld-16 ld64.lld-15 ld64.lld-14)
macos_cross_tool(MACOS_CROSS_LIPO llvm-lipo llvm-lipo-16 llvm-lipo-15 llvm-lipo-14)
macos_cross_tool(MACOS_CROSS_LIBTOOL llvm-libtool-darwin llvm-libtool-darwin-16
                 llvm-libtool-darwin-15 llvm-libtool-darwin-14)
set(tools "${CMAKE_BINARY_DIR}/macos-cross-tools")
file(MAKE_DIRECTORY "${tools}")
file(CREATE_LINK "${MACOS_CROSS_LD64}" "${tools}/ld64.lld" SYMBOLIC)
file(CREATE_LINK "${MACOS_CROSS_LIPO}" "${tools}/lipo" SYMBOLIC)

set(CMAKE_C_COMPILER "${MACOS_CROSS_CLANG}")
set(CMAKE_CXX_COMPILER "${MACOS_CROSS_CLANGXX}")
# Any Darwin triple: the -arch flags CMake adds for CMAKE_OSX_ARCHITECTURES pick the slices.
set(CMAKE_C_COMPILER_TARGET "arm64-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(CMAKE_CXX_COMPILER_TARGET "arm64-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(CMAKE_C_FLAGS_INIT "-B${tools}")
# Debian's clang takes libstdc++ for Darwin targets too; the platform's library is libc++. In the
# initial flags, since CMake's own compiler checks inside project() link C++ already.
set(CMAKE_CXX_FLAGS_INIT "-B${tools} -stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -B${tools} -stdlib=libc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -B${tools} -stdlib=libc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -B${tools} -stdlib=libc++")

# Objects of a universal build hold both slices; only a Darwin archiver makes libraries of them.
set(CMAKE_AR "${MACOS_CROSS_LIBTOOL}" CACHE FILEPATH "Darwin static-library tool" FORCE)
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_STATIC_LIBRARY "<CMAKE_AR> -static -o <TARGET> <OBJECTS>")
endforeach()

# Libraries, headers and packages come from the SDK only, programs from the build machine.
set(CMAKE_FIND_ROOT_PATH "${MACOS_SDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann-json is header-only, so the build machine's serves; but its own package would put the
# whole of /usr/include (glibc's headers) before the SDK's. A package of our own gives only the
# nlohmann folder. NLOHMANN_JSON_INCLUDE names the folder that holds nlohmann/json.hpp.
if(NOT NLOHMANN_JSON_INCLUDE)
  set(NLOHMANN_JSON_INCLUDE "/usr/include")
endif()
if(NOT EXISTS "${NLOHMANN_JSON_INCLUDE}/nlohmann/json.hpp")
  message(FATAL_ERROR "macos-cross.cmake: no nlohmann/json.hpp in ${NLOHMANN_JSON_INCLUDE} "
                      "(install nlohmann-json3-dev, or set NLOHMANN_JSON_INCLUDE)")
endif()
file(MAKE_DIRECTORY "${tools}/include" "${tools}/nlohmann_json")
file(CREATE_LINK "${NLOHMANN_JSON_INCLUDE}/nlohmann" "${tools}/include/nlohmann" SYMBOLIC)
file(WRITE "${tools}/nlohmann_json/nlohmann_jsonConfig.cmake"
     "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
     "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
     "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
     "                        INTERFACE_INCLUDE_DIRECTORIES \"${tools}/include\")\n"
     "endif()\n")
file(WRITE "${tools}/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
     "set(PACKAGE_VERSION 3)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(nlohmann_json_DIR "${tools}/nlohmann_json" CACHE PATH "nlohmann-json for the macOS build")
