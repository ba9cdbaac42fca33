# The Windows build's own pieces, included by the top-level CMakeLists.txt when cross-compiling
# for Windows (cmake/mingw-w64-x86_64.cmake).

# nlohmann/json is header-only and the same for every target, but Debian's copy sits in
# /usr/include beside the build machine's C library, which must not shadow MinGW's headers. So
# the cross build sees that one folder alone, through a link in the build tree.
find_path(ORBELIN_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(nlohmann_link ${CMAKE_BINARY_DIR}/nlohmann-include)
file(MAKE_DIRECTORY ${nlohmann_link})
file(CREATE_LINK ${ORBELIN_NLOHMANN_INCLUDE}/nlohmann ${nlohmann_link}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              ${nlohmann_link})

# GCC checks printf formats here against the system's printf, which lacks %zu; the host's
# formatting goes through MinGW's own printf (the C++ runtime selects it), which has it. The Linux
# build checks the same format strings.
add_compile_options(-Wno-format)

# The POSIX calls that Windows lacks and the host makes: named semaphores (sem_open and the rest,
# over a Windows semaphore), uuid_generate and poll. Its headers come before the compiler's own.
add_library(orbelin_windows_compat STATIC ${CMAKE_SOURCE_DIR}/host/windows/named_semaphore.cpp
                                          ${CMAKE_SOURCE_DIR}/host/windows/poll.cpp
                                          ${CMAKE_SOURCE_DIR}/host/windows/uuid.cpp)
target_include_directories(orbelin_windows_compat BEFORE
                           PUBLIC ${CMAKE_SOURCE_DIR}/host/windows/include)
target_link_libraries(orbelin_windows_compat PUBLIC advapi32)
orbelin_warnings(orbelin_windows_compat)
set(UUID_LIBRARY orbelin_windows_compat)

# Every executable is shipped alone: the C++ runtime, libgcc and winpthreads are linked in, so no
# MinGW DLL has to travel with it.
function(orbelin_windows_static target)
  target_link_options(${target} PRIVATE -static)
endfunction()

# The archive for Windows users, built on request (cmake --build build-windows --target
# orbelin_windows_zip): what `cmake --install` puts in the plugin component (the host, the
# registration command, the client, the demo extension, the documents), stripped, in one zip.
function(orbelin_windows_archive)
  set(stage ${CMAKE_BINARY_DIR}/archive-stage)
  set(archive ${CMAKE_BINARY_DIR}/orbelin-plugin-windows-${PROJECT_VERSION}.zip)
  add_custom_target(
    orbelin_windows_zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${archive}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage} --component plugin
            --strip
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} zip -q -r ${archive} .
    COMMENT "Packing ${archive}"
    VERBATIM)
  add_dependencies(orbelin_windows_zip orbelin-plugin orbelin-register)
endfunction()

# The installer for Windows, built on request (cmake --build build-windows --target
# orbelin_windows_msi) with wixl from packaging/windows/orbelin.wxs: the stripped host and
# orbelin-register of the plugin component, and the host manifests for the extensions a
# deployment names at configure time (the demo extension's by default; lists separated by ";").
set(ORBELIN_CHROMIUM_IDS kliinmakdjiljcjiijpnfdmimailljih
    CACHE STRING "Chromium-family extension ids the Windows installer registers the host for")
set(ORBELIN_FIREFOX_IDS demo@orbelin.example
    CACHE STRING "Firefox add-on ids the Windows installer registers the host for")
# The manifests come from orbelin-manifest-writer, compiled here for the build machine from the
# sources orbelin-register writes its own with (tools/register), so the installer's manifests
# are the bytes "orbelin-register register --system" writes, and its id rules check the ids.
# They lie beside the host and name it relative to their folder, which both browser families
# take from there: right wherever Program Files is.
find_program(ORBELIN_BUILD_CXX NAMES c++ g++ clang++)
function(orbelin_windows_manifests folder out)
  if(ORBELIN_CHROMIUM_IDS STREQUAL "" OR ORBELIN_FIREFOX_IDS STREQUAL "")
    message(FATAL_ERROR "the Windows installer needs a Chromium and a Firefox extension id")
  endif()
  if(NOT ORBELIN_BUILD_CXX)
    message(FATAL_ERROR "no C++ compiler for the build machine (c++), which the installer's "
                        "manifest writer needs")
  endif()
  set(register ${CMAKE_SOURCE_DIR}/tools/register)
  set(sources ${register}/manifest_writer.cpp ${register}/manifest.cpp ${register}/ids.cpp)
  set(writer ${folder}/orbelin-manifest-writer)
  add_custom_command(
    OUTPUT ${writer}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${ORBELIN_BUILD_CXX} -std=c++17 -O1 -I${register} -I${CMAKE_BINARY_DIR}/nlohmann-include
            ${sources} -o ${writer}
    DEPENDS ${sources} ${register}/manifest.h ${register}/ids.h ${register}/browsers.h
    COMMENT "Building the manifest writer for the build machine"
    VERBATIM)
  set(files ${folder}/com.orbelin.plugin.chromium.json ${folder}/com.orbelin.plugin.firefox.json)
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${writer} ${folder}/com.orbelin.plugin.chromium.json chromium orbelin-plugin.exe
            ${ORBELIN_CHROMIUM_IDS}
    COMMAND ${writer} ${folder}/com.orbelin.plugin.firefox.json firefox orbelin-plugin.exe
            ${ORBELIN_FIREFOX_IDS}
    DEPENDS ${writer}
    COMMENT "Writing the installer's host manifests"
    VERBATIM)
  set(${out} ${files} PARENT_SCOPE)
endfunction()
function(orbelin_windows_installer)
  find_program(ORBELIN_WIXL wixl)
  if(NOT ORBELIN_WIXL)
    message(STATUS "wixl not found (scripts/packages/windows.txt): no Windows installer")
    return()
  endif()
  set(folder ${CMAKE_BINARY_DIR}/installer)
  set(stage ${folder}/stage)
  set(installer ${CMAKE_BINARY_DIR}/orbelin-plugin-windows-${PROJECT_VERSION}.msi)
  # One product code per version, derived from the upgrade code: installing a rebuild of the
  # installed version is refused as "already installed" rather than made a second product.
  string(UUID product_code NAMESPACE 497571CE-9868-49B3-B0DE-971DDF88E290
         NAME "orbelin-plugin ${PROJECT_VERSION}" TYPE SHA1 UPPER)
  orbelin_windows_manifests(${folder} manifests)
  add_custom_target(
    orbelin_windows_msi
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${installer}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage} --component plugin
            --strip
    # wixl finds a Source by a path relative to where it runs, not by an absolute one.
    COMMAND ${ORBELIN_WIXL} -a x64 -D Version=${PROJECT_VERSION} -D ProductCode=${product_code}
            -D Stage=installer/stage
            -D Manifests=installer -o ${installer} ${CMAKE_SOURCE_DIR}/packaging/windows/orbelin.wxs
    DEPENDS ${manifests}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building ${installer}"
    VERBATIM)
  add_dependencies(orbelin_windows_msi orbelin-plugin orbelin-register)
endfunction()
