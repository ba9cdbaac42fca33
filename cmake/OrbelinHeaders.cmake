# orbelin_headers(<target> [PUBLIC|PRIVATE|INTERFACE <name>=<path>|<path> ...] ...)
#
# Gives <target> include directories of its own, made in the build tree, that hold only the
# folders (or single headers) it may use, as symbolic links into the source tree. Includes keep
# the project's layout ("host/log.h", "cf/cf.h", "hid.h"), yet a folder a target may not use is
# simply not there, so including it fails to compile. <path> is relative to the project root;
# <name> is where it appears in the view, by default the same as <path>:
#
#   orbelin_headers(orbelin_host PUBLIC host)              # "host/log.h"
#   orbelin_headers(orbelin_sim_cf PUBLIC cf=sim/cf)       # "cf/cf.h"
#   orbelin_headers(orbelin_hid_api INTERFACE hid.h=hid/hid.h)
#
# PUBLIC and INTERFACE views reach whoever links the target, as any usage requirement does;
# PRIVATE ones only the target itself. Views are made afresh at each configure, so a folder
# taken out of a list is gone from the view too. (Quoted includes of a file's own folder, and
# paths with "..", bypass any include path; tests/layering checks that product code has none.)
function(orbelin_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE;INTERFACE")
  foreach(scope PUBLIC PRIVATE INTERFACE)
    if(NOT arg_${scope})
      continue()
    endif()
    string(TOLOWER ${scope} kind)
    set(view ${CMAKE_BINARY_DIR}/include/${target}/${kind})
    file(REMOVE_RECURSE ${view})  # removes the links only, never what they point at
    foreach(entry ${arg_${scope}})
      if(entry MATCHES "^([^=]+)=(.+)$")
        set(name ${CMAKE_MATCH_1})
        set(path ${CMAKE_MATCH_2})
      else()
        set(name ${entry})
        set(path ${entry})
      endif()
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
        message(FATAL_ERROR "orbelin_headers(${target}): no ${path} in the source tree")
      endif()
      get_filename_component(parent ${view}/${name} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${view}/${name} SYMBOLIC)
    endforeach()
    target_include_directories(${target} ${scope} ${view})
  endforeach()
endfunction()
